#pragma once
// The file work of the self-update, behind functions that tests replace.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/expected.hpp"

namespace tolva::shell {

struct UpdateFiles {
  using Result = Expected<void, std::string>;
  std::function<std::string()> temp_directory;
  // Creates the downloads folder, only its owner able to enter it; an
  // existing one is refused unless it is the user's own and closed.
  std::function<Result(const std::string& folder)> make_private_folder;
  // Creates or empties a file, never through a symbolic link.
  std::function<Result(const std::string& path)> create_empty;
  // Opens an existing file, appends every byte and closes it; fails when
  // not all could be written.
  std::function<Result(const std::string& path, std::span<const unsigned char> bytes)> append;
  std::function<Expected<uint64_t, std::string>(const std::string& path)> size;
  std::function<Result(const std::string& path)> allow_owner_to_run;
};

// The real file system.
UpdateFiles system_update_files();

}  // namespace tolva::shell
