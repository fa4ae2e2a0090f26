// The hand-off address. next_path reduces any start address to a path on
// the service: it begins with one "/" and names no host, read the way a
// browser reads it against the service's address. escape_query_value
// writes only unreserved bytes and %XX and reads back to its input, and
// session_url's two query values read back to the ticket and the path.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>

#include "check.hpp"
#include "config/build_config.hpp"
#include "unicode/unicode.hpp"
#include "url/handoff.hpp"
#include "url/url.hpp"

namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int upper_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an escaped value back; nothing when it holds anything but
// unreserved bytes and %XX with upper-case digits.
std::optional<std::string> unescape(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (is_unreserved(escaped[i])) {
      out += escaped[i];
      continue;
    }
    if (escaped[i] != '%' || i + 2 >= escaped.size()) return std::nullopt;
    const int high = upper_hex_value(escaped[i + 1]);
    const int low = upper_hex_value(escaped[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

const tolva::url::Url& service() {
  static const auto base = tolva::url::parse(std::string(tolva::config::kSigninBaseUrl) + "/");
  return *base;
}

void check_next_path(const std::string& address) {
  const std::string path = tolva::signin::next_path(address);
  FUZZ_CHECK(path.starts_with('/') && !path.starts_with("//"));
  // A text without "://" that already is such a path stays as it is.
  if (path.find("://") == std::string::npos) FUZZ_CHECK(tolva::signin::next_path(path) == path);
  // The page goes on to this path on the service itself, never elsewhere.
  const auto target = tolva::url::parse(path, service());
  if (target) {
    FUZZ_CHECK(target->scheme() == service().scheme());
    FUZZ_CHECK(target->host() == service().host() && target->port() == service().port());
  }
}

void check_escape(const std::string& text) {
  const std::string escaped = tolva::signin::escape_query_value(text);
  FUZZ_CHECK(escaped.size() <= 3 * text.size());
  const auto back = unescape(escaped);
  FUZZ_CHECK(back.has_value() && *back == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string ticket = input.ConsumeRandomLengthString(128);
  const std::string address = input.ConsumeRemainingBytesAsString();

  check_next_path(address);
  check_escape(address);
  check_escape(ticket);

  const std::string next = tolva::signin::next_path(address);
  const std::string url = tolva::signin::session_url(ticket, next);
  const auto parsed = tolva::url::parse(url);
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(parsed->host() == service().host() && parsed->path() == "/api/sso/session");
  const std::string query(parsed->query().value_or(""));
  const auto split = query.find("&next=");
  FUZZ_CHECK(query.starts_with("ticket=") && split != std::string::npos);
  FUZZ_CHECK(unescape(query.substr(7, split - 7)) == ticket);
  FUZZ_CHECK(unescape(query.substr(split + 6)) == next);
  FUZZ_CHECK(!parsed->fragment().has_value());
  return 0;
}
