#include <gtest/gtest.h>

#include <sstream>

#include "config/build_config.hpp"
#include "signin/cli.hpp"
#include "signin/stamp.hpp"
#include "signin/watch.hpp"
#include "state_dir.hpp"
#include "support/fake_app.hpp"
#include "support/signin_fakes.hpp"

namespace {

using namespace tolva;

const std::string kStart = "https://" + std::string(config::kServiceHost) + "/app/duomir?x=1";
const std::string kRefresh = "refresh-token-0123456789";
const std::string kLine = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

struct Watch {
  fakes::FakeApp app;
  fakes::SigninFixture f;
  std::shared_ptr<fakes::FakeWindow> main;

  Watch() {
    fw::WindowSettings settings;
    settings.label = "main";
    EXPECT_TRUE(app.create_window(settings).has_value());
    main = app.windows.at("main");
    main->view.address = *url::parse("https://" + std::string(config::kServiceHost) + "/app/duomir?page=2");
    shell::LAST_SEEN_SIGNED_OUT_AT = 100;
  }
  bool check(const std::string& start = kStart) {
    return shell::check_signed_out_elsewhere(app, *main, start, f.services());
  }
};

TEST(SignoutWatch, ActsOnceOnARiseAboveTheStamp) {
  Watch w;
  w.f.write_marker("101\n");
  EXPECT_TRUE(w.check());
  EXPECT_EQ(shell::LAST_SEEN_SIGNED_OUT_AT.load(), 101);
  EXPECT_EQ(w.f.logged(), std::vector<std::string>{kLine});
  EXPECT_EQ(w.main->view.clear_count, 1);
  EXPECT_EQ(w.main->view.navigations, std::vector<std::string>{kStart});

  EXPECT_TRUE(w.check());
  EXPECT_EQ(w.f.logged().size(), 1u);
  EXPECT_EQ(w.main->view.clear_count, 1);
}

TEST(SignoutWatch, EqualLowerNegativeOrMissingMarkerDoesNothing) {
  for (const char* marker : std::initializer_list<const char*>{"100", "99", "-5", "", "12a", nullptr}) {
    Watch w;
    if (marker) w.f.write_marker(marker);
    EXPECT_TRUE(w.check());
    EXPECT_TRUE(w.f.logged().empty());
    EXPECT_EQ(w.main->view.clear_count, 0);
    EXPECT_TRUE(w.main->view.navigations.empty());
    EXPECT_EQ(shell::LAST_SEEN_SIGNED_OUT_AT.load(), 100);
  }
}

TEST(SignoutWatch, StartAddressThatDoesNotParseClearsAndStays) {
  Watch w;
  w.f.write_marker("200");
  EXPECT_TRUE(w.check("https://exa mple/"));
  EXPECT_EQ(w.main->view.clear_count, 1);
  EXPECT_TRUE(w.main->view.navigations.empty());
}

TEST(SignoutWatch, EndsWhenTheWebViewIsGone) {
  Watch w;
  w.main->view.address.reset();  // what a destroyed web view answers
  EXPECT_FALSE(w.check());
  // The watcher thread's body returns at its first check.
  shell::signout_watcher(w.app, w.main, kStart, w.f.services(), std::chrono::milliseconds(1));
}

TEST(SignoutWatch, FocusGainedChecksOtherEventsDoNot) {
  Watch w;
  w.f.write_marker("300");
  auto hook = shell::focus_signout_check(w.app, kStart, w.f.services());
  for (auto kind : {fw::WindowEventKind::kBlurred, fw::WindowEventKind::kCloseRequested}) {
    hook(*w.main, fw::WindowEvent{kind});
  }
  EXPECT_EQ(w.main->view.clear_count, 0);
  hook(*w.main, fw::WindowEvent{fw::WindowEventKind::kFocused});
  EXPECT_EQ(w.main->view.clear_count, 1);
  EXPECT_EQ(shell::LAST_SEEN_SIGNED_OUT_AT.load(), 300);
  // The watcher's next check finds nothing new.
  EXPECT_TRUE(w.check());
  EXPECT_EQ(w.main->view.clear_count, 1);
}

// --- Command-line modes ---------------------------------------------------

TEST(CliModeScan, ExactMatchesAnywhereStateWins) {
  using shell::CliMode;
  struct Case {
    std::vector<std::string> args;
    CliMode mode;
  } cases[] = {
      {{"shell"}, CliMode::kNone},
      {{"shell", "--tolva-signin-state"}, CliMode::kSigninState},
      {{"shell", "--tolva-signout"}, CliMode::kSignout},
      {{"shell", "--tolva-signout", "--tolva-signin-state"}, CliMode::kSigninState},
      {{"shell", "--tolva-signin-state", "--tolva-signout"}, CliMode::kSigninState},
      {{"shell", "https://app.tolva.io/x", "a", "--tolva-signout"}, CliMode::kSignout},
      {{"--tolva-signout"}, CliMode::kSignout},  // the program path counts too
      {{"shell", "--TOLVA-SIGNOUT"}, CliMode::kNone},
      {{"shell", "--tolva-signout=1"}, CliMode::kNone},
      {{"shell", "--tolva-signin-state "}, CliMode::kNone},
      {{"shell", "-tolva-signout"}, CliMode::kNone},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(shell::find_cli_mode(c.args), c.mode) << joined;
  }
}

struct Cli {
  fakes::SigninFixture f;
  std::ostringstream out;
  std::ostringstream err;
  int state() { return shell::cli_signin_state(f.services(), out); }
  int signout() { return shell::cli_signout(f.services(), out, err); }
};

TEST(CliSigninState, SignedInOnlyWithAUsableRecord) {
  fakes::ScopedEnv off("TOLVA_SHARED_SIGNIN", "0");  // not consulted
  struct Case {
    const char* name;
    std::function<void(Cli&)> arrange;
    std::string line;
  } cases[] = {
      {"record", [](Cli& c) { c.f.store_shared(fakes::record_text("u1", kRefresh)); },
       "shared sign-in: signed in\n"},
      {"none", [](Cli&) {}, "shared sign-in: signed out\n"},
      {"broken", [](Cli& c) { c.f.store_shared(fakes::record_text("u 1", kRefresh)); },
       "shared sign-in: signed out\n"},
      {"store fails", [](Cli& c) { c.f.store->fail_get = true; }, "shared sign-in: signed out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cli cli;
    c.arrange(cli);
    EXPECT_EQ(cli.state(), 0);
    EXPECT_EQ(cli.out.str(), c.line);
    EXPECT_EQ(cli.err.str(), "");
    EXPECT_FALSE(std::filesystem::exists(cli.f.state_dir));  // no lock, no marker
    EXPECT_TRUE(cli.f.seen().empty());
  }
}

TEST(CliSignout, EveryOutcome) {
  fakes::ScopedEnv off("TOLVA_SHARED_SIGNIN", "0");  // not consulted
  struct Case {
    const char* name;
    std::function<void(Cli&)> arrange;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"record", [](Cli& c) { c.f.store_shared(fakes::record_text("u1", kRefresh)); }, 0,
       "shared sign-in: signed out (record removed)\n", ""},
      {"none", [](Cli&) {}, 0, "shared sign-in: signed out (no record)\n", ""},
      {"busy", [](Cli& c) { c.f.hold_lock(); }, 2, "", "shared sign-in: sign-out failed (busy)\n"},
      {"store fails", [](Cli& c) { c.f.store->fail_get = true; }, 2, "", "shared sign-in: sign-out failed (no-vault)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cli cli;
    c.arrange(cli);
    EXPECT_EQ(cli.signout(), c.code);
    EXPECT_EQ(cli.out.str(), c.out);
    EXPECT_EQ(cli.err.str(), c.err);
    EXPECT_TRUE(cli.f.logged().empty());  // the modes print their line, not log lines
    if (c.code == 0) {
      EXPECT_GT(signin::read_signed_out_at(cli.f.state_dir), 0);
    }
  }
}

}  // namespace
