// The page's installer file name reduced to a safe one. Whatever the page
// sends, the name has only safe characters, no path parts and no leading
// or trailing full stop, so joined to the download folder it stays a file
// directly inside it; and cleaning a clean name changes nothing.
#include <filesystem>
#include <string>
#include <string_view>

#include "check.hpp"
#include "update_rules.hpp"

namespace {

bool safe_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Whether `part` is what is left of `whole` after dropping some bytes.
bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view filename(reinterpret_cast<const char*>(data), size);
  const auto name = tolva::shell::sanitize_installer_name(filename);
  const auto separator = filename.find_last_of("/\\");
  const std::string_view last = separator == std::string_view::npos ? filename : filename.substr(separator + 1);
  if (!name) {
    FUZZ_CHECK(name.error() == "bad installer name");
    // Refused only when nothing but full stops is left, or too much is.
    std::size_t kept = 0;
    bool has_non_dot = false;
    for (const char c : last) {
      if (safe_character(c)) ++kept;
      if (safe_character(c) && c != '.') has_non_dot = true;
    }
    FUZZ_CHECK(!has_non_dot || kept > 128);
    return 0;
  }
  FUZZ_CHECK(!name->empty() && name->size() <= 128);
  for (const char c : *name) FUZZ_CHECK(safe_character(c));
  FUZZ_CHECK(name->front() != '.' && name->back() != '.');
  FUZZ_CHECK(is_subsequence(*name, last));

  const std::filesystem::path folder = "/tmp/tolva-update";
  const auto path = folder / *name;
  FUZZ_CHECK(path.parent_path() == folder && path.filename() == *name);
  FUZZ_CHECK(path.lexically_normal() == path);

  const auto again = tolva::shell::sanitize_installer_name(*name);
  FUZZ_CHECK(again.has_value() && *again == *name);
  return 0;
}
