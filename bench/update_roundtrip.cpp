// A panel page streaming an installer through the shell's own update
// commands in the real engine: the application's context and access
// table, a window "main" on a local page (tolva://localhost/update.html)
// and the shell's dispatcher, with the update slot registered as the
// set-up step does. The host notes each tolva_update_chunk's arrival; the
// interval between two arrivals is one chunk's round trip: the answer,
// the page's promise, the next fetch of 1 MiB of Base64, the channel's
// checks and body read, the decode, the append (open, write, close) and
// the progress event.
//
// Run under a display (bench/run_update_bench.sh); writes the download to
// $TMPDIR/tolva-update; prints key=value lines (see roundtrip_report.hpp).
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_embedded/embedded.hpp"
#include "dispatch.hpp"
#include "framework/app.hpp"
#include "manifest/app_context.hpp"
#include "roundtrip_report.hpp"
#include "update_slot.hpp"

namespace {

using namespace tolva;

constexpr std::size_t kChunkTextBytes = std::size_t{1} << 20;

struct Run {
  explicit Run(const bench::RoundTripPlan& p) : plan(p), arrivals(p) {}
  bench::RoundTripPlan plan;
  bench::Arrivals arrivals;
  fw::App* app = nullptr;
  bool reported = false;
};

bool handle(Run& run, fw::Invoke& call) {
  const auto arrived = bench::Clock::now();
  if (call.command == "tolva_update_chunk") {
    run.arrivals.big.push_back(arrived);
    run.arrivals.big_argument_bytes = kChunkTextBytes;
    return shell::dispatch_command(call);
  }
  if (call.command == "tts_available") {
    ++run.arrivals.warmup;
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "tolva_app_ready") {
    const auto* args = std::get_if<nlohmann::json>(&call.body);
    int failures = -1;
    int events = -1;
    if (args != nullptr && args->is_object()) {
      failures = args->value("failures", -1);
      events = args->value("events", -1);
      const std::string first = args->value("firstFailure", std::string());
      if (!first.empty()) std::fprintf(stderr, "first failed call: %s\n", first.c_str());
    }
    bench::print_report("update", run.arrivals, failures);
    const auto slot = call.app->state().get<shell::UpdateSlot>();
    std::error_code error;
    const auto size = slot && slot->pending ? std::filesystem::file_size(slot->pending->path, error) : 0;
    std::printf("result channel=update kind=download events=%d file_bytes=%ju received=%ju\n", events,
                static_cast<uintmax_t>(error ? 0 : size),
                static_cast<uintmax_t>(slot && slot->pending ? slot->pending->received : 0));
    run.reported = true;
    call.reply.resolve(nullptr);
    call.app->exit(failures == 0 ? 0 : 1);
    return true;
  }
  return shell::dispatch_command(call);
}

gboolean on_timeout(gpointer data) {
  auto* run = static_cast<Run*>(data);
  std::fprintf(stderr, "the page did not finish in %d s (%zu chunks arrived)\n", run->plan.timeout_seconds,
               run->arrivals.big.size());
  run->app->exit(3);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Run run(bench::parse_plan(argc, argv));

  fw::AssetTable assets;
  assets.add_brotli("/update.html", bench::UPDATE_PAGE_HTML_BR);
  fw::AppSpec application{
      manifest::build_app_context(std::move(assets)),
      [&run](fw::App& app) -> Expected<void, fw::Error> {
        run.app = &app;
        app.state().manage(std::make_shared<shell::UpdateSlot>());
        fw::WindowSettings settings;
        settings.label = "main";
        settings.title = "update streaming";
        settings.first_page = fw::LocalPage{"update.html" + run.plan.query()};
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
