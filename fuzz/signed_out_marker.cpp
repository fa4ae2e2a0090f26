// The sign-out marker as another shell may have left it: any bytes in
// signed-out-at. The reader gives the decimal signed 64-bit number that the
// text holds between white space, else 0; and a sign-out written over any
// marker leaves it strictly higher (the marker never goes down), unless it
// already holds the largest value.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "state_dir.hpp"
#include "unicode/unicode.hpp"

namespace {

namespace fs = std::filesystem;

// A private state directory of this run, made once and removed at exit;
// in memory where the system has a tmpfs, which runs twenty times faster.
struct StateDir {
  fs::path path;
  StateDir() {
    std::error_code ec;
    const fs::path parent = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string name = (parent / "tolva-fuzz-marker-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(name.data()) != nullptr);
    path = name;
  }
  ~StateDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& state_dir() {
  static const StateDir dir;
  return dir.path;
}

void write_marker(std::string_view bytes) {
  const fs::path marker = state_dir() / "signed-out-at";
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The rule: white space around an optional sign and one or more digits.
int64_t expected_value(std::string_view bytes) {
  if (!tolva::unicode::is_valid_utf8(bytes)) return 0;
  const std::string_view text = tolva::unicode::trim_white_space(bytes);
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  const std::string_view number = text.starts_with('+') ? digits : text;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size() ? value : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write_marker(bytes);
  const int64_t read = tolva::signin::read_signed_out_at(state_dir());
  FUZZ_CHECK(read == expected_value(bytes));

  tolva::signin::write_signed_out_at(state_dir());
  const int64_t raised = tolva::signin::read_signed_out_at(state_dir());
  if (read == std::numeric_limits<int64_t>::max()) {
    FUZZ_CHECK(raised == read);
  } else {
    FUZZ_CHECK(raised > read);
  }
  return 0;
}
