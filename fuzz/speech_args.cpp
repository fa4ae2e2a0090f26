// The speech client's command line from a page's text, language and rate.
// Whatever the page sends, the text stays one argument after "--" (never
// read as an option), the language is a bare primary tag, the rate a whole
// number from -100 to 100, and the spoken text is at most 400 scalar values
// of the page's own text, never white space alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <string>

#include "check.hpp"
#include "speech_rules.hpp"
#include "unicode/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const float rate = input.ConsumeFloatingPoint<float>();
  const bool has_lang = input.ConsumeBool();
  const std::optional<std::string> lang =
      has_lang ? std::optional(tolva::unicode::to_valid_utf8(input.ConsumeRandomLengthString(32))) : std::nullopt;
  // Page texts arrive as JSON strings: valid UTF-8.
  const std::string text = tolva::unicode::to_valid_utf8(input.ConsumeRemainingBytesAsString());

  const auto spoken = tolva::shell::text_to_speak(text);
  if (spoken) {
    FUZZ_CHECK(text.starts_with(*spoken) && tolva::unicode::is_valid_utf8(*spoken));
    FUZZ_CHECK(tolva::unicode::count_scalars(*spoken) <= tolva::shell::kMaxSpokenScalars);
    FUZZ_CHECK(!tolva::unicode::trim_white_space(*spoken).empty());
  } else {
    FUZZ_CHECK(tolva::unicode::trim_white_space(tolva::unicode::first_scalars(text, 400)).empty());
  }

  const auto args = tolva::shell::speech_arguments(rate, lang, text);
  FUZZ_CHECK(args.size() == (lang ? 6u : 4u));
  FUZZ_CHECK(args[0] == "-r");
  int value = 0;
  const auto [end, error] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), value);
  FUZZ_CHECK(error == std::errc() && end == args[1].data() + args[1].size() && value >= -100 && value <= 100);
  if (lang) {
    FUZZ_CHECK(args[2] == "-l");
    FUZZ_CHECK(args[3].find_first_of("-_") == std::string::npos && lang->starts_with(args[3]));
  }
  FUZZ_CHECK(args[args.size() - 2] == "--" && args.back() == text);
  return 0;
}
