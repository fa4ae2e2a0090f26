/*
 * Decides whether a page may call a command, in two stages. resolve_access_table works ahead of
 * the calls: for each capability it expands permission references through the manifests, compiles
 * the window, webview and URL patterns, and files the resulting entries under each command as
 * allowed or denied. check_access then looks up one command in that table, tries the denials
 * first, and returns the allowing entries that fit the page and its labels. Errors in a reference
 * or URL pattern surface while the table is built, and the first one abandons the whole table.
 */
#include "framework/acl.hpp"

#include <algorithm>

namespace tolva::fw::acl {
namespace {

// These helpers are fixed to ASCII, unlike the <cctype> functions, which follow the locale and are
// undefined for negative char values.
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// ---------------------------------------------------------------------------
// URL pattern compilation.

struct SpecialScheme {
  std::string_view name;
  // compile_port drops this port from a pattern, so ":443" on https compiles to no port.
  uint16_t default_port;
};
// Schemes whose addresses always have a host; a pattern of any other
// scheme would need host and path rules this form does not have.
constexpr std::array<SpecialScheme, 5> kSchemes = {{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
}};

using CompileError = tl::unexpected<std::string>;

// Returning the bare error type lets one helper serve compile functions whose success types
// differ, since it converts to each of their results.
CompileError pattern_error(std::string_view text, std::string_view why) {
  return unexpected("URL pattern " + quoted(text) + ": " + std::string(why));
}

// The result points into kSchemes, which has static storage, so callers may keep it. A '*' in the
// scheme fails the character test.
Expected<const SpecialScheme*, std::string> compile_scheme(std::string_view text, std::string_view scheme) {
  if (scheme.empty() || !is_ascii_alpha(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
      })) {
    return pattern_error(text, "the scheme must be written out literally");
  }
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  for (const SpecialScheme& candidate : kSchemes) {
    if (candidate.name == lower) return &candidate;
  }
  return pattern_error(text, "only the schemes http, https, ws, wss and ftp are supported");
}

// The host in canonical form: lower-case, with '*' as the only pattern
// syntax. A literal part that the URL parser would rewrite (an IPv4 number
// in another notation, say) could never match as written, so it fails.
Expected<std::string, std::string> compile_host(std::string_view text, const SpecialScheme& scheme,
                                                std::string_view host) {
  if (host.empty()) return pattern_error(text, "the host is empty");
  std::string lower;
  for (char c : host) {
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '*')) {
      return pattern_error(text, "the host may hold only ASCII letters, digits, '-', '.', '_' and '*'");
    }
    lower += ascii_lower(c);
  }
  // The parser should see an ordinary name, so each '*' becomes a letter first: "*.example.com" is
  // probed as "a.example.com" and must come back unchanged. The returned host keeps its stars.
  std::string probe = lower;
  std::replace(probe.begin(), probe.end(), '*', 'a');
  const auto parsed = url::parse(std::string(scheme.name) + "://" + probe + "/");
  if (!parsed || parsed->host() != probe) return pattern_error(text, "the host is not in canonical form");
  return lower;
}

// An empty result means the scheme's default port, whether it was left out or written. Leading
// zeros are accepted, so "0443" on https is 443 and also gives an empty result.
Expected<std::optional<uint16_t>, std::string> compile_port(std::string_view text, const SpecialScheme& scheme,
                                                            std::string_view port) {
  if (port.empty()) return std::nullopt;  // "host:" names no port, as in an address
  if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) {
    return pattern_error(text, "only a literal decimal port is supported");
  }
  uint32_t value = 0;
  for (char c : port) {
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Testing after each digit keeps the sum from overflowing however long the text is: the
    // largest value reached is 65535 * 10 + 9.
    if (value > 65535) return pattern_error(text, "the port is above 65535");
  }
  // Addresses drop their scheme's default port, so a pattern must too.
  if (value == scheme.default_port) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// After the authority only the wildcard forms may follow: "/" as the path
// and empty query and fragment.
Expected<void, std::string> check_wildcard_tail(std::string_view text, std::string_view tail) {
  // A missing mark gives npos, the largest value, so std::min below picks whichever mark comes
  // first, or the whole tail. For "/?#" the path is "/", the query at 1 ends at the fragment at 2,
  // and both are empty, so it passes.
  const std::size_t query = tail.find('?');
  const std::size_t fragment = tail.find('#');
  const std::string_view path = tail.substr(0, std::min(query, fragment));
  if (!path.empty() && path != "/") return pattern_error(text, "only an absent or \"/\" path is supported");
  // A '?' after the '#' belongs to the fragment, so it is not judged as a query; the fragment
  // check then rejects it as text after '#'.
  if (query != std::string_view::npos && query < fragment && query + 1 != std::min(fragment, tail.size())) {
    return pattern_error(text, "only an absent or empty query is supported");
  }
  if (fragment != std::string_view::npos && fragment + 1 != tail.size()) {
    return pattern_error(text, "only an absent or empty fragment is supported");
  }
  return {};
}

