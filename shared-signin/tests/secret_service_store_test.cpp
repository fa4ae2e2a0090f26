// The store against a real Secret Service: run under with_keyring.sh, which
// gives the process a private bus with an unlocked gnome-keyring (or, for
// NoDaemon, none).
#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "memory_store.hpp"
#include "record.hpp"
#include "secret_service_store.hpp"
#include "signout.hpp"
#include "state_dir.hpp"
#include "store.hpp"
#include "temp_folder.hpp"

namespace tolva::signin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

// Output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // With no pipe there is no output, and -1 cannot be mistaken for an exit code, which is 0 to
  // 255.
  if (!pipe) return {"", -1};
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit code and also gives -1. The output is what went to
  // standard output; a caller that wants the error stream too adds 2>&1 to the command.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string lookup_with_secret_tool() {
  // The exit status is dropped, so an empty result stands for "no such item". The lookup goes
  // through another program, which keeps the store from confirming its own mistakes.
  return run("secret-tool lookup service zz.tolva.desktop.signin username shared").first;
}

// Returns an empty text for an unset variable, because the callers join the result to strings or
// pass it to atol, where a null pointer is undefined behaviour.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// with_keyring.sh sets the keyring's password for its command.
bool under_wrapper() { return std::getenv("TOLVA_KEYRING_PASSWORD") != nullptr; }

// The tests share the machine with other builds: the daemon's disk writes
// can take longer than the production time-out, so the tests allow more.
// Only the frozen daemon's test uses the production time-out.
constexpr auto kTestCallTimeout = 15s;

// Gives a test a store on the real bus and an empty entry. The store is process-wide state, so it
// is set before each test and taken away after it; GoogleTest calls TearDown even when SetUp skips
// or fails.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!under_wrapper()) GTEST_SKIP() << "run under with_keyring.sh";
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    set_default_credential_store(make_secret_service_store(kTestCallTimeout));
    // Must come after the store is set, since it deletes through it. Deleting a missing entry
    // succeeds, so a failure here means that the keyring cannot be used and the test stops.
    ASSERT_TRUE(vault_delete(context_));
  }
  void TearDown() override { set_default_credential_store(nullptr); }

  SigninContext context_ = testing::vault_context();
};

using LiveKeyring = KeyringTest;

