#include "signin/watch.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/os.hpp"
#include "signin/stamp.hpp"
#include "state_dir.hpp"
#include "url/url.hpp"

namespace tolva::shell {
namespace {

// A window must be destroyed on the main thread. Once the event loop has
// ended the process is going away, and the handle is left to it.
void release_on_main(fw::App& app, std::shared_ptr<fw::Window> window) {
  auto holder = std::make_shared<std::shared_ptr<fw::Window>>(std::move(window));
  if (!app.post_to_main([holder] { holder->reset(); })) {
    (void)new std::shared_ptr<fw::Window>(std::move(*holder));
  }
}

}  // namespace

bool check_signed_out_elsewhere(fw::App& app, fw::Window& window, const std::string& start_url,
                                const SigninServices& services) {
  const int64_t marker = signin::read_signed_out_at(services.state_dir());
  const int64_t seen = LAST_SEEN_SIGNED_OUT_AT.load();
  if (marker <= seen) {
    const auto there = app.run_on_main([&window] { return window.web_view().current_url().has_value(); });
    return there && *there;
  }
  LAST_SEEN_SIGNED_OUT_AT.exchange(marker);
  services.log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
  const auto target = url::parse(start_url);
  const auto going_on = app.run_on_main([&window, &target] {
    fw::WebView& view = window.web_view();
    view.clear_all_browsing_data([](const Expected<void, fw::Error>&) {});
    // A start address that does not parse leaves the page where it is.
    if (!target) return view.current_url().has_value();
    return view.navigate(*target).has_value();
  });
  return going_on && *going_on;
}

void signout_watcher(fw::App& app, std::shared_ptr<fw::Window> window, std::string start_url,
                     SigninServices services, std::chrono::milliseconds interval) {
  do {
    std::this_thread::sleep_for(interval);
  } while (check_signed_out_elsewhere(app, *window, start_url, services));
  release_on_main(app, std::move(window));
}

fw::Window::EventHandler focus_signout_check(fw::App& app, std::string start_url, SigninServices services) {
  return [&app, start_url = std::move(start_url), services = std::move(services)](fw::Window& window,
                                                                               const fw::WindowEvent& event) {
    if (event.kind != fw::WindowEventKind::kFocused) return;
    (void)check_signed_out_elsewhere(app, window, start_url, services);
  };
}

void start_signout_watch(fw::App& app, const std::shared_ptr<fw::Window>& main_window, const std::string& start_url,
                         const SigninServices& services) {
  // The hook gets its window with each event, so it keeps no handle that
  // would tie the window to itself.
  main_window->on_event(focus_signout_check(app, start_url, services));
  try {
    std::thread(signout_watcher, std::ref(app), main_window, start_url, services, kSignoutWatchInterval).detach();
  } catch (const std::system_error& error) {
    os::fatal_stop(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace tolva::shell
