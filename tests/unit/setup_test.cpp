/*
 * Runs the shell's setup against a fake application and checks what it leaves behind: the main
 * window's settings, its start script, the offline page and the sign-out watch. Harness supplies
 * the setup's outside calls as lambdas that record their arguments and answer from its fields. A
 * test therefore sets those fields first, calls run() once, and then reads the recorded calls and
 * the fake window.
 */
#include "setup.hpp"

#include <gtest/gtest.h>

#include "config/build_config.hpp"
#include "manifest/app_context.hpp"
#include "shell_embedded/embedded.hpp"
#include "support/fake_app.hpp"
#include "update_slot.hpp"

namespace {

using namespace tolva;
using fakes::FakeApp;

// Holds the fake application together with the answers and records of the environment calls. The
// lambdas from env() keep a pointer to this object, so it must stay in place while setup uses
// them.
struct Harness {
  FakeApp app{manifest::build_app_context({})};
  std::vector<std::vector<std::string>> reg_calls;
  // While this is empty, the registry lookup fails with "not found".
  std::string reg_output;
  int title_calls = 0;
  std::vector<std::string> signin_starts;
  std::string hand_off;  // what the sign-in start gives; empty: the start address
  bool signin_on = true;
  std::vector<std::string> watches;  // the start address each watch got

  // The callbacks are given by position, so their order has to follow the fields of
  // SetupEnvironment.
  shell::SetupEnvironment env() {
    return {
        [this](const std::string&, const std::vector<std::string>& args)
            -> Expected<os::CapturedOutput, std::string> {
          // Recorded before the answer is chosen, so failed lookups count as well.
          reg_calls.push_back(args);
          if (reg_output.empty()) return unexpected(std::string("not found"));
          return os::CapturedOutput{reg_output, "", 0};
        },
        [this] {
          ++title_calls;
          return std::string("Offline Title");
        },
        [this](const std::string& start_url) {
          signin_starts.push_back(start_url);
          return hand_off.empty() ? start_url : hand_off;
        },
        [this] { return signin_on; },
        [this](fw::App&, const std::shared_ptr<fw::Window>& window, const std::string& start_url) {
          EXPECT_EQ(window->label(), "main");
          watches.push_back(start_url);
        },
    };
  }

  // The title is fixed to "Orvessa", which differs from the "Offline Title" callback so that a
  // test can tell the two apart.
  Expected<void, fw::Error> run(std::string start_url) {
    return shell::setup_shell({"Orvessa", std::move(start_url)}, app, env());
  }
};

TEST(SetupShell, CreatesTheMainWindowOnTheStartAddress) {
  Harness h;
  const std::string start(config::DEFAULT_PANEL_URL);
  ASSERT_TRUE(h.run(start).has_value());

  EXPECT_NE(h.app.state().get<shell::UpdateSlot>(), nullptr);
  ASSERT_EQ(h.app.windows.size(), 1u);
  const auto& window = *h.app.windows.at("main");
  const auto& s = window.settings;
  EXPECT_EQ(s.label, "main");
  EXPECT_EQ(s.title, "Orvessa");
  EXPECT_EQ(s.inner_size.width, 1280);
  EXPECT_EQ(s.inner_size.height, 800);
  ASSERT_TRUE(s.min_inner_size.has_value());
  EXPECT_EQ(s.min_inner_size->width, 480);
  EXPECT_EQ(s.min_inner_size->height, 360);
  EXPECT_TRUE(s.maximized);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.focused);
  const auto* page = std::get_if<url::Url>(&s.first_page);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->href(), start);

  ASSERT_EQ(s.main_frame_scripts.size(), 1u);
  // With no registry answer the language is an empty string and setup still succeeds. Both
  // variables come before the bridge script, so they are set by the time it runs.
  const std::string prefix = "window.__TL_PANEL_URL=\"" + start + "\";\nwindow.__TL_BOOT_LANG=\"\";\n";
  EXPECT_EQ(s.main_frame_scripts[0], prefix + std::string(embedded::DESKTOP_BRIDGE_SCRIPT));

  ASSERT_EQ(h.reg_calls.size(), 1u);
  // The key ends in the manifest's product name, not in the window title.
  EXPECT_EQ(h.reg_calls[0][1], "HKCU\\Software\\tolva\\Tolva-duomir");

  // The offline page is in place, with the title asked for afresh.
  EXPECT_EQ(h.title_calls, 1);
  EXPECT_FALSE(window.view.builtin_error_page);
  EXPECT_EQ(window.view.handlers.size(), 1u);
}

