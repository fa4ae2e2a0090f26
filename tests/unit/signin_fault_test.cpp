// The shell's sign-in operations against misbehaving real parts: the
// loopback HTTPS service (through the libcurl client) that hangs, stalls,
// resets, answers garbage or refuses at each step; the Secret Service
// daemon absent, frozen or killed in the middle of a run; a state
// directory that cannot be written. Run under shared-signin's
// with_keyring.sh (see tests/unit/CMakeLists.txt for which group runs how).
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/build_config.hpp"
#include "net/curl_client.hpp"
#include "record.hpp"
#include "secret_service_store.hpp"
#include "signin/cli.hpp"
#include "signin/commands.hpp"
#include "signin/start.hpp"
#include "state_dir.hpp"
#include "store.hpp"
#include "temp_folder.hpp"
#include "test_service.hpp"

namespace {

using namespace tolva;
using namespace std::chrono_literals;
using signin::ServiceError;
using signin::testing::broken;
using signin::testing::ScopedEnv;
using signin::testing::stalled;
using signin::testing::TestAnswer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kStart(config::DEFAULT_PANEL_URL);
const std::string kOldToken = "old-refresh-token-0123456789";
const std::string kNewToken = "new-refresh-token-abcdefghij";
const std::string kTicket = "ticket-0123456789abcdef";
constexpr const char* kService = "zz.tolva.desktop.signin";
constexpr const char* kUser = "shared";

constexpr const char* kRefresh = "/api/auth/refresh";
constexpr const char* kTicketPath = "/api/sso/ticket";
constexpr const char* kClientSession = "/api/sso/client-session";
constexpr const char* kLogout = "/api/auth/logout";

// Short client limits keep the stalls quick; the production 8 s limit has
// its own test beside the client.
constexpr auto kHeaderLimit = 1000ms;
constexpr auto kBodyLimit = 1000ms;
// A call's worst case here: the header limit, then the body limit.
constexpr auto kCallBound = kHeaderLimit + kBodyLimit;
// Store calls, process start-up of the client, a loaded machine.
constexpr auto kSlack = 3s;

bool under_keyring() { return std::getenv("TOLVA_KEYRING_PASSWORD") != nullptr; }
pid_t keyring_daemon() {
  const char* pid = std::getenv("TOLVA_KEYRING_PID");
  return pid ? static_cast<pid_t>(std::atol(pid)) : 0;
}

std::string record_text(const std::string& user_id, const std::string& token) {
  return signin::shared_record_json(*signin::make_shared_record(user_id, token));
}

TestAnswer json_answer(const std::string& body) { return TestAnswer{200, body}; }

// The machine is shared: the daemon's disk writes can take longer than the
// production time-out. The cases about the daemon itself keep that one.
constexpr auto kLoadedStoreTimeout = 15s;

// The real parts of one run: the Secret Service, the loopback service, a
// state directory, the log.
struct RealParts {
  explicit RealParts(std::chrono::milliseconds store_timeout = kLoadedStoreTimeout)
      : operations_store(signin::make_secret_service_store(store_timeout)) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    signin::set_default_credential_store(operations_store);
    if (under_keyring()) (void)store->delete_password(kService, kUser);
    signin::testing::make_private_folders(state_dir);
    service.answer(kRefresh, json_answer(R"({"token":"access-1","refreshToken":")" + kNewToken + R"("})"));
    service.answer(kTicketPath, json_answer(R"({"ticket":")" + kTicket + R"("})"));
    service.answer(kClientSession,
                   json_answer(R"({"user":{"id":"u1"},"token":"t","refreshToken":")" + kNewToken + R"("})"));
    service.answer(kLogout, TestAnswer{204, ""});
  }
  ~RealParts() {
    if (under_keyring() && ::kill(keyring_daemon(), 0) == 0) (void)store->delete_password(kService, kUser);
    signin::set_default_credential_store(nullptr);
  }

