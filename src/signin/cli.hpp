#pragma once
// The command-line sign-in modes: report or end the shared sign-in, print
// one line and exit, with no window, engine or display.
#include <ostream>
#include <string>
#include <vector>

#include "signin/services.hpp"

namespace tolva::shell {

enum class CliMode { kNone, kSigninState, kSignout };

// Exact matches anywhere in the list, the program path included; the
// state mode wins when both switches are present.
CliMode find_cli_mode(const std::vector<std::string>& args);

// Each writes its one line and returns the process's exit code.
int cli_signin_state(const SigninServices& services, std::ostream& out);
int cli_signout(const SigninServices& services, std::ostream& out, std::ostream& err);

// Runs the mode with the real store, client and standard streams.
int run_cli_mode(CliMode mode);

}  // namespace tolva::shell
