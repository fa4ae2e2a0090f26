#include "framework/acl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_config.hpp"
#include "framework/core_permissions.hpp"
#include "manifest/app_context.hpp"
#include "manifest/permissions.hpp"
#include "url/url.hpp"

namespace {

using namespace tolva;
using namespace tolva::fw::acl;

// Replaces {host}, {second} and {domain} with the configured service hosts,
// so the cases follow the build settings.
std::string with_hosts(std::string_view text) {
  std::string out(text);
  const std::pair<std::string_view, std::string_view> names[] = {
      {"{host}", config::kServiceHost},
      {"{second}", config::kSecondServiceHost},
      {"{domain}", config::kServiceDomain},
  };
  for (const auto& [name, value] : names) {
    for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size())) {
      out.replace(at, name.size(), value);
    }
  }
  return out;
}

url::Url address(std::string_view text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : url::parse("https://invalid.test/").value();
}

// "local", "none", or an address.
PageOrigin origin_of(std::string_view page) {
  if (page == "local") return PageOrigin::local();
  if (page == "none") return PageOrigin::none();
  return PageOrigin::remote(address(with_hosts(page)));
}

const AccessRules& rules() {
  static const AccessRules built = [] {
    auto result = manifest::build_access_rules();
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? std::move(*result) : AccessRules{};
  }();
  return built;
}

std::vector<std::string> texts(const std::vector<GlobPattern>& patterns) {
  std::vector<std::string> out;
  for (const GlobPattern& pattern : patterns) out.push_back(pattern.text());
  return out;
}

// Indices of the admitted entries within the key's entry list.
std::vector<std::size_t> admitted_indices(const AccessTable& table, std::string_view key,
                                          const AdmittedEntries& admitted) {
  const auto& entries = table.allowed.find(key)->second;
  std::vector<std::size_t> out;
  for (const AccessEntry* entry : admitted) out.push_back(static_cast<std::size_t>(entry - entries.data()));
  return out;
}

std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

// ---------------------------------------------------------------------------
// Naming

TEST(PermissionNaming, EveryUnderscoreBecomesAHyphen) {
  struct Case {
    std::string_view command, allow, deny;
  };
  const Case cases[] = {
      {"tolva_open_app_window", "allow-tolva-open-app-window", "deny-tolva-open-app-window"},
      {"tolva_signin_forget_here", "allow-tolva-signin-forget-here", "deny-tolva-signin-forget-here"},
      {"tts_stop", "allow-tts-stop", "deny-tts-stop"},
      {"title", "allow-title", "deny-title"},
      {"a__b_", "allow-a--b-", "deny-a--b-"},
      {"_lead", "allow--lead", "deny--lead"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allow_permission_id(c.command), c.allow);
    EXPECT_EQ(deny_permission_id(c.command), c.deny);
  }
}

// ---------------------------------------------------------------------------
// Glob patterns

TEST(GlobPattern, StarIsAnyRunEverythingElseLiteral) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "mainx", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"tolva-battle-*", "tolva-battle-", true},
      {"tolva-battle-*", "tolva-battle-7", true},
      {"tolva-battle-*", "tolva-battle", false},
      {"tolva-battle-*", "Tolva-battle-7", false},
      {"private-*", "private-notes", true},
      {"private-*", "xprivate-notes", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"", "", true},
      {"", "a", false},
      {"**x", "x", true},
      {"*.io", "a.io", true},
      {"*.io", "aio", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "acb", false},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"ab*ba", "aba", false},
      {"ab*ba", "abba", true},
      {"*b*", "abc", true},
      {"*b*", "ac", false},
      {"x*y*y", "xyyy", true},
      {"x?y", "xzy", false},
      {"x?y", "x?y", true},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " vs '" << c.label << "'";
  }
}

// ---------------------------------------------------------------------------
// URL patterns

