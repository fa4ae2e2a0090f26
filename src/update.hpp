#pragma once
// The self-update commands: the page streams an installer in Base64
// chunks into a private folder under the temporary directory, and the
// shell starts it by its kind and exits.
#include "dispatch.hpp"

namespace tolva::shell {

void update_begin(HostCall& call, const CommandEnvironment& env);
void update_chunk(HostCall& call, const CommandEnvironment& env);
void update_install(HostCall& call, const CommandEnvironment& env);

// Ends the application with exit code 0 through its event loop, 0.9 s
// from now, on a thread of its own; the installer takes over from there.
void exit_after_installer(fw::App& app);

}  // namespace tolva::shell
