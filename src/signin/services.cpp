#include "signin/services.hpp"

#include "net/curl_client.hpp"
#include "signin/log.hpp"
#include "state_dir.hpp"
#include "store.hpp"

namespace tolva::shell {

SigninServices system_signin_services() {
  return {
      [] { return signin::signin_dir(); },
      [](const std::filesystem::path& state_dir) {
        const signin::VaultNames names = signin::vault_names();
        signin::SigninContext context;
        context.state_dir = state_dir;
        context.vault_service = names.service;
        context.vault_user = names.user;
        context.http_client = signin::signin_client();
        context.lock_timeout = signin::kLockTimeout;
        return context;
      },
      [](std::string_view message) { signin_log(message); },
  };
}

}  // namespace tolva::shell