TEST(UrlPattern, MatchesSchemeHostAndDefaultPortOnly) {
  struct Case {
    std::string_view pattern, address;
    bool matches;
  };
  const Case cases[] = {
      {"https://example.test", "https://example.test/any/path?q=1#frag", true},
      {"https://example.test", "https://example.test", true},
      {"https://example.test", "https://example.test:443/", true},
      {"https://example.test", "https://example.test:8443/", false},
      {"https://example.test", "http://example.test/", false},
      {"https://example.test", "https://sub.example.test/", false},
      {"https://example.test", "https://example.test.evil.test/", false},
      {"https://example.test", "https://user:secret@example.test/", true},
      {"https://example.test/", "https://example.test/deep", true},
      {"https://example.test/?#", "https://example.test/?q#f", true},
      {"https://EXAMPLE.Test", "https://example.test/", true},
      {"HTTPS://example.test", "https://example.test/", true},
      {"https://*.example.test", "https://a.example.test/", true},
      {"https://*.example.test", "https://a.b.example.test/x", true},
      {"https://*.example.test", "https://example.test/", false},
      {"https://*.example.test", "https://badexample.test/", false},
      {"https://*.example.test", "https://a.example.test:8443/", false},
      {"https://*", "https://anything.test/", true},
      {"https://a*z.test", "https://az.test/", true},
      {"https://a*z.test", "https://abcz.test/", true},
      {"https://a*z.test", "https://abc.test/", false},
      {"https://example.test:8443", "https://example.test:8443/x", true},
      {"https://example.test:8443", "https://example.test/", false},
      {"https://example.test:443", "https://example.test/", true},
      {"http://example.test:80/", "http://example.test/", true},
      {"http://example.test", "http://example.test:8080/", false},
      {"wss://example.test", "wss://example.test/", true},
      {"wss://example.test", "https://example.test/", false},
      {"https://127.0.0.1", "https://0x7f.0.0.1/", true},
  };
  for (const Case& c : cases) {
    const auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(address(c.address)), c.matches) << c.pattern << " vs " << c.address;
  }
}

TEST(UrlPattern, TextsOutsideTheSupportedFormDoNotCompile) {
  const std::string_view texts[] = {
      "example.test",                   // no scheme
      "https:example.test",             // no "//"
      "https://",                       // no host
      "https:///path",                  // no host
      "https://example.test/app",       // a path
      "https://example.test/*",         // a path pattern
      "https://example.test//",         // a path
      "https://example.test?q=1",       // a query
      "https://example.test/?q",        // a query
      "https://example.test#frag",      // a fragment
      "https://example.test/?#f",       // a fragment
      "https://example.test:*",         // a port pattern
      "https://example.test:8x",        // not a port
      "https://example.test:99999",     // out of range
      "https://(app|play).test",        // a regex group
      "https://{app}.example.test",     // a group
      "https://:name.example.test",     // a named group
      "https://app+.example.test",      // a modifier
      "https://user@example.test",      // user information
      "https://[::1]",                  // not in the supported host form
      "https://ex ample.test",          // a space
      "https://\xC3\xA4.example.test",  // not ASCII
      "https://0x7f.0.0.1",             // a host the parser would rewrite
      "https://*.1",                    // a numeric last label
      "https://example.test\\x",        // a backslash
      "*://example.test",               // a scheme pattern
      "file://example.test",            // a scheme without the host rules
      "foo://example.test",
      "mailto://example.test",
  };
  for (std::string_view text : texts) {
    const auto pattern = UrlPattern::compile(text);
    EXPECT_FALSE(pattern.has_value()) << text;
    if (!pattern) {
      EXPECT_NE(pattern.error().find(text), std::string::npos) << pattern.error();
    }
  }
}

// ---------------------------------------------------------------------------
// The application's rules

TEST(AppManifest, OneAllowAndOneDenyPerOwnCommand) {
  const PermissionManifest manifest = manifest::app_permission_manifest();
  EXPECT_EQ(manifest.key, "__app-acl__");
  EXPECT_FALSE(manifest.default_set.has_value());
  EXPECT_TRUE(manifest.sets.empty());
  EXPECT_EQ(manifest.permissions.size(), 40u);
  for (const auto& [id, permission] : manifest.permissions) {
    EXPECT_EQ(id, permission.identifier);
    EXPECT_EQ(permission.commands_allowed.size() + permission.commands_denied.size(), 1u) << id;
  }
  struct Case {
    std::string_view id, allows, denies;
  };
  const Case cases[] = {
      {"allow-tolva-signin-forget-here", "tolva_signin_forget_here", ""},
      {"deny-tolva-signin-forget-here", "", "tolva_signin_forget_here"},
      {"allow-tolva-open-app-window", "tolva_open_app_window", ""},
      {"allow-vimu-set-options", "vimu_set_options", ""},
      {"deny-tts-stop", "", "tts_stop"},
  };
  for (const Case& c : cases) {
    const auto found = manifest.permissions.find(c.id);
    ASSERT_NE(found, manifest.permissions.end()) << c.id;
    const auto one_or_none = [](std::string_view command) {
      return command.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(command)};
    };
    EXPECT_EQ(found->second.commands_allowed, one_or_none(c.allows)) << c.id;
    EXPECT_EQ(found->second.commands_denied, one_or_none(c.denies)) << c.id;
  }
}

