/*
 * Checks the vault functions that lie between the sign-in code and the credential store: writing
 * within a size limit, deleting, and reading the shared record. They take only entry names from
 * the context and reach the store through the process-wide default, which the fixture replaces
 * with one in memory. The helpers store() and stored() go around the vault functions, so a test
 * can plant broken text or see what was really kept. The last test pins the values of the default
 * context.
 */
#include "store.hpp"

#include <gtest/gtest.h>

#include "context.hpp"
#include "memory_store.hpp"
#include "state_dir.hpp"

namespace tolva::signin {
namespace {

class VaultTest : public ::testing::Test {
 protected:
  std::optional<std::string> stored() const { return store_->peek(context_.vault_service, context_.vault_user); }
  void store(std::string text) { store_->put(context_.vault_service, context_.vault_user, std::move(text)); }

  testing::ScopedMemoryStore store_;
  SigninContext context_ = testing::vault_context();
};

TEST_F(VaultTest, Names) {
  EXPECT_EQ(context_.vault_service, "zz.tolva.desktop.signin");
  EXPECT_EQ(context_.vault_service.size(), 23u);
  EXPECT_EQ(context_.vault_user, "shared");
}

TEST_F(VaultTest, WriteKeepsTheUtf16Limit) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The limit is 1280 UTF-16 units, inclusive, whatever the byte count: 2560 bytes of two-byte
  // characters pass, while 640 × 2 + 1 = 1281 units fail. Text that is not valid UTF-8 is refused
  // however short it is.
  const Case cases[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {[] {  // 1280 two-byte characters: 1280 UTF-16 units, 2560 bytes
         std::string s;
         for (int i = 0; i < 1280; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
      {[] {  // 640 characters outside the BMP are 1280 units; one more ASCII byte is too many
         std::string s;
         for (int i = 0; i < 640; ++i) s += "\xF0\x9F\x98\x80";
         return s + "a";
       }(),
       false},
      {"\xFF not UTF-8", false},
  };
  for (const auto& c : cases) {
    // Planted anew for each case, so a refused write shows as the old text still being there.
    store("before");
    EXPECT_EQ(vault_write(context_, c.text).has_value(), c.ok) << c.text.size();
    EXPECT_EQ(stored(), c.ok ? c.text : "before") << "a refused text never reaches the store";
  }
}

TEST_F(VaultTest, WriteReplacesAndFailuresPassThrough) {
  ASSERT_TRUE(vault_write(context_, "one"));
  ASSERT_TRUE(vault_write(context_, "two"));
  EXPECT_EQ(stored(), "two");
  store_->fail_set = true;
  EXPECT_FALSE(vault_write(context_, "three"));
  EXPECT_EQ(stored(), "two");
}

TEST_F(VaultTest, DeleteOfAnAbsentEntrySucceeds) {
  store("x");
  EXPECT_TRUE(vault_delete(context_));
  EXPECT_FALSE(stored());
  EXPECT_TRUE(vault_delete(context_));
  // The entry is already gone, yet a store that reports a failure must still give an error.
  store_->fail_delete = true;
  EXPECT_FALSE(vault_delete(context_));
}

TEST_F(VaultTest, ReadTellsRecordNoneAndFailure) {
  // The answer has two levels: the outer one tells whether the store could be read, the inner one
  // whether it held a usable record.
  auto none = read_shared_record(context_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto record = make_shared_record("u1", "abcdefghijklmnop");
  ASSERT_TRUE(vault_write(context_, shared_record_json(*record)));
  auto read = read_shared_record(context_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, record);

  // A broken record reads as none and stays where it is.
  for (const char* broken : {"", "{", R"({"v":2,"user_id":"u1","refresh_token":"abcdefghijklmnop"})"}) {
    store(broken);
    auto result = read_shared_record(context_);
    ASSERT_TRUE(result) << broken;
    EXPECT_FALSE(*result) << broken;
    EXPECT_EQ(stored(), broken);
  }

  store_->fail_get = true;
  EXPECT_FALSE(read_shared_record(context_));
}

TEST_F(VaultTest, TheContextsNamesPickTheEntry) {
  store(R"([1,"u1","abcdefghijklmnop"])");
  // Only the user name changes. The entry planted under the old name is still there but must not
  // be found.
  context_.vault_user = "other";
  auto read = read_shared_record(context_);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

}  // namespace
}  // namespace tolva::signin

namespace tolva::signin {
namespace {

TEST(DefaultSigninContext, WhatEveryProductionCallerUses) {
  const SigninContext context = default_signin_context();
  EXPECT_EQ(context.vault_service, "zz.tolva.desktop.signin");
  EXPECT_EQ(context.vault_user, "shared");
  // Both sides are worked out from the same environment, so this holds wherever the tests run.
  EXPECT_EQ(context.state_dir, signin_dir());
  EXPECT_EQ(context.lock_timeout, std::chrono::seconds(3));
  EXPECT_TRUE(context.http_client);
}

}  // namespace
}  // namespace tolva::signin
