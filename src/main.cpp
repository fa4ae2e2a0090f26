// Process start-up of the shell.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "framework/app.hpp"
#include "manifest/app_context.hpp"
#include "manifest_embedded/embedded.hpp"
#include "platform/os.hpp"
#include "setup.hpp"
#include "signin/cli.hpp"
#include "startup.hpp"

namespace {

using namespace tolva;

constexpr std::size_t kManifestThreadStack = 8 * 1024 * 1024;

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

void set_env_flag(const char* name) {
  if (auto done = os::set_env(name, "1"); !done) {
    os::fatal_stop(std::string("cannot set the environment variable ") + name + " to \"1\": " + done.error());
  }
}

fw::AssetTable embedded_assets() {
  fw::AssetTable assets;
  assets.add_brotli("/index.html", embedded::STUB_INDEX_HTML_BR);
  return assets;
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

  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (!os::has_env(name)) set_env_flag(name);
  }

  std::string start_url = shell::choose_start_url(args);
  shell::StartupInfo info{shell::window_title(), std::move(start_url)};

  std::optional<fw::AppContext> context;
  const auto built = os::run_thread_and_join(kManifestThreadStack, "gen-app-context", [&context] {
    context = manifest::build_app_context(embedded_assets());
  });
  if (!built) os::fatal_stop("unable to create thread with 8MiB stack: " + built.error());

  fw::AppSpec spec{
      std::move(*context),
      [info = std::move(info), env = shell::system_setup_environment()](fw::App& app) mutable {
        return shell::setup_shell(std::move(info), app, env);
      },
      shell::dispatch_command,
  };
  const auto exit_code = fw::run_application(std::move(spec));
  if (!exit_code) os::fatal_stop("error while running tolva desktop shell: " + exit_code.error().message);
  return *exit_code;
}
