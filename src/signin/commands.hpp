#pragma once
// The page's part in the shared sign-in: read the shared state, share the
// page's own sign-in with the other shells, sign out everywhere. Every step
// that waits for the lock, the credential store or the service runs as a
// job on the framework's blocking pool.
#include <filesystem>
#include <functional>
#include <string>

#include "dispatch.hpp"
#include "signin/services.hpp"
#include "signout.hpp"

namespace tolva::shell {

// Inline, on the main thread.
void signin_state_command(HostCall& call, const CommandEnvironment& env);
// Asynchronous bodies.
void signin_mint_command(HostCall& call, const CommandEnvironment& env);
void signin_share_command(HostCall& call, const CommandEnvironment& env);
void signin_forget_command(HostCall& call, const CommandEnvironment& env);
void signin_forget_here_command(HostCall& call, const CommandEnvironment& env);

// A job's result: true (or whether a record existed, for forget), or the
// failure whose word the page receives. Each job builds its own context on
// `state_dir`, releases it and then logs one line.
using JobResult = Expected<bool, signin::SigninError>;
JobResult mint_job(const std::filesystem::path& state_dir, const std::string& access,
                   const SigninServices& services);
JobResult adopt_job(const std::filesystem::path& state_dir, const std::string& ticket,
                    const SigninServices& services);
JobResult forget_job(const std::filesystem::path& state_dir, const SigninServices& services);

// Signs out everywhere on the blocking pool (false at once with the switch
// off) and hands `done` the outcome: whether a record existed, or the
// failure word ("worker" when the job ended without a result).
using ForgetOutcome = Expected<bool, std::string>;
void run_forget(fw::App& app, const SigninServices& services, std::function<void(ForgetOutcome)> done);

}  // namespace tolva::shell
