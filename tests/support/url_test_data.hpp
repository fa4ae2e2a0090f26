#pragma once
// The URL Standard's conformance cases from web-platform-tests
// (tests/data/urltestdata.json), for the tests and the benchmark.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolva::test_data {

struct UrlTestCase {
  size_t index = 0;
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  nlohmann::json expected;
};

// Every case of the file in order, comments left out; empty when the file
// cannot be read.
std::vector<UrlTestCase> load_url_test_cases();

}  // namespace tolva::test_data