TEST(PanelCapability, WindowsPagesAndPermissions) {
  const Capability capability = manifest::panel_capability();
  EXPECT_EQ(capability.identifier, "panel-capability");
  EXPECT_EQ(capability.windows, (std::vector<std::string>{"main", "tolva-battle-*", "private-*"}));
  EXPECT_TRUE(capability.webviews.empty());
  EXPECT_TRUE(capability.local);
  ASSERT_EQ(capability.remote_urls.size(), config::kRemoteUrlPatterns.size());
  for (std::size_t i = 0; i < capability.remote_urls.size(); ++i) {
    EXPECT_EQ(capability.remote_urls[i], config::kRemoteUrlPatterns[i]);
  }
  EXPECT_EQ(capability.permissions.back(), "core:default");
  const std::set<std::string> granted(capability.permissions.begin(), capability.permissions.end());
  EXPECT_EQ(granted.size(), 21u);
  EXPECT_TRUE(granted.contains("allow-tolva-signin-mint"));
  for (const std::string& id : capability.permissions) EXPECT_FALSE(id.starts_with("deny-")) << id;
}

TEST(AccessRules, ElevenManifestsByKey) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : rules().manifests) {
    EXPECT_EQ(key, manifest.key);
    keys.push_back(key);
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview", "core:window"}));
  const PermissionManifest& core = rules().manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->description, "");
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(AccessRules, TableHas112KeysWithFourEntriesEach) {
  const AccessTable& table = rules().table;
  EXPECT_TRUE(table.has_app_manifest);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_EQ(table.allowed.size(), 112u);
  const std::vector<std::string> windows{"main", "tolva-battle-*", "private-*"};
  for (const auto& [key, entries] : table.allowed) {
    ASSERT_EQ(entries.size(), 4u) << key;
    EXPECT_TRUE(std::holds_alternative<LocalPages>(entries[0].origin)) << key;
    for (std::size_t i = 1; i < 4; ++i) {
      ASSERT_TRUE(std::holds_alternative<UrlPattern>(entries[i].origin)) << key;
      EXPECT_EQ(std::get<UrlPattern>(entries[i].origin).text(), config::kRemoteUrlPatterns[i - 1]) << key;
    }
    for (const AccessEntry& entry : entries) {
      EXPECT_EQ(texts(entry.windows), windows) << key;
      EXPECT_TRUE(entry.webviews.empty()) << key;
      EXPECT_FALSE(entry.scope.has_value()) << key;
    }
  }
}

TEST(AccessRules, OwnCommandsAreKeyedByTheirNames) {
  const std::vector<std::string> own{
      "tolva_app_ready",
      "tolva_gate_open",
      "tolva_gate_show",
      "tolva_open_app_window",
      "tolva_open_window",
      "tolva_signin_forget",
      "tolva_signin_forget_here",
      "tolva_signin_mint",
      "tolva_signin_share",
      "tolva_signin_state",
      "tolva_update_begin",
      "tolva_update_chunk",
      "tolva_update_install",
      "tolva_window_ctl",
      "tts_available",
      "tts_speak",
      "tts_stop",
      "vimu_devtools",
      "vimu_private_window",
      "vimu_set_options",
  };
  std::vector<std::string> keys;
  for (const auto& [key, entries] : rules().table.allowed) {
    if (!key.starts_with("plugin:")) keys.push_back(key);
  }
  EXPECT_EQ(keys, own);
}

