#pragma once
// A URL parser and serialiser following the WHATWG URL Standard.
//
// Addresses are compared and written out exactly as a browser engine does,
// so that the shell's own checks agree with what the web view loads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tolva::url {

// Why an input is not a URL. The names are the standard's validation
// errors that make parsing fail.
enum class ParseError {
  kMissingSchemeNonRelativeUrl,  // relative input without (a usable) base
  kEmptyHost,                    // special scheme with an empty host
  kInvalidDomain,                // UTS #46 processing failed
  kForbiddenHostCodePoint,       // host holds a code point a host may not hold
  kInvalidIpv4Address,
  kInvalidIpv6Address,
  kInvalidPort,                  // non-digit in the port or value above 65535
  kInvalidCredentialsHost,       // user information with no host after it
  kInvalidUtf8,                  // input is not valid UTF-8
  kInputTooLong,                 // input or result too long to hold
};

// A short English description of the error kind, e.g. "empty host".
std::string_view describe(ParseError error);

// A parsed URL. Components are stored in their serialised (percent-encoded,
// normalised) form; accessors return views into the serialisation.
class Url {
 public:
  // The whole serialisation ("href").
  const std::string& href() const { return href_; }

  // Scheme without the trailing ':' ("https").
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // False for a null host ("mailto:x", "sc:/p"); true for an empty host
  // ("file:///x", "sc://").
  bool has_host() const { return has_host_; }
  // Serialised host: a domain, "1.2.3.4", "[::1]", an opaque host, or empty.
  std::string_view host() const;
  // Explicit non-default port, if any (default ports are dropped).
  std::optional<uint16_t> port() const { return port_; }
  // Path as serialised, e.g. "/app/duomir" (opaque paths included).
  std::string_view path() const;
  // Query without the leading '?'; nullopt when there is none (distinct
  // from an empty query "?").
  std::optional<std::string_view> query() const;
  // Fragment without the leading '#'; nullopt when there is none.
  std::optional<std::string_view> fragment() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }

  // The origin serialised as in the standard: "https://host[:port]" for
  // http(s)/ws(s)/ftp, the inner URL's origin for blob:, "null" otherwise.
  std::string origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;

  std::string_view slice(uint32_t begin, uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  uint32_t path_end() const;
  // End of scheme and authority: where the path, or the "/." that keeps a
  // host-less path from reading as an authority, begins.
  uint32_t authority_end() const;

  std::string href_;
  // Offsets into href_. Components that are absent have empty ranges.
  uint32_t scheme_end_ = 0;  // index of ':'
  uint32_t username_start_ = 0, username_end_ = 0;
  uint32_t password_start_ = 0, password_end_ = 0;
  uint32_t host_start_ = 0, host_end_ = 0;
  uint32_t path_start_ = 0;
  std::optional<uint32_t> query_start_;     // index after '?'
  std::optional<uint32_t> fragment_start_;  // index after '#'
  std::optional<uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Longer inputs fail with kInputTooLong. Far above any real address (web
// engines stop at a few MiB); it keeps every offset of the result within
// 32 bits after percent-encoding has tripled the input.
inline constexpr size_t kMaxInputLength = size_t{1} << 28;

// Parse an absolute address.
Expected<Url, ParseError> parse(std::string_view input);
// Parse an address against a base (the base is already parsed).
Expected<Url, ParseError> parse(std::string_view input, const Url& base);

}  // namespace tolva::url
