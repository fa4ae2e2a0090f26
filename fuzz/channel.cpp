// One page call through the command channel as the engine hands it over:
// the address path decoded to a command name, the invoke key, the Origin
// header, the content type and the body, against the application's real
// access table and the framework's own command groups.
//
// Input: four lines, then the body.
//   line 1: 'k' for this run's key (anything else is sent as the key),
//           then a digit choosing the calling window
//   line 2: the request address's path
//   line 3: the Origin header
//   line 4: the Content-Type header
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "framework/channel.hpp"
#include "framework/core_commands.hpp"
#include "framework/json_body.hpp"
#include "manifest/app_context.hpp"
#include "unicode/unicode.hpp"
#include "unit/support/fake_app.hpp"

namespace {

using namespace tolva;
using nlohmann::json;

constexpr std::string_view kKey = "f7Jq2mZx9LkP0aWc4RtY";
constexpr std::string_view kLocalOrigin = "tolva://localhost";
constexpr std::string_view kLabels[] = {"main", "tolva-battle-1", "private-x", "tolva-game", "Main"};

std::string_view next_line(std::string_view& input) {
  const auto end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

// Built once: the access table is large to copy. Each input starts from
// no windows and no recorded events.
fakes::FakeApp& fresh_app() {
  static fakes::FakeApp app{manifest::build_app_context({})};
  app.windows.clear();
  app.emitted.clear();
  app.exit_code.reset();
  return app;
}

// What the engine would deliver to the page: every answer a JSON text.
struct Answers {
  int count = 0;
  bool ok = false;
  json body;
};

struct Routed {
  bool framework = false;
  bool app = false;
};

// The body a handler must see for the request's content type and bytes.
void check_body(const fw::InvokeBody& body, std::string_view content_type, const std::string& bytes) {
  if (content_type.starts_with("application/octet-stream")) {
    const auto* raw = std::get_if<fw::RawBytes>(&body);
    FUZZ_CHECK(raw != nullptr && raw->bytes == bytes);
    return;
  }
  const auto* value = std::get_if<json>(&body);
  FUZZ_CHECK(value != nullptr);
  if (bytes.empty()) {
    FUZZ_CHECK(*value == json::object());
    return;
  }
  const auto expected = fw::parse_json_body(bytes);
  FUZZ_CHECK(expected.has_value() && *expected == *value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view flags = next_line(input);
  const std::string_view path = next_line(input);
  const std::string origin(next_line(input));
  const std::string content_type(next_line(input));
  const std::string body(input);

  // The engine answers a path that names no command itself.
  const auto command = fw::command_from_path(path);
  if (!command) return 0;
  FUZZ_CHECK(unicode::is_valid_utf8(*command));

  const bool right_key = flags.starts_with('k');
  const std::string key = right_key ? std::string(kKey) : std::string(flags);
  const std::size_t window_choice = flags.size() > 1 ? static_cast<unsigned char>(flags[1]) % 6 : 0;

  fakes::FakeApp& app = fresh_app();
  std::shared_ptr<fw::Window> window;
  if (window_choice < std::size(kLabels)) {
    fw::WindowSettings settings;
    settings.label = std::string(kLabels[window_choice]);
    window = app.create_window(settings).value();
  }
  fw::EventHub events;
  fw::paths::Environment environment;
  environment.variable = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    return std::nullopt;
  };
  environment.read_file = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  environment.current_directory = "/home/u";
  environment.identifier = "io.tolva.desktop.duomir";
  fw::CoreCommands core(app, events, environment);

  Routed routed;
  const fw::Channel channel(
      {std::string(kKey), std::string(kLocalOrigin), &app.context().access_rules.table, &app},
      [&](fw::Invoke& call) {
        routed.framework = true;
        FUZZ_CHECK(call.command == *command && call.command.starts_with("plugin:"));
        FUZZ_CHECK(!call.access.empty());
        check_body(call.body, content_type, body);
        return core.handle(call);
      },
      [&](fw::Invoke& call) {
        routed.app = true;
        FUZZ_CHECK(call.command == *command && !call.command.starts_with("plugin:"));
        FUZZ_CHECK(!call.access.empty() && call.origin == origin && call.window == window);
        check_body(call.body, content_type, body);
        // Names the shell does not know are the framework's to answer.
        if (call.command.size() % 2 == 1) return false;
        call.reply.resolve(nullptr);
        return true;
      });

  auto answers = std::make_shared<Answers>();
  // Held here, so a call that nobody answered stays unanswered instead of
  // being answered by the last copy's destructor.
  const fw::Reply reply([answers](bool ok, std::string text) {
    ++answers->count;
    answers->ok = ok;
    answers->body = json::parse(text);  // throws on a text that is no JSON
  });
  const auto outcome = channel.handle({*command, key, origin, content_type, body, window}, reply);

  if (key != kKey) {
    FUZZ_CHECK(outcome == fw::ChannelOutcome::kDropped);
    FUZZ_CHECK(answers->count == 0 && !routed.framework && !routed.app);
    return 0;
  }
  FUZZ_CHECK(outcome == fw::ChannelOutcome::kRouted);
  // The fake application runs asynchronous bodies at once, so every
  // routed call has had its one answer by now.
  FUZZ_CHECK(reply.answered() && answers->count == 1);
  if (!answers->ok) FUZZ_CHECK(answers->body.is_string());
  if (!routed.framework && !routed.app) FUZZ_CHECK(!answers->ok);
  return 0;
}
