#pragma once
// The operating-system calls the shell makes, behind one small interface;
// each platform backend implements it.
#include <cstddef>
#include <cstdint>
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

// Where a child's standard output and standard error go; its standard
// input is always inherited.
enum class ChildOutput { kInherit, kDiscard };

// Starts a program (a path, or a name found on the search path) without
// waiting for it; its standard streams are inherited unless discarded.
Expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                           ChildOutput output = ChildOutput::kInherit);

// Runs a program (a path, or a name found on the search path) and waits
// for it to end; answers its exit status (-1 when a signal ended it).
// Fails when it cannot be started or waited for.
Expected<int, std::string> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                        ChildOutput output);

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

// Flushes the standard streams and ends the process at once with `code`,
// from whichever thread calls it, without unwinding.
[[noreturn]] void exit_now(int code);

// Files of a download that the user's own processes alone may touch.
// The temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string temp_directory();
// Creates `path` (and missing parents) as a folder only its owner can
// enter; an existing folder is accepted only when it is a real folder,
// not a symbolic link, owned by this user and closed to everyone else.
Expected<void, std::string> make_private_folder(const std::string& path);
// Creates or empties a file, never through a symbolic link.
Expected<void, std::string> create_empty_file(const std::string& path);
// Opens an existing file for appending (never through a symbolic link),
// writes all of `bytes` and closes it. Fails, naming the system's reason,
// when not every byte could be written.
Expected<void, std::string> append_to_file(const std::string& path, const void* bytes, std::size_t size);
// The size of the file itself (a symbolic link is not followed).
Expected<std::uint64_t, std::string> file_size(const std::string& path);
// Lets the file's owner run it, never through a symbolic link.
Expected<void, std::string> allow_owner_to_run(const std::string& path);

}  // namespace tolva::os
