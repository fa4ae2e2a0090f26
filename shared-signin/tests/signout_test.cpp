/*
 * Drives sign_out_everywhere with a scripted HTTP client, an in-memory credential store and a
 * temporary state directory, then checks the traces it leaves: the result, the request sent, the
 * stored record, the signed-out marker and the lock file. Failures are switched on one at a time,
 * and what has or has not happened by then pins the order of steps: lock, read of the store,
 * logout request, deletion, marker. The store is reached through the process-wide default, not
 * through the context.
 */
#include "signout.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_http_client.hpp"
#include "memory_store.hpp"
#include "record.hpp"
#include "state_dir.hpp"
#include "store.hpp"
#include "temp_folder.hpp"

namespace tolva::signin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SignOutTest : public ::testing::Test {
 protected:
  // The state directory is only named here, not created, so a test starts with no marker file and
  // marker() gives 0.
  void SetUp() override {
    context_.state_dir = folder_.path() / "state";
    answer_with(testing::ok("{}"));
  }

  // The service answers every request alike.
  void answer_with(Expected<HttpReply, ServiceError> answer) {
    // http_ only borrows the client that context_ owns. A second call replaces the client, so the
    // old pointer is dead and http_->sent starts empty again.
    auto client = std::make_unique<testing::FakeHttpClient>(std::move(answer));
    http_ = client.get();
    context_.http_client = std::move(client);
  }

  void store_text(std::string text) { store_->put(context_.vault_service, context_.vault_user, std::move(text)); }
  // peek ignores fail_get and does not raise the read count, so this check works even while the
  // code under test cannot read the store.
  std::optional<std::string> stored() const { return store_->peek(context_.vault_service, context_.vault_user); }
  int64_t marker() const { return read_signed_out_at(context_.state_dir); }
  bool lock_left() const { return fs::exists(context_.state_dir / "device.lock"); }

  testing::TempFolder folder_;
  testing::ScopedMemoryStore store_;
  SigninContext context_ = testing::vault_context();
  testing::FakeHttpClient* http_ = nullptr;
};

TEST_F(SignOutTest, WithAStoredRecord) {
  auto record = make_shared_record("u1", "refresh-token-0123456789");
  store_text(shared_record_json(*record));
  const int64_t before = now_ms();

  auto result = sign_out_everywhere(context_);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  ASSERT_EQ(http_->sent.size(), 1u);
  EXPECT_EQ(http_->sent[0].path, "/api/auth/logout");
  // Compared as text, so key order and spacing count too.
  EXPECT_EQ(http_->sent[0].body, R"({"everywhere":true,"refreshToken":"refresh-token-0123456789"})");
  EXPECT_FALSE(http_->sent[0].bearer);
  EXPECT_FALSE(stored());
  EXPECT_GE(marker(), before);
  EXPECT_FALSE(lock_left());
}

TEST_F(SignOutTest, WithoutACredentialOrWithABrokenOne) {
  // The passes share one state directory, so each starts from the marker the last one left: 0 at
  // first, then a value that must be exceeded even within the same millisecond. False in the
  // result means that no usable record was found, which is still a success, and broken text is
  // deleted as well.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>{}, std::optional<std::string>("{not json"),
        std::optional<std::string>(R"({"v":2,"user_id":"u1","refresh_token":"abcdefghijklmnop"})")}) {
    if (text) store_text(*text);
    const int64_t before = marker();
    auto result = sign_out_everywhere(context_);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_TRUE(http_->sent.empty()) << "no record, no request";
    EXPECT_FALSE(stored());
    EXPECT_GT(marker(), before) << "the marker rises all the same";
    EXPECT_FALSE(lock_left());
  }
}

TEST_F(SignOutTest, ServiceDownChangesNothingInTheResult) {
  store_text(shared_record_json(*make_shared_record("u1", "abcdefghijklmnop")));
  answer_with(unexpected(ServiceError::Unavailable));
  auto result = sign_out_everywhere(context_);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(http_->sent.size(), 1u);
  EXPECT_FALSE(stored());
  EXPECT_GT(marker(), 0);

  store_text(shared_record_json(*make_shared_record("u1", "abcdefghijklmnop")));
  // A refused logout is treated like an unreachable service: the local record still goes.
  answer_with(HttpReply{401, "", true});
  EXPECT_EQ(sign_out_everywhere(context_), true);
  EXPECT_FALSE(stored());
}

