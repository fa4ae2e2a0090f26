/*
 * Sends the sign-in commands through the dispatcher against a fake app, service, store and window,
 * and compares what the page hears with what was logged, sent, stored and done to the window. A
 * test builds a Harness, arranges the fakes, then uses call(), which empties the shared Answer,
 * dispatches, and turns the one reply into a string. The switch is read from the environment, so
 * tests that depend on it set it for their own scope before the first call. Refusals are checked
 * by their side effects as well as their word: no request, no log line or no lock may be the real
 * point of a case.
 */
#include "signin/commands.hpp"

#include <gtest/gtest.h>

#include "config/build_config.hpp"
#include "record.hpp"
#include "signin/stamp.hpp"
#include "state_dir.hpp"
#include "support/fake_app.hpp"
#include "support/signin_fakes.hpp"

namespace {

using namespace tolva;
using fakes::FakeService;
using nlohmann::json;

const std::string kPanel(config::DEFAULT_PANEL_URL);
// Default origin for call(), so a request counts as coming from the own page unless the test
// passes another origin or changes the window.
const std::string kOwnOrigin = "https://" + std::string(config::kServiceHost);
const std::string kTicket = "ticket-0123456789abcdef";
const std::string kRefresh = "refresh-token-0123456789";

// The count is kept beside the value so that a reply that never comes, or comes twice, shows up as
// a failure instead of passing unnoticed.
struct Answer {
  int count = 0;
  bool ok = false;
  json value;
};

struct Harness {
  fakes::FakeApp app;
  fakes::SigninFixture f;
  shell::CommandEnvironment env{};
  // The reply callback captures its own copy of this pointer, so the Answer it writes to lives as
  // long as the callback does.
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();

  Harness() { env.signin = f.services(); }

  std::shared_ptr<fakes::FakeWindow> window(const std::string& label = "main", const std::string& address = kPanel) {
    fw::WindowSettings settings;
    settings.label = label;
    EXPECT_TRUE(app.create_window(settings).has_value());
    auto created = app.windows.at(label);
    // The parse result is dereferenced unchecked, so the address given must be a valid URL. It is
    // set directly on the view, which leaves the list of navigations to what the commands do.
    created->view.address = *url::parse(address);
    return created;
  }

  // Runs the command through the dispatcher's table and returns what the
  // page received: the error text, or "ok " and the value.
  std::string call(const std::string& command, std::shared_ptr<fw::Window> from, json body = json::object(),
                   std::string origin = kOwnOrigin) {
    *answer = {};
    // The body and the window are moved into the call, so a test that uses one window for several
    // calls passes its shared pointer by copy each time.
    shell::HostCall call{command, &app, std::move(from), std::move(body),
                         fw::Reply([answer = answer](bool ok, std::string text) {
                           ++answer->count;
                           answer->ok = ok;
                           // Errors travel as JSON too: a refusal is a quoted JSON string, which
                           // call() unwraps to the bare word.
                           answer->value = json::parse(text);
                         }),
                         std::move(origin)};
    EXPECT_TRUE(shell::dispatch_with(call, env));
    // Read straight after the dispatch, so the reply must have arrived by then. Two replies give
    // "answered 2 times", which equals no expected text and puts the count in the failure message.
    if (answer->count != 1) return "answered " + std::to_string(answer->count) + " times";
    return answer->ok ? "ok " + answer->value.dump() : answer->value.get<std::string>();
  }

