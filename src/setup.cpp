/*
 * Creates the main window and attaches what depends on it. setup_shell gets the page address from
 * the sign-in start, turns it into the first page, finds the boot language and creates the window;
 * the offline page and the sign-out watch come last because they need that window. Sign-in, title,
 * command and watch calls go through SetupEnvironment, so the same sequence also runs with
 * substitutes.
 */
#include "setup.hpp"

#include <memory>

#include "offline_page.hpp"
#include "platform/os.hpp"
#include "script_text.hpp"
#include "shell_embedded/embedded.hpp"
#include "signin/start.hpp"
#include "signin/switch.hpp"
#include "signin/watch.hpp"
#include "update_slot.hpp"
#include "url/url.hpp"

namespace tolva::shell {
namespace {

// This tests the first four characters, not the scheme: "https:" passes and "HTTP:" does not. A
// shorter or empty address is simply unequal.
bool begins_with_http(std::string_view address) { return address.substr(0, 4) == "http"; }

fw::WindowSettings main_window_settings(const StartupInfo& info, fw::Page first_page,
                                        std::string script) {
  fw::WindowSettings settings;
  settings.label = "main";
  settings.first_page = std::move(first_page);
  settings.title = info.title;
  settings.inner_size = {1280, 800};
  settings.min_inner_size = fw::LogicalSize{480, 360};
  settings.maximized = true;
  settings.visible = true;
  settings.main_frame_scripts = {std::move(script)};
  return settings;
}

}  // namespace

SetupEnvironment system_setup_environment() {
  // The lambdas fill the structure by position, so their order must follow its fields.
  return {
      [](const std::string& program, const std::vector<std::string>& args) {
        return os::run_and_capture(program, args, /*no_console_window=*/true);
      },
      [] { return window_title(); },
      [](const std::string& start_url) { return start_shared_signin(start_url); },
      [] { return shared_signin_enabled(); },
      [](fw::App& app, const std::shared_ptr<fw::Window>& main_window, const std::string& start_url) {
        start_signout_watch(app, main_window, start_url, system_signin_services());
      },
  };
}

std::string panel_url_assignment(std::string_view address) {
  return "window.__TL_PANEL_URL=" + quote_script_text(address) + ";\n";
}

// Both globals are assigned ahead of the bridge script, so it can read them as soon as it runs.
std::string main_window_script(std::string_view start_url, std::string_view boot_language) {
  std::string script = panel_url_assignment(start_url);
  script += "window.__TL_BOOT_LANG=";
  script += quote_script_text(boot_language);
  script += ";\n";
  script += embedded::DESKTOP_BRIDGE_SCRIPT;
  return script;
}

Expected<fw::Page, std::string> first_page_for(const std::string& page_address) {
  if (!begins_with_http(page_address)) return fw::LocalPage{"index.html"};
  auto parsed = url::parse(page_address);
  if (!parsed) return unexpected("invalid start address: " + std::string(url::describe(parsed.error())));
  return fw::Page{std::move(*parsed)};
}

Expected<void, fw::Error> setup_shell(StartupInfo info, fw::App& app, const SetupEnvironment& env) {
  // The slot is in place before the window exists, so nothing the window starts can run ahead of
  // it.
  app.state().manage(std::make_shared<UpdateSlot>());

  // With a shared session this is the service's hand-off address; the
  // page script and the sign-out watch keep the start address.
  const std::string page_address = env.start_signin(info.start_url);

  auto first_page = first_page_for(page_address);
  // A bad address ends the process here, while a failed window creation goes back to the caller.
  // The dereference further down relies on fatal_stop not returning.
  if (!first_page) os::fatal_stop(first_page.error());

  const auto& context = app.context();
  const std::string language =
      boot_language(context.product_name, context.publisher, context.identifier, env.run_command);

  auto window = app.create_window(
      main_window_settings(info, std::move(*first_page), main_window_script(info.start_url, language)));
  if (!window) return unexpected(window.error());

  // The start address decides here, not page_address, since it is the one the offline page leads
  // back to. A start address without the "http" prefix gets no offline page.
  if (begins_with_http(info.start_url)) {
    install_offline_page((*window)->web_view(), env.window_title(), info.start_url);
  }

  if (env.signin_enabled()) env.start_signout_watch(app, *window, info.start_url);
  return {};
}

}  // namespace tolva::shell