TEST(AccessRules, FrameworkKeysAreExactlyTheGroupDefaults) {
  struct Group {
    std::string_view name;
    std::size_t admitted, declared;
  };
  const Group groups[] = {
      {"app", 8, 15},      {"event", 4, 4},  {"image", 5, 5},    {"menu", 22, 22},   {"path", 8, 8},
      {"resources", 1, 1}, {"tray", 12, 12}, {"webview", 4, 18}, {"window", 28, 78},
  };
  const AccessTable& table = rules().table;
  std::size_t admitted_total = 0;
  std::size_t declared_total = 0;
  std::set<std::string> allowed_by_defaults;
  for (const Group& group : groups) {
    const std::string prefix = "plugin:" + std::string(group.name) + "|";
    const std::size_t in_table = std::count_if(table.allowed.begin(), table.allowed.end(),
                                               [&](const auto& item) { return item.first.starts_with(prefix); });
    EXPECT_EQ(in_table, group.admitted) << group.name;
    admitted_total += in_table;

    const PermissionManifest& manifest = rules().manifests.at("core:" + std::string(group.name));
    std::set<std::string> declared;
    for (const auto& [id, permission] : manifest.permissions) {
      for (const std::string& command : permission.commands_allowed) {
        EXPECT_TRUE(command.starts_with(prefix)) << command;
        EXPECT_EQ(id, allow_permission_id(command.substr(prefix.size())));
        declared.insert(command);
      }
      for (const std::string& command : permission.commands_denied) {
        EXPECT_EQ(id, deny_permission_id(command.substr(prefix.size())));
      }
    }
    EXPECT_EQ(declared.size(), group.declared) << group.name;
    EXPECT_EQ(manifest.permissions.size(), 2 * group.declared) << group.name;
    declared_total += declared.size();

    ASSERT_TRUE(manifest.default_set.has_value()) << group.name;
    for (const std::string& member : manifest.default_set->permissions) {
      const Permission& permission = manifest.permissions.at(member);
      ASSERT_EQ(permission.commands_allowed.size(), 1u) << member;
      allowed_by_defaults.insert(permission.commands_allowed.front());
    }
  }
  EXPECT_EQ(admitted_total, 92u);
  EXPECT_EQ(declared_total, 163u);

  std::set<std::string> framework_keys;
  for (const auto& [key, entries] : table.allowed) {
    if (key.starts_with("plugin:")) framework_keys.insert(key);
  }
  EXPECT_EQ(framework_keys, allowed_by_defaults);
}

TEST(AccessRules, ClosedFrameworkCommandsAreNotKeys) {
  const std::string_view closed[] = {
      "plugin:window|close",
      "plugin:window|set_size",
      "plugin:window|set_title",
      "plugin:window|show",
      "plugin:window|toggle_maximize",
      "plugin:window|start_dragging",
      "plugin:webview|clear_all_browsing_data",
      "plugin:webview|create_webview_window",
      "plugin:app|app_hide",
      "plugin:app|set_dock_visibility",
  };
  const std::string_view open[] = {
      "plugin:window|title",
      "plugin:path|join",
      "plugin:window|internal_toggle_maximize",
      "plugin:webview|internal_toggle_devtools",
      "plugin:app|framework_version",
      "plugin:resources|close",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:tray|set_show_menu_on_left_click",
  };
  const AccessTable& table = rules().table;
  for (std::string_view key : closed) {
    EXPECT_FALSE(table.allowed.contains(key)) << key;
    // Declared by its group all the same, so a capability could grant it.
    const std::string group(key.substr(7, key.find('|') - 7));
    const std::string command(key.substr(key.find('|') + 1));
    EXPECT_TRUE(rules().manifests.at("core:" + group).permissions.contains(allow_permission_id(command))) << key;
  }
  for (std::string_view key : open) EXPECT_TRUE(table.allowed.contains(key)) << key;
}

TEST(AccessRules, BuildAppContextCarriesThem) {
  const fw::AppContext context = manifest::build_app_context(fw::AssetTable{});
  EXPECT_EQ(context.access_rules.manifests.size(), 11u);
  EXPECT_EQ(context.access_rules.table.allowed.size(), rules().table.allowed.size());
  EXPECT_TRUE(context.access_rules.table.has_app_manifest);
}

// ---------------------------------------------------------------------------
// The per-call test against the application's table

struct WindowCase {
  std::string_view label;
  bool admitted;
};
constexpr WindowCase kWindows[] = {
    {"main", true},     {"tolva-battle-", true}, {"tolva-battle-7", true}, {"private-notes", true},
    {"private-", true}, {"tolva-game", false},   {"Main", false},          {"Tolva-battle-7", false},
    {"main ", false},   {"xmain", false},        {"private", false},       {"", false},
};

