#pragma once
// Access rules for page calls: permission manifests, capabilities, and the
// resolved access table that the channel consults before it routes a call.
//
// Everything that can fail (unknown names, set cycles, patterns outside the
// supported syntax) fails once, when the table is resolved; the per-call
// test only looks things up and matches precompiled patterns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "url/url.hpp"

namespace tolva::fw::acl {

// Key of the application's own manifest. Bare permission identifiers in a
// capability refer to it.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";
// Identifier of a manifest's default set ("core:default" names the default
// set of the manifest "core").
inline constexpr std::string_view kDefaultSetId = "default";

// ---------------------------------------------------------------------------
// Manifests and capabilities, as the application declares them.

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;  // command keys as pages send them
  std::vector<std::string> commands_denied;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Members in order: a bare identifier names a permission or set of the
  // set's own manifest; "manifest-key:name" names one of another manifest.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::string key;
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;
};

using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // glob patterns of window labels
  std::vector<std::string> webviews;     // glob patterns of web-view labels
  bool local = false;                    // admits the framework's local pages
  std::vector<std::string> remote_urls;  // URL pattern texts
  // Bare identifiers refer to kAppManifestKey; "manifest-key:name" to a
  // permission or set of that manifest, "name" = default for its default set.
  std::vector<std::string> permissions;
};

// "allow-" / "deny-" permission names: the command with every '_' as '-'.
std::string kebab_case(std::string_view command);
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// Adds the allow- and deny- permission of one command to a manifest.
// `name` gives the permission names, `key` is the command as pages send it
// (the two differ for framework commands: "title" vs "plugin:window|title").
void add_command_permissions(PermissionManifest& manifest, std::string_view name, std::string_view key);

// ---------------------------------------------------------------------------
// Patterns, compiled once when the table is resolved.

// Shell-style label pattern: '*' stands for any run of characters (none
// included), every other character for itself. Case-sensitive, whole text.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);

  const std::string& text() const { return text_; }
  bool matches(std::string_view label) const;

 private:
  struct Piece {
    uint32_t begin, end;  // literal run of text_
  };
  std::string_view piece(const Piece& p) const { return std::string_view(text_).substr(p.begin, p.end - p.begin); }

  std::string text_;
  // The literal runs between the stars, in order.
  std::vector<Piece> pieces_;
  bool leading_star_ = false;
  bool trailing_star_ = false;
};

// A URL pattern in the form "scheme://host[:port][/][?][#]": a literal
// special scheme, a host in which '*' stands for any run of characters,
// and an optional literal port. Path, query and fragment are wildcards (so
// only an absent, empty or "/" path and an empty query and fragment can be
// written), user information is free. Without a port only the scheme's
// default port matches. Texts outside this form fail to compile rather
// than match something other than what they say.
class UrlPattern {
 public:
  static Expected<UrlPattern, std::string> compile(std::string_view text);

  const std::string& text() const { return text_; }
  // Allocation-free.
  bool matches(const url::Url& address) const;

 private:
  UrlPattern(std::string text, std::string scheme, GlobPattern host, std::optional<uint16_t> port)
      : text_(std::move(text)), scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {}

  std::string text_;
  std::string scheme_;
  GlobPattern host_;
  std::optional<uint16_t> port_;  // nullopt: the scheme's default port
};

// ---------------------------------------------------------------------------
// The resolved table and the per-call test.

// Where a calling page comes from: one of the framework's local pages, a
// remote address, or an origin the framework could not read (which no
// entry admits).
class PageOrigin {
 public:
  static PageOrigin local() { return PageOrigin(Kind::kLocal, std::nullopt); }
  static PageOrigin remote(url::Url address) { return PageOrigin(Kind::kRemote, std::move(address)); }
  static PageOrigin none() { return PageOrigin(Kind::kNone, std::nullopt); }

  bool is_local() const { return kind_ == Kind::kLocal; }
  // The page's address for a remote page, null otherwise.
  const url::Url* remote_url() const { return url_ ? &*url_ : nullptr; }

 private:
  enum class Kind { kLocal, kRemote, kNone };
  PageOrigin(Kind kind, std::optional<url::Url> address) : kind_(kind), url_(std::move(address)) {}

  Kind kind_;
  std::optional<url::Url> url_;
};

// An entry admits local pages only.
struct LocalPages {};

struct AccessEntry {
  std::variant<LocalPages, UrlPattern> origin;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  // Index of the entry's scope; no permission the resolver accepts carries
  // one, so it stays empty and admitted calls run unscoped.
  std::optional<std::size_t> scope;

  bool admits_origin(const PageOrigin& origin) const;
  bool admits_labels(std::string_view window_label, std::string_view webview_label) const;
};

// Command key -> entries, looked up by string_view without a copy.
using CommandEntries = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct AccessTable {
  CommandEntries allowed;
  CommandEntries denied;
  // The application declared its own manifest, so its own commands are
  // tested like the framework's instead of passing unchecked.
  bool has_app_manifest = false;
};

// Manifests and the table resolved from them, as the application context
// carries them for the life of the process.
struct AccessRules {
  ManifestMap manifests;
  AccessTable table;
};

// Expands every capability's permissions through the manifests and builds
// the table. Fails with a description on an unknown manifest, permission
// or set, on a cycle of sets, and on a pattern that does not compile.
Expected<AccessTable, std::string> resolve_access_table(const std::vector<Capability>& capabilities,
                                                        const ManifestMap& manifests);

// The entries that admitted a call; at most four in this application.
using AdmittedEntries = std::vector<const AccessEntry*>;

// The test run before a page call is routed: refused when a denied entry
// matches the caller's origin; otherwise admitted with the allowed entries
// of `key` (exact, case-sensitive) whose origin matches and whose web-view
// or window patterns match the caller's labels. A refusal is the text
// "Command <key> not allowed by ACL".
Expected<AdmittedEntries, std::string> check_access(const AccessTable& table, std::string_view key,
                                                    std::string_view window_label, std::string_view webview_label,
                                                    const PageOrigin& origin);

}  // namespace tolva::fw::acl
