#pragma once
// The shell's host commands: the one entry the framework calls for every
// admitted page call that is not one of its own.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "config/build_config.hpp"
#include "framework/invoke.hpp"
#include "host_call.hpp"
#include "platform/os.hpp"
#include "signin/services.hpp"
#include "update_files.hpp"

namespace tolva::shell {

// The operating-system calls the commands make; tests give their own so
// that no process is started.
struct ProcessFunctions {
  std::function<Expected<std::string, std::string>()> executable_path;
  // Starts a program with the standard streams inherited, without waiting.
  std::function<Expected<void, std::string>(const std::string& program, const std::vector<std::string>& args)>
      spawn_detached;
  // Runs a program and waits for it; answers its exit status.
  std::function<Expected<int, std::string>(const std::string& program, const std::vector<std::string>& args,
                                           os::ChildOutput output)>
      run_and_wait = {};
  // Starts a program with its output and errors on the null device,
  // without waiting.
  std::function<Expected<void, std::string>(const std::string& program, const std::vector<std::string>& args)>
      spawn_quiet = {};
};

// Everything the commands take from outside the call itself.
struct CommandEnvironment {
  ProcessFunctions processes;
  // The built-in panel address that own-page and host checks compare with.
  std::string_view panel_url = config::DEFAULT_PANEL_URL;
  UpdateFiles update_files = {};
  // Ends the application a moment after an installer was started.
  std::function<void(fw::App& app)> exit_after_installer = {};
  // The shared sign-in's state directory, contexts and log.
  SigninServices signin = system_signin_services();
};
CommandEnvironment system_command_environment();

// Inline commands answer before the dispatcher returns, on the main
// thread. Asynchronous ones get the whole call moved into a body on the
// framework's asynchronous run time and answer when that body ends.
enum class Answered { kInline, kAsync };

using CommandBody = void (*)(HostCall& call, const CommandEnvironment& env);

struct CommandRow {
  std::string_view name;
  Answered answered;
  CommandBody body;
};

// The commands the shell answers, one row each.
std::span<const CommandRow> shell_commands();

// Runs the row whose name equals the call's command exactly (case and
// all) and returns true; returns false, leaving the call unanswered, when
// no row matches.
bool dispatch_with(HostCall& call, const CommandEnvironment& env, std::span<const CommandRow> rows = shell_commands());

// The framework's command handler: the shell's commands with the real
// operating system. False tells the framework the name is not the shell's.
bool dispatch_command(fw::Invoke& call);

}  // namespace tolva::shell