  shell::SigninServices services() {
    return {
        [this] { return state_dir; },
        [this](const fs::path& dir) {
          signin::SigninContext context;
          context.vault_service = kService;
          context.vault_user = kUser;
          context.state_dir = dir;
          signin::CurlClientOptions options;
          options.base_url = service.base_url();
          options.ca_file = signin::testing::test_ca_file();
          options.connect_timeout = 2000ms;
          options.header_timeout = kHeaderLimit;
          options.body_timeout = kBodyLimit;
          context.http_client = signin::make_curl_client(options);
          return context;
        },
        [this](std::string_view message) {
          std::lock_guard lock(log_mutex);
          log.emplace_back(message);
          lock_file_at_log.push_back(fs::exists(state_dir / "device.lock"));
        },
    };
  }

  void store_record(const std::string& text) { ASSERT_TRUE(store->set_password(kService, kUser, text)); }
  std::optional<std::string> stored() {
    auto read = store->get_password(kService, kUser);
    EXPECT_TRUE(read.has_value()) << read.error();
    return read ? *read : std::nullopt;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> all;
    for (const auto& request : service.requests()) all.push_back(request.path);
    return all;
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex);
    return log;
  }
  // The one line of the run, written after the lock was given up.
  void expect_one_line(const std::string& line) {
    EXPECT_EQ(logged(), std::vector<std::string>{line});
    std::lock_guard lock(log_mutex);
    for (bool held : lock_file_at_log) EXPECT_FALSE(held) << "lock file still there at the log line";
    EXPECT_FALSE(fs::exists(state_dir / "device.lock"));
  }

  // What the operations use, and what the test itself reads and writes with.
  std::shared_ptr<signin::CredentialStore> operations_store;
  std::shared_ptr<signin::CredentialStore> store = signin::make_secret_service_store(kLoadedStoreTimeout);
  signin::testing::TestService service;
  signin::testing::TempFolder root;
  fs::path state_dir = root.path() / "state";
  std::mutex log_mutex;
  std::vector<std::string> log;
  std::vector<bool> lock_file_at_log;
};

// --- The service misbehaving at each step -----------------------------------

struct Fault {
  const char* name;
  TestAnswer answer;
  ServiceError kind;  // what the call makes of it
};
void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }

