#pragma once
// The self-update's pure rules: installer names and kinds, the lenient
// Base64 of the chunks, the progress figures and how an installer starts.
// No files and no processes here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace tolva::shell {

// The folder under the temporary directory that holds the downloads.
inline constexpr const char* kUpdateFolderName = "tolva-update";
inline constexpr const char* kUpdateProgressEvent = "tolva://update-progress";

// The page's file name reduced to a safe one: its last path part, only
// A-Z a-z 0-9 "-" "." "_", no leading or trailing "."; 1 to 128 bytes, or
// the error "bad installer name".
Expected<std::string, std::string> sanitize_installer_name(std::string_view filename);
// Whether the name, in ASCII lower case, ends with an installer ending
// the shell can start (".exe", ".msi", ".appimage", ".deb").
bool is_supported_installer(std::string_view name);

// Decodes a chunk into `out`, which keeps its memory from call to call:
// the Base64 alphabet with "+" and "/"; tab, line feed, carriage return
// and space skipped; the first "=" ends the input; bits left over at the
// end dropped. Any other byte: the error "bad base64" (`out` is then
// undefined).
Expected<void, std::string> decode_chunk_base64(std::string_view data, std::vector<unsigned char>& out);

struct UpdateProgress {
  uint64_t received = 0;
  uint64_t total = 0;
  int32_t percent = -1;
};
// Received over total in percent, rounded, at most 100; -1 when no total
// was announced.
int32_t update_percent(uint64_t received, uint64_t total);
nlohmann::json progress_payload(const UpdateProgress& progress);

// How an installer file is started.
struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
  // The file itself is the program and needs its owner's execute bit.
  bool runs_itself = false;
};
InstallerCommand installer_command(const std::string& path);

}  // namespace tolva::shell