struct OriginCase {
  std::string_view page;             // "local", "none" or an address with host placeholders
  std::vector<std::size_t> entries;  // the admitted entries; empty: refused
};
const OriginCase kOrigins[] = {
    {"local", {0}},
    {"none", {}},
    {"https://{host}/app/duomir?standalone=1&sv=1.2.0.17", {1, 3}},
    {"https://{host}/any/other/path?x=1#part", {1, 3}},
    {"https://{host}", {1, 3}},
    {"https://{host}:443/", {1, 3}},
    {"https://user:pw@{host}/", {1, 3}},
    {"https://{second}/", {2, 3}},
    {"https://eu.{domain}/", {3}},
    {"https://a.b.{domain}/deep", {3}},
    {"http://{host}/app/duomir", {}},
    {"https://{domain}/", {}},
    {"https://{host}:8443/", {}},
    {"wss://{host}/", {}},
    {"https://foreign.example/", {}},
    {"https://{host}.foreign.example/", {}},
    {"https://x{domain}/", {}},
};

TEST(CheckAccess, KeysByWindowsByOrigins) {
  const std::string_view keys[] = {
      "tolva_signin_mint", "tts_stop", "vimu_set_options", "vimu_devtools", "plugin:window|title", "plugin:path|join",
  };
  const AccessTable& table = rules().table;
  for (std::string_view key : keys) {
    for (const WindowCase& window : kWindows) {
      for (const OriginCase& origin : kOrigins) {
        const auto result = check_access(table, key, window.label, window.label, origin_of(origin.page));
        const bool expected = window.admitted && !origin.entries.empty();
        const std::string where =
            std::string(key) + " from '" + std::string(window.label) + "' on " + std::string(origin.page);
        ASSERT_EQ(result.has_value(), expected) << where;
        if (result) {
          EXPECT_EQ(admitted_indices(table, key, *result), origin.entries) << where;
        } else {
          EXPECT_EQ(result.error(), refusal(key)) << where;
        }
      }
    }
  }
}

TEST(CheckAccess, MainWindowMayCallEveryKeyFromPanelAndLocalPage) {
  const AccessTable& table = rules().table;
  const PageOrigin panel = PageOrigin::remote(address(config::DEFAULT_PANEL_URL));
  const PageOrigin local = PageOrigin::local();
  for (const auto& [key, entries] : table.allowed) {
    EXPECT_TRUE(check_access(table, key, "main", "main", panel).has_value()) << key;
    EXPECT_TRUE(check_access(table, key, "main", "main", local).has_value()) << key;
  }
}

TEST(CheckAccess, KeysOutsideTheTableAreRefusedWithTheKeyAsSent) {
  const std::string_view keys[] = {
      "TTS_STOP",
      "Tts_stop",
      "tts_stop ",
      "plugin:window|Title",
      "plugin:window|close",
      "plugin:window|set_size",
      "plugin:webview|clear_all_browsing_data",
      "tolva_unknown",
      "window|title",
      "",
  };
  const AccessTable& table = rules().table;
  for (std::string_view page : {std::string_view("local"), config::DEFAULT_PANEL_URL}) {
    for (std::string_view key : keys) {
      const auto result = check_access(table, key, "main", "main", origin_of(page));
      ASSERT_FALSE(result.has_value()) << key;
      EXPECT_EQ(result.error(), refusal(key));
    }
  }
}

// ---------------------------------------------------------------------------
// Resolution of hand-written manifests

Permission allows(std::string id, std::string command) { return Permission{std::move(id), {std::move(command)}, {}}; }
Permission denies(std::string id, std::string command) { return Permission{std::move(id), {}, {std::move(command)}}; }

PermissionManifest manifest_of(std::string key, std::vector<Permission> permissions,
                               std::vector<PermissionSet> sets = {},
                               std::optional<PermissionSet> default_set = std::nullopt) {
  PermissionManifest manifest{std::move(key), std::move(default_set), {}, {}};
  for (Permission& p : permissions) manifest.permissions.emplace(p.identifier, std::move(p));
  for (PermissionSet& s : sets) manifest.sets.emplace(s.identifier, std::move(s));
  return manifest;
}

ManifestMap manifests_of(std::vector<PermissionManifest> list) {
  ManifestMap map;
  for (PermissionManifest& m : list) map.emplace(m.key, std::move(m));
  return map;
}

