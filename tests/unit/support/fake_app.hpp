#pragma once
// An in-memory stand-in for the framework, recording what the shell asks of it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tolva::fakes {

class FakeWebView final : public fw::WebView {
 public:
  explicit FakeWebView(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Expected<url::Url, fw::Error> current_url() const override {
    if (!address) return unexpected(fw::Error{"no address"});
    return *address;
  }
  Expected<void, fw::Error> navigate(const url::Url& target) override {
    navigations.push_back(target.href());
    address = target;
    return {};
  }
  void navigate_to_string(const std::string& html) override { shown_html.push_back(html); }
  void run_script(const std::string& script) override { scripts_run.push_back(script); }
  void set_builtin_error_page_enabled(bool enabled) override { builtin_error_page = enabled; }
  void on_navigation_completed(NavigationHandler handler) override { handlers.push_back(std::move(handler)); }
  void clear_all_browsing_data(std::function<void(Expected<void, fw::Error>)> done) override {
    ++clear_count;
    done({});
  }
  fw::LogicalRect bounds() const override { return area; }
  Expected<void, fw::Error> toggle_devtools() override {
    devtools_open = !devtools_open;
    return {};
  }
  // Delivers a completed navigation to the registered handlers.
  void complete(bool success, int32_t status) {
    for (auto& handler : handlers) handler(*this, fw::NavigationCompleted{success, status});
  }

  std::optional<url::Url> address;
  std::vector<std::string> navigations;
  std::vector<std::string> shown_html;
  std::vector<std::string> scripts_run;
  std::vector<NavigationHandler> handlers;
  bool builtin_error_page = true;
  int clear_count = 0;
  fw::LogicalRect area{0, 0, 800, 600};
  bool devtools_open = false;

 private:
  std::string label_;
};

class FakeWindow final : public fw::Window {
 public:
  explicit FakeWindow(fw::WindowSettings s) : settings(std::move(s)), view(settings.label) {}
  const std::string& label() const override { return settings.label; }
  fw::WebView& web_view() override { return view; }
  bool is_maximized() const override { return settings.maximized; }
  bool is_visible() const override { return settings.visible; }
  Expected<void, fw::Error> show() override {
    if (fail_show) return unexpected(fw::Error{"cannot show"});
    settings.visible = true;
    ++show_count;
    return {};
  }
  bool fail_show = false;
  int show_count = 0;
  void on_event(EventHandler handler) override { event_handlers.push_back(std::move(handler)); }
  // `reported`, with title, maximised and visible state from the settings.
  fw::WindowSnapshot snapshot() const override {
    fw::WindowSnapshot now = reported;
    now.title = settings.title;
    now.maximized = settings.maximized;
    now.visible = settings.visible;
    return now;
  }
  std::optional<fw::MonitorInfo> current_monitor() const override { return monitor; }
  Expected<void, fw::Error> toggle_maximize() override {
    if (fail_toggle_maximize) return unexpected(fw::Error{"the window is gone"});
    settings.maximized = !settings.maximized;
    return {};
  }

  fw::WindowSettings settings;
  FakeWebView view;
  std::vector<EventHandler> event_handlers;
  fw::WindowSnapshot reported;
  std::optional<fw::MonitorInfo> monitor;
  bool fail_toggle_maximize = false;
};

class FakeApp final : public fw::App {
 public:
  explicit FakeApp(fw::AppContext c = {}) : context_(std::move(c)) {}
  const fw::AppContext& context() const override { return context_; }
  fw::StateRegistry& state() override { return state_; }
  Expected<std::shared_ptr<fw::Window>, fw::Error> create_window(const fw::WindowSettings& settings) override {
    if (fail_window_creation) return unexpected(fw::Error{"no display"});
    auto window = std::make_shared<FakeWindow>(settings);
    windows[settings.label] = window;
    return std::shared_ptr<fw::Window>(window);
  }
  std::shared_ptr<fw::Window> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<fw::Window>> all_windows() override {
    std::vector<std::shared_ptr<fw::Window>> all;
    for (const auto& [label, window] : windows) all.push_back(window);
    return all;
  }
  std::vector<fw::MonitorInfo> monitors() const override { return display_monitors; }
  std::optional<fw::LogicalPoint> cursor_position() const override { return pointer; }
  bool is_main_thread() const override { return true; }
  Expected<void, fw::Error> post_to_main(std::function<void()> work) override {
    work();
    return {};
  }
  void exit(int code) override { exit_code = code; }
  // Work runs at once on the calling thread, so tests see its effects.
  void spawn_async(std::function<void()> body) override {
    ++async_bodies;
    body();
  }
  int async_bodies = 0;
  // Jobs run at once too, unless the pool is to drop them unrun.
  void spawn_blocking(std::function<void()> job) override {
    if (!drop_blocking_jobs) job();
  }
  bool drop_blocking_jobs = false;
  void emit(std::string_view event, const nlohmann::json& payload,
            const std::optional<std::string>& target) override {
    emitted.push_back({std::string(event), payload, target});
  }
  struct Emitted {
    std::string event;
    nlohmann::json payload;
    std::optional<std::string> target;
  };
  std::vector<Emitted> emitted;

  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<fw::MonitorInfo> display_monitors;
  std::optional<fw::LogicalPoint> pointer;
  bool fail_window_creation = false;
  std::optional<int> exit_code;

 private:
  fw::AppContext context_;
  fw::StateRegistry state_;
};

}  // namespace tolva::fakes
