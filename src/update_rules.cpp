#include "update_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tolva::shell {
namespace {

constexpr std::size_t kMaxInstallerName = 128;
constexpr std::array<std::string_view, 4> kInstallerKinds = {".exe", ".msi", ".appimage", ".deb"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Base64 symbol values; the markers sit above the six-bit range so that
// one comparison tells a symbol from everything else.
constexpr unsigned char kSkip = 64;
constexpr unsigned char kEnd = 65;
constexpr unsigned char kBad = 255;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> make_symbol_table() {
  std::array<unsigned char, 256> table{};
  table.fill(kBad);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  for (const char c : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(c)] = kSkip;
  table['='] = kEnd;
  return table;
}
constexpr auto kSymbols = make_symbol_table();

// For the four places of a group, each symbol's bits already shifted to
// where they land in the group's three bytes (first byte lowest). Any
// byte that is not a symbol has bit 24 set, so one test of the OR of the
// four tells a clean group from one the careful path must read.
constexpr uint32_t kNotASymbol = 0x01FFFFFF;
constexpr std::array<uint32_t, 256> make_place_table(int place) {
  std::array<uint32_t, 256> table{};
  table.fill(kNotASymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    const auto v = static_cast<uint32_t>(i);
    const uint32_t bits = place == 0   ? v << 2
                          : place == 1 ? (v >> 4) | (v & 0xF) << 12
                          : place == 2 ? (v >> 2) << 8 | (v & 0x3) << 22
                                       : v << 16;
    table[static_cast<unsigned char>(kAlphabet[i])] = bits;
  }
  return table;
}
constexpr std::array<std::array<uint32_t, 256>, 4> kPlaces = {make_place_table(0), make_place_table(1),
                                                             make_place_table(2), make_place_table(3)};

#if defined(__x86_64__) || defined(__i386__)
// Sixteen symbols at a time with SSSE3, which nearly every x86 processor
// has: classify each byte by its two nibbles, turn the symbols into their
// six-bit values and pack four values into three bytes. Stops before the
// first block of sixteen that holds anything but symbols, which the
// careful path then reads. Writes sixteen bytes for each twelve it keeps.
__attribute__((target("ssse3"))) std::size_t decode_blocks(const unsigned char*& in, const unsigned char* end,
                                                            unsigned char* out) {
  // A byte is a symbol when its low nibble's and its high nibble's classes
  // share no bit.
  const __m128i low_classes = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                            0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i high_classes = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10);
  // What to add to a symbol for its value, by high nibble ("/" apart).
  const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i pairs = _mm_set1_epi32(0x01400140);  // a << 6 | b in each 16 bits
  const __m128i quads = _mm_set1_epi32(0x00011000);  // ab << 12 | cd in each 32 bits
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const unsigned char* const start = out;
  while (end - in >= 16) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
    const __m128i low = _mm_and_si128(text, nibble);
    const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(low_classes, low), _mm_shuffle_epi8(high_classes, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i is_slash = _mm_cmpeq_epi8(text, slash);
    const __m128i values = _mm_add_epi8(text, _mm_shuffle_epi8(offsets, _mm_add_epi8(is_slash, high)));
    const __m128i packed = _mm_madd_epi16(_mm_maddubs_epi16(values, pairs), quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(packed, order));
    out += 12;
    in += 16;
  }
  return static_cast<std::size_t>(out - start);
}

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}
#endif

}  // namespace

Expected<std::string, std::string> sanitize_installer_name(std::string_view filename) {
  const auto separator = filename.find_last_of("/\\");
  const std::string_view last = separator == std::string_view::npos ? filename : filename.substr(separator + 1);
  std::string name;
  std::copy_if(last.begin(), last.end(), std::back_inserter(name), is_name_character);
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return unexpected(std::string("bad installer name"));
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxInstallerName) return unexpected(std::string("bad installer name"));
  return name;
}

bool is_supported_installer(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return std::any_of(kInstallerKinds.begin(), kInstallerKinds.end(),
                     [&](std::string_view kind) { return lower.ends_with(kind); });
}

Expected<void, std::string> decode_chunk_base64(std::string_view data, std::vector<unsigned char>& out) {
  // Every four symbols give three bytes, so this is room enough with the
  // blocks' four spare bytes; a buffer kept from the last chunk is reused
  // without clearing.
  out.resize(data.size() / 4 * 3 + 16);
  unsigned char* next = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  const auto* const end = in + data.size();
  uint32_t waiting = 0;  // bits not yet written, the oldest highest
  int waiting_bits = 0;
  while (in < end) {
    // The common case: whole groups of four symbols on a byte boundary.
    if (waiting_bits == 0) {
#if defined(__x86_64__) || defined(__i386__)
      if (has_ssse3()) next += decode_blocks(in, end, next);
#endif
      while (end - in >= 4) {
        const uint32_t group = kPlaces[0][in[0]] | kPlaces[1][in[1]] | kPlaces[2][in[2]] | kPlaces[3][in[3]];
        if (group > 0xFFFFFF) break;
        next[0] = static_cast<unsigned char>(group);
        next[1] = static_cast<unsigned char>(group >> 8);
        next[2] = static_cast<unsigned char>(group >> 16);
        next += 3;
        in += 4;
      }
      if (in == end) break;
    }
    const unsigned char symbol = kSymbols[*in++];
    if (symbol == kSkip) continue;
    if (symbol == kEnd) break;
    if (symbol == kBad) return unexpected(std::string("bad base64"));
    waiting = waiting << 6 | symbol;
    waiting_bits += 6;
    if (waiting_bits >= 8) {
      waiting_bits -= 8;
      *next++ = static_cast<unsigned char>(waiting >> waiting_bits);
      waiting &= (1U << waiting_bits) - 1;
    }
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return {};
}

int32_t update_percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<int32_t>(std::min(percent, 100.0));
}

nlohmann::json progress_payload(const UpdateProgress& progress) {
  return {{"received", progress.received}, {"total", progress.total}, {"percent", progress.percent}};
}

InstallerCommand installer_command(const std::string& path) {
  const auto separator = path.find_last_of('/');
  const std::string file = ascii_lower(separator == std::string::npos ? path : path.substr(separator + 1));
  if (file.ends_with(".exe") || file.ends_with(".msi")) {
    // The empty argument is start's window title, so that a quoted path
    // is not taken for one.
    return {"cmd", {"/C", "start", "", path, "/S", "/UPDATE", "/R"}, false};
  }
  if (file.ends_with(".appimage")) return {path, {}, true};
  return {"xdg-open", {path}, false};
}

}  // namespace tolva::shell
