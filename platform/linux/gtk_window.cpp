/*
 * Wraps a GTK toplevel window and the WebKit view that fills it. The factory builds both widgets,
 * connects their signals and starts the first page; from then on GTK and WebKit call static
 * handlers, which find their object through the raw data pointer and pass events on to registered
 * handlers. When GTK destroys the window, the widget pointers are cleared, so later calls return
 * an error or an empty result instead of touching a dead widget. Resizing and centring share a
 * pending size and a wanted flag, because the window manager answers such requests later.
 */
#include "platform/linux/gtk_window.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/linux/load_error_status.hpp"
#include "platform/linux/local_scheme.hpp"

namespace tolva::linux_backend {
namespace {

// A page holds either a remote URL, used as it is, or a local path, which first has to be turned
// into an address of the local scheme.
std::string address_of(const fw::Page& page) {
  if (const auto* remote = std::get_if<url::Url>(&page)) return remote->href();
  return local_page_address(std::get<fw::LocalPage>(page).path);
}

void add_scripts(WebKitUserContentManager* manager, const std::vector<std::string>& scripts,
                 WebKitUserContentInjectedFrames frames) {
  for (const auto& source : scripts) {
    // Injection at document start puts the script ahead of the page's own scripts, so they can
    // rely on what it sets up.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script, so the one from creation is dropped here;
    // without this each script would leak.
    webkit_user_script_unref(script);
  }
}

// The framework's scripts for every frame run first, then the window's own.
WebKitUserContentManager* content_manager_with(const std::vector<std::string>& all_frames,
                                               const std::vector<std::string>& main_frame) {
  // The caller owns the returned reference and must drop it once a web view has taken its own.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  add_scripts(manager, all_frames, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  add_scripts(manager, main_frame, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  return manager;
}

fw::LogicalRect rect_of(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// Dark when the application asks for the dark variant or the theme's name
// says dark ("Adwaita-dark", "Theme:dark"); light for any other named theme.
std::optional<fw::Theme> theme_of(GtkSettings* settings) {
  if (settings == nullptr) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name != nullptr ? name : "";
  // g_object_get hands out a copy of a string property, so it has to be freed here. g_free accepts
  // null, which covers a theme without a name.
  g_free(name);
  // The suffix tests below expect lower case. The unsigned char parameter matters: std::tolower is
  // undefined for negative values, which plain char can yield for non-ASCII names.
  std::transform(theme.begin(), theme.end(), theme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (prefer_dark || theme.ends_with("-dark") || theme.find(":dark") != std::string::npos) return fw::Theme::kDark;
  // Tested after the dark preference, so a nameless theme still counts as dark when the
  // application asks for dark; otherwise the answer is unknown rather than light.
  if (theme.empty()) return std::nullopt;
  return fw::Theme::kLight;
}

}  // namespace

fw::MonitorInfo describe_monitor(GdkMonitor* monitor) {
  fw::MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;  // the output's name on X11
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  info.geometry = rect_of(area);
  gdk_monitor_get_workarea(monitor, &area);
  info.work_area = rect_of(area);
  info.scale_factor = gdk_monitor_get_scale_factor(monitor);
  // Where the display names no primary monitor the call gives null, and no monitor is marked
  // primary.
  info.primary = gdk_display_get_primary_monitor(gdk_monitor_get_display(monitor)) == monitor;
  return info;
}

// ---- web view ----

GtkWebView::GtkWebView(std::string label, WebKitWebView* view) : label_(std::move(label)), view_(view) {
  // The connections carry a bare pointer to this object, so they must be cut before it is freed.
  // GtkAppWindow does that, in its destructor or in on_destroy.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), this);
}

Expected<url::Url, fw::Error> GtkWebView::current_url() const {
  const char* uri = view_ == nullptr ? nullptr : webkit_web_view_get_uri(view_);
  // Covers two cases: the widget is gone, or it exists but has not been given an address yet.
  if (uri == nullptr) return unexpected(fw::Error{"the web view has no address"});
  auto parsed = url::parse(uri);
  if (!parsed) return unexpected(fw::Error{std::string(url::describe(parsed.error()))});
  return std::move(*parsed);
}

// Success means only that the load was asked for. Its outcome arrives later through the load
// signals and the navigation handlers.
Expected<void, fw::Error> GtkWebView::navigate(const url::Url& address) {
  if (view_ == nullptr) return unexpected(fw::Error{"the web view is gone"});
  webkit_web_view_load_uri(view_, address.href().c_str());
  return {};
}

void GtkWebView::navigate_to_string(const std::string& html) {
  if (view_ != nullptr) webkit_web_view_load_html(view_, html.c_str(), nullptr);
}

void GtkWebView::run_script(const std::string& script) {
  if (view_ != nullptr) {
    // The length is passed explicitly, so the script need not be measured again. With no callback
    // given, the script's result and any exception it throws are dropped.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkWebView::on_navigation_completed(NavigationHandler handler) {
  navigation_handlers_.push_back(std::move(handler));
}

// Calls done exactly once: at once, before returning, when the view is gone, otherwise later from
// the event loop. Callers must cope with both orders.
void GtkWebView::clear_all_browsing_data(std::function<void(Expected<void, fw::Error>)> done) {
  if (view_ == nullptr) {
    done(unexpected(fw::Error{"the web view is gone"}));
    return;
  }
  // The clearing outlives this call, so the callback moves to the heap and travels as the user
  // data of the asynchronous operation.
  auto* callback = new std::function<void(Expected<void, fw::Error>)>(std::move(done));
  // A time span of 0 clears data of any age.
  webkit_website_data_manager_clear(
      webkit_web_view_get_website_data_manager(view_), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* manager, GAsyncResult* result, gpointer data) {
        // Takes ownership back, so the callback is freed on the success path and on the failure
        // path alike.
        std::unique_ptr<std::function<void(Expected<void, fw::Error>)>> callback(
            static_cast<std::function<void(Expected<void, fw::Error>)>*>(data));
        GError* error = nullptr;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
          (*callback)({});
        } else {
          (*callback)(unexpected(fw::Error{error != nullptr ? error->message : "clearing failed"}));
          // Freed only after the callback has run, since the message handed to it is read from
          // this error.
          if (error != nullptr) g_error_free(error);
        }
      },
      callback);
}

fw::LogicalRect GtkWebView::bounds() const {
  if (view_ == nullptr) return {};
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &area);
  return rect_of(area);
}

Expected<void, fw::Error> GtkWebView::toggle_devtools() {
  if (view_ == nullptr) return unexpected(fw::Error{"the web view is gone"});
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  // The inspector has a web view of its own only while it is open.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
    return {};
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // WebKit shows the inspector only with developer extras enabled. They are switched on at first
  // use and stay on after the inspector is closed.
  if (!webkit_settings_get_enable_developer_extras(settings)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_web_inspector_show(inspector);
  return {};
}

// Feeds the load's stages to load_reports_, which decides whether an end is reported as a success.
// WebKit also signals FINISHED after a failed load, so that event alone does not prove that the
// page arrived.
void GtkWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->load_reports_.started();
  } else if (event == WEBKIT_LOAD_COMMITTED && self->committed_handler_) {
    // At commit the new document replaces the old one, which is when the application forgets the
    // old document's event listeners.
    self->committed_handler_();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (const auto success = self->load_reports_.finished()) self->report(*success);
  }
}