TEST_F(LiveKeyring, WriteReadReplaceDelete) {
  // The result has two layers: the outer one fails when the store fails, the inner one is empty
  // when there is no record. An empty keyring must give the second.
  auto none = read_shared_record(context_);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  auto record = make_shared_record("u1", "abcdefghijklmnop");
  const std::string json = shared_record_json(*record);
  ASSERT_TRUE(vault_write(context_, json));
  auto read = read_shared_record(context_);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, record);
  EXPECT_EQ(lookup_with_secret_tool(), json) << "another program finds the item by its attributes";

  auto second = make_shared_record("u2", "ponmlkjihgfedcba");
  ASSERT_TRUE(vault_write(context_, shared_record_json(*second)));
  EXPECT_EQ(read_shared_record(context_).value(), second);
  // One item, in the default collection, under the generic schema.
  auto [items, status] = run("secret-tool search --all service zz.tolva.desktop.signin username shared 2>&1");
  EXPECT_EQ(status, 0);
  std::size_t count = 0;
  // The attribute name is expected once for each item printed, so its occurrences count the items.
  // Searching on from at + 1 leaves the present match behind.
  for (std::size_t at = items.find("attribute.service"); at != std::string::npos;
       at = items.find("attribute.service", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << items;
  EXPECT_NE(items.find("schema = org.freedesktop.Secret.Generic"), std::string::npos) << items;
  const std::string collection = env("TOLVA_KEYRING_COLLECTION");
  // Asks the default collection itself instead of the whole service, so an item stored in another
  // collection would not be found.
  auto [in_default, found] = run("gdbus call --session --dest org.freedesktop.secrets --object-path " + collection +
                                 " --method org.freedesktop.Secret.Collection.SearchItems "
                                 "\"{'service': 'zz.tolva.desktop.signin', 'username': 'shared'}\"");
  EXPECT_EQ(found, 0);
  // rfind with position 0 tests for a prefix: the answer must begin with an object path below the
  // collection, which an empty list does not.
  EXPECT_EQ(in_default.rfind("([objectpath '" + collection + "/", 0), 0u) << in_default;

  EXPECT_TRUE(vault_delete(context_));
  // The second deletion finds nothing and must still succeed.
  EXPECT_TRUE(vault_delete(context_));
  EXPECT_EQ(lookup_with_secret_tool(), "");
  EXPECT_FALSE(read_shared_record(context_).value());
}

TEST_F(LiveKeyring, ReadsWhatAnotherProgramStored) {
  struct Case {
    std::string secret;
    bool record;
  };
  // The secrets are read by the rules of parse_shared_record: the array form is a record, while
  // version 2 and plain text give a successful read without one.
  const Case cases[] = {
      {R"([1,"u9","abcdefghijklmnop"])", true},
      {R"({"v":2,"user_id":"u9","refresh_token":"abcdefghijklmnop"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // The secret stands in single quotes for the shell, so a new case must not contain one. printf
    // %s adds no line break, which would otherwise become part of the secret.
    auto [out, status] = run("printf %s '" + c.secret +
                             "' | secret-tool store --label=other service zz.tolva.desktop.signin username shared");
    ASSERT_EQ(status, 0) << out;
    auto read = read_shared_record(context_);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->has_value(), c.record) << c.secret;
    EXPECT_EQ(lookup_with_secret_tool(), c.secret) << "a broken record is left in place";
  }
  // Bytes that are not text cannot be a record, and the store says so.
  ASSERT_EQ(run("printf '\\377\\376' | secret-tool store --label=other service zz.tolva.desktop.signin username shared")
                .second,
            0);
  EXPECT_FALSE(read_shared_record(context_));
  // The entry can be deleted although its bytes cannot be read as text.
  EXPECT_TRUE(vault_delete(context_));
}

// Counts the items of the entry, whatever their other attributes.
std::size_t entry_items() {
  const std::string items =
      run("secret-tool search --all service zz.tolva.desktop.signin username shared 2>&1").first;
  std::size_t count = 0;
  for (std::size_t at = items.find("attribute.service"); at != std::string::npos;
       at = items.find("attribute.service", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(LiveKeyring, AWriteReplacesAnEntryStoredWithoutTheSchema) {
  // secret-tool stores without the schema attribute, which our write adds.
  ASSERT_EQ(run("printf %s 'old' | secret-tool store --label=other service zz.tolva.desktop.signin username shared")
                .second,
            0);
  // Confirms the starting point: one foreign item that the write below has to replace.
  ASSERT_EQ(entry_items(), 1u);
  const auto record = make_shared_record("u3", "abcdefghijklmnop");
  ASSERT_TRUE(vault_write(context_, shared_record_json(*record)));
  EXPECT_EQ(entry_items(), 1u) << "the other program's item stays beside ours";
  // With two matching items a read could return either one, so a single good read would prove
  // little.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_shared_record(context_).value(), record);
  EXPECT_EQ(lookup_with_secret_tool(), shared_record_json(*record));
  EXPECT_TRUE(vault_delete(context_));
}

TEST_F(LiveKeyring, KeepsTheLengthLimit) {
  // The limit applies to the whole text, not to the token in it: 1280 bytes are stored and 1281
  // are refused.
  EXPECT_TRUE(vault_write(context_, std::string(1280, 'a')));
  EXPECT_EQ(lookup_with_secret_tool(), std::string(1280, 'a'));
  EXPECT_FALSE(vault_write(context_, std::string(1281, 'b')));
  // A refused write must leave the earlier entry as it was.
  EXPECT_EQ(lookup_with_secret_tool(), std::string(1280, 'a'));
}

TEST_F(LiveKeyring, AnyThreadAtOnce) {
  auto record = make_shared_record("u1", "abcdefghijklmnop");
  ASSERT_TRUE(vault_write(context_, shared_record_json(*record)));
  // Atomic because eight threads may count at once. They share one store and context, and a read
  // without a record counts as a failure too, since the record is there throughout.
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto read = read_shared_record(context_);
        if (!read || !*read) ++failures;
      }
    });
  }
  // All threads must end before the counter is read, and they refer to local variables of this
  // test.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  // Deletions that race each other all succeed: an item already gone is
  // what a deletion wants.
  threads.clear();
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      if (!vault_delete(context_)) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(lookup_with_secret_tool(), "");
}

TEST_F(LiveKeyring, NoBusFailsAtOnce) {
  // Closes both ways to the bus: the address here, and below it the socket in the runtime folder
  // that is used when there is no address. The same store already reached the bus in SetUp, so it
  // must look for the bus anew and not go on with an earlier connection.
  ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  testing::TempFolder runtime;  // holds no bus socket
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().c_str());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_shared_record(context_));
  EXPECT_FALSE(vault_write(context_, "x"));
  EXPECT_FALSE(vault_delete(context_));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "no waiting for a time-out, no autolaunch";
}

