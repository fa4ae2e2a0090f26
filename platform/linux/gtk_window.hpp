#pragma once
// A GtkWindow holding one WebKitWebView.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "framework/window.hpp"
#include "platform/linux/load_reports.hpp"

namespace tolva::linux_backend {

// A monitor of the display as the framework describes it.
fw::MonitorInfo describe_monitor(GdkMonitor* monitor);

class GtkWebView final : public fw::WebView {
 public:
  GtkWebView(std::string label, WebKitWebView* view);
  const std::string& label() const override { return label_; }
  Expected<url::Url, fw::Error> current_url() const override;
  Expected<void, fw::Error> navigate(const url::Url& address) override;
  void navigate_to_string(const std::string& html) override;
  void run_script(const std::string& script) override;
  void set_builtin_error_page_enabled(bool enabled) override { builtin_error_page_ = enabled; }
  void on_navigation_completed(NavigationHandler handler) override;
  void clear_all_browsing_data(std::function<void(Expected<void, fw::Error>)> done) override;
  fw::LogicalRect bounds() const override;
  Expected<void, fw::Error> toggle_devtools() override;

  WebKitWebView* widget() const { return view_; }
  // Called when a new top-level document replaces the old one.
  void on_document_committed(std::function<void()> handler) { committed_handler_ = std::move(handler); }
  void forget_widget() { view_ = nullptr; }

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                                 GTlsCertificateFlags flags, gpointer self);
  // Returns whether the engine's own error page is to be suppressed.
  bool report_failure(const std::optional<fw::NavigationCompleted>& event);
  void report(const fw::NavigationCompleted& event);

  std::string label_;
  WebKitWebView* view_;
  bool builtin_error_page_ = true;
  LoadReports load_reports_;
  std::vector<NavigationHandler> navigation_handlers_;
  std::function<void()> committed_handler_;
};

class GtkAppWindow final : public fw::Window, public std::enable_shared_from_this<GtkAppWindow> {
 public:
  using DestroyedCallback = std::function<void(const std::string& label)>;
  static Expected<std::shared_ptr<GtkAppWindow>, fw::Error> create(WebKitWebContext* context,
                                                                   const fw::WindowSettings& settings,
                                                                   const std::vector<std::string>& all_frames_scripts,
                                                                   DestroyedCallback destroyed);
  ~GtkAppWindow() override;

  const std::string& label() const override { return label_; }
  fw::WebView& web_view() override { return *web_view_; }
  bool is_maximized() const override;
  bool is_visible() const override;
  Expected<void, fw::Error> show() override;
  void on_event(EventHandler handler) override { event_handlers_.push_back(std::move(handler)); }
  fw::WindowSnapshot snapshot() const override;
  std::optional<fw::MonitorInfo> current_monitor() const override;
  Expected<void, fw::Error> toggle_maximize() override;
  Expected<void, fw::Error> set_maximized(bool maximized) override;
  Expected<void, fw::Error> set_fullscreen(bool fullscreen) override;
  Expected<void, fw::Error> set_inner_size(fw::LogicalSize size) override;
  Expected<void, fw::Error> center() override;
  Expected<void, fw::Error> set_focus() override;
  Expected<void, fw::Error> set_decorations(bool decorated) override;
  Expected<void, fw::Error> close() override;
  WebKitWebView* widget_view() const { return web_view_->widget(); }
  GtkWebView& gtk_web_view() { return *web_view_; }

 private:
  GtkAppWindow(std::string label, GtkWidget* window, std::unique_ptr<GtkWebView> web_view,
               DestroyedCallback destroyed);
  void emit(fw::WindowEventKind kind);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_state_changed(GtkWidget*, GdkEventWindowState*, gpointer self);
  // The content size the window is to have: the last one asked for until
  // the system has applied it, the current one otherwise.
  std::pair<int, int> coming_inner_size() const;
  // Whether the window is a normal window at the size last asked for, so
  // that its frame is measured as it will stay.
  bool settled() const;
  void centre_if_settled();
  void move_to_centre();

  std::string label_;
  GtkWidget* window_;
  std::unique_ptr<GtkWebView> web_view_;
  DestroyedCallback destroyed_;
  std::vector<EventHandler> event_handlers_;
  // A resize the system has not reported yet (it arrives with a configure
  // event), already raised to the minimum size.
  std::optional<std::pair<int, int>> pending_inner_size_;
  std::pair<int, int> min_inner_size_{0, 0};
  // A centring that waits for the window manager to restore the window and
  // apply the last resize: the frame of a maximised or full-screen window
  // is not the frame it gets back.
  bool centre_wanted_ = false;
};

}  // namespace tolva::linux_backend