// The returned value tells WebKit whether the failure was handled: TRUE keeps its built-in error
// page away, FALSE lets it appear.
gboolean GtkWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  return self->report_failure(self->load_reports_.failed(web_error_status(error)));
}

// Certificate failures come through a signal of their own, with flags instead of a GError, but end
// in the same reporting step as other failures.
gboolean GtkWebView::on_load_failed_with_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*,
                                                    GTlsCertificateFlags flags, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  return self->report_failure(self->load_reports_.certificate_refused(web_error_status_for_tls(flags)));
}

// Reports the failure if there is an event to report, and returns whether WebKit's own error page
// is to be held back. That answer does not depend on whether an event was given.
bool GtkWebView::report_failure(const std::optional<fw::NavigationCompleted>& event) {
  // Read first: a handler may switch the engine's page or load another.
  const bool suppress_engine_page = !builtin_error_page_;
  if (event) report(*event);
  return suppress_engine_page;
}

void GtkWebView::report(const fw::NavigationCompleted& event) {
  // A handler may load another page, which must not disturb this loop.
  const auto handlers = navigation_handlers_;
  for (const auto& handler : handlers) handler(*this, event);
}

// ---- window ----

Expected<std::shared_ptr<GtkAppWindow>, fw::Error> GtkAppWindow::create(WebKitWebContext* context,
                                                                        const fw::WindowSettings& settings,
                                                                        const std::vector<std::string>& all_frames_scripts,
                                                                        DestroyedCallback destroyed) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return unexpected(fw::Error{"cannot create a window"});
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.inner_size.width),
                              static_cast<int>(settings.inner_size.height));
  if (settings.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(settings.min_inner_size->width);
    hints.min_height = static_cast<int>(settings.min_inner_size->height);
    // GTK enforces this minimum from here on; a copy is kept further down for predicting the
    // result of later resizes.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (settings.maximized) gtk_window_maximize(GTK_WINDOW(window));

  WebKitUserContentManager* scripts = content_manager_with(all_frames_scripts, settings.main_frame_scripts);
  // The context and the content manager can be set only while the view is being constructed, so
  // they are passed as properties here.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", scripts, nullptr));
  // The view holds its own reference by now, so the one from content_manager_with is released,
  // also when creating the view failed.
  g_object_unref(scripts);
  if (view == nullptr) {
    // No handler is connected yet, so this ends the window quietly, without a destroyed event or
    // callback.
    gtk_widget_destroy(window);
    return unexpected(fw::Error{"cannot create a web view"});
  }
  // The container takes over the view's floating reference, so destroying the window disposes of
  // the view too.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto web_view = std::make_unique<GtkWebView>(settings.label, view);
  // A shared_ptr has to own the object before any signal arrives: on_destroy calls
  // shared_from_this and center calls weak_from_this.
  std::shared_ptr<GtkAppWindow> self(
      new GtkAppWindow(settings.label, window, std::move(web_view), std::move(destroyed)));
  if (settings.min_inner_size) {
    self->min_inner_size_ = {static_cast<int>(settings.min_inner_size->width),
                             static_cast<int>(settings.min_inner_size->height)};
  }
  // Loading starts after the GtkWebView has connected its signals, so the first page's load is
  // tracked like later ones. A window created hidden loads its page as well.
  webkit_web_view_load_uri(view, address_of(settings.first_page).c_str());
  if (settings.visible) {
    gtk_widget_show_all(window);
    if (settings.focused) gtk_window_present(GTK_WINDOW(window));
  }
  return self;
}