TEST(SetupShell, BootLanguageAndTypedStartAddressReachTheScript) {
  Harness h;
  // The language number has to be picked out of the column layout and the CRLF ending; 1065
  // becomes "fa".
  h.reg_output = "    Installer Language    REG_SZ    1065\r\n";
  // A quote, a backslash and a no-break space: each would break or blur the literal unless
  // escaped. The script gets the address as typed, not the form a URL parser would give it.
  const std::string typed = "https://app.tolva.io/a?q=\"\\\xC2\xA0";
  ASSERT_TRUE(h.run(typed).has_value());
  const auto& script = h.app.windows.at("main")->settings.main_frame_scripts.at(0);
  EXPECT_TRUE(script.starts_with(R"(window.__TL_PANEL_URL="https://app.tolva.io/a?q=\"\\\u{a0}";)"
                                 "\n"
                                 R"(window.__TL_BOOT_LANG="fa";)"
                                 "\n"))
      << script.substr(0, 120);
}

TEST(SetupShell, LocalStubUnlessTheAddressBeginsWithHttp) {
  // The prefix test is case-sensitive and needs all four letters: "htt" is too short and the
  // upper-case address does not match.
  for (const char* address : {"", "htt", "HTTPS://APP.TOLVA.IO/", "ftp://x/"}) {
    // A fresh harness for each address keeps the counts and windows of one round out of the next.
    Harness h;
    ASSERT_TRUE(h.run(address).has_value());
    const auto& window = *h.app.windows.at("main");
    const auto* page = std::get_if<fw::LocalPage>(&window.settings.first_page);
    ASSERT_NE(page, nullptr) << address;
    EXPECT_EQ(page->path, "index.html");
    // No offline page either: that needs an http start address.
    EXPECT_TRUE(window.view.handlers.empty()) << address;
    EXPECT_TRUE(window.view.builtin_error_page);
    EXPECT_EQ(h.title_calls, 0);
  }
}

TEST(SetupShell, FirstPageParsesEveryHttpAddress) {
  // Only the first four letters are compared, so even "httpx" goes to the URL parser.
  auto remote = shell::first_page_for("httpx://whatever/");
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(std::get<url::Url>(*remote).href(), "httpx://whatever/");

  // The IPv6 bracket is never closed. An address with the right prefix that does not parse is an
  // error, not a reason to fall back to the local page.
  auto broken = shell::first_page_for("https://[::1/");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("invalid start address")) << broken.error();
}

TEST(SetupShell, WindowCreationFailureIsReturned) {
  Harness h;
  h.app.fail_window_creation = true;
  auto result = h.run(std::string(config::DEFAULT_PANEL_URL));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no display");
  // The offline title and the watch both come after window creation, so a failure there must leave
  // them untouched.
  EXPECT_EQ(h.title_calls, 0);
  EXPECT_TRUE(h.watches.empty());
}

TEST(SetupShell, HandOffAddressOpensWhileThePageKeepsTheStartAddress) {
  Harness h;
  const std::string start(config::DEFAULT_PANEL_URL);
  h.hand_off = "https://app.tolva.io/api/sso/session?ticket=t&next=%2F";
  ASSERT_TRUE(h.run(start).has_value());
  // Comparing whole lists checks the number of calls as well as the address.
  EXPECT_EQ(h.signin_starts, std::vector<std::string>{start});
  const auto& s = h.app.windows.at("main")->settings;
  EXPECT_EQ(std::get<url::Url>(s.first_page).href(), h.hand_off);
  EXPECT_TRUE(s.main_frame_scripts.at(0).starts_with("window.__TL_PANEL_URL=\"" + start + "\";"));
  // The watch and the offline page keep the start address too.
  EXPECT_EQ(h.watches, std::vector<std::string>{start});
}

TEST(SetupShell, SignoutWatchOnlyWithTheSwitchOn) {
  Harness h;
  // The switch callback reads this field when it is called, so setting it before run() is enough.
  h.signin_on = false;
  ASSERT_TRUE(h.run(std::string(config::DEFAULT_PANEL_URL)).has_value());
  EXPECT_EQ(h.signin_starts.size(), 1u);  // the start runs (and logs) anyway
  EXPECT_TRUE(h.watches.empty());
}

}  // namespace
