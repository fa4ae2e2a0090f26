/*
 * Assembles the production sign-in settings into one caller-owned value.
 */
#include "context.hpp"

#include "net/curl_client.hpp"
#include "state_dir.hpp"
#include "store.hpp"

namespace tolva::signin {

SigninContext default_signin_context() {
  auto names = vault_names();
  // signin_client stops the process on failure, so http_client is never null.
  return SigninContext{std::move(names.service), std::move(names.user), signin_dir(), kLockTimeout, signin_client()};
}

}  // namespace tolva::signin
