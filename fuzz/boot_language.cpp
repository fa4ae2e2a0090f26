// The reader of `reg query` output: the language identifier is the last
// white-space separated token when it is an unsigned decimal number. So
// what comes before the value's line never matters, trailing blank lines
// never matter, and the identifier found is written in the output.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "boot_language.hpp"
#include "check.hpp"

namespace {

using tolva::shell::language_code;
using tolva::shell::parse_language_id;

bool known_code(const std::string& code) { return code == "fa" || code == "en" || code == "ar" || code.empty(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint32_t id = input.ConsumeIntegral<uint32_t>();
  const std::string output = input.ConsumeRemainingBytesAsString();

  const auto found = parse_language_id(output);
  FUZZ_CHECK(parse_language_id(output + "\r\n\r\n") == found);
  if (found) {
    FUZZ_CHECK(output.find(std::to_string(*found)) != std::string::npos);
    FUZZ_CHECK(known_code(language_code(*found)));
    FUZZ_CHECK(language_code(*found) == language_code(*found & 0x3FF));
  }
  // A value line after anything at all decides.
  const std::string value_line = "\r\n    Installer Language    REG_SZ    " + std::to_string(id) + "\r\n\r\n";
  FUZZ_CHECK(parse_language_id(output + value_line) == id);

  // The whole lookup: the first key whose output ends in an identifier.
  int queries = 0;
  const std::string code = tolva::shell::boot_language(
      "Orvessa", "Tolva", "io.tolva.desktop.duomir",
      [&](const std::string& program, const std::vector<std::string>&)
          -> tolva::Expected<tolva::os::CapturedOutput, std::string> {
        FUZZ_CHECK(program == "reg");
        ++queries;
        tolva::os::CapturedOutput captured;
        captured.standard_output = queries == 1 ? output : output + value_line;
        return captured;
      });
  FUZZ_CHECK(code == language_code(found ? *found : id));
  FUZZ_CHECK(queries == (found ? 1 : 2));
  return 0;
}
