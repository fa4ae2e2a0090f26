#include "url/url.hpp"

#include <string>

namespace tolva::url {

std::string_view describe(ParseError error) {
  switch (error) {
    case ParseError::kMissingSchemeNonRelativeUrl: return "relative address without a usable base";
    case ParseError::kEmptyHost: return "empty host";
    case ParseError::kInvalidDomain: return "invalid domain name";
    case ParseError::kForbiddenHostCodePoint: return "forbidden code point in host";
    case ParseError::kInvalidIpv4Address: return "invalid IPv4 address";
    case ParseError::kInvalidIpv6Address: return "invalid IPv6 address";
    case ParseError::kInvalidPort: return "invalid port";
    case ParseError::kInvalidCredentialsHost: return "user information without a host";
    case ParseError::kInvalidUtf8: return "input is not valid UTF-8";
    case ParseError::kInputTooLong: return "input too long";
  }
  return "unknown error";
}

std::string_view Url::scheme() const { return slice(0, scheme_end_); }
std::string_view Url::username() const { return slice(username_start_, username_end_); }
std::string_view Url::password() const { return slice(password_start_, password_end_); }
std::string_view Url::host() const { return slice(host_start_, host_end_); }
std::string_view Url::path() const { return slice(path_start_, path_end()); }

uint32_t Url::path_end() const {
  if (query_start_) return *query_start_ - 1;
  if (fragment_start_) return *fragment_start_ - 1;
  return static_cast<uint32_t>(href_.size());
}

uint32_t Url::authority_end() const {
  const bool dot_before_path = !has_host_ && !opaque_path_ && path().substr(0, 2) == "//";
  return path_start_ - (dot_before_path ? 2 : 0);
}

std::optional<std::string_view> Url::query() const {
  if (!query_start_) return std::nullopt;
  const auto end = fragment_start_ ? *fragment_start_ - 1 : static_cast<uint32_t>(href_.size());
  return slice(*query_start_, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_start_) return std::nullopt;
  return slice(*fragment_start_, static_cast<uint32_t>(href_.size()));
}

std::string Url::origin() const {
  const std::string_view own_scheme = scheme();
  if (own_scheme == "blob") {
    // A blob URL carries its creator's address in the path; only http(s)
    // creators give it a tuple origin.
    const auto inner = parse(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!special_ || own_scheme == "file") return "null";
  std::string out(own_scheme);
  out += "://";
  out += host();
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

}  // namespace tolva::url
