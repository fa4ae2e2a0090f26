// Round trip of a page call through the whole framework in the real
// engine: the application's own context and access table, a window "main"
// on a local page (tolva://localhost/bench.html) that makes sequential
// calls through the page API, and a command handler that notes on the
// host's monotonic clock when each call arrives; the 1 MiB calls go through
// the shell's dispatcher and argument reader, and the update stream through
// the shell's own update commands, with the update slot registered as the
// set-up step does (the download goes to $TMPDIR/tolva-update). The interval between two
// arrivals is one round trip: answer, the page's promise, the next fetch,
// the engine's hand-over, the channel's checks and the handler.
//
// Run under a display (bench/run_channel_bench.sh uses xvfb-run); prints
// key=value lines (see roundtrip_report.hpp) and exits when the page is done.
#include <glib.h>

#include <array>
#include <cstdio>
#include <string>

#include "bench_embedded/embedded.hpp"
#include "dispatch.hpp"
#include "framework/app.hpp"
#include "manifest/app_context.hpp"
#include "roundtrip_report.hpp"
#include "update_slot.hpp"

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

// Where speak notes the text's size: a row's body is a plain function.
std::size_t* big_argument_bytes = nullptr;

// A shell command that only reads its string argument.
void speak(shell::HostCall& call, const shell::CommandEnvironment&) {
  const auto text = shell::required_text(call, "text");
  if (!text) return call.reply.reject(text.error());
  *big_argument_bytes = text->size();
  call.reply.resolve(nullptr);
}

bool handle(Run& run, fw::Invoke& call) {
  const auto arrived = bench::Clock::now();
  if (call.command == "tts_stop") {
    run.arrivals.small.push_back(arrived);
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "tts_speak") {
    run.arrivals.big.push_back(arrived);
    // Through the shell's dispatcher and its argument reader, as a shell
    // command that takes a string gets it.
    static constexpr std::array kRows = {shell::CommandRow{"tts_speak", shell::Answered::kInline, speak}};
    static const shell::CommandEnvironment environment{};
    big_argument_bytes = &run.arrivals.big_argument_bytes;
    shell::dispatch_with(call, environment, kRows);
    return true;
  }
  if (call.command == "tolva_update_begin" || call.command == "tolva_update_chunk") {
    if (call.command == "tolva_update_chunk") run.arrivals.chunks.push_back(arrived);
    return shell::dispatch_command(call);
  }
  if (call.command == "tts_available") {
    // With a phase it marks an emit phase's start or end; else it warms up.
    const auto* args = arguments(call);
    const std::string phase = args != nullptr && args->is_object() ? args->value("phase", "") : "";
    if (phase.empty()) {
      ++run.arrivals.warmup;
    } else {
      run.arrivals.marks[phase].push_back(arrived);
    }
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "tolva_app_ready") {
    const auto* args = arguments(call);
    bench::PageTally tally;
    if (args != nullptr && args->is_object()) {
      tally = {args->value("failures", -1), args->value("heard", -1), args->value("heardWrong", -1)};
      const std::string first = args->value("firstFailure", std::string());
      if (!first.empty()) std::fprintf(stderr, "first failed call: %s\n", first.c_str());
    }
    bench::print_report("full", run.arrivals, tally, run.plan.emit);
    run.reported = true;
    call.reply.resolve(nullptr);
    const bool all_heard = tally.heard == run.plan.emit && tally.heard_wrong == 0;
    call.app->exit(tally.failures == 0 && all_heard ? 0 : 1);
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
        app.state().manage(std::make_shared<shell::UpdateSlot>());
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
