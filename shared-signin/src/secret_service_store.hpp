#pragma once
// The Secret Service (libsecret) behind CredentialStore: one item in the
// default collection, schema "org.freedesktop.Secret.Generic", attributes
// service and username, the password as its secret. Every call is bounded in
// time and fails as a value, never hangs.
#include <chrono>
#include <memory>

#include "store.hpp"

namespace tolva::signin {

// Every call is cancelled after `call_timeout`: a frozen daemon, a keyring
// waiting for a prompt or a bus that does not answer must not hold up the
// shell (the sign-in start runs before the window exists). Production uses
// the default; tests on a busy machine may allow more.
inline constexpr std::chrono::milliseconds kStoreCallTimeout{1000};

std::shared_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds call_timeout = kStoreCallTimeout);

}  // namespace tolva::signin
