#pragma once
// The application's one-time set-up step: it creates the main window.
#include <functional>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "boot_language.hpp"
#include "framework/app.hpp"
#include "startup.hpp"

namespace tolva::shell {

// What the set-up step asks of the system; tests give their own.
struct SetupEnvironment {
  CommandRunner run_command;
  std::function<std::string()> window_title;
  // The sign-in start: the address the main window opens first.
  std::function<std::string(const std::string& start_url)> start_signin;
  // Whether the shared sign-in is on, asked again after the main window exists.
  std::function<bool()> signin_enabled;
  // The focus hook and the watcher thread of the sign-out watch.
  std::function<void(fw::App& app, const std::shared_ptr<fw::Window>& main_window, const std::string& start_url)>
      start_signout_watch;
};
SetupEnvironment system_setup_environment();

// The page script's first line, "window.__TL_PANEL_URL=" with the address
// as a string literal, ";" and a line feed.
std::string panel_url_assignment(std::string_view address);

// The script every document of the main window gets first.
std::string main_window_script(std::string_view start_url, std::string_view boot_language);

// The main window's first page for a page address: the local stub page
// unless the address begins with "http"; an error when such an address
// does not parse.
Expected<fw::Page, std::string> first_page_for(const std::string& page_address);

Expected<void, fw::Error> setup_shell(StartupInfo info, fw::App& app, const SetupEnvironment& env);

}  // namespace tolva::shell
