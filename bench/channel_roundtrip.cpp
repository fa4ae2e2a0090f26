// Round trip of a page call through the whole framework in the real
// engine: the application's own context and access table, a window "main"
// on a local page (tolva://localhost/bench.html) that makes sequential
// calls through the page API, and a command handler that notes on the
// host's monotonic clock when each call arrives. The interval between two
// arrivals is one round trip: answer, the page's promise, the next fetch,
// the engine's hand-over, the channel's checks and the handler.
//
// Run under a display (bench/run_channel_bench.sh uses xvfb-run); prints
// key=value lines (see roundtrip_report.hpp) and exits when the page is done.
#include <glib.h>

#include <cstdio>
#include <string>

#include "bench_embedded/embedded.hpp"
#include "framework/app.hpp"
#include "manifest/app_context.hpp"
#include "roundtrip_report.hpp"

namespace {

using namespace tolva;

struct Run {
  explicit Run(const bench::RoundTripPlan& p) : plan(p), arrivals(p) {}
  bench::RoundTripPlan plan;
  bench::Arrivals arrivals;
  fw::App* app = nullptr;
  bool reported = false;
};

const nlohmann::json* arguments(const fw::Invoke& call) { return std::get_if<nlohmann::json>(&call.body); }

bool handle(Run& run, fw::Invoke& call) {
  const auto arrived = bench::Clock::now();
  if (call.command == "tts_stop") {
    run.arrivals.small.push_back(arrived);
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "tts_speak") {
    run.arrivals.big.push_back(arrived);
    const auto* args = arguments(call);
    const auto text = args != nullptr && args->is_object() ? args->find("text") : nlohmann::json::const_iterator{};
    if (args == nullptr || !args->is_object() || text == args->end() || !text->is_string()) {
      call.reply.reject("tts_speak: no text");
      return true;
    }
    run.arrivals.big_argument_bytes = text->get_ref<const std::string&>().size();
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "tts_available") {
    ++run.arrivals.warmup;
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "tolva_app_ready") {
    const auto* args = arguments(call);
    int failures = -1;
    if (args != nullptr && args->is_object()) {
      failures = args->value("failures", -1);
      const std::string first = args->value("firstFailure", std::string());
      if (!first.empty()) std::fprintf(stderr, "first failed call: %s\n", first.c_str());
    }
    bench::print_report("full", run.arrivals, failures);
    run.reported = true;
    call.reply.resolve(nullptr);
    call.app->exit(failures == 0 ? 0 : 1);
    return true;
  }
  return false;
}

gboolean on_timeout(gpointer data) {
  auto* run = static_cast<Run*>(data);
  std::fprintf(stderr, "the page did not finish in %d s (%zu warm-up, %zu trivial, %zu big calls arrived)\n",
               run->plan.timeout_seconds, run->arrivals.warmup, run->arrivals.small.size(), run->arrivals.big.size());
  run->app->exit(3);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Run run(bench::parse_plan(argc, argv));

  fw::AssetTable assets;
  assets.add_brotli("/bench.html", bench::BENCH_PAGE_HTML_BR);
  fw::AppSpec application{
      manifest::build_app_context(std::move(assets)),
      [&run](fw::App& app) -> Expected<void, fw::Error> {
        run.app = &app;
        fw::WindowSettings settings;
        settings.label = "main";
        settings.title = "channel round trip";
        settings.first_page = fw::LocalPage{"bench.html" + run.plan.query()};
        settings.inner_size = {800, 600};
        auto window = app.create_window(settings);
        if (!window) return unexpected(window.error());
        g_timeout_add_seconds(static_cast<guint>(run.plan.timeout_seconds), on_timeout, &run);
        return {};
      },
      [&run](fw::Invoke& call) { return handle(run, call); },
  };
  auto code = fw::run_application(std::move(application));
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message.c_str());
    return 2;
  }
  return run.reported ? *code : (*code == 0 ? 3 : *code);
}
