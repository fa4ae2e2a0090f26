#pragma once
// The update chunks' lenient Base64 read one byte at a time, as plainly as
// the rules are stated: white space skipped, the first "=" ends the input,
// leftover bits dropped, any other byte refused. The fast decoder is checked
// against it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolva::test_support {

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::optional<std::vector<unsigned char>> reference_decode_base64(std::string_view data) {
  std::vector<unsigned char> out;
  uint32_t waiting = 0;
  int bits = 0;
  for (const char c : data) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const auto value = kBase64Alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    waiting = (waiting << 6 | static_cast<uint32_t>(value)) & 0xFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(waiting >> bits));
    }
  }
  return out;
}

}  // namespace tolva::test_support
