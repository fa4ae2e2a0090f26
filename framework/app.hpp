#pragma once
// The application: its event loop owns the main thread, every window and
// web view. Other threads reach them through post_to_main/run_on_main.
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/expected.hpp"
#include "framework/context.hpp"
#include "framework/error.hpp"
#include "framework/invoke.hpp"
#include "framework/state.hpp"
#include "framework/window.hpp"

namespace tolva::fw {

class App {
 public:
  virtual ~App() = default;

  virtual const AppContext& context() const = 0;
  virtual StateRegistry& state() = 0;

  // Main thread only.
  virtual Expected<std::shared_ptr<Window>, Error> create_window(const WindowSettings& settings) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Every open window, in label order. The defaults describe an
  // application without windows or a display; backends override them.
  virtual std::vector<std::shared_ptr<Window>> all_windows() { return {}; }
  // The display's monitors, in the system's order.
  virtual std::vector<MonitorInfo> monitors() const { return {}; }
  // The pointer's position on the screen; nothing when the system hides it.
  virtual std::optional<LogicalPoint> cursor_position() const { return std::nullopt; }

  // Any thread.
  virtual bool is_main_thread() const = 0;
  // Queues work for the event loop; fails once the loop has ended.
  virtual Expected<void, Error> post_to_main(std::function<void()> work) = 0;
  // Runs an asynchronous command body on the framework's worker pool.
  virtual void spawn_async(std::function<void()> body) = 0;
  // Runs a job that blocks (network, locks, files) on the blocking pool.
  virtual void spawn_blocking(std::function<void()> job) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Sends an event to the pages that listen for it: in every web view, or
  // in the one with the target label.
  virtual void emit(std::string_view event, const nlohmann::json& payload,
                    const std::optional<std::string>& target_label = std::nullopt) = 0;

  // Runs work on the main thread and waits for its result: at once when
  // called there, otherwise through the event loop.
  template <class F, class R = std::invoke_result_t<F>>
  Expected<R, Error> run_on_main(F&& work);
};

template <class F, class R>
Expected<R, Error> App::run_on_main(F&& work) {
  if (is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return work();
    }
  }
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto result = task->get_future();
  // Only the queued work may own the task: if the loop drops it unrun,
  // the promise breaks and the wait below ends.
  if (auto posted = post_to_main([task = std::move(task)] { (*task)(); }); !posted) {
    return unexpected(posted.error());
  }
  // A loop that ends before running the task destroys it, which breaks the promise.
  try {
    if constexpr (std::is_void_v<R>) {
      result.get();
      return {};
    } else {
      return result.get();
    }
  } catch (const std::future_error&) {
    return unexpected(Error{"the event loop ended before the work ran"});
  }
}

// What the application gives the framework to run it.
struct AppSpec {
  AppContext context;
  // Run once on the main thread when the event loop is ready, before any
  // window exists. An error ends the process.
  std::function<Expected<void, Error>(App&)> setup;
  // Answers the page calls that the access rules admit and that are not
  // the framework's own.
  CommandHandler command_handler;
};

// Builds the application and runs its event loop on the calling (main)
// thread until exit(); returns the exit code, or an error when the
// application cannot be built. Each platform backend defines it.
Expected<int, Error> run_application(AppSpec spec);

}  // namespace tolva::fw