TEST_F(SignOutTest, UnreadableStoreIsNoVaultAndTouchesNothing) {
  store_text(shared_record_json(*make_shared_record("u1", "abcdefghijklmnop")));
  store_->fail_get = true;
  auto result = sign_out_everywhere(context_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SigninError::Kind::NoVault);
  EXPECT_EQ(result.error().word(), "no-vault");
  EXPECT_TRUE(http_->sent.empty());
  EXPECT_TRUE(stored());
  EXPECT_EQ(marker(), 0);
  EXPECT_FALSE(lock_left());
}

TEST_F(SignOutTest, FailedDeletionIsNoVaultAndLeavesTheMarker) {
  store_text(shared_record_json(*make_shared_record("u1", "abcdefghijklmnop")));
  store_->fail_delete = true;
  auto result = sign_out_everywhere(context_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().word(), "no-vault");
  EXPECT_EQ(http_->sent.size(), 1u) << "the logout comes before the deletion";
  // Still 0, since the marker is written only once the deletion has succeeded.
  EXPECT_EQ(marker(), 0);
  EXPECT_FALSE(lock_left());
}

TEST_F(SignOutTest, UnwritableMarkerDoesNotChangeTheResult) {
  store_text(shared_record_json(*make_shared_record("u1", "abcdefghijklmnop")));
  // A folder where the marker should be: the rename over it fails.
  testing::make_private_folders(context_.state_dir / "signed-out-at" / "x");
  EXPECT_EQ(sign_out_everywhere(context_), true);
  EXPECT_FALSE(stored());
  EXPECT_FALSE(lock_left());
}

TEST_F(SignOutTest, LockHeldByALiveHolderIsBusy) {
  store_text(shared_record_json(*make_shared_record("u1", "abcdefghijklmnop")));
  testing::make_private_folders(context_.state_dir);
  // The file is new, and a lock turns stale only somewhere between 19 and 21 seconds, so it stays
  // live through the 3-second wait.
  std::ofstream(context_.state_dir / "device.lock") << "1\n";
  context_.lock_timeout = 3s;
  const auto start = std::chrono::steady_clock::now();
  auto result = sign_out_everywhere(context_);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SigninError::Kind::Busy);
  EXPECT_EQ(result.error().word(), "busy");
  // No read at all: the lock must be held before the store is touched.
  EXPECT_EQ(store_->reads, 0);
  EXPECT_TRUE(http_->sent.empty());
  EXPECT_TRUE(stored());
  EXPECT_EQ(marker(), 0);
  EXPECT_TRUE(lock_left()) << "the other holder's file stays";
}

TEST_F(SignOutTest, UnusableStateDirIsBusy) {
  std::ofstream(folder_.path() / "file") << "x";
  // The path runs through a regular file, so the folder cannot be made. lock_device calls that Io,
  // but here it surfaces as Busy.
  context_.state_dir = folder_.path() / "file" / "state";
  auto result = sign_out_everywhere(context_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SigninError::Kind::Busy);
}

TEST_F(SignOutTest, TwoCallsInARowRaiseTheMarkerEachTime) {
  ASSERT_TRUE(sign_out_everywhere(context_));
  const int64_t first = marker();
  ASSERT_TRUE(sign_out_everywhere(context_));
  EXPECT_GE(marker(), first + 1);
}

TEST(SigninErrorWords, EveryKind) {
  EXPECT_EQ((SigninError{SigninError::Kind::Busy, {}}).word(), "busy");
  EXPECT_EQ((SigninError{SigninError::Kind::Refused, {}}).word(), "refused");
  EXPECT_EQ((SigninError{SigninError::Kind::NoVault, {}}).word(), "no-vault");
  // Other takes its word from the text it carries; the kinds above have fixed words.
  EXPECT_EQ((SigninError{SigninError::Kind::Other, "bad-ticket"}).word(), "bad-ticket");
}

}  // namespace
}  // namespace tolva::signin