// ---------------------------------------------------------------------------
// Resolution of capabilities into permissions.

// A permission reference split into its manifest and the name inside it.
struct Reference {
  // Both members are views into the strings given to split_reference and must not outlive them.
  std::string_view manifest;
  std::string_view name;
};

// "name" belongs to `home`; "a:b:name" to manifest "a:b" (keys may hold
// colons themselves, the name may not).
Expected<Reference, std::string> split_reference(std::string_view reference, std::string_view home) {
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) {
    if (reference.empty()) return unexpected(std::string("empty permission reference"));
    return Reference{home, reference};
  }
  // Rejects an empty manifest (":name") and an empty name ("a:").
  if (colon == 0 || colon + 1 == reference.size()) {
    return unexpected("malformed permission reference " + quoted(reference));
  }
  return Reference{reference.substr(0, colon), reference.substr(colon + 1)};
}

// Collects the permissions of one capability. expand and expand_set call each other until only
// single permissions are left, and the results pile up over successive calls to expand. After an
// error the object should be dropped, because open_sets_ still holds the sets that were open.
class Resolver {
 public:
  explicit Resolver(const ManifestMap& manifests) : manifests_(manifests) {}

  // Adds what `reference` names, seen from manifest `home`, to the result.
  Expected<void, std::string> expand(std::string_view reference, std::string_view home) {
    const auto ref = split_reference(reference, home);
    if (!ref) return unexpected(ref.error());
    const auto manifest = manifests_.find(ref->manifest);
    if (manifest == manifests_.end()) {
      return unexpected("unknown manifest " + quoted(ref->manifest) + " in " + quoted(reference));
    }
    const PermissionManifest& m = manifest->second;
    // The default set wins over anything else of that name. In a manifest without one, the name is
    // looked up like any other.
    if (ref->name == kDefaultSetId && m.default_set) return expand_set(m, *m.default_set);
    if (const auto p = m.permissions.find(ref->name); p != m.permissions.end()) {
      // Stores a pointer into the manifest map, so the map must stay alive and unchanged while the
      // result is in use.
      permissions_.push_back(&p->second);
      return {};
    }
    // Permissions are tried before sets, so a permission hides a set with the same name.
    if (const auto s = m.sets.find(ref->name); s != m.sets.end()) return expand_set(m, s->second);
    return unexpected("unknown permission or set " + quoted(ref->name) + " in manifest " + quoted(m.key) + " (from " +
                      quoted(reference) + ")");
  }

  // Reached permissions in the order reached; one reached twice repeats.
  const std::vector<const Permission*>& permissions() const { return permissions_; }

 private:
  Expected<void, std::string> expand_set(const PermissionManifest& manifest, const PermissionSet& set) {
    std::string id = manifest.key + ":" + set.identifier;
    // Only sets still being expanded count, so two sets may share a third. If set a of manifest m
    // lists b and b lists a, the message ends in "m:a -> m:b -> m:a".
    if (std::find(open_sets_.begin(), open_sets_.end(), id) != open_sets_.end()) {
      std::string chain;
      for (const std::string& open : open_sets_) chain += open + " -> ";
      return unexpected("permission sets form a cycle: " + chain + id);
    }
    open_sets_.push_back(std::move(id));
    for (const std::string& member : set.permissions) {
      // Members are looked up from the set's own manifest, so a plain name inside a set never
      // refers to the capability's home manifest.
      if (auto expanded = expand(member, manifest.key); !expanded) return expanded;
    }
    // Closing the set after its last member allows it to be reached again by another path.
    open_sets_.pop_back();
    return {};
  }

  const ManifestMap& manifests_;
  std::vector<std::string> open_sets_;  // sets being expanded, outermost first
  std::vector<const Permission*> permissions_;
};

// The entries every command of the capability gets: local first, then one
// per remote pattern, in the capability's order.
Expected<std::vector<AccessEntry>, std::string> entries_of(const Capability& capability) {
  // The label patterns are compiled once here and copied into each entry.
  std::vector<GlobPattern> windows(capability.windows.begin(), capability.windows.end());
  std::vector<GlobPattern> webviews(capability.webviews.begin(), capability.webviews.end());
  std::vector<AccessEntry> entries;
  if (capability.local) entries.push_back(AccessEntry{LocalPages{}, windows, webviews, std::nullopt});
  for (const std::string& text : capability.remote_urls) {
    auto pattern = UrlPattern::compile(text);
    // One bad pattern fails the whole capability instead of leaving out a single entry.
    if (!pattern) return unexpected(pattern.error());
    entries.push_back(AccessEntry{std::move(*pattern), windows, webviews, std::nullopt});
  }
  return entries;
}