const Fault kFaults[] = {
    {"HangsBeforeHeaders", stalled(TestAnswer::Stall::BeforeHeaders), ServiceError::Unavailable},
    {"StallsTheBody", stalled(TestAnswer::Stall::AfterHeaders, 200, R"({"ticket":"0123)"), ServiceError::BadReply},
    {"ResetsTheConnection", broken(TestAnswer::Break::Reset), ServiceError::Unavailable},
    {"AnswersGarbage", broken(TestAnswer::Break::Garbage), ServiceError::Unavailable},
    {"AnswersNotJson", TestAnswer{200, "<html>maintenance</html>", "text/html"}, ServiceError::BadReply},
    {"Answers500", TestAnswer{500, "{}"}, ServiceError::Unavailable},
    {"Answers503", TestAnswer{503, "{}"}, ServiceError::Unavailable},
    {"Answers401", TestAnswer{401, "{}"}, ServiceError::Refused},
    {"Answers403", TestAnswer{403, "{}"}, ServiceError::Refused},
};

std::string job_word(ServiceError kind) {
  switch (kind) {
    case ServiceError::Refused:
      return "refused";
    case ServiceError::Unavailable:
      return "unavailable";
    case ServiceError::BadReply:
      break;
  }
  return "bad-reply";
}

// The requests of an operation up to and including the failing step, each
// sent exactly once: no call is retried, not even on a new connection.
std::vector<std::string> up_to(const std::vector<std::string>& steps, const std::string& failing) {
  std::vector<std::string> sent;
  for (const auto& step : steps) {
    sent.push_back(step);
    if (step == failing) break;
  }
  return sent;
}

using StepFault = std::tuple<const char*, Fault>;
std::string step_fault_name(const testing::TestParamInfo<StepFault>& info) {
  std::string step = std::get<0>(info.param);
  std::string name;
  for (char c : step.substr(step.rfind('/') + 1)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::get<1>(info.param).name;
}

class ServiceFaults : public testing::TestWithParam<StepFault> {
 protected:
  void SetUp() override {
    if (!under_keyring()) GTEST_SKIP() << "needs a keyring of its own: with_keyring.sh";
  }
};

// The sign-in start: refresh, then ticket.
class StartServiceFaults : public ServiceFaults {};

TEST_P(StartServiceFaults, FallsBackWithItsWordAndKeepsTheRecordAsSpecified) {
  const auto& [step, fault] = GetParam();
  ScopedEnv on("TOLVA_SHARED_SIGNIN", nullptr);
  RealParts p;
  p.store_record(record_text("u1", kOldToken));
  const auto before = p.stored();
  p.service.answer(step, fault.answer);

  const auto started = Clock::now();
  const std::string address = shell::start_shared_signin(kStart, p.services());
  const auto took = Clock::now() - started;

  const bool refused = fault.kind == ServiceError::Refused;
  EXPECT_EQ(address, kStart);
  p.expect_one_line(std::string("start: own sign-in (") + (refused ? "refused" : "offline") + ")");
  EXPECT_EQ(p.paths(), up_to({kRefresh, kTicketPath}, step));
  const auto after = p.stored();
  if (refused) {
    EXPECT_FALSE(after.has_value()) << "a refusal deletes the record";
  } else if (std::string(step) == kRefresh) {
    EXPECT_EQ(after, before) << "a failed refresh leaves the record alone";
  } else {
    ASSERT_TRUE(after.has_value());
    const auto record = signin::parse_shared_record(*after);
    ASSERT_TRUE(record.has_value()) << *after;
    EXPECT_EQ(record->refresh_token, kNewToken) << "the renewed record stays";
  }
  EXPECT_LT(took, 2 * kCallBound + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Start, StartServiceFaults,
                         testing::Combine(testing::Values(kRefresh, kTicketPath), testing::ValuesIn(kFaults)),
                         step_fault_name);

// The mint job: ticket, then client session. A failure stores nothing and
// keeps an earlier record.
class MintServiceFaults : public ServiceFaults {};

TEST_P(MintServiceFaults, FailsWithItsWordAndKeepsTheEarlierRecord) {
  const auto& [step, fault] = GetParam();
  RealParts p;
  p.store_record(record_text("earlier", kOldToken));
  const auto before = p.stored();
  p.service.answer(step, fault.answer);

  const auto started = Clock::now();
  const auto result = shell::mint_job(p.state_dir, "access-token", p.services());
  const auto took = Clock::now() - started;

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().word(), job_word(fault.kind));
  p.expect_one_line("mint: " + job_word(fault.kind));
  EXPECT_EQ(p.paths(), up_to({kTicketPath, kClientSession}, step));
  EXPECT_EQ(p.stored(), before);
  EXPECT_LT(took, 2 * kCallBound + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Mint, MintServiceFaults,
                         testing::Combine(testing::Values(kTicketPath, kClientSession), testing::ValuesIn(kFaults)),
                         step_fault_name);

// The share job: the client session alone.
class ShareServiceFaults : public ServiceFaults {};

TEST_P(ShareServiceFaults, FailsWithItsWordAndKeepsTheEarlierRecord) {
  const auto& [step, fault] = GetParam();
  RealParts p;
  p.store_record(record_text("earlier", kOldToken));
  const auto before = p.stored();
  p.service.answer(step, fault.answer);

  const auto started = Clock::now();
  const auto result = shell::adopt_job(p.state_dir, kTicket, p.services());
  const auto took = Clock::now() - started;

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().word(), job_word(fault.kind));
  p.expect_one_line("adopt: " + job_word(fault.kind));
  EXPECT_EQ(p.paths(), std::vector<std::string>{kClientSession});
  EXPECT_EQ(p.stored(), before);
  EXPECT_LT(took, kCallBound + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Share, ShareServiceFaults,
                         testing::Combine(testing::Values(kClientSession), testing::ValuesIn(kFaults)),
                         step_fault_name);

// The forget job: the logout's fate does not matter, the sign-out goes on.
class ForgetServiceFaults : public ServiceFaults {};

TEST_P(ForgetServiceFaults, SignsOutWhateverTheServiceDoes) {
  const auto& [step, fault] = GetParam();
  RealParts p;
  p.store_record(record_text("u1", kOldToken));
  p.service.answer(step, fault.answer);
  std::ofstream(p.state_dir / "signed-out-at") << "42\n";

  const auto started = Clock::now();
  const auto result = shell::forget_job(p.state_dir, p.services());
  const auto took = Clock::now() - started;

  ASSERT_TRUE(result.has_value()) << result.error().word();
  EXPECT_TRUE(*result);
  p.expect_one_line("forget: record removed");
  EXPECT_EQ(p.paths(), std::vector<std::string>{kLogout});
  EXPECT_FALSE(p.stored().has_value());
  EXPECT_GT(signin::read_signed_out_at(p.state_dir), 42);
  EXPECT_LT(took, kCallBound + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Forget, ForgetServiceFaults,
                         testing::Combine(testing::Values(kLogout), testing::ValuesIn(kFaults)), step_fault_name);

// A start held up by a slow service can hold the lock past its 20 s of
// staleness (two calls of up to 16 s each) and lose it to another shell.
// Its release must then leave the other holder's lock alone; the service
// handler stands in for the slow service and for the other shell.
TEST(SlowStart, ReleasesOnlyItsOwnLockAfterLosingItAsStale) {
  if (!under_keyring()) GTEST_SKIP() << "needs a keyring of its own: with_keyring.sh";
  ScopedEnv on("TOLVA_SHARED_SIGNIN", nullptr);
  RealParts p;
  p.store_record(record_text("u1", kOldToken));
  const fs::path lock_file = p.state_dir / "device.lock";
  std::optional<signin::DeviceLock> other;
  p.service.answer(kRefresh, [&](const signin::testing::TestRequest&) {
    // The start's lock, as though written 21 s ago.
    const auto old = fs::last_write_time(lock_file) - 21s;
    fs::last_write_time(lock_file, old);
    auto taken = signin::lock_device(p.state_dir, 0s);
    if (taken) other.emplace(std::move(*taken));
    return json_answer(R"({"token":"access-1","refreshToken":")" + kNewToken + R"("})");
  });

  EXPECT_NE(shell::start_shared_signin(kStart, p.services()), kStart);
  ASSERT_TRUE(other.has_value()) << "the other shell took the stale lock";
  EXPECT_TRUE(fs::exists(lock_file)) << "the start's release deleted the other shell's lock";
  EXPECT_EQ(signin::lock_device(p.state_dir, 100ms).error().kind, signin::LockError::Kind::Busy)
      << "a third shell got in beside the other";
  signin::release_device_lock(*other);
  EXPECT_FALSE(fs::exists(lock_file));
}

// --- The Secret Service daemon misbehaving ------------------------------------

// Each operation with a valid record stored and a service that answers:
// what it gives when the store fails under it.
struct Operation {
  const char* name;
  // Runs the operation; gives its word ("ok" on success) and its one line.
  std::function<std::string(RealParts&)> run;
  std::string word;            // with the store failing
  std::vector<std::string> line;  // its log lines then
  // The service step after which the daemon is stopped or killed: the
  // store's next call (the write or the delete) meets it.
  const char* last_step_before_the_store;
};
void PrintTo(const Operation& o, std::ostream* out) { *out << o.name; }

std::string word_of(const shell::JobResult& result) {
  return result ? (*result ? "ok true" : "ok false") : result.error().word();
}

const Operation kOperations[] = {
    {"Start",
     [](RealParts& p) {
       const std::string address = shell::start_shared_signin(kStart, p.services());
       return address == kStart ? std::string("own sign-in") : std::string("hand-off");
     },
     "own sign-in", {"start: own sign-in (no-vault)"}, kRefresh},
    {"Mint", [](RealParts& p) { return word_of(shell::mint_job(p.state_dir, "access-token", p.services())); },
     "no-vault", {"mint: no-vault"}, kClientSession},
    {"Share", [](RealParts& p) { return word_of(shell::adopt_job(p.state_dir, kTicket, p.services())); }, "no-vault",
     {"adopt: no-vault"}, kClientSession},
    {"Forget", [](RealParts& p) { return word_of(shell::forget_job(p.state_dir, p.services())); }, "no-vault",
     {"forget: no-vault"}, kLogout},
};

std::string operation_name(const testing::TestParamInfo<Operation>& info) { return info.param.name; }

// Whatever the store holds after a failure is whole: nothing, or a record
// that reads back.
void expect_whole_or_absent(const std::optional<std::string>& stored) {
  if (stored) {
    EXPECT_TRUE(signin::parse_shared_record(*stored).has_value()) << *stored;
  }
}

void expect_marker_unchanged(RealParts& p) { EXPECT_EQ(signin::read_signed_out_at(p.state_dir), 42); }

struct StoreFaultRun {
  std::string word;
  Clock::duration took;
};

StoreFaultRun run_operation(const Operation& op, RealParts& p) {
  ScopedEnv on("TOLVA_SHARED_SIGNIN", nullptr);
  std::ofstream(p.state_dir / "signed-out-at") << "42\n";
  const auto started = Clock::now();
  std::string word = op.run(p);
  return {std::move(word), Clock::now() - started};
}

class KeyringDaemonTest : public testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    if (!under_keyring() || keyring_daemon() <= 0) GTEST_SKIP() << "needs a keyring of its own: with_keyring.sh";
  }
  void TearDown() override {
    if (keyring_daemon() > 0) ::kill(keyring_daemon(), SIGCONT);
  }
};

// Frozen from the start: the first store call times out after a second.
using FrozenKeyring = KeyringDaemonTest;

TEST_P(FrozenKeyring, FromTheStartEndsInNoVaultAndChangesNothing) {
  const Operation& op = GetParam();
  RealParts p(signin::kStoreCallTimeout);
  p.store_record(record_text("u1", kOldToken));
  const auto before = p.stored();
  ASSERT_EQ(::kill(keyring_daemon(), SIGSTOP), 0);
  const auto run = run_operation(op, p);
  ::kill(keyring_daemon(), SIGCONT);

  EXPECT_EQ(run.word, op.word);
  p.expect_one_line(op.line.front());
  EXPECT_EQ(p.stored(), before) << "nothing was written or deleted";
  expect_marker_unchanged(p);
  // The start and the forget job fail on their first read; the jobs that
  // store make their service calls first.
  EXPECT_LT(run.took, signin::kStoreCallTimeout + 2 * kCallBound + kSlack);
}

TEST_P(FrozenKeyring, BetweenTheReadAndTheWriteEndsInNoVault) {
  const Operation& op = GetParam();
  RealParts p(signin::kStoreCallTimeout);
  p.store_record(record_text("u1", kOldToken));
  const std::string step = op.last_step_before_the_store;
  const TestAnswer good = step == kRefresh ? json_answer(R"({"token":"access-1","refreshToken":")" + kNewToken + "\"}")
                          : step == kLogout ? TestAnswer{204, ""}
                                            : json_answer(R"({"user":{"id":"u1"},"token":"t","refreshToken":")" +
                                                          kNewToken + "\"}");
  p.service.answer(step, [good](const signin::testing::TestRequest&) {
    ::kill(keyring_daemon(), SIGSTOP);
    return good;
  });
  const auto run = run_operation(op, p);
  ::kill(keyring_daemon(), SIGCONT);

  EXPECT_EQ(run.word, op.word);
  p.expect_one_line(op.line.front());
  // The daemon may still carry out the call it was sent before it froze.
  expect_whole_or_absent(p.stored());
  expect_marker_unchanged(p);
  EXPECT_LT(run.took, signin::kStoreCallTimeout + 2 * kCallBound + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Keyring, FrozenKeyring, testing::ValuesIn(kOperations), operation_name);

// Ended: gone, or a zombie that its parent has not reaped yet (its
// connections are closed either way).
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end_of_name = text.rfind(") ");
  return end_of_name == std::string::npos || text.compare(end_of_name + 2, 1, "Z") == 0;
}