Capability capability_of(std::vector<std::string> permissions, std::vector<std::string> remote = {},
                         bool local = true) {
  return Capability{"test", {"main"}, {}, local, std::move(remote), std::move(permissions)};
}

// Manifests with sets that nest, repeat a member, form cycles, or name
// what does not exist.
ManifestMap tangled_manifests() {
  return manifests_of({
      manifest_of(std::string(kAppManifestKey), {allows("allow-own", "own"), denies("deny-own", "own")},
                  {PermissionSet{"own-set", "", {"allow-own", "grp:default"}}}),
      manifest_of(
          "grp",
          {allows("allow-a", "plugin:grp|a"), allows("allow-b", "plugin:grp|b"), allows("allow-c", "plugin:grp|c")},
          {PermissionSet{"outer", "", {"inner", "allow-a"}}, PermissionSet{"inner", "", {"allow-a", "allow-b"}},
           PermissionSet{"loop-1", "", {"loop-2"}}, PermissionSet{"loop-2", "", {"grp:loop-3"}},
           PermissionSet{"loop-3", "", {"loop-1"}}, PermissionSet{"self", "", {"self"}},
           PermissionSet{"dangling", "", {"allow-a", "allow-gone"}},
           PermissionSet{"elsewhere", "", {"nowhere:default"}}},
          PermissionSet{"default", "", {"allow-c", "grp:inner"}}),
      manifest_of("bare", {allows("allow-x", "x")}),
  });
}

TEST(ResolveAccessTable, ExpandsNestedSetsIntoOneKeyPerCommand) {
  struct Case {
    std::vector<std::string> permissions;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{"allow-own"}, {"own"}},
      {{"grp:allow-b"}, {"plugin:grp|b"}},
      {{"grp:outer"}, {"plugin:grp|a", "plugin:grp|b"}},
      {{"grp:default"}, {"plugin:grp|a", "plugin:grp|b", "plugin:grp|c"}},
      {{"own-set"}, {"own", "plugin:grp|a", "plugin:grp|b", "plugin:grp|c"}},
      {{"grp:outer", "grp:inner", "grp:allow-a"}, {"plugin:grp|a", "plugin:grp|b"}},
      {{"bare:allow-x"}, {"x"}},
  };
  for (const Case& c : cases) {
    const auto table = resolve_access_table({capability_of(c.permissions)}, tangled_manifests());
    ASSERT_TRUE(table.has_value()) << table.error();
    std::vector<std::string> keys;
    for (const auto& [key, entries] : table->allowed) {
      keys.push_back(key);
      // A command reached along several paths still gets one entry set.
      EXPECT_EQ(entries.size(), 1u) << key;
    }
    EXPECT_EQ(keys, c.keys) << c.permissions.front();
    EXPECT_TRUE(table->denied.empty());
    EXPECT_TRUE(table->has_app_manifest);
  }
}

TEST(ResolveAccessTable, RefusesUnknownNamesCyclesAndBadPatterns) {
  struct Case {
    std::vector<std::string> permissions;
    std::vector<std::string> remote;
    std::vector<std::string_view> message_parts;
  };
  const Case cases[] = {
      {{"allow-missing"}, {}, {"'test'", "allow-missing", "__app-acl__"}},
      {{"grp:allow-missing"}, {}, {"allow-missing", "'grp'"}},
      {{"grp:no-such-set"}, {}, {"no-such-set"}},
      {{"nowhere:default"}, {}, {"unknown manifest", "nowhere"}},
      {{"bare:default"}, {}, {"default", "'bare'"}},
      {{"grp:dangling"}, {}, {"allow-gone"}},
      {{"grp:elsewhere"}, {}, {"nowhere"}},
      {{"grp:loop-1"}, {}, {"cycle", "grp:loop-1 -> grp:loop-2 -> grp:loop-3 -> grp:loop-1"}},
      {{"grp:self"}, {}, {"cycle", "grp:self -> grp:self"}},
      {{"grp:"}, {}, {"malformed"}},
      {{":allow-a"}, {}, {"malformed"}},
      {{""}, {}, {"empty"}},
      {{"allow-own"}, {"https://example.test/path"}, {"'test'", "https://example.test/path"}},
  };
  for (const Case& c : cases) {
    const auto table = resolve_access_table({capability_of(c.permissions, c.remote)}, tangled_manifests());
    ASSERT_FALSE(table.has_value()) << c.permissions.front();
    for (std::string_view part : c.message_parts) {
      EXPECT_NE(table.error().find(part), std::string::npos) << table.error() << " lacks " << part;
    }
  }
}