  // Sets up both service steps. Mint uses the two in turn, share only the second. The user id can
  // be varied to get a session that the service grants but the store step turns down.
  void mint_succeeds(const std::string& user_id = "u1") {
    f.answer("/api/sso/ticket", FakeService::json_reply(200, {{"ticket", kTicket}}));
    f.answer("/api/sso/client-session",
                      FakeService::json_reply(200, {{"user", {{"id", user_id}}}, {"token", "t"}, {"refreshToken", kRefresh}}));
  }
};

// --- Own page first, then the switch ------------------------------------

TEST(SigninCommands, ForeignCallersHearNoWhateverTheSwitchSays) {
  // The value "0" matters most: the own page would then hear "ok false", so a "no" shows that the
  // caller is checked before the switch.
  for (const char* sw : {"1", "0"}) {
    fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", sw);
    Harness h;
    h.f.store_shared(fakes::record_text("u1", kRefresh));
    // Each window is wrong in one respect only: this one has the panel's address under another
    // label, the next has the right label on another host. Either must be enough for a refusal.
    const auto other_label = h.window("private-1");
    const auto other_host = h.window("main", "https://play.tolva.io/app/duomir");
    for (const auto& from : {std::shared_ptr<fw::Window>(other_label), std::shared_ptr<fw::Window>(other_host)}) {
      EXPECT_EQ(h.call("tolva_signin_state", from), "no");
      EXPECT_EQ(h.call("tolva_signin_mint", from, {{"access", "tok"}}), "no");
      EXPECT_EQ(h.call("tolva_signin_share", from, {{"ticket", kTicket}}), "no");
      EXPECT_EQ(h.call("tolva_signin_forget_here", from), "no");
    }
    // A frame of another origin inside the own page is not the own page.
    const auto main = h.app.windows.at("main");
    // Puts the panel address back, so that the origin is the only thing left to refuse.
    main->view.address = *url::parse(kPanel);
    EXPECT_EQ(h.call("tolva_signin_state", main, json::object(), "https://foreign.example"), "no");
    EXPECT_TRUE(h.f.logged().empty());
    EXPECT_TRUE(h.f.seen().empty());
    EXPECT_TRUE(h.f.shared().has_value());
    EXPECT_EQ(main->view.clear_count, 0);
  }
}

// The window is foreign on purpose: were the caller checked first, both calls would answer "no"
// instead of the argument error.
TEST(SigninCommands, MissingArgumentIsRefusedBeforeTheOwnPageCheck) {
  Harness h;
  const auto foreign = h.window("private-1");
  EXPECT_EQ(h.call("tolva_signin_mint", foreign),
            "invalid args `access` for command `tolva_signin_mint`: command tolva_signin_mint missing required key access");
  EXPECT_EQ(h.call("tolva_signin_share", foreign, {{"ticket", 5}}),
            "invalid args `ticket` for command `tolva_signin_share`: invalid type: integer `5`, expected a string");
}

TEST(SigninCommands, SwitchOffAnswersFalseAndLogsNothing) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", "0");
  Harness h;
  // With a record in the store, the false answers below come from the switch and not from an empty
  // store.
  h.f.store_shared(fakes::record_text("u1", kRefresh));
  const auto main = h.window();
  EXPECT_EQ(h.call("tolva_signin_state", main), R"(ok {"signed_in":false})");
  EXPECT_EQ(h.call("tolva_signin_mint", main, {{"access", "tok"}}), "ok false");
  EXPECT_EQ(h.call("tolva_signin_share", main, {{"ticket", kTicket}}), "ok false");
  EXPECT_EQ(h.call("tolva_signin_forget", main), "ok false");
  EXPECT_TRUE(h.f.logged().empty());
  EXPECT_TRUE(h.f.seen().empty());
  EXPECT_TRUE(h.f.shared().has_value());
  EXPECT_FALSE(std::filesystem::exists(h.f.state_dir));
}

// --- State --------------------------------------------------------------

TEST(SigninState, TellsWhetherAUsableRecordIsStored) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  const auto main = h.window();
  EXPECT_EQ(h.call("tolva_signin_state", main), R"(ok {"signed_in":false})");
  h.f.store_shared(fakes::record_text("u1", kRefresh));
  EXPECT_EQ(h.call("tolva_signin_state", main), R"(ok {"signed_in":true})");
  // A store that cannot be read counts as signed out; the page gets no error for it.
  h.f.store->fail_get = true;
  EXPECT_EQ(h.call("tolva_signin_state", main), R"(ok {"signed_in":false})");
  h.f.store->fail_get = false;
  // The full stop makes the user id unusable, so a record can be present and still not count.
  h.f.store_shared(fakes::record_text("u.1", kRefresh));
  EXPECT_EQ(h.call("tolva_signin_state", main), R"(ok {"signed_in":false})");
  EXPECT_FALSE(std::filesystem::exists(h.f.state_dir));  // no lock taken
}

// --- Mint and share -----------------------------------------------------

TEST(SigninMint, WritesTheClientSessionAsTheSharedRecord) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  h.mint_succeeds();
  const auto main = h.window();
  EXPECT_EQ(h.call("tolva_signin_mint", main, {{"access", "  access token \t"}}), "ok true");
  EXPECT_EQ(h.app.async_bodies, 1);

  const auto requests = h.f.seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/sso/ticket");
  EXPECT_EQ(requests[0].bearer, "  access token \t");  // untrimmed
  EXPECT_EQ(requests[1].path, "/api/sso/client-session");
  // The ticket from the first reply is the body of the second request, which ties the two steps
  // together.
  EXPECT_EQ(requests[1].body, json({{"ticket", kTicket}}));

  const auto stored = signin::parse_shared_record(h.f.shared().value_or(""));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->user_id, "u1");
  EXPECT_EQ(stored->refresh_token, kRefresh);
  EXPECT_EQ(h.f.logged(), std::vector<std::string>{"mint: shared record written"});
  // One entry per log line: false means the lock file was already gone when the line was written.
  EXPECT_EQ(h.f.lock_file_at_log, std::vector<bool>{false});
}