// Starts gnome-keyring-daemon again on the test's bus, as with_keyring.sh
// did; gives its process id once it owns its name.
pid_t restart_keyring_daemon() {
  const char* start =
      "printf %s \"$TOLVA_KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
      "gdbus wait --session --timeout 10 org.freedesktop.secrets && "
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets";
  FILE* pipe = ::popen(start, "r");
  if (!pipe) return 0;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  unsigned pid = 0;
  return read && std::sscanf(line, "(uint32 %u,)", &pid) == 1 ? static_cast<pid_t>(pid) : 0;
}

// Killed while the operation runs, between its read and its write or
// delete. Each case runs on a keyring of its own, since the daemon is gone
// afterwards (its keyring file is read back to see that nothing was lost).
using KilledKeyring = KeyringDaemonTest;

TEST_P(KilledKeyring, DuringTheRunEndsInNoVault) {
  const Operation& op = GetParam();
  RealParts p(signin::kStoreCallTimeout);
  p.store_record(record_text("u1", kOldToken));
  const auto record_text_of_old = p.stored();
  const std::string step = op.last_step_before_the_store;
  const TestAnswer good = step == kRefresh ? json_answer(R"({"token":"access-1","refreshToken":")" + kNewToken + "\"}")
                          : step == kLogout ? TestAnswer{204, ""}
                                            : json_answer(R"({"user":{"id":"u1"},"token":"t","refreshToken":")" +
                                                          kNewToken + "\"}");
  p.service.answer(step, [good](const signin::testing::TestRequest&) {
    ::kill(keyring_daemon(), SIGKILL);
    // Gone before the answer leaves, so the store's next call meets no daemon.
    for (int i = 0; i < 50 && !has_ended(keyring_daemon()); ++i) std::this_thread::sleep_for(10ms);
    return good;
  });
  const auto run = run_operation(op, p);

  EXPECT_EQ(run.word, op.word);
  p.expect_one_line(op.line.front());
  expect_marker_unchanged(p);
  EXPECT_FALSE(p.store->get_password(kService, kUser).has_value()) << "no daemon, no store";
  EXPECT_LT(run.took, signin::kStoreCallTimeout + 2 * kCallBound + kSlack);

  // A daemon started afresh reads the keyring from its file: the record
  // the operation could not replace or delete is still there, whole.
  const pid_t restarted = restart_keyring_daemon();
  ASSERT_GT(restarted, 0);
  EXPECT_EQ(p.stored(), record_text_of_old) << "nothing lost";
  ::kill(restarted, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Keyring, KilledKeyring, testing::ValuesIn(kOperations), operation_name);

