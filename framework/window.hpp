#pragma once
// Windows of the application: each holds exactly one web view, and both
// carry the same label. Every method here is called on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "framework/error.hpp"
#include "url/url.hpp"

namespace tolva::fw {

// A page compiled into the program, by its asset path without the leading
// slash ("index.html"); served from the framework's local scheme.
struct LocalPage {
  std::string path;
};
using Page = std::variant<url::Url, LocalPage>;

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Where the toolkit places things: logical pixels, in screen coordinates
// unless said otherwise. A logical pixel is scale_factor physical pixels.
struct LogicalPoint {
  int32_t x = 0;
  int32_t y = 0;
};
struct LogicalRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;  // the output's name, when the system gives one
  LogicalRect geometry;
  LogicalRect work_area;  // the geometry less panels and docks
  double scale_factor = 1;
  bool primary = false;
};

enum class Theme { kLight, kDark };

// A window's state as the system reports it at one moment.
struct WindowSnapshot {
  std::string title;
  double scale_factor = 1;
  LogicalRect inner;  // the content area, without decorations
  LogicalRect outer;  // the whole window, decorations included
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = false;
  bool enabled = true;
  bool always_on_top = false;
  std::optional<Theme> theme;  // nothing when the system does not say
};

struct WindowSettings {
  std::string label;
  Page first_page = LocalPage{"index.html"};
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  // Run in the top-level document of every page at document start, before
  // the page's own scripts; never in frames.
  std::vector<std::string> main_frame_scripts;
};

// How a top-level navigation ended. The status numbers are the web view's
// error kinds: 0 unknown, 1 certificate common name incorrect, 2 expired,
// 3 client certificate, 4 revoked, 5 invalid, 6 server unreachable,
// 7 time-out, 8 invalid HTTP response, 9 connection aborted, 10 reset,
// 11 disconnected, 12 cannot connect, 13 host name not resolved,
// 14 operation cancelled, 15 redirect failed, 16 unexpected error,
// 17 authentication required, 18 proxy authentication required.
struct NavigationCompleted {
  bool is_success = false;
  int32_t web_error_status = 0;
};
inline constexpr int32_t kWebErrorOperationCanceled = 14;

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  // The address of the top-level document, parsed.
  virtual Expected<url::Url, Error> current_url() const = 0;
  virtual Expected<void, Error> navigate(const url::Url& address) = 0;
  // Replaces the document by the given HTML.
  virtual void navigate_to_string(const std::string& html) = 0;
  // When off, a failed navigation leaves the page to the completion
  // handlers instead of showing the engine's own error page.
  virtual void set_builtin_error_page_enabled(bool enabled) = 0;
  // Called for every top-level navigation that completes, successful or not.
  using NavigationHandler = std::function<void(WebView&, const NavigationCompleted&)>;
  virtual void on_navigation_completed(NavigationHandler handler) = 0;
  // Runs a script in the top-level document; its result is not awaited.
  virtual void run_script(const std::string& script) = 0;
  // Removes cookies, storage and caches of every site; `done` runs on the
  // main thread when the engine has finished.
  virtual void clear_all_browsing_data(std::function<void(Expected<void, Error>)> done) = 0;
  // The web view's area inside its window, logical pixels from the
  // window's top-left corner.
  virtual LogicalRect bounds() const = 0;
  // Opens the engine's developer tools, or closes them when open.
  virtual Expected<void, Error> toggle_devtools() = 0;
};

enum class WindowEventKind { kFocused, kBlurred, kCloseRequested, kDestroyed };
struct WindowEvent {
  WindowEventKind kind;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual WebView& web_view() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_visible() const = 0;
  // Shows the window and brings it to the front.
  virtual Expected<void, Error> show() = 0;
  using EventHandler = std::function<void(Window&, const WindowEvent&)>;
  virtual void on_event(EventHandler handler) = 0;
  virtual WindowSnapshot snapshot() const = 0;
  // The monitor that holds most of the window; nothing when unknown.
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  // Maximises the window, or restores it when maximised. The system may
  // apply the change after the call returns.
  virtual Expected<void, Error> toggle_maximize() = 0;

  // Requests to the system, which may carry them out after the call
  // returns (the window manager decides on maximising, full screen and
  // focus); an error means the request could not be made.
  virtual Expected<void, Error> set_maximized(bool maximized) = 0;
  virtual Expected<void, Error> set_fullscreen(bool fullscreen) = 0;
  // The content area's size, in logical pixels.
  virtual Expected<void, Error> set_inner_size(LogicalSize size) = 0;
  // Moves the window to the middle of its monitor's work area, at the size
  // last asked for.
  virtual Expected<void, Error> center() = 0;
  // Brings the window to the front with the keyboard focus.
  virtual Expected<void, Error> set_focus() = 0;
  // The window manager's title bar and borders.
  virtual Expected<void, Error> set_decorations(bool decorated) = 0;
  // Asks the window to close, as its close button does.
  virtual Expected<void, Error> close() = 0;
};

// Where a window of the given outer size goes to sit in the middle of
// `area`. One larger than the area keeps its top-left corner in the area,
// so that its title bar stays within reach.
inline LogicalPoint centred_in(const LogicalRect& area, int32_t outer_width, int32_t outer_height) {
  const auto axis = [](int32_t start, int32_t room, int32_t length) {
    return room > length ? start + (room - length) / 2 : start;
  };
  return {axis(area.x, area.width, outer_width), axis(area.y, area.height, outer_height)};
}

}  // namespace tolva::fw
