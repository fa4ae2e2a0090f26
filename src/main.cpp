// Process start-up of the shell: the arguments, the command-line sign-in
// modes, then the windowed part, which lives in a module of its own so that
// the modes run without loading the web engine.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os.hpp"
#include "signin/cli.hpp"
#include "startup.hpp"
#include "windowed.hpp"

namespace {

using namespace tolva;

// Shows an argument with its undecodable bytes as \xNN.
std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The windowed part from the module beside the executable (or linked in,
// in sanitizer builds).
decltype(&tolva_windowed_main) load_windowed_main() {
#ifdef TOLVA_WINDOWED_LINKED_IN
  return &tolva_windowed_main;
#else
  const auto program = os::executable_path();
  if (!program) os::fatal_stop("cannot find the program's own path: " + program.error());
  const std::string folder = program->substr(0, program->rfind('/') + 1);
  const std::string module = folder + TOLVA_WINDOWED_MODULE;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) os::fatal_stop("cannot load " + module + ": " + dlerror());
  void* entry = dlsym(handle, "tolva_windowed_main");
  if (entry == nullptr) os::fatal_stop(module + " has no windowed entry: " + dlerror());
  return reinterpret_cast<decltype(&tolva_windowed_main)>(entry);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (const int bad = shell::first_invalid_argument(args); bad >= 0) {
    os::fatal_stop("argument " + std::to_string(bad) + " is not valid Unicode: \"" + printable(args[bad]) + "\"");
  }

  // The command-line sign-in modes come before anything touches the
  // environment, the manifest or the engine.
  if (const auto mode = shell::find_cli_mode(args); mode != shell::CliMode::kNone) {
    return shell::run_cli_mode(mode);
  }
  return load_windowed_main()(argc, argv);
}
