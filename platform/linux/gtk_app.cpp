// The framework on GTK 3 and WebKitGTK 4.1: one GtkWindow with one
// WebKitWebView per window, all on the thread that runs gtk_main().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <thread>

#include "framework/app.hpp"
#include "platform/linux/gtk_window.hpp"
#include "platform/linux/local_scheme.hpp"
#include "platform/os.hpp"

namespace tolva::fw {
namespace {

using linux_backend::GtkAppWindow;

class GtkApp final : public App {
 public:
  explicit GtkApp(AppContext context)
      : context_(std::move(context)), main_thread_(std::this_thread::get_id()) {}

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
  }

  const AppContext& context() const override { return context_; }
  StateRegistry& state() override { return state_; }

  Expected<std::shared_ptr<Window>, Error> create_window(const WindowSettings& settings) override {
    if (windows_.contains(settings.label)) {
      return unexpected(Error{"a window labelled '" + settings.label + "' already exists"});
    }
    auto window = GtkAppWindow::create(web_context_, settings, [this](const std::string& label) {
      windows_.erase(label);
      if (windows_.empty()) exit(0);
    });
    if (!window) return unexpected(window.error());
    windows_.emplace(settings.label, *window);
    return std::shared_ptr<Window>(*window);
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Expected<void, Error> post_to_main(std::function<void()> work) override {
    if (loop_ended_) return unexpected(Error{"the event loop has ended"});
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return {};
  }

  void exit(int code) override {
    exit_code_ = code;
    g_idle_add(
        [](gpointer) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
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
    loop_ended_ = true;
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

  AppContext context_;
  StateRegistry state_;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkAppWindow>> windows_;
  std::atomic<bool> loop_ended_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace

Expected<int, Error> run_application(AppSpec spec) {
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(Error{"cannot open the display"});
  GtkApp app(std::move(spec.context));
  app.prepare();
  return app.run(spec.setup);
}

}  // namespace tolva::fw