// Each command once, in the order the permissions reach it.
std::vector<std::string_view> commands_of(const std::vector<const Permission*>& permissions,
                                          std::vector<std::string> Permission::*list) {
  // The views point into the permissions' own strings. Since a permission can be reached twice,
  // the duplicate test keeps add_entries from filing the same entries twice for a command.
  std::vector<std::string_view> commands;
  for (const Permission* permission : permissions) {
    for (const std::string& command : permission->*list) {
      if (std::find(commands.begin(), commands.end(), command) == commands.end()) commands.push_back(command);
    }
  }
  return commands;
}

void add_entries(CommandEntries& map, const std::vector<std::string_view>& commands,
                 const std::vector<AccessEntry>& entries) {
  // A capability with neither local pages nor remote URLs leaves no trace in the table, not even a
  // command with an empty list.
  if (entries.empty()) return;
  for (std::string_view command : commands) {
    // try_emplace keeps an existing list, so entries from several capabilities add up under one
    // command.
    auto& list = map.try_emplace(std::string(command)).first->second;
    list.insert(list.end(), entries.begin(), entries.end());
  }
}

}  // namespace

// The mapping cannot be reversed: "read_file" and "read-file" both become "read-file".
std::string kebab_case(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string allow_permission_id(std::string_view command) { return "allow-" + kebab_case(command); }
std::string deny_permission_id(std::string_view command) { return "deny-" + kebab_case(command); }

// The ids are built from `name`, while the permissions list `key`, the text check_access looks up.
// Existing permissions with the same ids are replaced.
void add_command_permissions(PermissionManifest& manifest, std::string_view name, std::string_view key) {
  std::string allow = allow_permission_id(name);
  std::string deny = deny_permission_id(name);
  manifest.permissions.insert_or_assign(allow, Permission{allow, {std::string(key)}, {}});
  manifest.permissions.insert_or_assign(deny, Permission{deny, {}, {std::string(key)}});
}

// ---------------------------------------------------------------------------

GlobPattern::GlobPattern(std::string_view pattern) : text_(pattern) {
  leading_star_ = pattern.starts_with('*');
  trailing_star_ = pattern.ends_with('*');
  std::size_t begin = 0;
  while (begin <= text_.size()) {
    std::size_t end = text_.find('*', begin);
    if (end == std::string::npos) end = text_.size();
    // Pieces are offsets rather than views, so they stay valid when the pattern is copied. "ab*c"
    // gives 0-2 and 3-4; empty runs are skipped, which makes "**" equal to "*".
    if (end > begin) pieces_.push_back(Piece{static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
    begin = end + 1;
  }
}

bool GlobPattern::matches(std::string_view label) const {
  // No pieces means the pattern was empty or only stars: the former matches just an empty label,
  // the latter every label.
  if (pieces_.empty()) return leading_star_ || label.empty();
  std::size_t next = 0;
  std::size_t stop = pieces_.size();
  if (!leading_star_) {
    const std::string_view head = piece(pieces_.front());
    if (!label.starts_with(head)) return false;
    // Cutting the head off first keeps it from sharing characters with the tail: "ab*ba" does not
    // match "aba", because only "a" is left to hold "ba".
    label.remove_prefix(head.size());
    // With a single piece the answer is already known: "main" needs an exact match, "main*"
    // accepts whatever follows.
    if (++next == stop) return trailing_star_ || label.empty();
  }
  if (!trailing_star_) {
    const std::string_view tail = piece(pieces_.back());
    if (!label.ends_with(tail)) return false;
    label.remove_suffix(tail.size());
    --stop;
  }
  // Between fixed ends, taking each run at its leftmost place leaves the
  // most room for the runs after it.
  for (; next < stop; ++next) {
    const std::string_view run = piece(pieces_[next]);
    const std::size_t at = label.find(run);
    if (at == std::string_view::npos) return false;
    label.remove_prefix(at + run.size());
  }
  // Whatever is left of the label falls to a star, either the trailing one or the one before the
  // fixed tail.
  return true;
}

Expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return pattern_error(text, "expected scheme://host");
  const auto scheme = compile_scheme(text, text.substr(0, separator));
  if (!scheme) return unexpected(scheme.error());

  const std::string_view rest = text.substr(separator + 3);
  const std::size_t authority_end = std::min(rest.size(), rest.find_first_of("/?#"));
  const std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return pattern_error(text, "user information is not supported");
  }
  // The first colon ends the host, so a bracketed IPv6 address is cut to "[" or a little more and
  // compile_host rejects the bracket.
  const std::size_t colon = authority.find(':');
  const auto host = compile_host(text, **scheme, authority.substr(0, colon));
  if (!host) return unexpected(host.error());
  std::optional<uint16_t> port;
  if (colon != std::string_view::npos) {
    const auto compiled = compile_port(text, **scheme, authority.substr(colon + 1));
    if (!compiled) return unexpected(compiled.error());
    port = *compiled;
  }
  if (auto tail = check_wildcard_tail(text, rest.substr(authority_end)); !tail) return unexpected(tail.error());
  return UrlPattern(std::string(text), std::string((*scheme)->name), GlobPattern(*host), port);
}

bool UrlPattern::matches(const url::Url& address) const {
  // Ports compare as optionals, so a pattern without a port fits only addresses on the scheme's
  // default port. Path, query and fragment of the address play no part.
  return address.scheme() == scheme_ && address.port() == port_ && address.has_host() && host_.matches(address.host());
}

// ---------------------------------------------------------------------------

bool AccessEntry::admits_origin(const PageOrigin& page) const {
  // Local and remote entries never stand in for each other: a local entry admits no remote page,
  // and a URL pattern is tried only against a page that has a remote address.
  if (std::holds_alternative<LocalPages>(origin)) return page.is_local();
  const url::Url* address = page.remote_url();
  return address != nullptr && std::get<UrlPattern>(origin).matches(*address);
}

bool AccessEntry::admits_labels(std::string_view window_label, std::string_view webview_label) const {
  const auto matches = [](std::string_view label) {
    return [label](const GlobPattern& pattern) { return pattern.matches(label); };
  };
  // One match on either label is enough, so a window pattern covers the webviews in that window
  // whatever their labels. Two empty lists admit nothing.
  return std::any_of(webviews.begin(), webviews.end(), matches(webview_label)) ||
         std::any_of(windows.begin(), windows.end(), matches(window_label));
}

Expected<AccessTable, std::string> resolve_access_table(const std::vector<Capability>& capabilities,
                                                        const ManifestMap& manifests) {
  AccessTable table;
  table.has_app_manifest = manifests.contains(kAppManifestKey);
  for (const Capability& capability : capabilities) {
    const auto in_capability = [&](const std::string& why) {
      return unexpected("capability " + quoted(capability.identifier) + ": " + why);
    };
    Resolver resolver(manifests);
    for (const std::string& reference : capability.permissions) {
      // References without a manifest prefix in a capability are looked up in the application's
      // own manifest.
      if (auto expanded = resolver.expand(reference, kAppManifestKey); !expanded) {
        return in_capability(expanded.error());
      }
    }
    const auto entries = entries_of(capability);
    if (!entries) return in_capability(entries.error());
    // Allowed and denied commands get the same entries, so the capability's origins bound its
    // denials as well as its grants.
    add_entries(table.allowed, commands_of(resolver.permissions(), &Permission::commands_allowed), *entries);
    add_entries(table.denied, commands_of(resolver.permissions(), &Permission::commands_denied), *entries);
  }
  return table;
}

// On success the list has at least one entry. It holds pointers into `table`, which must outlive
// it unchanged.
Expected<AdmittedEntries, std::string> check_access(const AccessTable& table, std::string_view key,
                                                    std::string_view window_label, std::string_view webview_label,
                                                    const PageOrigin& origin) {
  const auto refused = [key] { return unexpected("Command " + std::string(key) + " not allowed by ACL"); };
  if (const auto denied = table.denied.find(key); denied != table.denied.end()) {
    for (const AccessEntry& entry : denied->second) {
      // A denial looks only at the origin and ignores the labels, so one written in a capability
      // for a single window refuses the command to pages of that origin in every window. It also
      // overrides grants from other capabilities.
      if (entry.admits_origin(origin)) return refused();
    }
  }
  const auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return refused();
  AdmittedEntries kept;
  kept.reserve(allowed->second.size());
  for (const AccessEntry& entry : allowed->second) {
    // Origin and labels must fit within the same entry; a fitting origin in one and a fitting
    // label in another do not add up.
    if (entry.admits_origin(origin) && entry.admits_labels(window_label, webview_label)) kept.push_back(&entry);
  }
  if (kept.empty()) return refused();
  return kept;
}

}  // namespace tolva::fw::acl
