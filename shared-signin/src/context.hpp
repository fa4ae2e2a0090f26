#pragma once
// What every shared sign-in operation is given; each caller builds one for
// one operation and owns it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "net/service.hpp"

namespace tolva::signin {

inline constexpr std::chrono::seconds kLockTimeout{3};

struct SigninContext {
  std::string vault_service;
  std::string vault_user;
  std::filesystem::path state_dir;
  std::chrono::nanoseconds lock_timeout = kLockTimeout;
  std::unique_ptr<HttpClient> http_client;
};

// vault_names, signin_dir, 3 s and signin_client: what every production
// caller uses.
SigninContext default_signin_context();

}  // namespace tolva::signin