TEST_F(LiveKeyring, FrozenDaemonIsAFailureNotAHang) {
  const pid_t daemon = static_cast<pid_t>(std::atol(env("TOLVA_KEYRING_PID")));
  // An unset variable gives 0, and kill with pid 0 would stop the whole process group of the test
  // itself.
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(vault_write(context_, shared_record_json(*make_shared_record("u1", "abcdefghijklmnop"))));
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  // Wakes the daemon when the test is left by any return or exception, since a stopped daemon
  // would hang whatever uses it next. After the explicit SIGCONT below, the second one changes
  // nothing.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{daemon};
  set_default_credential_store(make_secret_service_store());  // the production time-out
  const auto start = std::chrono::steady_clock::now();
  auto read = read_shared_record(context_);
  auto write = vault_write(context_, "x");
  auto removed = vault_delete(context_);
  // Measured before the daemon resumes, so the time covers the three failing calls and nothing
  // else.
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(daemon, SIGCONT);
  // Brings back the longer time-out before the last read, which may be slow on a busy machine.
  set_default_credential_store(make_secret_service_store(kTestCallTimeout));
  EXPECT_FALSE(read);
  EXPECT_FALSE(write);
  EXPECT_FALSE(removed);
  // The bound is three time-outs plus three seconds of slack.
  EXPECT_LT(waited, 3 * (kStoreCallTimeout + 1s)) << "each call gives up after about a second";
  // Once the daemon runs again, so does the store.
  auto again = read_shared_record(context_);
  ASSERT_TRUE(again) << again.error();
  // The first record must still be there. Had the timed-out write of "x" or the deletion taken
  // effect after the daemon resumed, this read would find no record.
  EXPECT_TRUE(*again);
}

TEST_F(LiveKeyring, SignOutEverywhereEndsWithNoItem) {
  testing::TempFolder folder;
  // Points to a folder not created here, so a sign-out time read from it afterwards was written by
  // the sign-out.
  context_.state_dir = folder.path() / "state";
  ASSERT_TRUE(vault_write(context_, shared_record_json(*make_shared_record("u1", "abcdefghijklmnop"))));
  auto result = sign_out_everywhere(context_);  // no client: nothing to tell the service
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(lookup_with_secret_tool(), "");
  EXPECT_GT(read_signed_out_at(context_.state_dir), 0);
}

// A locked keyring hides its items' secrets: that is a store failure, never
// "no record", and nothing prompts for the password.
using LockedKeyring = KeyringTest;

// The keyring stays locked at the end. A later test of this fixture on the same daemon would fail
// in SetUp, where the deletion needs it unlocked.
TEST_F(LockedKeyring, EveryOperationFails) {
  ASSERT_TRUE(vault_write(context_, shared_record_json(*make_shared_record("u1", "abcdefghijklmnop"))));
  // Lock takes a list of object paths, hence the brackets and quotes around the collection.
  auto [out, status] = run(std::string("gdbus call --session --dest org.freedesktop.secrets --object-path "
                                       "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock \"['") +
                           env("TOLVA_KEYRING_COLLECTION") + "']\"");
  ASSERT_EQ(status, 0) << out;

  EXPECT_FALSE(read_shared_record(context_));
  EXPECT_FALSE(vault_write(context_, "x"));
  // Deletion must fail too: a success would tell the sign-out that the token is gone while it is
  // still stored.
  EXPECT_FALSE(vault_delete(context_));

  testing::TempFolder folder;
  context_.state_dir = folder.path() / "state";
  auto result = sign_out_everywhere(context_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().word(), "no-vault");
  // A sign-out that could not clear the vault leaves no time and no lock file behind, so it cannot
  // pass for a completed one.
  EXPECT_EQ(read_signed_out_at(context_.state_dir), 0);
  EXPECT_FALSE(fs::exists(context_.state_dir / "device.lock"));
}

// Without DBUS_SESSION_BUS_ADDRESS the bus is the runtime folder's socket.
TEST(RuntimeBus, FoundWithoutTheAddress) {
  const fs::path socket = fs::path(env("XDG_RUNTIME_DIR")) / "bus";
  if (!under_wrapper()) GTEST_SKIP() << "run under with_keyring.sh env -u DBUS_SESSION_BUS_ADDRESS";
  // With an address set, the store could connect through it and the test would prove nothing about
  // the socket.
  ASSERT_FALSE(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(fs::is_socket(socket));
  set_default_credential_store(make_secret_service_store(kTestCallTimeout));
  SigninContext context = testing::vault_context();
  ASSERT_TRUE(vault_write(context, "via the runtime folder"));
  // Reads through the store directly, because this text is no record and read_shared_record would
  // not return it.
  auto read = default_credential_store()->get_password(context.vault_service, context.vault_user);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "via the runtime folder");
  EXPECT_TRUE(vault_delete(context));
  set_default_credential_store(nullptr);
}

// A bus with no Secret Service on it (and none to start).
TEST(NoDaemon, EveryOperationFails) {
  if (!under_wrapper()) GTEST_SKIP() << "run under with_keyring.sh --no-daemon";
  SigninContext context = testing::vault_context();
  // Even the read must fail: "no record" would claim knowledge of a keyring that nobody could ask.
  EXPECT_FALSE(read_shared_record(context));
  EXPECT_FALSE(vault_write(context, "x"));
  // On a live service deleting a missing entry succeeds; with no service to ask, it is a failure.
  EXPECT_FALSE(vault_delete(context));
}

}  // namespace
}  // namespace tolva::signin
