// The windowed start-up: everything after the command-line modes. Built as
// a module of its own that the entry loads only for a windowed run, so the
// command-line modes never load the web engine's libraries.
#include <optional>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "framework/app.hpp"
#include "manifest/app_context.hpp"
#include "manifest_embedded/embedded.hpp"
#include "platform/os.hpp"
#include "setup.hpp"
#include "startup.hpp"
#include "windowed.hpp"

namespace {

using namespace tolva;

constexpr std::size_t kManifestThreadStack = 8 * 1024 * 1024;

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

extern "C" int tolva_windowed_main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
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
