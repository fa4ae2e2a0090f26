/*
 * Does slash-separated path arithmetic on text alone, finds the user's and the application's
 * directories, and answers page commands by name with the results. The path functions never touch
 * the disk, so symbolic links are not followed and a result need not exist. Directory lookup sees
 * the system only through an Environment, whose readers, working directory and identifier
 * process_environment fills in. run_command checks the JSON arguments before it calls any of
 * these, and passes a failure on as text.
 */
#include "framework/path_commands.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolva::fw::paths {
namespace {

using nlohmann::json;

// The segments of a path between slashes, empty ones included.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // The bound is inclusive so that a final slash still yields its empty last segment: "a/" gives
  // "a" and "", and an empty path gives one empty segment.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// The end of `path` once trailing slashes are left off; a path of slashes
// only keeps its first one.
std::size_t end_without_trailing_slashes(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return end;
}

}  // namespace

// Keeps the surviving segments on a stack and writes them out at the end. For "/a/./b/../c/" it
// keeps a, pushes and pops b, then keeps c, giving "/a/c/": a trailing slash in the input
// survives.
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing_slash = path.back() == '/';
  std::vector<std::string_view> kept;
  for (auto segment : split(path)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." removes the name before it but never another "..", so "../../a" stays as it is.
      // With nothing left to remove, an absolute path drops it: "/../a" becomes "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Only a relative path can end up empty here, as "a/.." does; "a/../" then gets its slash back
  // below and becomes "./".
  if (out.empty()) out = ".";
  if (trailing_slash && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    // Skipping empty parts keeps {"", "a"} from turning into the absolute "/a". A later part with
    // a leading slash does not start over: {"a", "/b"} gives "a/b".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

// Cuts the text without normalising it, so "a/b/" gives "a" and "a/.." also gives "a".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  const auto end = end_without_trailing_slashes(path);
  const auto slash = path.substr(0, end).rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Drops the whole run of slashes before the last name: "a//b" gives "a", while "//b" runs down
  // to 0 and gives "/".
  auto stop = slash;
  while (stop > 0 && path[stop - 1] == '/') --stop;
  if (stop == 0) return "/";
  return std::string(path.substr(0, stop));
}

std::string basename(std::string_view path, std::string_view ext) {
  const auto end = end_without_trailing_slashes(path);
  auto name = path.substr(0, end);
  if (name == "/") return "";
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // The extension comes off only when something is left in front of it: ".txt" with the extension
  // ".txt" stays whole.
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  const std::string name = basename(path);
  // Leading dots count as part of the name, so ".bashrc" and ".." have no extension, while "..a.b"
  // gives ".b". A final dot counts as one: "name." gives ".".
  const auto first_non_dot = name.find_first_not_of('.');
  if (first_non_dot == std::string::npos) return "";
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot < first_non_dot) return "";
  return name.substr(dot);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string resolve(const std::vector<std::string>& parts, std::string_view current_directory) {
  // The last absolute part starts the result; without one, the current
  // directory does. Joined forwards once, so long lists stay linear.
  std::size_t first = 0;
  // Searches backwards because an absolute part discards all before it: {"a", "/b", "c"} starts at
  // "/b" and gives "/b/c". The counter stays one above the index, so the unsigned value can stop
  // at 0.
  for (std::size_t i = parts.size(); i > 0; --i) {
    if (is_absolute(parts[i - 1])) {
      first = i - 1;
      break;
    }
  }
  // `first` is 0 both when part 0 is absolute and when no part is, so part 0 is tested again to
  // tell the two apart.
  std::string resolved = first == 0 && (parts.empty() || !is_absolute(parts[0])) ? std::string(current_directory)
                                                                                : std::string();
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    if (!resolved.empty()) resolved += '/';
    resolved += parts[i];
  }
  std::string out = normalize(resolved);
  // Unlike normalize, the result loses a trailing slash: {"a/"} in "/w" gives "/w/a". The size
  // test keeps the root.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// ---- directories ----

namespace {

struct UserDir {
  std::string_view name;
  std::string_view key;       // XDG_<key>_DIR
  std::string_view fallback;  // under $HOME
};
constexpr std::array<UserDir, 8> kUserDirs{{
    {"desktop", "DESKTOP", "Desktop"},
    {"download", "DOWNLOAD", "Downloads"},
    {"document", "DOCUMENTS", "Documents"},
    {"picture", "PICTURES", "Pictures"},
    {"video", "VIDEOS", "Videos"},
    {"audio", "MUSIC", "Music"},
    {"public", "PUBLICSHARE", "Public"},
    {"template", "TEMPLATES", "Templates"},
}};

// The names that directory() reports as known, in this order. Keep it in step with the branches
// there, as nothing ties the two together. With the size spelled out, a missing entry would
// compile and leave an empty name at the end.
constexpr std::array<std::string_view, 19> kDirectoryNames = {
    "home",     "config",   "data",     "cache",    "state",    "runtime",  "temp",
    "desktop",  "download", "document", "picture",  "video",    "audio",    "public",
    "template", "app-config", "app-data", "app-cache", "app-log",
};

using Found = Expected<std::string, std::string>;

// A directory's path normalised, without a trailing slash.
std::string directory_path(std::string_view path) {
  std::string out = normalize(path);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// An environment variable that holds an absolute path, as a directory path.
std::optional<std::string> absolute_variable(const Environment& env, const std::string& name) {
  // A missing reader, an unset variable and a relative value all count as no value, which sends
  // callers to their fallback.
  auto value = env.variable ? env.variable(name) : std::nullopt;
  if (!value || !is_absolute(*value)) return std::nullopt;
  return directory_path(*value);
}

Found home(const Environment& env) {
  if (auto value = absolute_variable(env, "HOME")) return *value;
  return unexpected(std::string("the home directory is unknown: HOME is not set"));
}

// $variable, else $HOME/fallback.
Found base_directory(const Environment& env, const std::string& variable, std::string_view fallback) {
  if (auto value = absolute_variable(env, variable)) return *value;
  // HOME is consulted only now, so a usable variable is enough even when the home directory is
  // unknown.
  auto base = home(env);
  if (!base) return base;
  return join({*base, std::string(fallback)});
}

// Tries the environment variable, then the entry in user-dirs.dirs, then the default under the
// home directory. The home directory is needed before the file is read, since entries may refer to
// it; without one the lookup fails even if the file holds an absolute path. An unreadable file or
// a missing entry just leads to the default.
Found user_directory(const Environment& env, const UserDir& dir) {
  const std::string variable = "XDG_" + std::string(dir.key) + "_DIR";
  if (auto value = absolute_variable(env, variable)) return *value;
  auto base = home(env);
  if (!base) return base;
  auto config = base_directory(env, "XDG_CONFIG_HOME", ".config");
  if (config && env.read_file) {
    if (auto text = env.read_file(*config + "/user-dirs.dirs")) {
      if (auto entry = user_dir_entry(*text, dir.key, *base)) return directory_path(*entry);
    }
  }
  return join({*base, std::string(dir.fallback)});
}

Found app_directory(const Environment& env, Found base, std::string_view below = {}) {
  if (!base) return base;
  // join skips empty parts, so without this check an empty identifier would yield the shared base
  // directory itself.
  if (env.identifier.empty()) return unexpected(std::string("the application has no identifier"));
  return join({*base, env.identifier, std::string(below)});
}

// The unquoted value of a user-dirs.dirs line: backslash escapes the next character.
std::optional<std::string> quoted_value(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // Whatever follows the closing quote is ignored, such as a comment on the same line.
    if (text[i] == '"') return value;
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value += text[i];
  }
  return std::nullopt;  // no closing quote
}

std::string_view trim(std::string_view text) {
  // The carriage return is included because std::getline splits at the newline only and would
  // leave it on lines that end in both.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Reads the assignments as text, without a shell. With the home "/home/u", the line
// XDG_MUSIC_DIR="$HOME/Music" gives "/home/u/Music". A line with another key, an unquoted value or
// a relative path is passed over and leaves an earlier match in place.
std::optional<std::string> user_dir_entry(std::string_view file_text, std::string_view key, std::string_view home) {
  const std::string wanted = "XDG_" + std::string(key) + "_DIR";
  std::optional<std::string> found;
  std::istringstream lines{std::string(file_text)};
  for (std::string raw; std::getline(lines, raw);) {
    const auto line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != wanted) continue;
    auto value = quoted_value(trim(line.substr(equals + 1)));
    if (!value) continue;
    // Either "$HOME" with an optional tail from a slash on, or an absolute path.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      // "$HOME" is five characters long, so this keeps the tail with its slash, or nothing when
      // the value is "$HOME" alone. A value such as "$HOMEX/a" fits neither branch and is skipped.
      found = std::string(home) + value->substr(5);
    } else if (is_absolute(*value)) {
      found = std::move(*value);
    }
  }
  return found;  // the last valid line wins, as in the shell that reads it
}

std::span<const std::string_view> directory_names() { return kDirectoryNames; }

// The "app-" names call this function again for their base directory, so they follow the same
// variables and fallbacks and pass on the same errors.
Expected<std::string, std::string> directory(std::string_view name, const Environment& env) {
  if (name == "home") return home(env);
  if (name == "config") return base_directory(env, "XDG_CONFIG_HOME", ".config");
  if (name == "data") return base_directory(env, "XDG_DATA_HOME", ".local/share");
  if (name == "cache") return base_directory(env, "XDG_CACHE_HOME", ".cache");
  if (name == "state") return base_directory(env, "XDG_STATE_HOME", ".local/state");
  if (name == "runtime") {
    // There is no fallback here: without an absolute value the lookup fails, whereas "temp" below
    // settles for /tmp.
    if (auto value = absolute_variable(env, "XDG_RUNTIME_DIR")) return *value;
    return unexpected(std::string("the runtime directory is unknown: XDG_RUNTIME_DIR is not set"));
  }
  if (name == "temp") {
    if (auto value = absolute_variable(env, "TMPDIR")) return *value;
    return std::string("/tmp");
  }
  for (const auto& dir : kUserDirs) {
    if (name == dir.name) return user_directory(env, dir);
  }
  if (name == "app-config") return app_directory(env, directory("config", env));
  if (name == "app-data") return app_directory(env, directory("data", env));
  if (name == "app-cache") return app_directory(env, directory("cache", env));
  if (name == "app-log") return app_directory(env, directory("state", env), "logs");
  std::string known;
  for (auto known_name : kDirectoryNames) known += (known.empty() ? "" : ", ") + std::string(known_name);
  return unexpected("unknown directory '" + std::string(name) + "' (known: " + known + ")");
}

// The identifier and the working directory are fixed when this is called, while variables and
// files are read anew at each lookup. A later change of directory therefore does not affect
// resolve.
Environment process_environment(std::string identifier) {
  Environment env;
  env.variable = [](const std::string& name) -> std::optional<std::string> {
    // An empty value counts as unset, so an empty HOME also goes on to the account entry.
    if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') return std::string(value);
    if (name != "HOME") return std::nullopt;
    // No HOME in the environment: the account's home directory.
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested.
    // pw_dir points into `buffer`, which is why it is copied into a string before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  };
  env.read_file = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  };
  std::array<char, 4096> cwd{};
  // getcwd fails when the path does not fit the buffer or the directory has been removed; "/" then
  // still gives resolve an absolute start.
  if (getcwd(cwd.data(), cwd.size()) != nullptr) env.current_directory = cwd.data();
  else env.current_directory = "/";
  env.identifier = std::move(identifier);
  return env;
}

// ---- commands ----

namespace {

using Answer = Expected<json, std::string>;

// Arguments that are not an object, a missing key and a JSON null all give a null pointer.
// Otherwise the pointer refers into `args` and is valid only as long as that value is.
const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

Expected<std::string, std::string> required_string(const json& args, const char* key) {
  const json* value = member(args, key);
  if (value == nullptr || !value->is_string()) {
    return unexpected("expected '" + std::string(key) + "' to be a string");
  }
  return value->get<std::string>();
}

// An optional string argument: "" when absent or null.
Expected<std::string, std::string> optional_string(const json& args, const char* key) {
  // Only absence is excused: a present value of another type still fails below.
  if (member(args, key) == nullptr) return std::string();
  return required_string(args, key);
}

Expected<std::vector<std::string>, std::string> string_list(const json& args, const char* key) {
  const json* value = member(args, key);
  // Serves both failures, as one item that is not a string refuses the whole list. An empty list
  // passes: join then gives ".", and resolve gives the current directory.
  const auto wrong = unexpected("expected '" + std::string(key) + "' to be a list of strings");
  if (value == nullptr || !value->is_array()) return wrong;
  std::vector<std::string> parts;
  for (const auto& item : *value) {
    if (!item.is_string()) return wrong;
    parts.push_back(item.get<std::string>());
  }
  return parts;
}

// The JSON type of the answer follows the operation's return type: a string for normalize, a
// boolean for is_absolute.
template <class F>
Answer with_path(const json& args, F&& operation) {
  auto path = required_string(args, "path");
  if (!path) return unexpected(path.error());
  return json(operation(*path));
}

}  // namespace

// The outer optional tells whether the name is a path command at all, and the Expected inside
// tells whether the call succeeded. Bad arguments therefore give a failed answer, not an empty
// optional.
std::optional<Expected<nlohmann::json, std::string>> run_command(std::string_view name, const nlohmann::json& args,
                                                                 const Environment& env) {
  if (name == "normalize") return with_path(args, [](const std::string& p) { return normalize(p); });
  if (name == "dirname") return with_path(args, [](const std::string& p) { return dirname(p); });
  if (name == "extname") return with_path(args, [](const std::string& p) { return extname(p); });
  if (name == "is_absolute") return with_path(args, [](const std::string& p) { return is_absolute(p); });
  if (name == "basename") {
    auto path = required_string(args, "path");
    if (!path) return Answer(unexpected(path.error()));
    auto ext = optional_string(args, "ext");
    if (!ext) return Answer(unexpected(ext.error()));
    return Answer(basename(*path, *ext));
  }
  if (name == "join" || name == "resolve") {
    auto parts = string_list(args, "paths");
    if (!parts) return Answer(unexpected(parts.error()));
    return Answer(name == "join" ? join(*parts) : resolve(*parts, env.current_directory));
  }
  if (name == "resolve_directory") {
    auto which = required_string(args, "directory");
    if (!which) return Answer(unexpected(which.error()));
    auto below = optional_string(args, "path");
    if (!below) return Answer(unexpected(below.error()));
    auto base = directory(*which, env);
    if (!base) return Answer(unexpected(base.error()));
    // A leading slash in the given path does not replace the base: "/home/u" with "/x" gives
    // "/home/u/x". Without a path the base is returned as found.
    return Answer(below->empty() ? *base : join({*base, *below}));
  }
  return std::nullopt;
}

}  // namespace tolva::fw::paths
