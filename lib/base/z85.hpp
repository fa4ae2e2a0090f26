#pragma once
// Z85 (ZeroMQ's Base85): four bytes as five printable characters, with an
// alphabet free of quotes and backslashes, so keys need no escaping.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolva {

// `size` must be a multiple of four.
inline std::string z85_encode(const uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(size / 4 * 5);
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t value = (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) | (uint32_t{data[i + 2]} << 8) |
                     uint32_t{data[i + 3]};
    char block[5];
    for (int k = 4; k >= 0; --k) {
      block[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

}  // namespace tolva
