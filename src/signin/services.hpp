#pragma once
// What the shell's side of the shared sign-in takes from outside: where the
// state directory is, how one operation's context is built, where its
// diagnostic lines go. Tests give their own store, client and log.
#include <filesystem>
#include <functional>
#include <string_view>

#include "context.hpp"

namespace tolva::shell {

struct SigninServices {
  // The state directory, computed afresh for every operation.
  std::function<std::filesystem::path()> state_dir;
  // A fresh context for one operation on that directory: the vault names,
  // the 3 s lock time-out and a new HTTP client.
  std::function<signin::SigninContext(const std::filesystem::path& state_dir)> context_for;
  // One diagnostic line (the message without prefix or line feed).
  std::function<void(std::string_view message)> log;

  // A context on the state directory as computed now.
  signin::SigninContext fresh_context() const { return context_for(state_dir()); }
};

// signin_dir, vault_names, signin_client, 3 s, and the standard-error log.
SigninServices system_signin_services();

}  // namespace tolva::shell
