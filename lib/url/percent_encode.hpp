#pragma once
// The URL Standard's percent-encode sets, held as one bit per set in a
// byte-indexed table so that each byte costs a single lookup.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva::url::detail {

enum class EncodeSet : uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
};

constexpr std::array<uint8_t, 256> make_encode_table() {
  constexpr auto bit = [](EncodeSet set) { return static_cast<uint8_t>(set); };
  std::array<uint8_t, 256> table{};
  auto add = [&table](uint8_t bits, std::string_view chars) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= bits;
  };
  // Every set includes the C0 control set: C0 controls and all bytes above
  // '~'. Encoding bytes rather than code points is the same as UTF-8
  // percent-encoding, because every byte of a non-ASCII code point is >= 0x80.
  for (size_t c = 0; c < table.size(); ++c) {
    if (c < 0x20 || c > 0x7E) table[c] = 0x7F;
  }
  const uint8_t query_and_up = bit(EncodeSet::kQuery) | bit(EncodeSet::kSpecialQuery) |
                               bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo) |
                               bit(EncodeSet::kComponent);
  const uint8_t path_and_up =
      bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent);
  const uint8_t userinfo_and_up = bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent);
  add(bit(EncodeSet::kFragment), " \"<>`");
  add(query_and_up, " \"#<>");
  add(bit(EncodeSet::kSpecialQuery), "'");
  add(path_and_up, "?`{}");
  add(userinfo_and_up, "/:;=@[\\]^|");
  add(bit(EncodeSet::kComponent), "$%&+,");
  return table;
}

inline constexpr std::array<uint8_t, 256> kEncodeTable = make_encode_table();

constexpr bool in_encode_set(EncodeSet set, unsigned char c) {
  return (kEncodeTable[c] & static_cast<uint8_t>(set)) != 0;
}

inline void append_percent_encoded_byte(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
  out.append(encoded, 3);
}

// Appends input[pos..] to out, percent-encoding bytes in `set`, up to the
// first byte for which stop(byte) holds; returns that byte's index (or
// input.size()). Runs of plain bytes are copied in one append.
template <class Stop>
size_t append_encoded_until(std::string& out, std::string_view input, size_t pos, EncodeSet set,
                            Stop stop) {
  size_t run = pos;
  for (; pos < input.size(); ++pos) {
    const auto c = static_cast<unsigned char>(input[pos]);
    if (stop(c)) break;
    if (in_encode_set(set, c)) {
      out.append(input.data() + run, pos - run);
      append_percent_encoded_byte(out, c);
      run = pos + 1;
    }
  }
  out.append(input.data() + run, pos - run);
  return pos;
}

inline void append_encoded(std::string& out, std::string_view input, EncodeSet set) {
  append_encoded_until(out, input, 0, set, [](unsigned char) { return false; });
}

}  // namespace tolva::url::detail