TEST(SigninMint, BlankTokenOrTicketTakesNoLockAndSendsNothing) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  const auto main = h.window();
  // U+3000 is the ideographic space, so the blank test covers more than ASCII. It only judges the
  // token; one with other characters is sent with its spaces.
  EXPECT_EQ(h.call("tolva_signin_mint", main, {{"access", " \t\u3000 "}}), "bad-token");
  EXPECT_EQ(h.call("tolva_signin_share", main, {{"ticket", ""}}), "bad-ticket");
  EXPECT_EQ(h.f.logged(), (std::vector<std::string>{"mint: bad-token", "adopt: bad-ticket"}));
  EXPECT_FALSE(std::filesystem::exists(h.f.state_dir));
  EXPECT_TRUE(h.f.seen().empty());
}

// The word is checked twice: as the page's error and, after "adopt: ", as the log line.
struct ShareFailure {
  const char* name;
  std::function<void(Harness&)> arrange;
  std::string word;
};

TEST(SigninShare, FailuresKeepAnEarlierRecordAndReleaseTheLock) {
  // A 401 is told apart from a 500 or an unreachable service, while "no-vault" covers both a user
  // id that cannot be stored and a store that refuses the write.
  const ShareFailure cases[] = {
      {"refused", [](Harness& h) { h.f.answer("/api/sso/client-session", FakeService::status(401)); },
       "refused"},
      {"server error", [](Harness& h) { h.f.answer("/api/sso/client-session", FakeService::status(500)); },
       "unavailable"},
      {"unreachable", [](Harness& h) { h.f.answer("/api/sso/client-session", FakeService::unreachable()); },
       "unavailable"},
      {"not json", [](Harness& h) { h.f.answer("/api/sso/client-session", signin::HttpReply{200, "<html>"}); },
       "bad-reply"},
      {"user id with a full stop", [](Harness& h) { h.mint_succeeds("u.1"); }, "no-vault"},
      {"user id of 65", [](Harness& h) { h.mint_succeeds(std::string(65, 'u')); }, "no-vault"},
      {"store refuses", [](Harness& h) { h.mint_succeeds(); h.f.store->fail_set = true; }, "no-vault"},
      {"lock busy", [](Harness& h) { h.mint_succeeds(); h.f.hold_lock(); }, "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
    Harness h;
    const std::string earlier = fakes::record_text("earlier", kRefresh);
    h.f.store_shared(earlier);
    c.arrange(h);
    // True only for "lock busy", where the test holds the lock: that file must still be there at
    // the log line, since it belongs to another holder. In the other cases the job's own lock must
    // be gone by then.
    const bool held_before = std::filesystem::exists(h.f.lock_file());
    EXPECT_EQ(h.call("tolva_signin_share", h.window(), {{"ticket", kTicket}}), c.word);
    EXPECT_EQ(h.f.shared(), earlier);
    EXPECT_EQ(h.f.logged(), std::vector<std::string>{"adopt: " + c.word});
    EXPECT_EQ(h.f.lock_file_at_log, std::vector<bool>{held_before});
  }
}

TEST(SigninMint, RefusedTicketCallGivesRefused) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  h.f.answer("/api/sso/ticket", FakeService::status(403));
  EXPECT_EQ(h.call("tolva_signin_mint", h.window(), {{"access", "tok"}}), "refused");
  // One path only: after a refused ticket the client session is never asked for.
  EXPECT_EQ(h.f.paths(), std::vector<std::string>{"/api/sso/ticket"});
  EXPECT_EQ(h.f.logged(), std::vector<std::string>{"mint: refused"});
}

TEST(SigninMint, JobThatThrowsAnswersWorker) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  h.f.context_fails = true;
  const auto main = h.window();
  EXPECT_EQ(h.call("tolva_signin_mint", main, {{"access", "tok"}}), "worker");
  EXPECT_EQ(h.call("tolva_signin_forget", main), "worker");
  EXPECT_EQ(h.call("tolva_signin_forget_here", main), "worker");
  EXPECT_EQ(main->view.clear_count, 0);
  EXPECT_TRUE(h.f.logged().empty());
}

