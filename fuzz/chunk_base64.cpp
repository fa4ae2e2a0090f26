// The lenient Base64 reader of update chunks, against a plain bit-stream
// reading of its rules (the fast path reads whole groups from tables, the
// rules are one symbol at a time), and on text written by a standard
// encoder with white space and padding put in anywhere: it must give back
// exactly the bytes encoded. The output buffer is reused from call to call,
// as the download does.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "unit/support/base64_reference.hpp"
#include "update_rules.hpp"

namespace {

using tolva::test_support::reference_decode_base64;
constexpr std::string_view kAlphabet = tolva::test_support::kBase64Alphabet;

std::string encode(const std::vector<unsigned char>& bytes, bool padded) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[group >> shift & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const uint32_t group = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    if (rest == 2) out += kAlphabet[group >> 6 & 0x3F];
    if (padded) out.append(3 - rest, '=');
  }
  return out;
}

std::vector<unsigned char>& reused_buffer() {
  static std::vector<unsigned char> buffer;
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string text = input.ConsumeRandomLengthString(4096);
  auto& out = reused_buffer();

  // Any text: the same answer as the rules read one symbol at a time.
  const auto expected = reference_decode_base64(text);
  const auto decoded = tolva::shell::decode_chunk_base64(text, out);
  FUZZ_CHECK(decoded.has_value() == expected.has_value());
  if (decoded) FUZZ_CHECK(out == *expected);
  if (!decoded) FUZZ_CHECK(decoded.error() == "bad base64");

  // Encoded bytes, with white space sprinkled in and padding or none.
  const bool padded = input.ConsumeBool();
  const auto spacing = input.ConsumeIntegralInRange<std::size_t>(0, 80);
  const std::vector<unsigned char> bytes = input.ConsumeRemainingBytes<unsigned char>();
  std::string encoded = encode(bytes, padded);
  if (spacing > 0) {
    std::string spaced;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (i % spacing == 0) spaced += "\r\n\t "[i / spacing % 4];
      spaced += encoded[i];
    }
    encoded = spaced;
  }
  FUZZ_CHECK(tolva::shell::decode_chunk_base64(encoded, out).has_value());
  FUZZ_CHECK(out == bytes);
  // Everything after the first "=" is ignored, valid or not.
  if (padded && bytes.size() % 3 != 0) {
    FUZZ_CHECK(tolva::shell::decode_chunk_base64(encoded + "-\x80garbage", out).has_value());
    FUZZ_CHECK(out == bytes);
  }
  return 0;
}
