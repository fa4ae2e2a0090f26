// The UTF-8 helpers that outside text (command-line arguments, `reg`
// output, command names) goes through: validation against an independent
// reading of the UTF-8 rules, repair, and the white-space and length
// helpers on the repaired text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>

#include "check.hpp"
#include "unicode/unicode.hpp"

namespace {

namespace unicode = tolva::unicode;

// Well-formed UTF-8 as RFC 3629 tables it: shortest forms only, no
// surrogates, nothing above U+10FFFF.
bool reference_valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // Only the second byte's range ever narrows, and only for leads E0, ED, F0 and F4; these
    // defaults serve the other multi-byte leads.
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 80 80 would spell U+0000 in three bytes; from A0 on, the value is at least U+0800, the
      // first that needs three.
      if (lead == 0xE0) low = 0xA0;
      // ED A0 80 would be U+D800, the first surrogate, so the second byte stops at 9F.
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes 80 to BF end here, as do C0 and C1, which could only begin
      // overlong forms, and F5 upwards.
      return false;
    }
    // A sequence cut off by the end of the text is invalid; testing this first also keeps text[i +
    // k] in bounds.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (byte < min || byte > max) return false;
    }
    i += length;
  }
  return true;
}

bool has_white_space(std::string_view text) {
  for (const char32_t c : unicode::decode_utf8_lossy(text)) {
    if (unicode::is_white_space(c)) return true;
  }
  return false;
}

// Works on decoded scalars, not bytes, and gives the text that the joined tokens of
// split_white_space must equal.
std::string without_white_space(std::string_view text) {
  std::u32string kept;
  for (const char32_t c : unicode::decode_utf8_lossy(text)) {
    if (!unicode::is_white_space(c)) kept += c;
  }
  return unicode::encode_utf8(kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Zero is included so that an empty head is tried too.
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, 64);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const bool valid = unicode::is_valid_utf8(bytes);
  FUZZ_CHECK(valid == reference_valid(bytes));
  const std::string text = unicode::to_valid_utf8(bytes);
  FUZZ_CHECK(unicode::is_valid_utf8(text));
  FUZZ_CHECK(!valid || text == bytes);
  FUZZ_CHECK(unicode::to_valid_utf8(text) == text);
  const std::u32string scalars = unicode::decode_utf8_lossy(bytes);
  // Decoding the raw bytes and repairing them must put the same replacements in the same places.
  FUZZ_CHECK(unicode::encode_utf8(scalars) == text);
  FUZZ_CHECK(unicode::count_scalars(text) == scalars.size());

  const std::string_view trimmed = unicode::trim_white_space(text);
  FUZZ_CHECK(text.find(trimmed) != std::string::npos);
  FUZZ_CHECK(unicode::trim_white_space(trimmed) == trimmed);
  const auto trimmed_scalars = unicode::decode_utf8_lossy(trimmed);
  // Text of white space alone trims to nothing, and front() and back() need an element.
  if (!trimmed_scalars.empty()) {
    FUZZ_CHECK(!unicode::is_white_space(trimmed_scalars.front()));
    FUZZ_CHECK(!unicode::is_white_space(trimmed_scalars.back()));
  }

  std::string joined;
  for (const std::string_view token : unicode::split_white_space(text)) {
    FUZZ_CHECK(!token.empty() && !has_white_space(token));
    FUZZ_CHECK(unicode::is_valid_utf8(token));
    joined += token;
  }
  FUZZ_CHECK(joined == without_white_space(text));

  const std::string_view head = unicode::first_scalars(text, limit);
  FUZZ_CHECK(text.starts_with(head) && unicode::is_valid_utf8(head));
  // With limit 5 and three scalars the head is the whole text, so the count is 3.
  FUZZ_CHECK(unicode::count_scalars(head) == std::min(limit, scalars.size()));
  return 0;
}
