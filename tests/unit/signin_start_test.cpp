#include "signin/start.hpp"

#include <gtest/gtest.h>

#include "config/build_config.hpp"
#include "record.hpp"
#include "signin/log.hpp"
#include "signin/stamp.hpp"
#include "signin/switch.hpp"
#include "support/signin_fakes.hpp"

namespace {

using namespace tolva;
using fakes::FakeService;
using nlohmann::json;

const std::string kStart(config::DEFAULT_PANEL_URL);
const std::string kOldToken = "old-refresh-token-0123456789";
const std::string kNewToken = "new-refresh-token-abcdefghij";
const std::string kTicket = "ticket-0123456789abcdef";

// --- The switch and the log line ----------------------------------------

struct SwitchCase {
  const char* value;  // nullptr: unset
  bool on;
};

TEST(SharedSigninSwitch, OnlyZeroAfterTrimmingTurnsItOff) {
  const SwitchCase cases[] = {
      {nullptr, true},  {"", true},          {"1", true},   {"false", true},
      {"00", true},     {"0", false},        {" 0 ", false}, {"\n0\t\r\n", false},
      {"\u00a00\u3000", false},  // Unicode white space counts too
      {"0 0", true},    {"\xff", true},      {"0\xff", true},
  };
  for (const auto& c : cases) {
    fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", c.value);
    EXPECT_EQ(shell::shared_signin_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(SigninLog, LineIsPrefixMessageAndOneLineFeed) {
  EXPECT_EQ(shell::signin_log_line("start: off"), "[tolva-signin] start: off\n");
  testing::internal::CaptureStderr();
  shell::signin_log("forget: no record");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tolva-signin] forget: no record\n");
}

TEST(OwnSigninReason, Words) {
  using shell::OwnSigninReason;
  EXPECT_EQ(shell::own_signin_word(OwnSigninReason::NoRecord), "no-record");
  EXPECT_EQ(shell::own_signin_word(OwnSigninReason::Refused), "refused");
  EXPECT_EQ(shell::own_signin_word(OwnSigninReason::Offline), "offline");
  EXPECT_EQ(shell::own_signin_word(OwnSigninReason::Busy), "busy");
  EXPECT_EQ(shell::own_signin_word(OwnSigninReason::NoVault), "no-vault");
}

// --- The sign-in start over its outcomes --------------------------------

enum class StoreAfter { kUntouched, kDeleted, kRenewed, kEmpty };

struct StartCase {
  const char* name;
  std::function<void(fakes::SigninFixture&)> arrange;
  bool hands_off;
  std::string line;
  StoreAfter store;
  std::vector<std::string> requests;
  bool fakes_only = false;  // a store failure the real store cannot be made to have
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

void with_record(fakes::SigninFixture& f) { f.store_shared(fakes::record_text("u1", kOldToken)); }
void refresh_answers(fakes::SigninFixture& f, FakeService::Answer a) { f.answer("/api/auth/refresh", a); }
void renewed(fakes::SigninFixture& f) {
  with_record(f);
  refresh_answers(f, FakeService::json_reply(200, {{"token", "access-1"}, {"refreshToken", kNewToken}}));
}

const std::string kFallback = "start: own sign-in (";
const std::vector<std::string> kRefresh = {"/api/auth/refresh"};
const std::vector<std::string> kBoth = {"/api/auth/refresh", "/api/sso/ticket"};

const StartCase kStartCases[] = {
    {"LockBusy", [](auto& f) { with_record(f); f.hold_lock(); }, false, kFallback + "busy)", StoreAfter::kUntouched, {}},
    {"NoRecord", [](auto&) {}, false, kFallback + "no-record)", StoreAfter::kEmpty, {}},
    {"StoreUnreadable", [](auto& f) { with_record(f); f.store->fail_get = true; }, false, kFallback + "no-vault)",
     StoreAfter::kUntouched, {}, true},
    {"RecordOfVersion2",
     [](auto& f) {
       f.store_shared(R"({"v":2,"user_id":"u1","refresh_token":")" + kOldToken + R"(","updated_at":5})");
     },
     false, kFallback + "no-record)", StoreAfter::kUntouched, {}},
    {"UserIdOf65Characters", [](auto& f) { f.store_shared(fakes::record_text(std::string(65, 'u'), kOldToken)); },
     false, kFallback + "no-record)", StoreAfter::kUntouched, {}},
    {"Refresh401DeletesTheRecord", [](auto& f) { with_record(f); refresh_answers(f, FakeService::status(401)); }, false,
     kFallback + "refused)", StoreAfter::kDeleted, kRefresh},
    {"Refresh403DeletesTheRecord", [](auto& f) { with_record(f); refresh_answers(f, FakeService::status(403)); }, false,
     kFallback + "refused)", StoreAfter::kDeleted, kRefresh},
    {"Refresh500KeepsIt", [](auto& f) { with_record(f); refresh_answers(f, FakeService::status(500)); }, false,
     kFallback + "offline)", StoreAfter::kUntouched, kRefresh},
    {"RefreshUnreachableKeepsIt", [](auto& f) { with_record(f); refresh_answers(f, FakeService::unreachable()); },
     false, kFallback + "offline)", StoreAfter::kUntouched, kRefresh},
    {"RefreshReplyWithoutTokens",
     [](auto& f) { with_record(f); refresh_answers(f, FakeService::json_reply(200, {{"token", "a"}})); }, false,
     kFallback + "offline)", StoreAfter::kUntouched, kRefresh},
    {"NewRefreshTokenOf15Characters",
     [](auto& f) {
       with_record(f);
       refresh_answers(f, FakeService::json_reply(200, {{"token", "a"}, {"refreshToken", std::string(15, 'r')}}));
     },
     false, kFallback + "no-vault)", StoreAfter::kUntouched, kRefresh},
    {"RenewedRecordNotStorable", [](auto& f) { renewed(f); f.store->fail_set = true; }, false,
     kFallback + "no-vault)", StoreAfter::kUntouched, kRefresh, true},
    {"Ticket403DeletesTheRenewedRecord",
     [](auto& f) { renewed(f); f.answer("/api/sso/ticket", FakeService::status(403)); }, false,
     kFallback + "refused)", StoreAfter::kDeleted, kBoth},
    {"Ticket500KeepsTheRenewedRecord",
     [](auto& f) { renewed(f); f.answer("/api/sso/ticket", FakeService::status(500)); }, false,
     kFallback + "offline)", StoreAfter::kRenewed, kBoth},
    {"Success",
     [](auto& f) { renewed(f); f.answer("/api/sso/ticket", FakeService::json_reply(200, {{"ticket", kTicket}})); },
     true, "start: shared session \u2192 ticket hand-off", StoreAfter::kRenewed, kBoth},
};

// Every case on the in-memory store and the scripted service, and again on
// the Secret Service and the loopback HTTPS service through the libcurl
// client when a keyring of the test's own is there (with_keyring.sh).
class SigninStart : public testing::TestWithParam<std::tuple<StartCase, fakes::Parts>> {};

TEST_P(SigninStart, AddressLogLineAndStore) {
  const auto& [c, parts] = GetParam();
  if (parts == fakes::Parts::kReal) {
    if (!std::getenv("TOLVA_KEYRING_PID")) GTEST_SKIP() << "needs a keyring of its own: with_keyring.sh";
    if (c.fakes_only) GTEST_SKIP() << "a store failure only the in-memory store can have";
  }
  fakes::ScopedEnv on("TOLVA_SHARED_SIGNIN", nullptr);
  fakes::SigninFixture f(parts);
  f.write_marker("4242\n");
  shell::LAST_SEEN_SIGNED_OUT_AT = -1;
  c.arrange(f);
  const auto before = f.shared();
  const bool lock_was_held = std::filesystem::exists(f.lock_file());

  const std::string address = shell::start_shared_signin(kStart, f.services());

  if (c.hands_off) {
    EXPECT_EQ(address, std::string(config::kSigninBaseUrl) + "/api/sso/session?ticket=" + kTicket +
                           "&next=%2Fapp%2Fduomir%3Fstandalone%3D1%26sv%3D1.2.0.17");
  } else {
    EXPECT_EQ(address, kStart);
  }
  EXPECT_EQ(f.logged(), std::vector<std::string>{c.line});
  // The seed comes before the lock, so even a busy start has it.
  EXPECT_EQ(shell::LAST_SEEN_SIGNED_OUT_AT.load(), 4242);
  // This run's lock is gone before its line; another holder's stays.
  ASSERT_EQ(f.lock_file_at_log.size(), 1u);
  EXPECT_EQ(f.lock_file_at_log[0], lock_was_held);
  // A service that is down sees nothing; the scripted one still counts the try.
  EXPECT_EQ(f.paths(), f.service_down ? std::vector<std::string>{} : c.requests);

  const auto after = f.shared();
  switch (c.store) {
    case StoreAfter::kUntouched:
      EXPECT_EQ(after, before);
      break;
    case StoreAfter::kDeleted:
    case StoreAfter::kEmpty:
      EXPECT_FALSE(after.has_value());
      break;
    case StoreAfter::kRenewed: {
      ASSERT_TRUE(after.has_value());
      const auto record = signin::parse_shared_record(*after);
      ASSERT_TRUE(record.has_value()) << *after;
      EXPECT_EQ(record->user_id, "u1");
      EXPECT_EQ(record->refresh_token, kNewToken);
      EXPECT_GT(record->updated_at, 1700);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fakes, SigninStart,
                         testing::Combine(testing::ValuesIn(kStartCases), testing::Values(fakes::Parts::kFakes)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });
INSTANTIATE_TEST_SUITE_P(RealParts, SigninStart,
                         testing::Combine(testing::ValuesIn(kStartCases), testing::Values(fakes::Parts::kReal)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });

TEST(SigninStartCalls, RefreshCarriesTheStoredTokenAndTheTicketTheNewAccessToken) {
  fakes::ScopedEnv on("TOLVA_SHARED_SIGNIN", "1");
  fakes::SigninFixture f;
  renewed(f);
  f.answer("/api/sso/ticket", FakeService::json_reply(200, {{"ticket", kTicket}}));
  const std::string start = "https://" + std::string(config::kServiceHost) + ":8443/other/page?q=1#f";
  const std::string address = shell::start_shared_signin(start, f.services());
  EXPECT_TRUE(address.ends_with("&next=%2Fother%2Fpage%3Fq%3D1%23f")) << address;

  const auto requests = f.seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, json({{"refreshToken", kOldToken}}));
  EXPECT_FALSE(requests[0].bearer.has_value());
  EXPECT_EQ(requests[1].bearer, "access-1");
  EXPECT_FALSE(std::filesystem::exists(f.lock_file()));
}

TEST(SigninStartCalls, SwitchOffTouchesNothing) {
  for (const char* off : {"0", " 0\n"}) {
    fakes::ScopedEnv env("TOLVA_SHARED_SIGNIN", off);
    fakes::SigninFixture f;
    with_record(f);
    shell::LAST_SEEN_SIGNED_OUT_AT = 0;
    bool context_built = false;
    auto services = f.services();
    services.context_for = [&context_built, inner = services.context_for](const std::filesystem::path& dir) {
      context_built = true;
      return inner(dir);
    };
    EXPECT_EQ(shell::start_shared_signin(kStart, services), kStart);
    EXPECT_EQ(f.logged(), std::vector<std::string>{"start: off"});
    EXPECT_FALSE(context_built);
    EXPECT_EQ(shell::LAST_SEEN_SIGNED_OUT_AT.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(f.state_dir));
    EXPECT_TRUE(f.seen().empty());
  }
}

}  // namespace
