/*
 * Drives the window commands through the same dispatch entry that a page call takes, with fake
 * windows and a fake app recording what would have happened. The first tables test the label and
 * size rules as plain functions; the later ones send JSON arguments through a harness and compare
 * the outcome text, the ordered list of window operations and the windows that exist afterwards.
 * Each harness starts fresh with one window of its own, so no state passes between cases. Two
 * tests move the command body to a worker thread, and there the test thread plays the main thread
 * and must pump posted work before it can read an answer.
 */
#include "window_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/build_config.hpp"
#include "setup.hpp"
#include "shell_embedded/embedded.hpp"
#include "support/command_harness.hpp"

namespace {

using namespace tolva;
using fakes::Harness;
using nlohmann::json;
using shell::HostCall;
using Operations = std::vector<std::string>;

const std::string kPanel(config::DEFAULT_PANEL_URL);
const std::string kHost(config::kServiceHost);
// Error texts are spelled out here rather than taken from the code under test, so a change of
// wording fails the tests.
const std::string kUnknownOp = "tolva_window_ctl: unknown op";
const std::string kForeign = "tolva_open_window: foreign host refused";

// Builds the wrapper text around an argument error. For key `op` and command `tolva_window_ctl` it
// reads "invalid args `op` for command `tolva_window_ctl`: " and then the reason.
std::string arg_error(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// --- Label rule -----------------------------------------------------------------

struct LabelCase {
  // Becomes part of the gtest name through the lambda at the instantiation, so it may hold only
  // ASCII letters, digits and underscores and has to be unique within its table.
  const char* name;
  // No value stands for a label that was not sent. It is distinct from an empty string, though
  // both end in the default label.
  std::optional<std::string> given;
  std::string label;
};
void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }

class WindowLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(WindowLabel, IsCleanedOrFallsBackToTheDefault) {
  EXPECT_EQ(shell::window_label_for(GetParam().given), GetParam().label);
}

// Longer than the limit of 48, so that cutting can be seen.
const std::string k60Letters(60, 'q');

// Letters, digits, "-" and "_" of ASCII are kept, the rest is dropped without a replacement, and
// the limit counts kept characters. In `drops_do_not_count`, 47 letters pass, three marks are
// skipped, "b" is the 48th and "c" is cut. The control character row gives its length, 6,
// explicitly because the string constructor would otherwise stop at the NUL after "a".
INSTANTIATE_TEST_SUITE_P(
    Rule, WindowLabel,
    testing::Values(LabelCase{"absent", std::nullopt, "tolva-game"}, LabelCase{"empty", "", "tolva-game"},
                    LabelCase{"nothing_kept", "!!!", "tolva-game"}, LabelCase{"only_spaces", "   ", "tolva-game"},
                    LabelCase{"kept_as_it_is", "tolva-battle-7", "tolva-battle-7"},
                    LabelCase{"every_kept_kind", "Az_09-zA", "Az_09-zA"},
                    LabelCase{"spaces_and_dots_joined_up", "my game.v2 b", "mygamev2b"},
                    LabelCase{"sixty_letters_keep_48", k60Letters, std::string(48, 'q')},
                    LabelCase{"exactly_48", std::string(48, 'x'), std::string(48, 'x')},
                    // Dropped characters do not count toward the 48.
                    LabelCase{"drops_do_not_count", std::string(47, 'a') + "!.!" + "bc", std::string(47, 'a') + "b"},
                    LabelCase{"non_ascii_dropped", "بازی-1é", "-1"},
                    LabelCase{"fullwidth_letters_dropped", "ＡＢ1", "1"},
                    LabelCase{"control_characters_dropped", std::string("a\0b\tc\n", 6), "abc"},
                    LabelCase{"main_stays_main", "main", "main"}),
    [](const auto& info) { return std::string(info.param.name); });

// `clean_label` may return an empty string; the fallback to the default label belongs to
// `window_label_for`, tested above. A caller that uses this function directly has to handle the
// empty result itself.
TEST(CleanLabel, StopsAtTheLimitWithoutLookingFurther) {
  EXPECT_EQ(shell::clean_label(std::string(48, 'k') + "tail"), std::string(48, 'k'));
  EXPECT_EQ(shell::clean_label(""), "");
  EXPECT_EQ(shell::clean_label("!!!"), "");
}

// --- Size clamping --------------------------------------------------------------

struct SizeCase {
  const char* name;
  // Points at one of the two limit sets and is dereferenced without a check, so a row must not
  // leave it null.
  const shell::SizeLimits* limits;
  std::optional<float> width;
  std::optional<float> height;
  // The inputs are floats and the results doubles. The fractions in the tables, such as 1000.5 and
  // 700.25, are exact in both types, which is what allows the plain equality checks.
  double expected_width;
  double expected_height;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class ClampedSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ClampedSize, TakesTheValueOrDefaultIntoTheRange) {
  const auto& c = GetParam();
  const fw::LogicalSize size = shell::clamped_size(c.width, c.height, *c.limits);
  EXPECT_EQ(size.width, c.expected_width);
  EXPECT_EQ(size.height, c.expected_height);
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Both sets default to 1280x800 and end at 7680x4320, but the lower bound is 320x240 for resizing
// and 480x360 for a new window. Width and height are treated independently: with only 900 given,
// the height still becomes 800. Infinities are clamped like other values, so minus infinity as
// height gives 240.
INSTANTIATE_TEST_SUITE_P(
    Limits, ClampedSize,
    testing::Values(SizeCase{"resize_defaults", &shell::kResizeLimits, std::nullopt, std::nullopt, 1280, 800},
                    SizeCase{"resize_too_narrow_and_too_tall", &shell::kResizeLimits, 100.0f, 10000.0f, 320, 4320},
                    SizeCase{"resize_bounds_kept", &shell::kResizeLimits, 320.0f, 4320.0f, 320, 4320},
                    SizeCase{"resize_upper_bounds", &shell::kResizeLimits, 7681.0f, 4320.5f, 7680, 4320},
                    SizeCase{"resize_negative_and_zero", &shell::kResizeLimits, -5.0f, 0.0f, 320, 240},
                    SizeCase{"resize_fractions_kept", &shell::kResizeLimits, 1000.5f, 700.25f, 1000.5, 700.25},
                    SizeCase{"resize_one_given", &shell::kResizeLimits, 900.0f, std::nullopt, 900, 800},
                    SizeCase{"resize_infinite", &shell::kResizeLimits, kInfinity, -kInfinity, 7680, 240},
                    SizeCase{"new_window_defaults", &shell::kNewWindowLimits, std::nullopt, std::nullopt, 1280, 800},
                    SizeCase{"new_window_too_small", &shell::kNewWindowLimits, 100.0f, 100.0f, 480, 360},
                    SizeCase{"new_window_too_large", &shell::kNewWindowLimits, 1e9f, 1e9f, 7680, 4320},
                    SizeCase{"new_window_within", &shell::kNewWindowLimits, 700.0f, 500.0f, 700, 500}),
    [](const auto& info) { return std::string(info.param.name); });

// --- tolva_window_ctl -------------------------------------------------------------

struct WindowCtlHarness : Harness {
  // Initialised after the Harness base is constructed, so `window()` can already register it with
  // the fake app.
  std::shared_ptr<fakes::FakeWindow> caller = window("tolva-battle-1", "https://" + kHost + "/game");

  // Runs the command from `caller` with `args` and returns the outcome.
  std::string run(json args) {
    HostCall c = call("tolva_window_ctl", caller, std::move(args));
    // Checks that the command name was recognised, not that the command succeeded; success or
    // failure is in the outcome text. It is an EXPECT because this function returns a value.
    EXPECT_TRUE(shell::dispatch_command(c));
    return outcome();
  }
};

struct CtlCase {
  const char* name;
  json args;
  // The complete list in call order. An extra, missing or swapped step fails the comparison.
  Operations operations;
};
void PrintTo(const CtlCase& c, std::ostream* out) { *out << c.name; }

class WindowCtlRow : public testing::TestWithParam<CtlCase> {};

TEST_P(WindowCtlRow, RunsItsStepsInOrderAndAnswersNull) {
  WindowCtlHarness h;
  EXPECT_EQ(h.run(GetParam().args), "ok null");
  EXPECT_EQ(h.caller->operations, GetParam().operations);
  // Shows that the command ran as one asynchronous body, and not directly inside the dispatch
  // call.
  EXPECT_EQ(h.app.async_bodies, 1);
}

// Fullscreen and maximised state are left before the size is set, since both dictate a size of
// their own. Centring comes last because the position depends on the final size.
const Operations kSizeDefault = {"leave_fullscreen", "unmaximize", "set_inner_size 1280x800", "center"};

// A null width or height means the same as leaving it out, so both rows give 1280x800. The clamped
// row uses the resizing limits: 100 is raised to 320 and 10000 lowered to 4320.
INSTANTIATE_TEST_SUITE_P(
    Operations, WindowCtlRow,
    testing::Values(
        CtlCase{"size_defaults", {{"op", "size"}}, kSizeDefault},
        CtlCase{"size_nulls_are_defaults", {{"op", "size"}, {"width", nullptr}, {"height", nullptr}}, kSizeDefault},
        CtlCase{"size_clamped",
                {{"op", "size"}, {"width", 100}, {"height", 10000}},
                {"leave_fullscreen", "unmaximize", "set_inner_size 320x4320", "center"}},
        CtlCase{"size_fractions",
                {{"op", "size"}, {"width", 900.5}, {"height", 600}},
                {"leave_fullscreen", "unmaximize", "set_inner_size 900.5x600", "center"}},
        CtlCase{"close", {{"op", "close"}}, {"close"}}, CtlCase{"front", {{"op", "front"}}, {"show", "focus"}},
        CtlCase{"framed", {{"op", "framed"}}, {"decorate"}},
        CtlCase{"frameless", {{"op", "frameless"}}, {"undecorate"}},
        // Neither is a toggle: each only ever turns its state on.
        CtlCase{"maximize", {{"op", "maximize"}}, {"maximize"}},
        CtlCase{"fullscreen", {{"op", "fullscreen"}}, {"fullscreen"}},
        // Sizes are read (and checked) for every op but used only by size.
        CtlCase{"sizes_ignored_elsewhere", {{"op", "maximize"}, {"width", 1}, {"height", 1}}, {"maximize"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
  const char* name;
  std::string op;
  // Names of the operations that the fake window fails. `set_inner_size` is listed without the
  // dimensions that its log entry carries.
  std::set<std::string> failing;
  std::string outcome;
  // A failing step is logged as well, so the list ends with the step that stopped the command.
  Operations operations;
};
void PrintTo(const FailCase& c, std::ostream* out) { *out << c.name; }

class WindowCtlFailure : public testing::TestWithParam<FailCase> {};

TEST_P(WindowCtlFailure, IgnoredStepsGoOnReportedOnesEndTheCommand) {
  WindowCtlHarness h;
  // Has to be set before the run, as the fake consults it while the command is working.
  h.caller->failing = GetParam().failing;
  EXPECT_EQ(h.run({{"op", GetParam().op}}), GetParam().outcome);
  EXPECT_EQ(h.caller->operations, GetParam().operations);
}

// For `size` only the resize itself counts: failures to leave fullscreen, unmaximise or centre are
// passed over, but a failed resize ends the command before centring. For `front` a failed show is
// ignored and focus is still tried, and the result of focus decides the outcome.
INSTANTIATE_TEST_SUITE_P(
    Steps, WindowCtlFailure,
    testing::Values(
        FailCase{"size_ignored_steps", "size", {"leave_fullscreen", "unmaximize", "center"}, "ok null", kSizeDefault},
        FailCase{"size_resize_reported",
                 "size",
                 {"set_inner_size"},
                 "set_inner_size failed",
                 {"leave_fullscreen", "unmaximize", "set_inner_size 1280x800"}},
        FailCase{"close_reported", "close", {"close"}, "close failed", {"close"}},
        FailCase{"front_show_ignored", "front", {"show"}, "ok null", {"show", "focus"}},
        FailCase{"front_focus_reported", "front", {"focus"}, "focus failed", {"show", "focus"}},
        FailCase{"framed_reported", "framed", {"decorate"}, "decorate failed", {"decorate"}},
        FailCase{"frameless_reported", "frameless", {"undecorate"}, "undecorate failed", {"undecorate"}},
        FailCase{"maximize_reported", "maximize", {"maximize"}, "maximize failed", {"maximize"}},
        FailCase{"fullscreen_reported", "fullscreen", {"fullscreen"}, "fullscreen failed", {"fullscreen"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The op is matched exactly, with no trimming, no case folding and no second spelling. The last
// entry is "size" plus a NUL, five characters by explicit length; a comparison that stopped at the
// NUL would take it for the valid op.
TEST(WindowCtl, AnyOtherOpIsUnknownAndTouchesNoWindow) {
  const std::vector<std::string> ops = {"",
                                        "Size",
                                        "SIZE",
                                        "Close",
                                        "maximise",
                                        "size ",
                                        " front",
                                        "full screen",
                                        "frame",
                                        "toggle_maximize",
                                        std::string("size\0", 5)};
  for (const std::string& op : ops) {
    WindowCtlHarness h;
    // The width is valid on purpose, so that the op is the one thing left to complain about.
    EXPECT_EQ(h.run({{"op", op}, {"width", 500}}), kUnknownOp) << op;
    EXPECT_TRUE(h.caller->operations.empty()) << op;
  }
}

TEST(WindowCtl, ArgumentsFailInTheirOrderBeforeAnyWindowWork) {
  const std::string command = "tolva_window_ctl";
  // Arguments are read as op, width, height, and the first bad one is reported: with op 5 and
  // width "x" only op is named. The sizes are read before the op is recognised, so "nope" with a
  // bad height gives the height error. Null is an error for op, which is required, although it
  // means the default for a size.
  const struct {
    json args;
    std::string outcome;
  } cases[] = {
      {json::object(), arg_error("op", command, "command tolva_window_ctl missing required key op")},
      {{{"op", nullptr}}, arg_error("op", command, "invalid type: null, expected a string")},
      {{{"op", 5}, {"width", "x"}}, arg_error("op", command, "invalid type: integer `5`, expected a string")},
      // Even an op that needs no size, or an unknown one, checks the sizes first.
      {{{"op", "close"}, {"width", "wide"}},
       arg_error("width", command, "invalid type: string \"wide\", expected f32")},
      {{{"op", "nope"}, {"height", true}}, arg_error("height", command, "invalid type: boolean `true`, expected f32")},
      {{{"op", "size"}, {"width", 10}, {"height", json::array()}},
       arg_error("height", command, "invalid type: sequence, expected f32")},
  };
  for (const auto& c : cases) {
    WindowCtlHarness h;
    EXPECT_EQ(h.run(c.args), c.outcome) << c.args.dump();
    EXPECT_TRUE(h.caller->operations.empty());
  }
}

// A raw payload has no keys to look up, so even bytes that spell a valid op give an error about
// the missing value.
TEST(WindowCtl, ABytesBodyHasNoOp) {
  WindowCtlHarness h;
  HostCall c = h.call("tolva_window_ctl", h.caller, fw::RawBytes{"size"});
  ASSERT_TRUE(shell::dispatch_command(c));
  EXPECT_EQ(h.outcome(), arg_error("op", "tolva_window_ctl",
                                   "command tolva_window_ctl expected a value for key op but the IPC call used a "
                                   "bytes payload"));
}

TEST(WindowCtl, ACallFromNoWindowIsRefused) {
  Harness h;
  // The arguments are valid, so the missing caller is the only reason for the refusal.
  HostCall c = h.call("tolva_window_ctl", nullptr, json{{"op", "size"}});
  ASSERT_TRUE(shell::dispatch_command(c));
  EXPECT_EQ(h.outcome(), "command tolva_window_ctl was not called from a window");
}

// The body runs off the main thread; each window request is carried to the
// main thread, and the page hears back only once that work has run.
TEST(WindowCtl, WindowWorkRunsOnTheMainThreadAndIsWaitedFor) {
  WindowCtlHarness h;
  // Must be switched on before the dispatch, which is when the body is started.
  h.app.async_on_worker_thread = true;
  HostCall c = h.call("tolva_window_ctl", h.caller, json{{"op", "size"}, {"width", 700}, {"height", 500}});
  ASSERT_TRUE(shell::dispatch_command(c));
  // The test thread has to run the posted work itself here. The body on the worker waits for its
  // window requests, so without this pumping neither side would get any further.
  ASSERT_TRUE(h.app.run_posted_until([&] { return h.caller->operations.size() == 4; }));
  // A second wait, because the fourth operation being logged does not yet mean that the worker has
  // sent its answer.
  ASSERT_TRUE(h.app.run_posted_until([&] { return h.answer->count == 1; }));
  EXPECT_EQ(h.outcome(), "ok null");
  EXPECT_EQ(h.caller->operations[2], "set_inner_size 700x500");
  // The current thread is the one that pumped the queue and so stands for the main thread; an
  // operation run directly on the worker would show a different id.
  for (const auto& thread : h.caller->operation_threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

// --- tolva_open_window -----------------------------------------------------------

struct OpenHarness : Harness {
  // Already counts as one window, so the tests below expect a total of 1 when nothing was opened
  // and 2 after a successful opening.
  std::shared_ptr<fakes::FakeWindow> main = window("main", kPanel);

  // `env` lets a test replace the built-in panel address; the default is the environment that the
  // real command uses.
  std::string run(json args, const shell::CommandEnvironment& env = shell::system_command_environment()) {
    HostCall c = call("tolva_open_window", main, std::move(args));
    EXPECT_TRUE(shell::dispatch_with(c, env));
    return outcome();
  }
  // Returns null when no window has that label. The lookup uses the label after cleaning, not the
  // one that was sent.
  std::shared_ptr<fakes::FakeWindow> opened(const std::string& label) const {
    const auto it = app.windows.find(label);
    return it == app.windows.end() ? nullptr : it->second;
  }
};

TEST(OpenWindow, ScriptIsThePanelAddressThenThePageScript) {
  const std::string script = shell::opened_window_script(kPanel);
  // The assignment comes first, so the variable is set by the time the bridge script runs.
  EXPECT_EQ(script, "window.__TL_PANEL_URL=\"" + kPanel + "\";\n" + std::string(embedded::DESKTOP_BRIDGE_SCRIPT));
  EXPECT_EQ(script.find("window.__TL_BOOT_LANG="), std::string::npos);
}

TEST(OpenWindow, CreatesAFocusedWindowOnTheSerialisedAddress) {
  OpenHarness h;
  // The address is deliberately untidy: upper-case scheme and host, and a "/x/.." that cancels
  // itself out. Port 4443 is not the https default and must survive, giving `:4443/game?q=1#top`.
  EXPECT_EQ(h.run({{"url", "HTTPS://APP." + std::string(config::kServiceDomain) + ":4443/x/../game?q=1#top"},
                   {"width", 700},
                   {"height", 500.5},
                   {"label", "tolva-battle-1"},
                   {"title", "Game"}}),
            "ok null");
  const auto window = h.opened("tolva-battle-1");
  ASSERT_NE(window, nullptr);
  const fw::WindowSettings& s = window->settings;
  // Fatal, because `std::get` below throws if the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<url::Url>(s.first_page));
  EXPECT_EQ(std::get<url::Url>(s.first_page).href(), "https://" + kHost + ":4443/game?q=1#top");
  EXPECT_EQ(s.title, "Game");
  EXPECT_EQ(s.inner_size.width, 700);
  EXPECT_EQ(s.inner_size.height, 500.5);
  EXPECT_TRUE(s.focused);
  EXPECT_TRUE(s.visible);
  // Nothing else is set: not maximised, no minimum size.
  EXPECT_FALSE(s.maximized);
  EXPECT_FALSE(s.min_inner_size.has_value());
  EXPECT_EQ(s.main_frame_scripts, std::vector<std::string>{shell::opened_window_script(kPanel)});
  // There is no "show" in the list: the window is created visible and only needs the focus.
  EXPECT_EQ(window->operations, Operations{"focus"});
  EXPECT_TRUE(h.main->operations.empty());
}

TEST(OpenWindow, DefaultsForLabelTitleAndSize) {
  OpenHarness h;
  // Of the three arguments, the width is raised to the 480 minimum for new windows, the missing
  // height becomes 800, and the label has no usable character and falls back.
  EXPECT_EQ(h.run({{"url", kPanel}, {"width", 100}, {"label", "!!!"}}), "ok null");
  const auto window = h.opened("tolva-game");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->settings.title, shell::kDefaultWindowTitle);
  EXPECT_EQ(window->settings.inner_size.width, 480);
  EXPECT_EQ(window->settings.inner_size.height, 800);
}

// An empty title counts as given, unlike an empty label, which is replaced by the default. A null
// label is treated as absent.
TEST(OpenWindow, AnEmptyTitleIsKept) {
  OpenHarness h;
  EXPECT_EQ(h.run({{"url", kPanel}, {"title", ""}, {"label", nullptr}}), "ok null");
  ASSERT_NE(h.opened("tolva-game"), nullptr);
  EXPECT_EQ(h.opened("tolva-game")->settings.title, "");
}

TEST(OpenWindow, TheScriptCarriesTheBuiltInAddressAsTheParserWritesIt) {
  OpenHarness h;
  auto env = shell::system_command_environment();
  // Upper case in the host makes the difference visible: the script has to carry the lower-cased
  // form. The requested address is accepted only because the permitted host is taken from this
  // value too.
  env.panel_url = "https://APP.example/app/duomir?x=1";
  EXPECT_EQ(h.run({{"url", "https://app.example/other"}}, env), "ok null");
  ASSERT_NE(h.opened("tolva-game"), nullptr);
  EXPECT_EQ(h.opened("tolva-game")->settings.main_frame_scripts,
            std::vector<std::string>{shell::opened_window_script("https://app.example/app/duomir?x=1")});
}

TEST(OpenWindow, AnExistingWindowIsShownAndFocusedAndOtherwiseLeftAlone) {
  // The second label is cleaned to `tolva-battle-1` and must find the same window, which shows
  // that cleaning happens before the lookup. The third shows that the main window can be raised
  // this way as well.
  for (const std::string label : {"tolva-battle-1", "tolva-battle-1 !", "main"}) {
    OpenHarness h;
    const auto existing = label == "main" ? h.main : h.window("tolva-battle-1", "https://" + kHost + "/first");
    existing->settings.title = "kept";
    EXPECT_EQ(h.run({{"url", "https://" + kHost + "/elsewhere"},
                     {"width", 2000},
                     {"height", 2000},
                     {"label", label},
                     {"title", "new"}}),
              "ok null")
        << label;
    EXPECT_EQ(existing->operations, (Operations{"show", "focus"})) << label;
    EXPECT_TRUE(existing->view.navigations.empty());
    EXPECT_EQ(existing->settings.title, "kept");
    EXPECT_NE(existing->settings.inner_size.width, 2000);
    // No window was added: the main window alone makes 1, and with the other existing one there
    // are 2.
    EXPECT_EQ(h.app.windows.size(), label == "main" ? 1u : 2u);
  }
}

// Differs from the `front` op, where a failed focus is reported. Here the window exists already,
// which is enough for success.
TEST(OpenWindow, FailuresToRaiseAnExistingWindowAreIgnored) {
  OpenHarness h;
  h.main->failing = {"show", "focus"};
  EXPECT_EQ(h.run({{"url", kPanel}, {"label", "main"}}), "ok null");
  EXPECT_EQ(h.main->operations, (Operations{"show", "focus"}));
}

TEST(OpenWindow, AddressesOffThePanelHostAreRefused) {
  const std::string domain(config::kServiceDomain);
  // The scheme must be https and the host must match exactly: a parent domain, a subdomain, and a
  // foreign host that merely starts with or mentions the right name are all refused. Text that
  // does not parse gets a different message from an address that parses but points elsewhere.
  const struct {
    std::string url;
    std::string outcome;
  } cases[] = {
      {"http://" + kHost + "/app/duomir", kForeign},
      {"wss://" + kHost + "/", kForeign},
      {"https://" + domain + "/", kForeign},
      {"https://sub." + kHost + "/", kForeign},
      {"https://" + std::string(config::kSecondServiceHost) + "/", kForeign},
      {"https://" + kHost + ".foreign.example/", kForeign},
      {"https://foreign.example/?h=" + kHost, kForeign},
      {"mailto:someone@" + kHost, kForeign},
      {"not an address", "tolva_open_window: bad address"},
      {"", "tolva_open_window: bad address"},
      {"https://", "tolva_open_window: bad address"},
      // Port, user information, path, query and fragment are free.
      {"https://user:pw@" + kHost + ":8443/any/path?q#f", "ok null"},
  };
  for (const auto& c : cases) {
    OpenHarness h;
    EXPECT_EQ(h.run({{"url", c.url}}), c.outcome) << c.url;
    EXPECT_EQ(h.app.windows.size(), c.outcome == "ok null" ? 2u : 1u) << c.url;
  }
}

TEST(OpenWindow, AnUnusableBuiltInAddressIsReportedFirst) {
  OpenHarness h;
  auto env = shell::system_command_environment();
  // Has no scheme and cannot be parsed alone. The requested address is bad too, so the outcome
  // shows which of the two is checked first.
  env.panel_url = "::";
  EXPECT_EQ(h.run({{"url", "also not an address"}}, env), "tolva_open_window: no panel address");
}

TEST(OpenWindow, ArgumentsAreReadInOrderBeforeAnyCheck) {
  const std::string command = "tolva_open_window";
  // "nope" is a valid string but no valid address. That the type error of the other argument is
  // reported, and not the address, shows that reading the arguments comes before judging them.
  const struct {
    json args;
    std::string outcome;
  } cases[] = {
      {json::object(), arg_error("url", command, "command tolva_open_window missing required key url")},
      {{{"url", 1}}, arg_error("url", command, "invalid type: integer `1`, expected a string")},
      {{{"url", "nope"}, {"width", "x"}}, arg_error("width", command, "invalid type: string \"x\", expected f32")},
      {{{"url", "nope"}, {"height", false}},
       arg_error("height", command, "invalid type: boolean `false`, expected f32")},
      {{{"url", "nope"}, {"label", 7}}, arg_error("label", command, "invalid type: integer `7`, expected a string")},
      {{{"url", "nope"}, {"title", json::object()}},
       arg_error("title", command, "invalid type: map, expected a string")},
  };
  for (const auto& c : cases) {
    OpenHarness h;
    EXPECT_EQ(h.run(c.args), c.outcome) << c.args.dump();
    EXPECT_EQ(h.app.windows.size(), 1u);
  }
}

TEST(OpenWindow, AFailedCreationPassesTheFrameworksText) {
  OpenHarness h;
  h.app.fail_window_creation = true;
  // The text comes from the fake app and is passed on unchanged, without the command's name in
  // front, unlike the command's own refusals.
  EXPECT_EQ(h.run({{"url", kPanel}, {"label", "tolva-battle-2"}}), "no display");
  EXPECT_EQ(h.opened("tolva-battle-2"), nullptr);
}

TEST(OpenWindow, WindowWorkRunsOnTheMainThread) {
  OpenHarness h;
  h.app.async_on_worker_thread = true;
  HostCall c = h.call("tolva_open_window", h.main, json{{"url", kPanel}, {"label", "tolva-battle-3"}});
  ASSERT_TRUE(shell::dispatch_command(c));
  ASSERT_TRUE(h.app.run_posted_until([&] { return h.answer->count == 1; }));
  EXPECT_EQ(h.outcome(), "ok null");
  ASSERT_NE(h.opened("tolva-battle-3"), nullptr);
  // Comparing with a one-element vector checks two things: a single operation ran, the focus, and
  // it ran on the thread that pumped the queue.
  EXPECT_EQ(h.opened("tolva-battle-3")->operation_threads, std::vector{std::this_thread::get_id()});
}

}  // namespace
