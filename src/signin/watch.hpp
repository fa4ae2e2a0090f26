#pragma once
// The sign-out watch: when another shell signs out everywhere, the marker
// in the state directory rises; this shell then clears the main window's
// browsing data and sends it back to its start address.
#include <chrono>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "signin/services.hpp"

namespace tolva::shell {

inline constexpr std::chrono::milliseconds kSignoutWatchInterval{1500};

// Acts once on a marker above LAST_SEEN_SIGNED_OUT_AT. Returns whether the
// watch may go on: false when the window's web view is gone or the event
// loop refused the navigation. Any thread; window work goes through the
// event loop.
bool check_signed_out_elsewhere(fw::App& app, fw::Window& window, const std::string& start_url,
                                const SigninServices& services);

// The body of the watcher thread: a check every `interval`, the first one
// included, until a check says the window is gone.
void signout_watcher(fw::App& app, std::shared_ptr<fw::Window> window, std::string start_url,
                     SigninServices services, std::chrono::milliseconds interval = kSignoutWatchInterval);

// The focus hook: a check whenever the window gains focus.
fw::Window::EventHandler focus_signout_check(fw::App& app, std::string start_url, SigninServices services);

// Registers the focus hook on the main window and starts the watcher
// thread, which nobody waits for. A thread that cannot start is a fatal stop.
void start_signout_watch(fw::App& app, const std::shared_ptr<fw::Window>& main_window, const std::string& start_url,
                         const SigninServices& services);

}  // namespace tolva::shell
