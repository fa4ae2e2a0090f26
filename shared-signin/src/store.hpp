#pragma once
// The credential-store entry that holds the shared record. The store itself
// (the Secret Service on Linux) sits behind CredentialStore so that the
// sign-in logic runs against an in-memory store in tests.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "record.hpp"

namespace tolva::signin {

struct SigninContext;

// One password per (service, user). Failures are texts that callers never
// show; they only tell success from failure.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored password, or nullopt when there is no entry; a stored
  // secret that is not UTF-8 text is a failure, not a password.
  virtual Expected<std::optional<std::string>, std::string> get_password(std::string_view service,
                                                                         std::string_view user) = 0;
  // Stores or replaces the password.
  virtual Expected<void, std::string> set_password(std::string_view service, std::string_view user,
                                                   std::string_view password) = 0;
  // Deletes the entry; an absent entry is success.
  virtual Expected<void, std::string> delete_password(std::string_view service, std::string_view user) = 0;
};

// The process-wide default store, read under a shared lock. Until one is set
// it is the desktop's Secret Service.
std::shared_ptr<CredentialStore> default_credential_store();
void set_default_credential_store(std::shared_ptr<CredentialStore> store);

struct VaultNames {
  std::string service;  // "zz.tolva.desktop.signin"
  std::string user;     // "shared"
};
VaultNames vault_names();

// The entry for the context's vault names in the default store.
struct VaultEntry {
  std::shared_ptr<CredentialStore> store;
  std::string service;
  std::string user;
};
Expected<VaultEntry, std::string> open_vault_entry(const SigninContext& context);

// Refuses, before touching the store, a text whose UTF-16 form exceeds
// 2560 bytes: the same limit as every other platform's store.
Expected<void, std::string> vault_write(const SigninContext& context, std::string_view text);
Expected<void, std::string> vault_delete(const SigninContext& context);

// A record; nullopt when there is no usable record (absent, broken, another
// version); a failure text when the store cannot be read.
Expected<std::optional<SharedRecord>, std::string> read_shared_record(const SigninContext& context);

}  // namespace tolva::signin
