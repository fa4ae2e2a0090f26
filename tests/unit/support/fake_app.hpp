/*
 * Keeps windows, web views and an application as mostly public fields, so a test sets up state
 * before a call and reads the effects afterwards. The application holds its windows by label, and
 * each window owns its web view. Work runs inside the call that hands it over, unless worker
 * threads are switched on or a job is dropped; work posted from another thread is queued until
 * run_posted_until() runs it. Only that queue is locked, so a test must know that its workers are
 * done with the other fields before reading them.
 */
#pragma once
// An in-memory stand-in for the framework, recording what the shell asks of it.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
  // The new address holds as soon as this returns, but no handler hears of it: a test reports the
  // outcome itself with complete(). navigate_to_string(), by contrast, leaves `address` as it was.
  Expected<void, fw::Error> navigate(const url::Url& target) override {
    navigations.push_back(target.href());
    address = target;
    return {};
  }
  void navigate_to_string(const std::string& html) override { shown_html.push_back(html); }
  void run_script(const std::string& script) override { scripts_run.push_back(script); }
  void set_builtin_error_page_enabled(bool enabled) override { builtin_error_page = enabled; }
  void on_navigation_completed(NavigationHandler handler) override { handlers.push_back(std::move(handler)); }
  // `done` runs before this returns and is given success, so the caller's follow-up happens inside
  // the call.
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
    // Handlers run in the order they were registered, on the calling thread. None of them may
    // register another from here, since growing the vector can invalidate the loop's iterators.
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
  // `view` takes its label from `settings`, not from `s`, which has been moved from by then. This
  // relies on `settings` being declared before `view`, because members are initialised in
  // declaration order.
  explicit FakeWindow(fw::WindowSettings s) : settings(std::move(s)), view(settings.label) {}
  const std::string& label() const override { return settings.label; }
  fw::WebView& web_view() override { return view; }
  bool is_maximized() const override { return settings.maximized; }
  bool is_visible() const override { return settings.visible; }
  Expected<void, fw::Error> show() override {
    // This switch has its own error text, "cannot show"; putting "show" in `failing` gives "show
    // failed" instead. Either way the attempt is recorded and the window stays as it was.
    if (fail_show) {
      operations.push_back("show");
      operation_threads.push_back(std::this_thread::get_id());
      return unexpected(fw::Error{"cannot show"});
    }
    return request("show", [&] {
      settings.visible = true;
      ++show_count;
    });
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
    // Toggling bypasses request(), so it leaves no entry in `operations` and `failing` has no
    // effect on it.
    if (fail_toggle_maximize) return unexpected(fw::Error{"the window is gone"});
    settings.maximized = !settings.maximized;
    return {};
  }
  Expected<void, fw::Error> set_maximized(bool on) override {
    // Each direction has its own name, so a test can let "maximize" work and make "unmaximize"
    // fail.
    return request(on ? "maximize" : "unmaximize", [&] { settings.maximized = on; });
  }
  Expected<void, fw::Error> set_fullscreen(bool on) override {
    return request(on ? "fullscreen" : "leave_fullscreen", [&] { fullscreen = on; });
  }
  Expected<void, fw::Error> set_inner_size(fw::LogicalSize size) override {
    std::ostringstream entry;
    entry << "set_inner_size " << size.width << "x" << size.height;
    // The name is passed separately because the entry carries the size: 800 by 600 is recorded as
    // "set_inner_size 800x600", while `failing` needs just "set_inner_size".
    return request(entry.str(), [&] { settings.inner_size = size; }, "set_inner_size");
  }
  Expected<void, fw::Error> center() override { return request("center", [] {}); }
  Expected<void, fw::Error> set_focus() override { return request("focus", [&] { focused = true; }); }
  Expected<void, fw::Error> set_decorations(bool on) override {
    return request(on ? "decorate" : "undecorate", [&] { decorated = on; });
  }
  // Only the flag changes. The application's map still holds the window, so a lookup by label goes
  // on finding it.
  Expected<void, fw::Error> close() override { return request("close", [&] { closed = true; }); }

  fw::WindowSettings settings;
  FakeWebView view;
  std::vector<EventHandler> event_handlers;
  fw::WindowSnapshot reported;
  std::optional<fw::MonitorInfo> monitor;
  bool fail_toggle_maximize = false;
  // The window requests in the order made ("focus", "set_inner_size
  // 320x240", ...), failed ones included.
  std::vector<std::string> operations;
  std::vector<std::thread::id> operation_threads;  // where each request ran
  // Requests that fail, by the first word of their entry in `operations`;
  // the error text is that word followed by " failed".
  std::set<std::string> failing;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = true;
  bool closed = false;

 private:
  template <class Apply>
  Expected<void, fw::Error> request(const std::string& entry, Apply apply, const std::string& name = {}) {
    // Entry and thread are added together, so the same index in both lists means the same request.
    // `apply` comes after the failure check, which leaves the window's state untouched when a
    // request is refused.
    operations.push_back(entry);
    operation_threads.push_back(std::this_thread::get_id());
    const std::string& key = name.empty() ? entry : name;
    if (failing.contains(key)) return unexpected(fw::Error{key + " failed"});
    apply();
    return {};
  }
};