TEST(ResolveAccessTable, WithoutAppManifestBareNamesAreUnknown) {
  const ManifestMap manifests = manifests_of({manifest_of("bare", {allows("allow-x", "x")})});
  const auto table = resolve_access_table({capability_of({"bare:allow-x"})}, manifests);
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_FALSE(table->has_app_manifest);
  EXPECT_FALSE(resolve_access_table({capability_of({"allow-x"})}, manifests).has_value());
}

TEST(ResolveAccessTable, EntriesFollowCapabilitiesInOrder) {
  Capability first = capability_of({"allow-own"}, {"https://one.example.test", "https://*.example.test"});
  first.identifier = "first";
  Capability second{"second", {"private-*"}, {"panel-*"}, false, {"https://two.example.test"}, {"allow-own"}};
  const auto table = resolve_access_table({first, second}, tangled_manifests());
  ASSERT_TRUE(table.has_value()) << table.error();
  const auto& entries = table->allowed.at("own");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<LocalPages>(entries[0].origin));
  EXPECT_EQ(std::get<UrlPattern>(entries[1].origin).text(), "https://one.example.test");
  EXPECT_EQ(std::get<UrlPattern>(entries[2].origin).text(), "https://*.example.test");
  EXPECT_EQ(std::get<UrlPattern>(entries[3].origin).text(), "https://two.example.test");
  EXPECT_EQ(texts(entries[3].windows), std::vector<std::string>{"private-*"});
  EXPECT_EQ(texts(entries[3].webviews), std::vector<std::string>{"panel-*"});

  // Either label may admit: here the web view's, there the window's.
  struct Case {
    std::string_view window, webview, page;
    std::vector<std::size_t> entries;
  };
  const Case cases[] = {
      {"main", "main", "https://two.example.test/", {2}},
      {"other", "panel-1", "https://two.example.test/", {3}},
      {"main", "panel-1", "https://two.example.test/", {2, 3}},
      {"private-1", "other", "https://two.example.test/", {3}},
      {"other", "other", "https://two.example.test/", {}},
      {"private-1", "panel-1", "local", {}},
      {"main", "x", "local", {0}},
      {"main", "x", "https://one.example.test/", {1, 2}},
  };
  for (const Case& c : cases) {
    const auto result = check_access(*table, "own", c.window, c.webview, origin_of(c.page));
    ASSERT_EQ(result.has_value(), !c.entries.empty()) << c.window << "/" << c.webview << " on " << c.page;
    if (result) {
      EXPECT_EQ(admitted_indices(*table, "own", *result), c.entries);
    }
  }
}

TEST(CheckAccess, DenialsWinForMatchingOriginsOnly) {
  Capability allow = capability_of({"allow-own"}, {"https://*.example.test"});
  Capability deny = capability_of({"deny-own"}, {"https://bad.example.test"}, false);
  deny.windows = {"nobody"};  // denials look at the origin alone
  const auto table = resolve_access_table({allow, deny}, tangled_manifests());
  ASSERT_TRUE(table.has_value()) << table.error();
  ASSERT_EQ(table->denied.size(), 1u);
  struct Case {
    std::string_view page;
    bool admitted;
  };
  const Case cases[] = {
      {"local", true},
      {"https://good.example.test/", true},
      {"https://bad.example.test/", false},
      {"https://bad.example.test/any?x#y", false},
  };
  for (const Case& c : cases) {
    const auto result = check_access(*table, "own", "main", "main", origin_of(c.page));
    EXPECT_EQ(result.has_value(), c.admitted) << c.page;
    if (!result) {
      EXPECT_EQ(result.error(), refusal("own"));
    }
  }
}

TEST(CheckAccess, ManyMatchingEntriesAreAllKept) {
  const std::vector<std::string> remote{
      "https://*", "https://*.test", "https://*.example.test", "https://a.example.test", "https://a*", "https://*t"};
  const auto table = resolve_access_table({capability_of({"allow-own"}, remote)}, tangled_manifests());
  ASSERT_TRUE(table.has_value()) << table.error();
  const auto result = check_access(*table, "own", "main", "", origin_of("https://a.example.test/"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(admitted_indices(*table, "own", *result), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
