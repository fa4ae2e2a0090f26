#pragma once
// The path command group: text operations on POSIX paths, and the user's
// and the application's standard directories. Nothing here touches the
// file system except process_environment(), which reads the process's own
// environment for the directory lookups.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace tolva::fw::paths {

// Collapses repeated slashes, drops "." segments and folds ".." into the
// segment before it. ".." above the root of an absolute path is dropped;
// leading ".." of a relative path is kept. A trailing slash is kept. The
// empty path is ".".
std::string normalize(std::string_view path);

// The non-empty parts joined by "/" and normalised; "." when every part is empty.
std::string join(const std::vector<std::string>& parts);

// Everything before the last segment, without trailing slashes: "a/b/" -> "a",
// "/a" -> "/", "a" -> ".", "" -> ".". Not normalised otherwise.
std::string dirname(std::string_view path);

// The last segment, trailing slashes ignored ("/" and "" give ""). A given
// `ext` is removed from its end when the segment is longer than `ext`.
std::string basename(std::string_view path, std::string_view ext = {});

// The last segment's extension from its last dot, dot included; "" when it
// has none. Leading dots belong to the name: ".bashrc" and ".." have none.
std::string extname(std::string_view path);

bool is_absolute(std::string_view path);

// Resolves the parts from right to left until one is absolute, then from
// `current_directory` (absolute); normalised, without a trailing slash.
std::string resolve(const std::vector<std::string>& parts, std::string_view current_directory);

// What the directory lookups read. Tests give their own.
struct Environment {
  // An environment variable; nothing when unset.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  // A file's whole text; nothing when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  std::string current_directory;
  // The application's identifier: the folder name of the app-* directories.
  std::string identifier;
};

// This process's environment variables, files and working directory.
Environment process_environment(std::string identifier);

// The directory names resolve_directory knows, in the order it lists them.
//   home          $HOME
//   config        $XDG_CONFIG_HOME, else $HOME/.config
//   data          $XDG_DATA_HOME, else $HOME/.local/share
//   cache         $XDG_CACHE_HOME, else $HOME/.cache
//   state         $XDG_STATE_HOME, else $HOME/.local/state
//   runtime       $XDG_RUNTIME_DIR (no default: an error when unset)
//   temp          $TMPDIR, else /tmp
//   desktop, download, document, picture, video, audio, public, template:
//                 the user's folders: $XDG_DESKTOP_DIR (and so on) from the
//                 environment, else from <config>/user-dirs.dirs, else
//                 $HOME/Desktop, Downloads, Documents, Pictures, Videos,
//                 Music, Public, Templates
//   app-config    <config>/<identifier>
//   app-data      <data>/<identifier>
//   app-cache     <cache>/<identifier>
//   app-log       <state>/<identifier>/logs
// Variables that are empty or hold a relative path count as unset.
std::span<const std::string_view> directory_names();
Expected<std::string, std::string> directory(std::string_view name, const Environment& env);

// The value of XDG_<key>_DIR in the text of a user-dirs.dirs file, with
// "$HOME" expanded; nothing when the file does not set it.
std::optional<std::string> user_dir_entry(std::string_view file_text, std::string_view key, std::string_view home);

// Answers the path command `name` with the call's arguments (an object):
// its result, or an error text naming the offending argument. Nothing
// when the group has no such command.
std::optional<Expected<nlohmann::json, std::string>> run_command(std::string_view name, const nlohmann::json& args,
                                                                 const Environment& env);

}  // namespace tolva::fw::paths
