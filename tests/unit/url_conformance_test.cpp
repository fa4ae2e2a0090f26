// Runs every case of the web-platform-tests URL conformance file
// (tests/data/urltestdata.json), one test per case, named by its index
// among the file's cases. String entries of the file are comments.
//
// Each case gives an input, a base (or null) and either "failure": true or
// the expected components. Every component the case gives is compared.
// "searchParams" is not a component of the address but of the
// URLSearchParams interface, which this module does not provide.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"
#include "url_test_data.hpp"

namespace {

using tolva::url::Url;

using ConformanceCase = tolva::test_data::UrlTestCase;



const std::vector<ConformanceCase>& all_cases() {
  static const std::vector<ConformanceCase> cases = tolva::test_data::load_url_test_cases();
  return cases;
}

// Control characters shown as \xHH so that failing inputs stay readable.
std::string printable(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string case_title(const ConformanceCase& c) {
  return "case " + std::to_string(c.index) + ": input " + printable(c.input) + " base " +
         (c.base ? printable(*c.base) : std::string("null"));
}


// The component as the URL interface of a browser would report it.
std::string component(const Url& url, std::string_view name) {
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  if (name == "href") return url.href();
  if (name == "origin") return url.origin();
  if (name == "protocol") return std::string(url.scheme()) + ":";
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "host") return std::string(url.host()) + (port.empty() ? "" : ":" + port);
  if (name == "hostname") return std::string(url.host());
  if (name == "port") return port;
  if (name == "pathname") return std::string(url.path());
  if (name == "search") {
    const auto query = url.query();
    return query && !query->empty() ? "?" + std::string(*query) : "";
  }
  if (name == "hash") {
    const auto fragment = url.fragment();
    return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
  }
  ADD_FAILURE() << "unknown component " << name;
  return {};
}

constexpr std::string_view kComponents[] = {"href",     "origin",   "protocol", "username",
                                            "password", "host",     "hostname", "port",
                                            "pathname", "search",   "hash"};

struct Tally {
  size_t run = 0;
  size_t passed = 0;
  size_t failure_cases_run = 0;
  size_t failure_cases_passed = 0;
};
Tally tally;

class ConformanceSummary : public testing::Environment {
 public:
  void TearDown() override {
    if (tally.run == 0) return;
    std::printf(
        "[ URL conformance ] %zu of %zu cases pass (%zu of %zu failure cases); %zu cases in file; "
        "nothing skipped\n",
        tally.passed, tally.run, tally.failure_cases_passed, tally.failure_cases_run,
        all_cases().size());
  }
};
[[maybe_unused]] testing::Environment* const summary =
    testing::AddGlobalTestEnvironment(new ConformanceSummary);

class UrlConformance : public testing::TestWithParam<ConformanceCase> {
 protected:
  void TearDown() override {
    const bool passed = !HasFailure();
    ++tally.run;
    tally.passed += passed;
    if (GetParam().failure) {
      ++tally.failure_cases_run;
      tally.failure_cases_passed += passed;
    }
  }
};

TEST_P(UrlConformance, Case) {
  const ConformanceCase& c = GetParam();
  SCOPED_TRACE(case_title(c));

  std::optional<tolva::Expected<Url, tolva::url::ParseError>> base;
  if (c.base) {
    base = tolva::url::parse(*c.base);
    if (!*base) {
      EXPECT_TRUE(c.failure) << "base does not parse: "
                             << tolva::url::describe(base->error());
      return;
    }
  }
  const auto url = base ? tolva::url::parse(c.input, **base) : tolva::url::parse(c.input);
  if (c.failure) {
    EXPECT_FALSE(url) << "expected failure, parsed as " << printable(url->href());
    return;
  }
  ASSERT_TRUE(url) << "expected " << printable(c.expected.at("href").get<std::string>())
                   << ", failed: " << tolva::url::describe(url.error());
  for (std::string_view name : kComponents) {
    const std::string key(name);
    if (!c.expected.contains(key)) continue;
    EXPECT_EQ(component(*url, name), c.expected.at(key).get<std::string>()) << "component " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(WebPlatformTests, UrlConformance, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<ConformanceCase>& info) {
                           return "case_" + std::to_string(info.param.index);
                         });

// Guards against the data file going missing, which would otherwise leave
// nothing to run and nothing to fail.
TEST(UrlConformanceData, FileHoldsCases) {
  const auto& cases = all_cases();
  ASSERT_FALSE(cases.empty()) << "could not read " TOLVA_TEST_DATA_DIR "/urltestdata.json";
  size_t failures = 0;
  for (const auto& c : cases) failures += c.failure;
  EXPECT_GT(failures, 0u);
  EXPECT_LT(failures, cases.size());
}

}  // namespace

namespace tolva::test_data {
// Names the case in gtest's list of failed tests.
void PrintTo(const UrlTestCase& c, std::ostream* os) { *os << case_title(c); }
}  // namespace tolva::test_data