GtkAppWindow::GtkAppWindow(std::string label, GtkWidget* window, std::unique_ptr<GtkWebView> web_view,
                           DestroyedCallback destroyed)
    : label_(std::move(label)), window_(window), web_view_(std::move(web_view)), destroyed_(std::move(destroyed)) {
  // These connections carry a bare pointer too, so the destructor has to cut them if the widget is
  // still alive by then.
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state_changed), this);
}

// Runs the teardown only if GTK has not destroyed the window already; after on_destroy, window_ is
// null and nothing is left to do.
GtkAppWindow::~GtkAppWindow() {
  if (window_ != nullptr) {
    // Must come before gtk_widget_destroy. Otherwise on_destroy would run and call
    // shared_from_this on an object whose last owner is gone, which throws. It also means that
    // this path sends no destroyed event.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (web_view_->widget() != nullptr) g_signal_handlers_disconnect_by_data(web_view_->widget(), web_view_.get());
    gtk_widget_destroy(window_);
  }
}

bool GtkAppWindow::is_maximized() const {
  return window_ != nullptr && gtk_window_is_maximized(GTK_WINDOW(window_));
}

// Gathers the state in one go. A window that is gone yields a default snapshot, and one not
// realized yet yields GTK's own idea of place and size for both rectangles.
fw::WindowSnapshot GtkAppWindow::snapshot() const {
  fw::WindowSnapshot now;
  if (window_ == nullptr) return now;
  GtkWindow* window = GTK_WINDOW(window_);
  const char* title = gtk_window_get_title(window);
  now.title = title != nullptr ? title : "";
  now.scale_factor = gtk_widget_get_scale_factor(window_);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  // A first answer for both rectangles, replaced below once there is a system window to ask.
  now.inner = now.outer = {x, y, width, height};
  if (GdkWindow* surface = gtk_widget_get_window(window_)) {  // realized: the system knows where it is
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    const fw::LogicalRect content = web_view_->bounds();
    // The view's allocation is relative to the system window, so the origin is added: origin (100,
    // 80) and content at (26, 60) give an inner corner at (126, 140).
    now.inner = {origin_x + content.x, origin_y + content.y, content.width, content.height};
    GdkRectangle frame;
    // Frame extents include the window manager's title bar and borders, which the inner rectangle
    // leaves out.
    gdk_window_get_frame_extents(surface, &frame);
    now.outer = rect_of(frame);
    const GdkWindowState state = gdk_window_get_state(surface);
    now.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    now.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    now.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  }
  now.maximized = gtk_window_is_maximized(window);
  now.focused = gtk_window_is_active(window);
  now.decorated = gtk_window_get_decorated(window);
  now.resizable = gtk_window_get_resizable(window);
  // GTK has no switch of its own for these: a window that cannot be resized
  // cannot be maximised, and only normal windows can be minimised.
  now.maximizable = now.resizable;
  now.minimizable = gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
  now.closable = gtk_window_get_deletable(window);
  now.visible = gtk_widget_get_visible(window_);
  now.enabled = gtk_widget_get_sensitive(window_);
  now.theme = theme_of(gtk_widget_get_settings(window_));
  return now;
}

