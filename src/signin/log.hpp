#pragma once
// The shared sign-in's diagnostic lines: "[tolva-signin] " + message + "\n"
// on standard error, never mixed with another thread's line.
#include <string>
#include <string_view>

namespace tolva::shell {

// The whole line as it is written.
std::string signin_log_line(std::string_view message);

// Writes the line in one piece while holding the standard-error stream's
// lock, and flushes it.
void signin_log(std::string_view message);

}  // namespace tolva::shell
