// Cost of one page call in the command channel, in process and without the
// engine: fw::Channel::handle with the application's own access table, for
// a trivial admitted command, the same command with a 1 MiB string
// argument, and a call the access rules refuse. The pieces that make up a
// call (origin parse, access test, body parse, answer) are timed on their
// own beside it, so that it shows where the time of a call goes and that
// the access test only looks things up.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/channel.hpp"
#include "framework/events.hpp"
#include "framework/json_body.hpp"
#include "manifest/app_context.hpp"
#include "support/fake_app.hpp"
#include "url/url.hpp"

namespace {

using namespace tolva;

constexpr const char* kInvokeKey = "bench-invoke-key-0123";
constexpr const char* kLocalOrigin = "tolva://localhost";
constexpr const char* kPanelOrigin = "https://app.tolva.io";
constexpr const char* kForeignOrigin = "https://elsewhere.example";
constexpr std::size_t kBigText = std::size_t{1} << 20;

// The application's handler for the bench: "tts_stop" answers null,
// "tts_speak" reads its text first, the way a real body would.
bool answer(fw::Invoke& call) {
  if (call.command == "tts_stop") {
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "tts_speak") {
    const auto* args = std::get_if<nlohmann::json>(&call.body);
    const auto text = args != nullptr ? args->find("text") : nlohmann::json::const_iterator{};
    if (args == nullptr || text == args->end() || !text->is_string()) {
      call.reply.reject("tts_speak: no text");
      return true;
    }
    benchmark::DoNotOptimize(text->get_ref<const std::string&>().size());
    call.reply.resolve(nullptr);
    return true;
  }
  return false;
}

fw::WindowSettings main_window_settings() {
  fw::WindowSettings settings;
  settings.label = "main";
  return settings;
}

struct Fixture {
  Fixture()
      : context(manifest::build_app_context({})),
        app(context),
        window(std::make_shared<fakes::FakeWindow>(main_window_settings())),
        channel({kInvokeKey, kLocalOrigin, &context.access_rules.table, &app}, [](fw::Invoke&) { return false; },
                answer),
        big_body(nlohmann::json{{"text", std::string(kBigText, 'x')}}.dump()) {}

  fw::ChannelRequest request(std::string command, const char* origin, std::string body) const {
    fw::ChannelRequest call;
    call.command = std::move(command);
    call.invoke_key = kInvokeKey;
    call.origin = origin;
    call.content_type = "application/json";
    call.body = std::move(body);
    call.window = window;
    return call;
  }

  fw::AppContext context;
  fakes::FakeApp app;
  std::shared_ptr<fakes::FakeWindow> window;
  fw::Channel channel;
  std::string big_body;
};

const Fixture& fixture() {
  static const Fixture built;
  return built;
}

// What the engine side hands over: every answer lands here.
struct Answers {
  std::size_t ok = 0;
  std::size_t refused = 0;
  std::size_t bytes = 0;
};

fw::Reply reply_into(Answers& answers) {
  return fw::Reply([&answers](bool ok, std::string body) {
    ++(ok ? answers.ok : answers.refused);
    answers.bytes += body.size();
  });
}

bool check_answers(benchmark::State& state, const Answers& answers, bool expect_ok) {
  const std::size_t expected = static_cast<std::size_t>(state.iterations());
  if ((expect_ok ? answers.ok : answers.refused) != expected) {
    state.SkipWithError("a call did not get the expected answer");
    return false;
  }
  return true;
}

// --- whole calls ------------------------------------------------------------

// Calls the channel with an empty argument object, each answered as
// `admitted` says.
void handle_calls(benchmark::State& state, const char* command, const char* origin, bool admitted) {
  const Fixture& f = fixture();
  Answers answers;
  for (auto _ : state) {
    auto outcome = f.channel.handle(f.request(command, origin, "{}"), reply_into(answers));
    benchmark::DoNotOptimize(outcome);
  }
  check_answers(state, answers, admitted);
  state.SetItemsProcessed(state.iterations());
}

// Admitted, routed to the application, answered null. Building the request
// (a few short strings and the window's shared pointer) is inside the
// loop, as it is in the engine; BM_BuildRequest times it alone.
void BM_HandleTrivial(benchmark::State& state) {
  handle_calls(state, "tts_stop", kPanelOrigin, true);
}

// The same from one of the framework's local pages, whose origin is
// recognised without parsing it.
void BM_HandleTrivialLocalPage(benchmark::State& state) {
  handle_calls(state, "tts_stop", kLocalOrigin, true);
}

// {"text": "<1 MiB>"}: the copy of the body into the request is made with
// the clock stopped (the engine side reads it into the request anyway, and
// that read is timed in the end-to-end bench); the rest is the channel's.
void BM_HandleBigArgument(benchmark::State& state) {
  const Fixture& f = fixture();
  Answers answers;
  for (auto _ : state) {
    state.PauseTiming();
    auto call = f.request("tts_speak", kPanelOrigin, f.big_body);
    state.ResumeTiming();
    auto outcome = f.channel.handle(std::move(call), reply_into(answers));
    benchmark::DoNotOptimize(outcome);
    state.PauseTiming();
    call = {};  // freed outside the timed part, as the copy was made there
    state.ResumeTiming();
  }
  check_answers(state, answers, true);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.big_body.size()));
  state.counters["arg_bytes"] = static_cast<double>(kBigText);
}

