#include "url_test_data.hpp"

#include <fstream>
#include <sstream>
#include <string_view>

namespace tolva::test_data {
namespace {

int json_escape_unit(std::string_view json, size_t i) {
  if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = json[k];
    const int digit = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The file holds lone UTF-16 surrogates as \uD800-style escapes. A browser's
// URL parser receives them as U+FFFD (the USVString conversion of its
// bindings); nlohmann::json rejects them, so they are rewritten first.
std::string replace_lone_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out += json[i++];
      continue;
    }
    const int unit = json_escape_unit(json, i);
    if (unit < 0) {  // another escape, such as "\\"
      out += json.substr(i, 2);
      i += 2;
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const int next = json_escape_unit(json, i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out += json.substr(i, 12);
      i += 12;
    } else {
      out += (high || low) ? std::string_view("\\uFFFD") : json.substr(i, 6);
      i += 6;
    }
  }
  return out;
}

}  // namespace

std::vector<UrlTestCase> load_url_test_cases() {
  std::ifstream file(TOLVA_TEST_DATA_DIR "/urltestdata.json", std::ios::binary);
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  const auto json = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
  std::vector<UrlTestCase> cases;
  if (!json.is_array()) return cases;
  for (const auto& entry : json) {
    if (!entry.is_object()) continue;  // a comment
    UrlTestCase c;
    c.index = cases.size();
    c.input = entry.at("input").get<std::string>();
    if (entry.contains("base") && !entry.at("base").is_null()) c.base = entry.at("base").get<std::string>();
    c.failure = entry.value("failure", false);
    c.expected = entry;
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace tolva::test_data
