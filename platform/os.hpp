#pragma once
// The operating-system calls the shell makes, behind one small interface;
// each platform backend implements it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace tolva::os {

// Environment.
std::optional<std::string> get_env(const char* name);
bool has_env(const char* name);
Expected<void, std::string> set_env(const char* name, const char* value);

// The user's interface language as a tag such as "fa_IR" or "en-US";
// empty when the system does not say.
std::string user_ui_language();

struct CapturedOutput {
  std::string standard_output;
  std::string standard_error;
  int exit_status = -1;
};
// Runs a program found on the search path with standard input from the
// null device, reads its two output streams to their end and waits for
// it without a time limit. Fails when it cannot be started or waited for.
// `no_console_window` asks for no console window where the system has them.
Expected<CapturedOutput, std::string> run_and_capture(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      bool no_console_window);

// Starts a program (a path, or a name found on the search path) with the
// standard streams inherited, without waiting for it.
Expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The path of this program's own executable.
Expected<std::string, std::string> executable_path();

// Runs body on a new thread with the given stack size and name and waits
// for it to end. Fails when the thread cannot be started.
Expected<void, std::string> run_thread_and_join(std::size_t stack_bytes, const std::string& name,
                                                std::function<void()> body);

// Fills the buffer from the system's random source.
Expected<void, std::string> random_bytes(void* buffer, std::size_t size);

// Writes the report to standard error and ends the process at once,
// abnormally, from whichever thread calls it.
[[noreturn]] void fatal_stop(const std::string& report);

}  // namespace tolva::os
