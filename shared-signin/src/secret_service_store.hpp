#pragma once
// The Secret Service (libsecret) behind CredentialStore: one item in the
// default collection, schema "org.freedesktop.Secret.Generic", attributes
// service and username, the password as its secret. Every call is bounded in
// time and fails as a value, never hangs.
#include <memory>

#include "store.hpp"

namespace tolva::signin {

std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace tolva::signin
