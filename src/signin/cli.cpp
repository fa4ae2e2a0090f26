/*
 * Carries out the sign-in switches of the command line. find_cli_mode picks the mode, and
 * run_cli_mode builds the real services and calls the function for it. Each of those functions
 * ends its sign-in context before it writes its line.
 */
#include "signin/cli.hpp"

#include <algorithm>
#include <iostream>

#include "signout.hpp"
#include "store.hpp"

namespace tolva::shell {
namespace {

bool has_argument(const std::vector<std::string>& args, std::string_view wanted) {
  // The whole argument must match, so "--tolva-signout=1" selects nothing.
  return std::find(args.begin(), args.end(), wanted) != args.end();
}

}  // namespace

CliMode find_cli_mode(const std::vector<std::string>& args) {
  if (has_argument(args, "--tolva-signin-state")) return CliMode::kSigninState;
  if (has_argument(args, "--tolva-signout")) return CliMode::kSignout;
  return CliMode::kNone;
}

int cli_signin_state(const SigninServices& services, std::ostream& out) {
  bool signed_in = false;
  {
    const signin::SigninContext context = services.fresh_context();
    // The result has two layers: the outer one fails when the store cannot be read, the inner one
    // is empty when there is no record.
    const auto stored = signin::read_shared_record(context);
    // A store that cannot be read reports as signed out; its text is not shown.
    signed_in = stored && stored->has_value();
  }
  out << (signed_in ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n") << std::flush;
  // The code is 0 in both states, so a caller has to read the line to tell them apart.
  return 0;
}

int cli_signout(const SigninServices& services, std::ostream& out, std::ostream& err) {
  const auto done = [&] {
    signin::SigninContext context = services.fresh_context();
    return signin::sign_out_everywhere(context);
  }();
  if (!done) {
    // A failure writes to err only and leaves out empty.
    err << "shared sign-in: sign-out failed (" << done.error().word() << ")\n" << std::flush;
    return 2;
  }
  // Finding no record is also a success; only the text differs.
  out << (*done ? "shared sign-in: signed out (record removed)\n" : "shared sign-in: signed out (no record)\n")
      << std::flush;
  return 0;
}

int run_cli_mode(CliMode mode) {
  const SigninServices services = system_signin_services();
  switch (mode) {
    case CliMode::kSigninState:
      return cli_signin_state(services, std::cout);
    case CliMode::kSignout:
      return cli_signout(services, std::cout, std::cerr);
    case CliMode::kNone:
      break;
  }
  return 0;
}

}  // namespace tolva::shell
