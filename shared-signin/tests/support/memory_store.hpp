/*
 * Keeps passwords in a map under service and user name, so that vault code can run without a
 * system keychain. ScopedMemoryStore installs one such store as the process-wide default, and code
 * under test then reaches it through the CredentialStore methods. Tests use put and peek instead,
 * which skip the failure switches and the read count.
 */
#pragma once
// An in-memory CredentialStore for tests of the sign-in logic, with failures
// that a test can switch on per operation.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "context.hpp"
#include "store.hpp"

namespace tolva::signin::testing {

class MemoryStore final : public CredentialStore {
 public:
  Expected<std::optional<std::string>, std::string> get_password(std::string_view service,
                                                                 std::string_view user) override {
    std::lock_guard guard(mutex_);
    // Counted before the failure check, so failed reads count as well.
    ++reads;
    if (fail_get) return unexpected(std::string("store unreadable"));
    auto it = entries_.find(key(service, user));
    // An absent entry is a success with an empty value; errors are kept for a store that fails.
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }

  Expected<void, std::string> set_password(std::string_view service, std::string_view user,
                                           std::string_view password) override {
    std::lock_guard guard(mutex_);
    // Checked before the map is touched, so a failed write leaves the old value in place.
    if (fail_set) return unexpected(std::string("store unwritable"));
    entries_[key(service, user)] = std::string(password);
    return {};
  }

  Expected<void, std::string> delete_password(std::string_view service, std::string_view user) override {
    std::lock_guard guard(mutex_);
    if (fail_delete) return unexpected(std::string("store refused the deletion"));
    // Erasing an absent key does nothing, so that deletion succeeds too.
    entries_.erase(key(service, user));
    return {};
  }

  // Direct access for arranging and checking a test.
  void put(std::string_view service, std::string_view user, std::string password) {
    std::lock_guard guard(mutex_);
    entries_[key(service, user)] = std::move(password);
  }
  std::optional<std::string> peek(std::string_view service, std::string_view user) const {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(key(service, user));
    return it == entries_.end() ? std::nullopt : std::optional(it->second);
  }

  // Tests change these without the mutex, so they must not do so while another thread uses the
  // store.
  bool fail_get = false;
  bool fail_set = false;
  bool fail_delete = false;
  int reads = 0;

 private:
  // A pair keeps ("a", "bc") and ("ab", "c") apart, which a joined string would not.
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view user) {
    return {std::string(service), std::string(user)};
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Makes a fresh MemoryStore the process-wide default store for one scope.
class ScopedMemoryStore {
 public:
  ScopedMemoryStore() { set_default_credential_store(store_); }
  // Clears the default instead of bringing back an earlier one, so two of these scopes must not be
  // nested.
  ~ScopedMemoryStore() { set_default_credential_store(nullptr); }
  // The destructor of a copy would clear the default while the original is still in use.
  ScopedMemoryStore(const ScopedMemoryStore&) = delete;
  ScopedMemoryStore& operator=(const ScopedMemoryStore&) = delete;

  MemoryStore* operator->() const { return store_.get(); }
  MemoryStore& operator*() const { return *store_; }

 private:
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
};

// A context with the production vault names and nothing else set.
inline SigninContext vault_context() {
  // The HTTP client and state directory are left for the test to fill in.
  SigninContext context;
  auto names = vault_names();
  context.vault_service = std::move(names.service);
  context.vault_user = std::move(names.user);
  return context;
}

}  // namespace tolva::signin::testing
