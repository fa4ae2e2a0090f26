// Parsing speed over the valid cases of the URL conformance file
// (tests/data/urltestdata.json): a mix of ordinary, odd and international
// addresses, each parsed against its base where the case gives one.
// Bases are parsed once, outside the timed loop.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"
#include "url_test_data.hpp"

namespace {

struct BenchCase {
  std::string input;
  std::optional<tolva::url::Url> base;
};

std::vector<BenchCase> load_valid_cases() {
  std::vector<BenchCase> cases;
  for (const auto& entry : tolva::test_data::load_url_test_cases()) {
    if (entry.failure) continue;
    BenchCase c{entry.input, std::nullopt};
    if (entry.base) {
      auto base = tolva::url::parse(*entry.base);
      if (!base) continue;
      c.base = std::move(*base);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

void BM_ParseConformanceAddresses(benchmark::State& state) {
  static const std::vector<BenchCase> cases = load_valid_cases();
  if (cases.empty()) {
    state.SkipWithError("no cases loaded from urltestdata.json");
    return;
  }
  for (auto _ : state) {
    for (const BenchCase& c : cases) {
      auto url = c.base ? tolva::url::parse(c.input, *c.base) : tolva::url::parse(c.input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cases.size()));
  state.counters["addresses"] = static_cast<double>(cases.size());
}
BENCHMARK(BM_ParseConformanceAddresses);

}  // namespace