// Gives nothing until the window is realized, because only a system window can be matched to a
// monitor.
std::optional<fw::MonitorInfo> GtkAppWindow::current_monitor() const {
  GdkWindow* surface = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
  if (surface == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  if (monitor == nullptr) return std::nullopt;
  return describe_monitor(monitor);
}

Expected<void, fw::Error> GtkAppWindow::toggle_maximize() {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  return set_maximized(!gtk_window_is_maximized(GTK_WINDOW(window_)));
}

// This only asks the window manager. The change arrives later as a window-state event, where a
// waiting request to centre is tried again.
Expected<void, fw::Error> GtkAppWindow::set_maximized(bool maximized) {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  if (maximized) {
    gtk_window_maximize(GTK_WINDOW(window_));
  } else {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  return {};
}

Expected<void, fw::Error> GtkAppWindow::set_fullscreen(bool fullscreen) {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  return {};
}

Expected<void, fw::Error> GtkAppWindow::set_inner_size(fw::LogicalSize size) {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  // The web view fills the window, so the window's own size is the inner
  // size; GTK works in logical pixels already.
  const int width = std::max(1, static_cast<int>(std::lround(size.width)));
  const int height = std::max(1, static_cast<int>(std::lround(size.height)));
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  // Works out the size GTK will settle on, since it never goes below the minimum: asking for 200 x
  // 500 with a minimum of 400 x 300 gives 400 x 500. Waiting for the size as asked would wait for
  // an event that never comes.
  const std::pair<int, int> coming{std::max(width, min_inner_size_.first), std::max(height, min_inner_size_.second)};
  // A normal window that has the size already hears of no change.
  pending_inner_size_.reset();
  // The old pending size had to be cleared first, because both calls here consult it. A new one is
  // recorded if the window is maximised or fullscreen, or if its size differs from the coming one.
  if (!settled() || coming_inner_size() != coming) pending_inner_size_ = coming;
  return {};
}

// The size the window is heading for: the pending one if a resize is under way, otherwise the
// current one. The window must still exist.
std::pair<int, int> GtkAppWindow::coming_inner_size() const {
  if (pending_inner_size_) return *pending_inner_size_;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {width, height};
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  // An empty optional never equals a pair, so this acts only while a resize is pending, and only
  // when the reported size is the expected one.
  if (self->pending_inner_size_ == std::pair{event->width, event->height}) self->pending_inner_size_.reset();
  self->centre_if_settled();
  // FALSE lets GTK's own configure handling run, which it needs to take in the new size.
  return FALSE;
}

gboolean GtkAppWindow::on_state_changed(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<GtkAppWindow*>(data)->centre_if_settled();
  return FALSE;
}

// True when neither a pending resize nor a maximised or fullscreen state stands in the way of
// centring. It reads window_ without a check, so callers test for null first.
bool GtkAppWindow::settled() const {
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (surface == nullptr) return true;  // not on screen yet: there is nothing to wait for
  const GdkWindowState state = gdk_window_get_state(surface);
  return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0 && !pending_inner_size_;
}

void GtkAppWindow::centre_if_settled() {
  if (!centre_wanted_ || window_ == nullptr || !settled()) return;
  // Cleared before moving, because the move brings further configure events; with the flag still
  // set, each would pull the window back to the centre, even while the user drags it.
  centre_wanted_ = false;
  move_to_centre();
}

// GTK 3 places a window by gtk_window_set_position only when it maps it;
// afterwards centring has to compute the place and move the window there.
Expected<void, fw::Error> GtkAppWindow::center() {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  if (settled()) {
    move_to_centre();
    return {};
  }
  // From here on_configure and on_state_changed retry on each event until the window has settled.
  centre_wanted_ = true;
  // Should the window manager never report what was asked for, centre
  // with what it has by then.
  constexpr unsigned kSettleLimitMs = 1500;
  // The timer holds a weak pointer, so it neither keeps a closed window alive nor reaches a freed
  // one. The last argument deletes that pointer when the source is removed.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kSettleLimitMs,
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<GtkAppWindow>*>(data)->lock();
            self && self->centre_wanted_ && self->window_ != nullptr) {
          // Clearing both fields ends the wait: the flag stops later events from centring again,
          // and dropping the pending size makes move_to_centre measure the window as it is now.
          self->centre_wanted_ = false;
          self->pending_inner_size_.reset();
          self->move_to_centre();
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<GtkAppWindow>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<GtkAppWindow>*>(data); });
  return {};
}

