#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "config/build_config.hpp"
#include "own_page.hpp"
#include "support/command_harness.hpp"

namespace {

using namespace tolva;
using nlohmann::json;
using fakes::Harness;
using shell::HostCall;

const std::string kHost(config::kServiceHost);
const std::string kPanel(config::DEFAULT_PANEL_URL);

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// --- Own-page check ---------------------------------------------------------

struct OwnPageCase {
  const char* name;
  std::string label;
  std::optional<std::string> address;
  bool expected;
  std::string panel = kPanel;
};
void PrintTo(const OwnPageCase& c, std::ostream* out) { *out << c.name; }

class OwnPage : public testing::TestWithParam<OwnPageCase> {};

TEST_P(OwnPage, AcceptsOnlyTheMainWindowOnThePanelHost) {
  const OwnPageCase& c = GetParam();
  Harness h;
  const auto window = h.window(c.label, c.address);
  EXPECT_EQ(shell::is_own_page(*window, c.panel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnPage,
    testing::Values(OwnPageCase{"panel_page", "main", kPanel, true},
                    OwnPageCase{"host_root", "main", "https://" + kHost, true},
                    OwnPageCase{"other_path_query_fragment", "main", "https://" + kHost + "/settings?tab=2#top", true},
                    OwnPageCase{"explicit_port", "main", "https://" + kHost + ":8443/app/duomir", true},
                    OwnPageCase{"user_information", "main", "https://someone:pw@" + kHost + "/", true},
                    OwnPageCase{"upper_case_typed", "main", "HTTPS://" + upper(kHost) + "/App", true},
                    OwnPageCase{"label_capitalised", "Main", kPanel, false},
                    OwnPageCase{"label_longer", "main2", kPanel, false},
                    OwnPageCase{"other_window", "tolva-game", kPanel, false},
                    OwnPageCase{"private_window", "private-1", kPanel, false},
                    OwnPageCase{"plain_http", "main", "http://" + kHost + "/app/duomir", false},
                    OwnPageCase{"secure_socket_scheme", "main", "wss://" + kHost + "/", false},
                    OwnPageCase{"subdomain", "main", "https://www." + kHost + "/", false},
                    OwnPageCase{"host_as_prefix", "main", "https://" + kHost + ".example.com/", false},
                    OwnPageCase{"other_host", "main", "https://example.com/", false},
                    OwnPageCase{"host_in_path_only", "main", "https://example.com/" + kHost, false},
                    OwnPageCase{"no_host", "main", "about:blank", false},
                    OwnPageCase{"local_page", "main", "tolva://localhost/index.html", false},
                    OwnPageCase{"address_unreadable", "main", std::nullopt, false},
                    OwnPageCase{"panel_address_unusable", "main", kPanel, false, "not an address"},
                    OwnPageCase{"other_panel_host", "main", kPanel, false, "https://panel.example.org/app"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Gate and ready ---------------------------------------------------------

struct InlineCase {
  const char* name;
  const char* command;
  std::string label;  // empty: the call comes without a window
  std::optional<std::string> address;
  bool show_fails;
  std::string expected;
  int shows;
  // The calling document's origin; empty: the panel's own.
  std::string caller_origin = {};
};
void PrintTo(const InlineCase& c, std::ostream* out) { *out << c.name; }

class GateAndReady : public testing::TestWithParam<InlineCase> {};

TEST_P(GateAndReady, AnswerOnTheOwnPageOnly) {
  const InlineCase& c = GetParam();
  Harness h;
  std::shared_ptr<fakes::FakeWindow> window;
  if (!c.label.empty()) {
    window = h.window(c.label, c.address);
    window->settings.visible = false;
    window->fail_show = c.show_fails;
  }
  HostCall call = c.caller_origin.empty() ? h.call(c.command, window)
                                          : h.call(c.command, window, json::object(), c.caller_origin);
  ASSERT_TRUE(shell::dispatch_command(call));
  EXPECT_EQ(h.outcome(), c.expected);
  if (window) {
    EXPECT_EQ(window->show_count, c.shows);
    EXPECT_EQ(window->is_visible(), c.shows > 0);
  }
}

const std::string kGateRefused = "gate: not the application's own page";
const std::string kReadyRefused = "ready: not the application's own page";

INSTANTIATE_TEST_SUITE_P(
    Table, GateAndReady,
    testing::Values(
        InlineCase{"show_on_own_page", "tolva_gate_show", "main", kPanel, false, "ok null", 1},
        InlineCase{"open_on_own_page", "tolva_gate_open", "main", kPanel, false, "ok null", 1},
        InlineCase{"show_other_window", "tolva_gate_show", "tolva-game", kPanel, false, kGateRefused, 0},
        InlineCase{"open_other_window", "tolva_gate_open", "Main", kPanel, false, kGateRefused, 0},
        InlineCase{"show_over_http", "tolva_gate_show", "main", "http://" + kHost + "/", false, kGateRefused, 0},
        InlineCase{"open_unreadable_address", "tolva_gate_open", "main", std::nullopt, false, kGateRefused, 0},
        InlineCase{"show_fails", "tolva_gate_show", "main", kPanel, true, "cannot show", 0},
        InlineCase{"show_without_window", "tolva_gate_show", "", std::nullopt, false,
                   "command tolva_gate_show was not called from a window", 0},
        InlineCase{"ready_on_own_page", "tolva_app_ready", "main", kPanel, false, "ok null", 0},
        InlineCase{"ready_on_own_host_any_path", "tolva_app_ready", "main", "https://" + kHost + "/x?y=1", false,
                   "ok null", 0},
        InlineCase{"ready_other_window", "tolva_app_ready", "private-7", kPanel, false, kReadyRefused, 0},
        InlineCase{"ready_subdomain", "tolva_app_ready", "main", "https://m." + kHost + "/", false, kReadyRefused, 0},
        InlineCase{"ready_unreadable_address", "tolva_app_ready", "main", std::nullopt, false, kReadyRefused, 0},
        // A frame of another origin inside the panel page does not get its rights.
        InlineCase{"ready_from_subdomain_frame", "tolva_app_ready", "main", kPanel, false, kReadyRefused, 0,
                   "https://sub." + kHost},
        InlineCase{"show_from_foreign_frame", "tolva_gate_show", "main", kPanel, false, kGateRefused, 0,
                   "https://foreign.example"},
        InlineCase{"show_from_plain_http_frame", "tolva_gate_show", "main", kPanel, false, kGateRefused, 0,
                   "http://" + kHost},
        InlineCase{"ready_from_opaque_origin", "tolva_app_ready", "main", kPanel, false, kReadyRefused, 0, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Opening a second shell process -----------------------------------------

// Records what would be started instead of starting it.
struct FakeProcesses {
  std::optional<std::string> executable_error;
  std::optional<std::string> spawn_error;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;

  shell::CommandEnvironment environment(std::string_view panel) {
    return {
        shell::ProcessFunctions{
            [this]() -> Expected<std::string, std::string> {
              if (executable_error) return unexpected(*executable_error);
              return std::string("/opt/tolva/tolva_duomir");
            },
            [this](const std::string& program, const std::vector<std::string>& args) -> Expected<void, std::string> {
              if (spawn_error) return unexpected(*spawn_error);
              started.emplace_back(program, args);
              return {};
            },
        },
        panel};
  }
};

struct OpenCase {
  const char* name;
  fw::InvokeBody body;
  std::string expected;
  // The one argument the child gets; none when nothing may start.
  std::optional<std::string> child_argument;
  std::optional<std::string> executable_error = std::nullopt;
  std::optional<std::string> spawn_error = std::nullopt;
  std::string panel = kPanel;
};
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

fw::InvokeBody url_body(const std::string& address) { return json{{"url", address}}; }

class OpenAppWindow : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenAppWindow, StartsTheShellOnPanelAddressesOnly) {
  const OpenCase& c = GetParam();
  Harness h;
  FakeProcesses processes{c.executable_error, c.spawn_error, {}};
  HostCall call = h.call("tolva_open_app_window", h.window("main", kPanel), c.body);
  ASSERT_TRUE(shell::dispatch_with(call, processes.environment(c.panel)));
  EXPECT_EQ(h.outcome(), c.expected);
  if (c.child_argument) {
    ASSERT_EQ(processes.started.size(), 1u);
    EXPECT_EQ(processes.started[0].first, "/opt/tolva/tolva_duomir");
    EXPECT_EQ(processes.started[0].second, std::vector<std::string>{*c.child_argument});
  } else {
    EXPECT_TRUE(processes.started.empty());
  }
}

const std::string kForeign = "foreign host refused";
const std::string kBadAddress = "bad address";
const std::string kNoPanel = "tolva_open_app_window: no panel address";
const std::string kUrlArgs = "invalid args `url` for command `tolva_open_app_window`: ";

INSTANTIATE_TEST_SUITE_P(
    Table, OpenAppWindow,
    testing::Values(
        OpenCase{"panel_address", url_body(kPanel), "ok null", kPanel},
        OpenCase{"other_path_on_panel_host", url_body("https://" + kHost + "/app/other?x=1#f"), "ok null",
                 "https://" + kHost + "/app/other?x=1#f"},
        OpenCase{"upper_case_scheme_and_host", url_body("HTTPS://" + upper(kHost) + "/App/Duomir"), "ok null",
                 "https://" + kHost + "/App/Duomir"},
        OpenCase{"default_port_and_dot_segments", url_body("https://" + kHost + ":443/a/./b/../c"), "ok null",
                 "https://" + kHost + "/a/c"},
        OpenCase{"other_port", url_body("https://" + kHost + ":8443/x"), "ok null", "https://" + kHost + ":8443/x"},
        OpenCase{"surrounding_blanks", url_body("  https://" + kHost + "/x\n"), "ok null", "https://" + kHost + "/x"},
        OpenCase{"plain_http", url_body("http://" + kHost + "/app/duomir"), kForeign, std::nullopt},
        OpenCase{"other_host", url_body("https://example.com/app/duomir"), kForeign, std::nullopt},
        OpenCase{"subdomain", url_body("https://www." + kHost + "/"), kForeign, std::nullopt},
        OpenCase{"no_host", url_body("mailto:someone@" + kHost), kForeign, std::nullopt},
        OpenCase{"opaque_data", url_body("data:text/plain,hello"), kForeign, std::nullopt},
        OpenCase{"not_an_address", url_body("not an address"), kBadAddress, std::nullopt},
        OpenCase{"empty_host", url_body("https://"), kBadAddress, std::nullopt},
        OpenCase{"empty", url_body(""), kBadAddress, std::nullopt},
        OpenCase{"url_missing", json::object(), kUrlArgs + "command tolva_open_app_window missing required key url",
                 std::nullopt},
        OpenCase{"url_null", json{{"url", nullptr}}, kUrlArgs + "invalid type: null, expected a string", std::nullopt},
        OpenCase{"url_number", json{{"url", 5}}, kUrlArgs + "invalid type: integer `5`, expected a string",
                 std::nullopt},
        OpenCase{"bytes_payload", fw::RawBytes{"https://"},
                 kUrlArgs + "command tolva_open_app_window expected a value for key url but the IPC call used a "
                            "bytes payload",
                 std::nullopt},
        OpenCase{"executable_unknown", url_body(kPanel), "readlink: permission denied", std::nullopt,
                 "readlink: permission denied"},
        OpenCase{"start_fails", url_body(kPanel), "No such file or directory", std::nullopt, std::nullopt,
                 "No such file or directory"},
        OpenCase{"panel_unusable", url_body(kPanel), kNoPanel, std::nullopt, std::nullopt, std::nullopt, "::"},
        // The panel address is checked before the typed one, the argument before both.
        OpenCase{"panel_unusable_and_bad_address", url_body("nope"), kNoPanel, std::nullopt, std::nullopt, std::nullopt,
                 "::"},
        OpenCase{"panel_unusable_and_url_missing", json::object(),
                 kUrlArgs + "command tolva_open_app_window missing required key url", std::nullopt, std::nullopt,
                 std::nullopt, "::"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenAppWindow, StartsARealProgram) {
  // Stands in for the shell's own executable, which would open a window.
  auto env = shell::system_command_environment();
  env.processes.executable_path = [] { return Expected<std::string, std::string>("/bin/true"); };
  Harness h;
  HostCall call = h.call("tolva_open_app_window", h.window("main", kPanel), url_body(kPanel));
  ASSERT_TRUE(shell::dispatch_with(call, env));
  EXPECT_EQ(h.outcome(), "ok null");
}

TEST(OpenAppWindow, TheSystemNamesThisProgramAsTheExecutable) {
  const auto path = shell::system_command_environment().processes.executable_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_TRUE(path->ends_with("/dispatch_test")) << *path;
}

// --- Names --------------------------------------------------------------------

class NotHandled : public testing::TestWithParam<const char*> {};

TEST_P(NotHandled, IsLeftToTheFrameworkUnanswered) {
  Harness h;
  const auto window = h.window("main", kPanel);
  HostCall call = h.call(GetParam(), window, json{{"url", kPanel}, {"text", "hi"}});
  EXPECT_FALSE(shell::dispatch_command(call));
  EXPECT_FALSE(call.reply.answered());
  EXPECT_EQ(window->show_count, 0);
  EXPECT_EQ(h.app.async_bodies, 0);
}

INSTANTIATE_TEST_SUITE_P(Unknown, NotHandled,
                         testing::Values("vimu_devtools", "vimu_private_window", "vimu_set_options", "", "tolva_gate",
                                         "tolva_gate_show_", " tolva_gate_show", "tolva_app_ready\n",
                                         "plugin:window|show"));

INSTANTIATE_TEST_SUITE_P(OtherLetterCase, NotHandled,
                         testing::Values("TOLVA_GATE_SHOW", "Tolva_Gate_Open", "tolva_App_ready",
                                         "TOLVA_OPEN_APP_WINDOW", "TTS_SPEAK", "Tolva_Update_Begin"));

TEST(Dispatch, ANameWithAnEmbeddedNulIsNotTheShorterName) {
  Harness h;
  HostCall call = h.call(std::string("tolva_app_ready\0x", 17), h.window("main", kPanel));
  EXPECT_FALSE(shell::dispatch_command(call));
  EXPECT_FALSE(call.reply.answered());
}

TEST(Dispatch, EveryRowNameIsDistinct) {
  const auto rows = shell::shell_commands();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) EXPECT_NE(rows[i].name, rows[j].name);
  }
}

// --- Asynchronous rows ---------------------------------------------------------

void answer_with_own_name(HostCall& call, const shell::CommandEnvironment& env) {
  call.reply.resolve(call.command + " " + std::string(env.panel_url));
}

constexpr shell::CommandRow kAsyncRows[] = {
    {"probe_async", shell::Answered::kAsync, answer_with_own_name},
};

TEST(Dispatch, AnAsynchronousRowHandsTheWholeCallToABody) {
  Harness h;
  HostCall call = h.call("probe_async", nullptr);
  ASSERT_TRUE(shell::dispatch_with(call, shell::CommandEnvironment{{}, "https://p.example/"}, kAsyncRows));
  EXPECT_EQ(h.app.async_bodies, 1);
  EXPECT_EQ(h.outcome(), R"(ok "probe_async https://p.example/")");
}

TEST(Dispatch, AnAsynchronousRowWithoutTheApplicationIsRefused) {
  Harness h;
  HostCall call = h.call("probe_async", nullptr);
  call.app = nullptr;
  ASSERT_TRUE(shell::dispatch_with(call, shell::CommandEnvironment{}, kAsyncRows));
  EXPECT_EQ(h.outcome(), "command probe_async arrived without the application");
}

}  // namespace
