// The framework on GTK 3 and WebKitGTK 4.1: one GtkWindow with one
// WebKitWebView per window, all on the thread that runs gtk_main().
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <map>
#include <thread>

#include "base/z85.hpp"
#include "framework/answer_route.hpp"
#include "framework/app.hpp"
#include "framework/channel.hpp"
#include "framework/core_commands.hpp"
#include "framework/events.hpp"
#include "framework/thread_pool.hpp"
#include "platform/linux/gtk_window.hpp"
#include "platform/linux/ipc_scheme.hpp"
#include "platform/linux/local_scheme.hpp"
#include "platform/os.hpp"

namespace tolva::fw {
namespace {

using linux_backend::GtkAppWindow;

// Work for the event loop, posted from any thread. It is closed when the
// loop stops; later posts fail, so late answers from worker threads never
// reach an application that is gone. Whoever may post holds a share of it.
class MainQueue {
 public:
  bool post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    // An idle source always waits for the loop; it never runs on the
    // posting thread, even when no thread is running the loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// A call with a megabyte of arguments allocates a few megabytes on the main
// thread and frees them before the next call. With the C library's moving
// defaults those blocks are mapped and unmapped, or the heap's top handed
// back, call after call, and every page is faulted in again: that cost
// more than reading and parsing the body. Blocks below 8 MiB come from the
// heap instead, and up to 64 MiB of free top stays for the next call;
// larger blocks (an update chunk near the 64 MiB limit) are still mapped
// and given back at once.
void keep_call_sized_memory() {
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// 16 bytes from the system's random source, as 20 characters.
std::string draw_invoke_key() {
  uint8_t bytes[16];
  if (auto drawn = os::random_bytes(bytes, sizeof bytes); !drawn) {
    os::fatal_stop("cannot draw the invoke key: " + drawn.error());
  }
  return z85_encode(bytes, sizeof bytes);
}

// A global API script called with this run's key and the channel's address.
std::string with_invoke_key(const std::string& script, const std::string& invoke_key) {
  return script + "(" + nlohmann::json(invoke_key).dump() + "," +
         nlohmann::json(linux_backend::kChannelAddress).dump() + ");\n";
}

class GtkApp final : public App {
 public:
  GtkApp(AppContext context, CommandHandler command_handler)
      : context_(std::move(context)),
        main_thread_(std::this_thread::get_id()),
        invoke_key_(draw_invoke_key()),
        core_commands_(*this, events_),
        channel_({invoke_key_, std::string(linux_backend::kLocalScheme) + "://localhost", &context_.access_rules.table, this},
                 [this](Invoke& call) { return core_commands_.handle(call); }, std::move(command_handler)) {
    if (context_.global_api) {
      for (const auto& script : context_.global_api_scripts) {
        all_frames_scripts_.push_back(with_invoke_key(script, invoke_key_));
      }
    }
  }

  ~GtkApp() override {
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  void prepare() {
    set_default_icon();
    const auto data_dir = std::string(g_get_user_data_dir()) + "/" + context_.identifier;
    const auto cache_dir = std::string(g_get_user_cache_dir()) + "/" + context_.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    linux_backend::register_local_scheme(web_context_, context_.assets);
    linux_backend::register_channel_scheme(
        web_context_, channel_, [this](WebKitWebView* view) { return window_of(view); },
        std::make_shared<AnswerRoute>(
            main_thread_, [queue = main_queue_](std::function<void()> work) { return queue->post(std::move(work)); },
            [queue = main_queue_] { return queue->is_open(); }));
  }

  const AppContext& context() const override { return context_; }
  StateRegistry& state() override { return state_; }

  Expected<std::shared_ptr<Window>, Error> create_window(const WindowSettings& settings) override {
    if (windows_.contains(settings.label)) {
      return unexpected(Error{"a window labelled '" + settings.label + "' already exists"});
    }
    auto window = GtkAppWindow::create(web_context_, settings, all_frames_scripts_, [this](const std::string& label) {
      events_.forget_webview(label);
      windows_.erase(label);
      if (windows_.empty()) exit(0);
    });
    if (!window) return unexpected(window.error());
    // Listeners belong to documents: a new top-level document starts
    // without the old one's.
    (*window)->gtk_web_view().on_document_committed(
        [this, label = settings.label] { events_.forget_webview(label); });
    windows_.emplace(settings.label, *window);
    return std::shared_ptr<Window>(*window);
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  std::vector<std::shared_ptr<Window>> all_windows() override {
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
  }

  std::vector<MonitorInfo> monitors() const override {
    std::vector<MonitorInfo> all;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return all;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
        all.push_back(linux_backend::describe_monitor(monitor));
      }
    }
    return all;
  }

  std::optional<LogicalPoint> cursor_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::nullopt;
    LogicalPoint at;
    gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
    return at;
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Expected<void, Error> post_to_main(std::function<void()> work) override {
    if (!main_queue_->post(std::move(work))) return unexpected(Error{"the event loop has ended"});
    return {};
  }

  void exit(int code) override {
    exit_code_ = code;
    (void)main_queue_->post([queue = main_queue_] {
      queue->close();
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  void spawn_async(std::function<void()> body) override { async_pool_.submit(std::move(body)); }
  void spawn_blocking(std::function<void()> job) override { blocking_pool_.submit(std::move(job)); }

  void emit(std::string_view event, const nlohmann::json& payload,
            const std::optional<std::string>& target_label) override {
    const auto run = [this](const std::string& label, const std::string& script) {
      if (auto target = window(label)) target->web_view().run_script(script);
    };
    const auto deliver = [this, run](std::string_view event, const nlohmann::json& payload,
                                     const std::optional<std::string>& target_label) {
      const auto delivery = events_.emit(event, payload, target_label, run);
      if (delivery.skipped > 0) {
        std::fprintf(stderr, "event %s too large for %zu of its web views; they did not get it\n",
                     std::string(event).c_str(), delivery.skipped);
      }
    };
    // On the main thread the payload is delivered from where it is; from
    // another thread it is copied along.
    if (is_main_thread()) {
      deliver(event, payload, target_label);
    } else {
      (void)post_to_main([deliver, event = std::string(event), payload, target_label] {
        deliver(event, payload, target_label);
      });
    }
  }

  int run(const std::function<Expected<void, Error>(App&)>& setup) {
    struct SetupCall {
      GtkApp* app;
      const std::function<Expected<void, Error>(App&)>* setup;
    } call{this, &setup};
    // The set-up step runs once the loop is running, before anything else it handles.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<SetupCall*>(data);
          if (auto done = (*call->setup)(*call->app); !done) {
            os::fatal_stop("Failed to setup app: " + done.error().message);
          }
          return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    gtk_main();
    main_queue_->close();
    windows_.clear();
    return exit_code_;
  }

 private:
  void set_default_icon() {
    if (!context_.window_icon) return;
    const RgbaImage& icon = *context_.window_icon;
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height),
                                                  static_cast<int>(icon.width * 4));
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  std::shared_ptr<Window> window_of(WebKitWebView* view) const {
    for (const auto& [label, window] : windows_) {
      if (window->widget_view() == view) return window;
    }
    return nullptr;
  }

  AppContext context_;
  StateRegistry state_;
  std::thread::id main_thread_;
  std::string invoke_key_;
  EventHub events_;
  CoreCommands core_commands_;
  Channel channel_;
  std::vector<std::string> all_frames_scripts_;
  ThreadPool async_pool_{std::max(2u, std::thread::hardware_concurrency()), "tolva-async"};
  ThreadPool blocking_pool_{16, "tolva-blocking"};
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkAppWindow>> windows_;
  std::shared_ptr<MainQueue> main_queue_ = std::make_shared<MainQueue>();
  std::atomic<int> exit_code_{0};
};

}  // namespace

Expected<int, Error> run_application(AppSpec spec) {
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(Error{"cannot open the display"});
  // Asynchronous bodies run on detached worker threads and hold the
  // application; one may still run when the loop has ended. The
  // application therefore stays until the process ends (reachable from
  // here), its queue closed, so what such a body posts or answers is
  // dropped rather than reaching freed memory.
  keep_call_sized_memory();
  static GtkApp* kept = nullptr;
  kept = new GtkApp(std::move(spec.context), std::move(spec.command_handler));
  kept->prepare();
  return kept->run(spec.setup);
}

}  // namespace tolva::fw