// A pool that drops its jobs unrun (it ended first): the page still hears.
TEST(SigninMint, JobDroppedUnrunAnswersWorker) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  // The reply must come even though the job's body never runs; otherwise call() would return
  // "answered 0 times".
  h.app.drop_blocking_jobs = true;
  EXPECT_EQ(h.call("tolva_signin_mint", h.window(), {{"access", "tok"}}), "worker");
}

// --- Forget -------------------------------------------------------------

TEST(SigninForget, WithoutARecordStillRaisesTheMarker) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  // Label and host are both foreign, yet the command is answered: plain forget is open to other
  // windows, unlike forget_here.
  const auto other = h.window("private-7", "https://play.tolva.io/x");
  EXPECT_EQ(h.call("tolva_signin_forget", other), "ok false");
  EXPECT_EQ(h.f.logged(), std::vector<std::string>{"forget: no record"});
  EXPECT_GT(signin::read_signed_out_at(h.f.state_dir), 0);
  EXPECT_EQ(other->view.clear_count, 0);
}

TEST(SigninForget, WithARecordRemovesItAndTellsTheService) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  h.f.store_shared(fakes::record_text("u1", kRefresh));
  // This is a process-wide value that other tests change, so it is set to a known one before the
  // call.
  shell::LAST_SEEN_SIGNED_OUT_AT = 0;
  // Plain forget works without a window, as it has none to clear or navigate.
  EXPECT_EQ(h.call("tolva_signin_forget", nullptr), "ok true");
  EXPECT_FALSE(h.f.shared().has_value());
  EXPECT_EQ(h.f.paths(), std::vector<std::string>{"/api/auth/logout"});
  EXPECT_EQ(h.f.logged(), std::vector<std::string>{"forget: record removed"});
  // No reseed: the watch treats this like a sign-out elsewhere.
  EXPECT_EQ(shell::LAST_SEEN_SIGNED_OUT_AT.load(), 0);
}

TEST(SigninForget, BusyAndUnreadableStore) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  const auto main = h.window();
  h.f.hold_lock();
  EXPECT_EQ(h.call("tolva_signin_forget_here", main), "busy");
  // Frees the lock so that the next call gets as far as the failing store.
  std::filesystem::remove(h.f.lock_file());
  h.f.store->fail_get = true;
  EXPECT_EQ(h.call("tolva_signin_forget", main), "no-vault");
  EXPECT_EQ(h.f.logged(), (std::vector<std::string>{"forget: busy", "forget: no-vault"}));
  // A failed sign-out leaves the window alone.
  EXPECT_EQ(main->view.clear_count, 0);
  EXPECT_TRUE(main->view.navigations.empty());
}

TEST(SigninForgetHere, ReseedsClearsAndReturnsToThePanel) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", nullptr);
  Harness h;
  h.f.store_shared(fakes::record_text("u1", kRefresh));
  // The other port still passes as the own page, and starting away from the panel gives the
  // navigation back something to do.
  const auto main = h.window("main", "https://" + std::string(config::kServiceHost) + ":8443/elsewhere");
  shell::LAST_SEEN_SIGNED_OUT_AT = 0;
  EXPECT_EQ(h.call("tolva_signin_forget_here", main), "ok true");
  EXPECT_EQ(shell::LAST_SEEN_SIGNED_OUT_AT.load(), signin::read_signed_out_at(h.f.state_dir));
  // Without this, the equality above would also hold if no marker had been written and both sides
  // were 0.
  EXPECT_GT(shell::LAST_SEEN_SIGNED_OUT_AT.load(), 0);
  EXPECT_EQ(h.f.logged(),
            (std::vector<std::string>{"forget: record removed", "forget: this app clears its cookies now"}));
  EXPECT_EQ(main->view.clear_count, 1);
  EXPECT_EQ(main->view.navigations, std::vector<std::string>{kPanel});
}

// The switch governs the shared record, which stays, but not this window's own cookies. "ok false"
// is a successful answer, so clearing goes ahead, whereas an error such as "busy" stops it.
TEST(SigninForgetHere, SwitchOffStillClearsAndNavigates) {
  fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", "0");
  Harness h;
  h.f.store_shared(fakes::record_text("u1", kRefresh));
  const auto main = h.window();
  EXPECT_EQ(h.call("tolva_signin_forget_here", main), "ok false");
  EXPECT_EQ(h.f.logged(), std::vector<std::string>{"forget: this app clears its cookies now"});
  EXPECT_EQ(main->view.clear_count, 1);
  EXPECT_EQ(main->view.navigations, std::vector<std::string>{kPanel});
  EXPECT_TRUE(h.f.shared().has_value());
}

}  // namespace