// No Secret Service on the bus at all (with_keyring.sh --no-daemon).
class NoKeyring : public testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    if (!under_keyring() || keyring_daemon() > 0) GTEST_SKIP() << "run under with_keyring.sh --no-daemon";
  }
};

TEST_P(NoKeyring, EndsInNoVaultAndRaisesNoMarker) {
  const Operation& op = GetParam();
  RealParts p;
  const auto run = run_operation(op, p);
  EXPECT_EQ(run.word, op.word);
  p.expect_one_line(op.line.front());
  expect_marker_unchanged(p);
  EXPECT_LT(run.took, 2 * kCallBound + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Keyring, NoKeyring, testing::ValuesIn(kOperations), operation_name);

TEST(NoKeyringCli, StateSaysSignedOutAndSignOutFailsWithNoVault) {
  if (!under_keyring() || keyring_daemon() > 0) GTEST_SKIP() << "run under with_keyring.sh --no-daemon";
  RealParts p;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(shell::cli_signin_state(p.services(), out), 0);
  EXPECT_EQ(shell::cli_signout(p.services(), out, err), 2);
  EXPECT_EQ(out.str(), "shared sign-in: signed out\n");
  EXPECT_EQ(err.str(), "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(signin::read_signed_out_at(p.state_dir), 0);
}

// --- A state directory that cannot be written ---------------------------------

struct StateDirFault {
  const char* name;
  // Makes the directory unusable; false when this machine cannot.
  std::function<bool(RealParts&)> spoil;
};
void PrintTo(const StateDirFault& f, std::ostream* out) { *out << f.name; }

// As root, permissions do not bite: a read-only bind mount does.
bool make_read_only(RealParts& p) {
  if (::geteuid() != 0) return ::chmod(p.state_dir.c_str(), 0500) == 0;
  if (::mount(p.state_dir.c_str(), p.state_dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  if (::mount(nullptr, p.state_dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
  ::umount2(p.state_dir.c_str(), MNT_DETACH);
  return false;
}

const StateDirFault kStateDirFaults[] = {
    {"ReadOnly", make_read_only},
    {"AFileInItsPlace",
     [](RealParts& p) {
       fs::remove_all(p.state_dir);
       std::ofstream(p.state_dir) << "not a folder\n";
       return true;
     }},
};

class UnwritableStateDir : public testing::TestWithParam<StateDirFault> {
 protected:
  void SetUp() override {
    if (!under_keyring()) GTEST_SKIP() << "needs a keyring of its own: with_keyring.sh";
  }
};

TEST_P(UnwritableStateDir, EveryOperationIsBusyAndChangesNothing) {
  ScopedEnv on("TOLVA_SHARED_SIGNIN", nullptr);
  RealParts p;
  p.store_record(record_text("u1", kOldToken));
  const auto before = p.stored();
  std::ofstream(p.state_dir / "signed-out-at") << "42\n";
  if (!GetParam().spoil(p)) GTEST_SKIP() << "cannot make the directory unwritable here";
  struct Unmount {
    fs::path at;
    ~Unmount() {
      if (::geteuid() == 0) ::umount2(at.c_str(), MNT_DETACH);
      ::chmod(at.c_str(), 0700);
    }
  } unmount{p.state_dir};
  const int64_t marker = signin::read_signed_out_at(p.state_dir);

  const auto started = Clock::now();
  EXPECT_EQ(shell::start_shared_signin(kStart, p.services()), kStart);
  EXPECT_EQ(word_of(shell::mint_job(p.state_dir, "access-token", p.services())), "busy");
  EXPECT_EQ(word_of(shell::adopt_job(p.state_dir, kTicket, p.services())), "busy");
  EXPECT_EQ(word_of(shell::forget_job(p.state_dir, p.services())), "busy");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(shell::cli_signout(p.services(), out, err), 2);
  const auto took = Clock::now() - started;

  EXPECT_EQ(err.str(), "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(p.logged(), (std::vector<std::string>{"start: own sign-in (busy)", "mint: busy", "adopt: busy",
                                                  "forget: busy"}));
  EXPECT_TRUE(p.paths().empty()) << "no lock, no service call";
  EXPECT_EQ(p.stored(), before);
  EXPECT_EQ(signin::read_signed_out_at(p.state_dir), marker);
  // A directory that cannot be used fails at once, not after the lock's 3 s.
  EXPECT_LT(took, 2s);
}

INSTANTIATE_TEST_SUITE_P(StateDir, UnwritableStateDir, testing::ValuesIn(kStateDirFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The marker alone cannot be written (a folder stands in its place): the
// sign-out still succeeds and removes the record; the marker is not raised.
TEST(UnwritableMarker, SignOutSucceedsAndTheRecordIsGone) {
  if (!under_keyring()) GTEST_SKIP() << "needs a keyring of its own: with_keyring.sh";
  RealParts p;
  p.store_record(record_text("u1", kOldToken));
  fs::create_directory(p.state_dir / "signed-out-at");
  const auto result = shell::forget_job(p.state_dir, p.services());
  ASSERT_TRUE(result.has_value()) << result.error().word();
  EXPECT_TRUE(*result);
  p.expect_one_line("forget: record removed");
  EXPECT_FALSE(p.stored().has_value());
  EXPECT_TRUE(fs::is_directory(p.state_dir / "signed-out-at"));
  for (const auto& entry : fs::directory_iterator(p.state_dir)) {
    EXPECT_EQ(entry.path().filename(), "signed-out-at") << "no temporary marker left behind";
  }
}

}  // namespace
