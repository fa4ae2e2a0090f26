#include "url/handoff.hpp"

#include "config/build_config.hpp"
#include "unicode/unicode.hpp"
#include "url/ascii.hpp"
#include "url/percent_encode.hpp"

namespace tolva::signin {
namespace {

constexpr bool is_unreserved(char c) {
  return url::detail::is_ascii_alpha(c) || url::detail::is_ascii_digit(c) || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string escape_query_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_unreserved(c)) {
      out += c;
    } else {
      url::detail::append_percent_encoded_byte(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string next_path(std::string_view address) {
  // Bytes that are not UTF-8 are no White_Space and stay where they are.
  std::string_view text = unicode::trim_white_space(address);
  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    text.remove_prefix(scheme_end + 3);
  }
  const auto start = text.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  text.remove_prefix(start);
  // The result never names a host: "//host/..." would be read as one, and
  // so would "/\host" and "/<tab>/host", since browsers read a backslash
  // as a slash and drop tabs and line breaks from an address. None of
  // these may follow the leading slash.
  std::string path = "/";
  if (text.front() == '/') {
    text.remove_prefix(1);
    const auto rest = text.find_first_not_of("/\\\t\n\r");
    text.remove_prefix(rest == std::string_view::npos ? text.size() : rest);
  }
  path += text;
  return path;
}

std::string session_url(std::string_view ticket, std::string_view next) {
  std::string address(config::kSigninBaseUrl);
  address += "/api/sso/session?ticket=";
  address += escape_query_value(ticket);
  address += "&next=";
  address += escape_query_value(next);
  return address;
}

}  // namespace tolva::signin
