// The URL parser, absolute and against a base. Whatever parses must be
// written out as a text that parses back to the very same URL: the shell
// compares hosts and hands addresses on in their written form, so a
// serialisation that reads back differently would change what it checks.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "check.hpp"
#include "url/url.hpp"

namespace {

using tolva::url::Url;

bool same_components(const Url& a, const Url& b) {
  return a.href() == b.href() && a.scheme() == b.scheme() && a.username() == b.username() &&
         a.password() == b.password() && a.has_host() == b.has_host() && a.host() == b.host() &&
         a.port() == b.port() && a.path() == b.path() && a.query() == b.query() && a.fragment() == b.fragment() &&
         a.has_opaque_path() == b.has_opaque_path() && a.is_special() == b.is_special();
}

// The serialiser's output is printable ASCII apart from the spaces an
// opaque path may keep, and never starts or ends with a blank.
bool written_form_is_clean(const Url& url) {
  const std::string& href = url.href();
  for (const char c : href) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return !href.empty() && href.front() != ' ' && href.back() != ' ';
}

// The components put together again in the serialiser's order give the
// whole text; this catches offsets that point at the wrong bytes.
std::string assembled(const Url& url) {
  std::string out(url.scheme());
  out += ':';
  if (url.has_host()) {
    out += "//";
    if (!url.username().empty() || !url.password().empty()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += url.host();
    if (url.port()) out += ':' + std::to_string(*url.port());
  } else if (!url.has_opaque_path() && url.path().starts_with("//")) {
    out += "/.";
  }
  out += url.path();
  if (url.query()) {
    out += '?';
    out += *url.query();
  }
  if (url.fragment()) {
    out += '#';
    out += *url.fragment();
  }
  return out;
}

void check_parsed(const Url& url, const Url* base) {
  FUZZ_CHECK(written_form_is_clean(url));
  FUZZ_CHECK(assembled(url) == url.href());
  const auto again = tolva::url::parse(url.href());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same_components(url, *again));
  // The written form is absolute: a base changes nothing.
  if (base != nullptr) {
    const auto against_base = tolva::url::parse(url.href(), *base);
    FUZZ_CHECK(against_base.has_value());
    FUZZ_CHECK(same_components(url, *against_base));
  }
  const std::string origin = url.origin();
  if (url.scheme() == "http" || url.scheme() == "https") {
    std::string expected = std::string(url.scheme()) + "://" + std::string(url.host());
    if (url.port()) expected += ':' + std::to_string(*url.port());
    FUZZ_CHECK(origin == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool with_base = input.ConsumeBool();
  const std::string base_text = with_base ? input.ConsumeRandomLengthString(256) : std::string();
  const std::string text = input.ConsumeRemainingBytesAsString();

  if (!with_base) {
    if (const auto url = tolva::url::parse(text)) check_parsed(*url, nullptr);
    return 0;
  }
  const auto base = tolva::url::parse(base_text);
  if (!base) return 0;
  check_parsed(*base, nullptr);
  if (const auto url = tolva::url::parse(text, *base)) check_parsed(*url, &*base);
  return 0;
}
