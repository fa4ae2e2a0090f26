/*
 * Turns the raw host text of a URL into its serialised form, appended to a string the caller owns.
 * Brackets select IPv6, which is parsed into eight 16-bit pieces and printed again in compressed
 * form. Other hosts of non-special URLs are only checked and percent-encoded. Hosts of special
 * URLs are percent-decoded, converted to ASCII and checked for forbidden characters, in that
 * order, and only then tested for being IPv4. Work happens in place at the end of the output, so
 * an error can leave partial text there.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "url/ascii.hpp"
#include "url/percent_encode.hpp"

namespace tolva::url::detail {
namespace {

using Ipv6Address = std::array<uint16_t, 8>;

// '%' is not in this set, so an opaque host may contain it; the domain set adds it.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' seen here is left over from a malformed or doubly
// encoded escape.
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----------------------------------------------------------------

// Values above this are out of range wherever they appear, so parsing
// saturates here instead of needing arbitrary precision.
constexpr uint64_t kIpv4Saturated = uint64_t{1} << 33;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  // Only a part that is empty from the start fails. A bare "0x" loses its prefix below, runs
  // through no digits and counts as 0.
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Once saturated the value stays so, and the product still fits in 64 bits. The loop goes on
    // because a later bad digit must still fail the part.
    value = std::min(value * radix + static_cast<unsigned>(digit), kIpv4Saturated);
  }
  return value;
}

// Whether the last label is numeric, which makes the whole host an IPv4
// address (or a failure) rather than a domain.
bool ends_in_a_number(std::string_view domain) {
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // All-digit labels count even when they are not valid numbers: "09" is bad octal, yet its host
  // must fail as IPv4 and not pass as a domain. The number parser below adds the hexadecimal
  // forms.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  // A single trailing dot is allowed ("1.2.3.4."); an empty part elsewhere
  // fails in the number parser.
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  for (size_t begin = 0;;) {
    // Input remains after four numbers, so there is a fifth part.
    if (count == numbers.size()) return std::nullopt;
    const size_t dot = input.find('.', begin);
    // For the last part dot is npos, and substr clamps the huge length to the rest of the input.
    const auto number = parse_ipv4_number(input.substr(begin, dot - begin));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the earlier ones left over.
  const uint64_t last = numbers[count - 1];
  // With one number the limit is 2^32, with four it is 256. "1.256" has two, so 256 may fill three
  // bytes and the address is 1.0.1.0.
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

void append_ipv4(uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    char digits[4];
    const auto result = std::to_chars(digits, digits + sizeof digits, (address >> shift) & 0xFF);
    out.append(digits, result.ptr);
    if (shift != 0) out += '.';
  }
}

// ---- IPv6 ----------------------------------------------------------------

// Reads the dotted IPv4 tail of an IPv6 address into two pieces.
bool parse_ipv4_in_ipv6(std::string_view input, size_t& pointer, Ipv6Address& address,
                        size_t& piece_index) {
  // The caller guarantees that piece_index is at most 6, since the four numbers fill two pieces.
  int numbers_seen = 0;
  while (pointer < input.size()) {
    if (numbers_seen > 0) {
      if (input[pointer] != '.' || numbers_seen >= 4) return false;
      ++pointer;
    }
    if (pointer >= input.size() || !is_ascii_digit(input[pointer])) return false;
    int piece = -1;
    while (pointer < input.size() && is_ascii_digit(input[pointer])) {
      const int number = input[pointer] - '0';
      // A piece of 0 followed by another digit is refused, while "0" alone passes; -1 marks that
      // no digit has been read.
      if (piece == 0) return false;  // no leading zeros
      piece = piece < 0 ? number : piece * 10 + number;
      if (piece > 255) return false;
      ++pointer;
    }
    // Two numbers share a piece, high byte first: 192 then 168 gives 0xC0A8. The index therefore
    // advances only after the second and fourth number.
    address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  return numbers_seen == 4;
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto at = [&input](size_t i) { return i < input.size() ? input[i] : '\0'; };
  const size_t n = input.size();

  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    pointer = 2;
    // The "::" takes up one piece, which stays zero, and compress holds the index just after it.
    compress = ++piece_index;
  }
  while (pointer < n) {
    if (piece_index == 8) return std::nullopt;
    if (input[pointer] == ':') {
      // The colon that ended the previous piece is already consumed, so a colon here completes a
      // "::", and only one is allowed.
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // Reading stops after four digits; a fifth is then an unexpected character and fails below.
    while (length < 4 && pointer < n && hex_value(input[pointer]) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (pointer < n && input[pointer] == '.') {
      if (length == 0 || piece_index > 6) return std::nullopt;
      // The digits were read as hexadecimal, so step back and let the IPv4 reader take them as
      // decimal. On success it has consumed the whole input, hence the break.
      pointer -= length;
      if (!parse_ipv4_in_ipv6(input, pointer, address, piece_index)) return std::nullopt;
      break;
    }
    if (pointer < n && input[pointer] == ':') {
      ++pointer;
      // A single colon may not end the address: "1:" fails, while "1::" still has its second colon
      // left here.
      if (pointer == n) return std::nullopt;
    } else if (pointer < n) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Move the pieces after "::" to the end of the address.
    size_t swaps = piece_index - *compress;
    // Goes from the back so that no piece is overwritten before it moves. "1::2:3" has compress 2
    // and two pieces to move: 3 goes from index 3 to 7, then 2 from index 2 to 6, and the
    // swapped-in zeros fill the gap.
    for (size_t i = 7; i != 0 && swaps > 0; --i, --swaps) {
      std::swap(address[i], address[*compress + swaps - 1]);
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be present.
    return std::nullopt;
  }
  return address;
}

// The first longest run of two or more zero pieces, which prints as "::".
std::optional<size_t> longest_zero_run(const Ipv6Address& address) {
  std::optional<size_t> best;
  size_t best_length = 1;
  for (size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    // Starting from a best length of 1 leaves out single zeros, and the strict comparison keeps
    // the earlier run on a tie.
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end;
  }
  return best;
}

void append_ipv6(const Ipv6Address& address, std::string& out) {
  const std::optional<size_t> compress = longest_zero_run(address);
  out += '[';
  for (size_t i = 0; i < address.size(); ++i) {
    if (compress && i == *compress) {
      // Past index 0 the previous piece has already written one colon, so a second completes the
      // "::".
      out += i == 0 ? "::" : ":";
      while (i + 1 < address.size() && address[i + 1] == 0) ++i;
      continue;
    }
    char digits[4];
    const auto result = std::to_chars(digits, digits + sizeof digits, address[i], 16);
    out.append(digits, result.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- Domains ---------------------------------------------------------------

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Malformed escapes are copied as they are, and the forbidden-character check later refuses
    // their '%'. Decoding is a single pass: "%2541" becomes "%41", not "A".
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// For ASCII input without punycode labels, UTS #46 ToASCII (with the
// options the URL Standard uses) is plain lower-casing: no need for ICU.
bool needs_idna(std::string_view domain) {
  for (size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) return true;
    const bool label_start = i == 0 || domain[i - 1] == '.';
    // A label starting with "xn--" in any case needs ICU even though it is ASCII, because its
    // punycode must be validated.
    if (label_start && domain.size() - i >= 4 && ascii_lower(domain[i]) == 'x' &&
        ascii_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
  // Opened once, on first use, and shared by later calls. A failed open is remembered as null,
  // which makes each conversion fail.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna([] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }());
  return idna.get();
}

// Errors that the URL Standard's options turn off: CheckHyphens=false and
// VerifyDnsLength=false (beStrict is false).
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII, written straight into `out`.
bool append_idna_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  // The size limit also keeps the capacity computed below within int32_t.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
  const size_t start = out.size();
  // Enough for most domains; ICU reports the exact size when it is not.
  auto capacity = static_cast<int32_t>(domain.size() + 64);
  // The first overflow supplies the exact length for a second try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + static_cast<size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data() + start, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = length;
      continue;
    }
    // ICU reports problems with the domain in info.errors, not in status, so both must be checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.resize(start + static_cast<size_t>(length));
    return true;
  }
  return false;
}

Expected<void, ParseError> append_domain_to_ascii(std::string_view domain, std::string& out) {
  if (!needs_idna(domain)) {
    append_ascii_lowercase(domain, out);
    return {};
  }
  // Percent-decoding can produce bytes that are not UTF-8; decoding them
  // would give U+FFFD, which UTS #46 rejects anyway.
  if (!is_valid_utf8(domain) || !append_idna_to_ascii(domain, out)) {
    return unexpected(ParseError::kInvalidDomain);
  }
  return {};
}

// A special URL's host: a domain, or an IPv4 address when it ends in a number.
Expected<void, ParseError> append_domain_or_ipv4(std::string_view input, std::string& out) {
  // Declared outside the if because input may point into it for the rest of the function.
  std::string decoded;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    input = decoded;
  }
  const size_t start = out.size();
  if (auto ascii = append_domain_to_ascii(input, out); !ascii) return ascii;
  const std::string_view domain = std::string_view(out).substr(start);
  // Conversion can leave nothing of a non-empty input, for example a lone soft hyphen, so
  // emptiness is tested on the result.
  if (domain.empty()) return unexpected(ParseError::kInvalidDomain);
  for (char c : domain) {
    // Checking the converted text catches characters that were hidden in the input: "a%2Fb" has
    // become "a/b" and fails here.
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return unexpected(ParseError::kForbiddenHostCodePoint);
    }
  }
  if (!ends_in_a_number(domain)) return {};
  const std::optional<uint32_t> address = parse_ipv4(domain);
  if (!address) return unexpected(ParseError::kInvalidIpv4Address);
  out.resize(start);
  append_ipv4(*address, out);
  return {};
}

// The host is neither decoded nor lower-cased, and empty input succeeds with nothing appended.
Expected<void, ParseError> append_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return unexpected(ParseError::kForbiddenHostCodePoint);
    }
  }
  append_encoded(out, input, EncodeSet::kC0Control);
  return {};
}

}  // namespace

Expected<void, ParseError> append_host(std::string_view input, bool special, std::string& out) {
  // Brackets are handled before the special flag is looked at, so both kinds of URL accept IPv6
  // addresses.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return unexpected(ParseError::kInvalidIpv6Address);
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return unexpected(ParseError::kInvalidIpv6Address);
    append_ipv6(*address, out);
    return {};
  }
  if (!special) return append_opaque_host(input, out);
  return append_domain_or_ipv4(input, out);
}

}  // namespace tolva::url::detail