// Needs a live window. Without a system window it uses the primary monitor, then the first one;
// with no monitor at all the window stays where it is.
void GtkAppWindow::move_to_centre() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                           : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  // The work area leaves out panels and docks, so the window is centred in the space it can really
  // use.
  gdk_monitor_get_workarea(monitor, &area);
  auto [width, height] = coming_inner_size();
  if (surface != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    // The move places the outer frame, so the decoration is added to the coming size. With 1000 x
    // 700 pending, a surface of 800 x 600 and a frame of 804 x 640, the result is 1004 x 740. The
    // maximum with 0 keeps a frame reported smaller than the surface from shrinking it.
    width += std::max(0, frame.width - gdk_window_get_width(surface));
    height += std::max(0, frame.height - gdk_window_get_height(surface));
  }
  const fw::LogicalPoint place = fw::centred_in(rect_of(area), width, height);
  gtk_window_move(GTK_WINDOW(window_), place.x, place.y);
}

Expected<void, fw::Error> GtkAppWindow::set_focus() {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Expected<void, fw::Error> GtkAppWindow::set_decorations(bool decorated) {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
  return {};
}

Expected<void, fw::Error> GtkAppWindow::close() {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  // Like the close button: the request is delivered from the event loop
  // and the window is destroyed unless a handler keeps it.
  gtk_window_close(GTK_WINDOW(window_));
  return {};
}

bool GtkAppWindow::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }

Expected<void, fw::Error> GtkAppWindow::show() {
  if (window_ == nullptr) return unexpected(fw::Error{"the window is gone"});
  // Shows the web view along with the window, which matters for a window created hidden, whose
  // child has not been shown either.
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

void GtkAppWindow::emit(fw::WindowEventKind kind) {
  // Iterates over a copy, so a handler may register another one without invalidating this loop.
  const auto handlers = event_handlers_;
  for (const auto& handler : handlers) handler(*this, fw::WindowEvent{kind});
}

gboolean GtkAppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkAppWindow*>(self)->emit(fw::WindowEventKind::kFocused);
  // FALSE leaves the event unhandled, so GTK still does its own focus handling after the handlers.
  return FALSE;
}

gboolean GtkAppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkAppWindow*>(self)->emit(fw::WindowEventKind::kBlurred);
  return FALSE;
}

// Handlers hear of the request while the window still exists. FALSE then lets GTK carry on with
// its default for this event, which is to destroy the window.
gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkAppWindow*>(self)->emit(fw::WindowEventKind::kCloseRequested);
  return FALSE;
}

void GtkAppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  // The callback at the end makes the application erase this window from its map, which may drop
  // the last other reference. This one keeps the object valid until the handler returns.
  auto keep_alive = self->shared_from_this();
  // Cleared before any handler runs, so a handler that calls back into this window gets an error
  // instead of using a widget under destruction.
  self->window_ = nullptr;
  // The web view is disposed after this handler; its signals must not
  // reach the GtkWebView, which may go with this window.
  if (WebKitWebView* view = self->web_view_->widget()) g_signal_handlers_disconnect_by_data(view, self->web_view_.get());
  // Puts the GtkWebView in the same state: its methods now find no view and report that, or do
  // nothing.
  self->web_view_->forget_widget();
  self->emit(fw::WindowEventKind::kDestroyed);
  // Comes after the destroyed event, so handlers still find the window registered under its label.
  // The application then forgets it, and exits if it was the last one.
  if (self->destroyed_) self->destroyed_(self->label_);
}

}  // namespace tolva::linux_backend