// A page of another site: refused by the access test, never parsed or routed.
void BM_HandleRefusedOrigin(benchmark::State& state) {
  handle_calls(state, "tts_stop", kForeignOrigin, false);
}

// A command no manifest names, from the admitted page.
void BM_HandleRefusedCommand(benchmark::State& state) {
  handle_calls(state, "tolva_no_such_command", kPanelOrigin, false);
}

// --- the parts of a call ----------------------------------------------------

void BM_BuildRequest(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto call = f.request("tts_stop", kPanelOrigin, "{}");
    benchmark::DoNotOptimize(call);
  }
}

// The per-call URL parse of the Origin header (Channel::origin_of).
void BM_ParseOrigin(benchmark::State& state) {
  const std::string header = kPanelOrigin;
  for (auto _ : state) {
    auto address = url::parse(header);
    benchmark::DoNotOptimize(address);
  }
}

// The access test alone, with the origin already parsed: table look-ups
// and precompiled patterns only.
void access_test(benchmark::State& state, std::string_view key, const char* origin, bool expect_admitted) {
  const Fixture& f = fixture();
  auto address = url::parse(origin);
  if (!address) {
    state.SkipWithError("the origin does not parse");
    return;
  }
  const auto page = fw::acl::PageOrigin::remote(std::move(*address));
  const auto& table = f.context.access_rules.table;
  if (fw::acl::check_access(table, key, "main", "main", page).has_value() != expect_admitted) {
    state.SkipWithError("the access test did not give the expected answer");
    return;
  }
  for (auto _ : state) {
    auto admitted = fw::acl::check_access(table, key, "main", "main", page);
    benchmark::DoNotOptimize(admitted);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_AccessTestAdmitted(benchmark::State& state) { access_test(state, "tts_stop", kPanelOrigin, true); }
void BM_AccessTestRefusedOrigin(benchmark::State& state) { access_test(state, "tts_stop", kForeignOrigin, false); }

void BM_ParseEmptyBody(benchmark::State& state) {
  const std::string body = "{}";
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
}

// The JSON parse of the 1 MiB body alone: the bulk of BM_HandleBigArgument.
void BM_ParseBigBody(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(f.big_body, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.big_body.size()));
}

// Writing out a 1 MiB string, as an event's payload or an answer is:
// the framework's writer and nlohmann's, which it replaces there.
void BM_WriteBigString(benchmark::State& state) {
  const nlohmann::json text = std::string(kBigText, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(fw::write_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBigText));
}

void BM_DumpBigStringNlohmann(benchmark::State& state) {
  const nlohmann::json text = std::string(kBigText, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBigText));
}

// An emit of a 1 MiB payload to one listener: the delivery script made,
// not run.
void BM_EmitBigPayloadOneListener(benchmark::State& state) {
  fw::EventHub events;
  (void)events.listen("bench", "main", 7);
  const nlohmann::json payload = std::string(kBigText, 'x');
  std::size_t scripts = 0;
  for (auto _ : state) {
    events.emit("bench", payload, std::nullopt, [&](const std::string&, const std::string& script) {
      benchmark::DoNotOptimize(script.data());
      ++scripts;
    });
  }
  if (scripts != static_cast<std::size_t>(state.iterations())) state.SkipWithError("the listener got no script");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBigText));
}

// A reply made and answered null, as the engine side makes one per call.
void BM_ReplyResolveNull(benchmark::State& state) {
  Answers answers;
  for (auto _ : state) reply_into(answers).resolve(nullptr);
  check_answers(state, answers, true);
}

BENCHMARK(BM_HandleTrivial);
BENCHMARK(BM_HandleTrivialLocalPage);
BENCHMARK(BM_HandleBigArgument)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleRefusedOrigin);
BENCHMARK(BM_HandleRefusedCommand);
BENCHMARK(BM_BuildRequest);
BENCHMARK(BM_ParseOrigin);
BENCHMARK(BM_AccessTestAdmitted);
BENCHMARK(BM_AccessTestRefusedOrigin);
BENCHMARK(BM_ParseEmptyBody);
BENCHMARK(BM_ParseBigBody)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBigString)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DumpBigStringNlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmitBigPayloadOneListener)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplyResolveNull);

}  // namespace