class FakeApp final : public fw::App {
 public:
  explicit FakeApp(fw::AppContext c = {}) : context_(std::move(c)) {}
  const fw::AppContext& context() const override { return context_; }
  fw::StateRegistry& state() override { return state_; }
  Expected<std::shared_ptr<fw::Window>, fw::Error> create_window(const fw::WindowSettings& settings) override {
    if (fail_window_creation) return unexpected(fw::Error{"no display"});
    auto window = std::make_shared<FakeWindow>(settings);
    // A second window with the same label takes the first one's place; the first then lives only
    // as long as someone else holds it. The map shares ownership, so a test can still inspect a
    // window the shell has let go.
    windows[settings.label] = window;
    return std::shared_ptr<fw::Window>(window);
  }
  std::shared_ptr<fw::Window> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<fw::Window>> all_windows() override {
    std::vector<std::shared_ptr<fw::Window>> all;
    // The order is that of the labels, as the map sorts them, not the order of creation.
    for (const auto& [label, window] : windows) all.push_back(window);
    return all;
  }
  std::vector<fw::MonitorInfo> monitors() const override { return display_monitors; }
  std::optional<fw::LogicalPoint> cursor_position() const override { return pointer; }
  ~FakeApp() override {
    {
      // Unrun work goes unrun: a body waiting for it hears that the loop ended.
      std::lock_guard lock(posted_mutex_);
      posted_.clear();
    }
    // Joining has to follow the clearing above, or a body still waiting for its queued work would
    // block this for good. The lock is released first because a worker may need it to post. A
    // thread left unjoined would end the program when `workers_` is destroyed.
    for (auto& worker : workers_) worker.join();
  }
  // The thread that made the application stands for the main thread.
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  // Work posted on the main thread runs at once; from another thread it
  // waits for run_posted_until().
  Expected<void, fw::Error> post_to_main(std::function<void()> work) override {
    if (is_main_thread()) {
      // Called without the lock, so the work may post more work itself.
      work();
      return {};
    }
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(work));
    return {};
  }
  // Runs posted work on the calling thread until `done` holds or the time
  // is up; returns whether `done` held.
  bool run_posted_until(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      // `done` is checked before the deadline, so a condition that already holds succeeds even
      // with a limit of zero. The time is looked at only between batches, so a slow piece of work
      // can overrun it.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lock(posted_mutex_);
        // Taking the whole queue lets the work run unlocked while other threads go on posting;
        // what they add waits for the next round. The batch is finished even if its first item
        // makes `done` true. Call this on the thread that made the application, or
        // is_main_thread() will be false inside the work.
        batch.swap(posted_);
      }
      for (auto& work : batch) work();
      if (batch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Only notes the code and returns, so the caller carries on; a later call overwrites the earlier
  // code.
  void exit(int code) override { exit_code = code; }
  // Work runs at once on the calling thread, so tests see its effects;
  // with `async_on_worker_thread` each body gets a thread of its own.
  void spawn_async(std::function<void()> body) override {
    // Counted before the body starts, in both modes. Neither the count nor `workers_` is locked,
    // so with worker threads on, calls must not overlap.
    ++async_bodies;
    if (async_on_worker_thread) {
      workers_.emplace_back(std::move(body));
    } else {
      body();
    }
  }
  int async_bodies = 0;
  bool async_on_worker_thread = false;
  // Jobs run at once too, unless the pool is to drop them unrun.
  void spawn_blocking(std::function<void()> job) override {
    // A dropped job is destroyed uncalled, and the caller gets no error.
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
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::thread> workers_;
};

}  // namespace tolva::fakes
