// Cost of the access test that runs before every page call, against the
// application's own table: an admitted call from the main window on the
// panel page, an unknown command, and a window label no pattern admits.
// The table and the caller's origin are built once, outside the timed loop.
#include <benchmark/benchmark.h>

#include <optional>
#include <string_view>

#include "config/build_config.hpp"
#include "framework/acl.hpp"
#include "manifest/permissions.hpp"
#include "url/url.hpp"

namespace {

using namespace tolva;

struct Fixture {
  fw::acl::AccessRules rules;
  fw::acl::PageOrigin panel = fw::acl::PageOrigin::none();
};

const Fixture* fixture() {
  static const std::optional<Fixture> built = []() -> std::optional<Fixture> {
    auto rules = manifest::build_access_rules();
    auto panel = url::parse(config::DEFAULT_PANEL_URL);
    if (!rules || !panel) return std::nullopt;
    return Fixture{std::move(*rules), fw::acl::PageOrigin::remote(std::move(*panel))};
  }();
  return built ? &*built : nullptr;
}

void run(benchmark::State& state, std::string_view key, std::string_view window, bool expect_admitted) {
  const Fixture* f = fixture();
  if (f == nullptr) {
    state.SkipWithError("the access rules did not build");
    return;
  }
  if (fw::acl::check_access(f->rules.table, key, window, window, f->panel).has_value() != expect_admitted) {
    state.SkipWithError("the call did not get the expected answer");
    return;
  }
  for (auto _ : state) {
    auto result = fw::acl::check_access(f->rules.table, key, window, window, f->panel);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CheckAccessAdmitted(benchmark::State& state) { run(state, "tolva_signin_mint", "main", true); }
void BM_CheckAccessUnknownKey(benchmark::State& state) { run(state, "tolva_no_such_command", "main", false); }
void BM_CheckAccessRefusedWindow(benchmark::State& state) { run(state, "tolva_signin_mint", "tolva-game", false); }

BENCHMARK(BM_CheckAccessAdmitted);
BENCHMARK(BM_CheckAccessUnknownKey);
BENCHMARK(BM_CheckAccessRefusedWindow);

}  // namespace
