#include "framework/core_commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolva::fw {
namespace {

using nlohmann::json;

// Groups whose objects (images, menus, tray icons, resources) this shell
// does not have: admitted calls get a clear refusal.
constexpr std::array<std::string_view, 4> kUnavailableGroups = {"image", "menu", "tray", "resources"};

const json* argument(const Invoke& call, const char* key) {
  const auto* object = std::get_if<json>(&call.body);
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> string_argument(const Invoke& call, const char* key) {
  const json* value = argument(call, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A non-negative integer argument.
std::optional<uint64_t> unsigned_argument(const Invoke& call, const char* key) {
  const json* value = argument(call, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  const auto signed_value = value->get<int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<uint64_t>(signed_value);
}

// The web view a page names in emit_to: a label, or {"kind": ..., "label": ...}.
std::optional<std::string> target_label(const json* target) {
  if (target == nullptr) return std::nullopt;
  if (target->is_string()) return target->get<std::string>();
  if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
    return (*target)["label"].get<std::string>();
  }
  return std::nullopt;
}

// ---- windows and monitors ----

// A scale that converts: positive and finite, else 1.
double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1; }

// Logical to physical pixels, to the nearest.
int64_t physical(int32_t logical, double scale) { return std::llround(logical * usable_scale(scale)); }

json position_json(const LogicalRect& rect, double scale) {
  return {{"x", physical(rect.x, scale)}, {"y", physical(rect.y, scale)}};
}

json size_json(const LogicalRect& rect, double scale) {
  return {{"width", std::max<int64_t>(0, physical(rect.width, scale))},
          {"height", std::max<int64_t>(0, physical(rect.height, scale))}};
}

// A monitor as pages see it; every length in physical pixels of its own scale.
json monitor_json(const MonitorInfo& monitor) {
  const double scale = usable_scale(monitor.scale_factor);
  return {{"name", monitor.name ? json(*monitor.name) : json(nullptr)},
          {"size", size_json(monitor.geometry, scale)},
          {"position", position_json(monitor.geometry, scale)},
          {"scale_factor", scale},
          {"work_area",
           {{"position", position_json(monitor.work_area, scale)}, {"size", size_json(monitor.work_area, scale)}}}};
}

json monitor_or_null(const std::optional<MonitorInfo>& monitor) {
  return monitor ? monitor_json(*monitor) : json(nullptr);
}

// Whether the monitor's area, in its physical pixels, holds the point.
bool holds_physical(const MonitorInfo& monitor, double x, double y) {
  const double scale = usable_scale(monitor.scale_factor);
  const auto left = static_cast<double>(physical(monitor.geometry.x, scale));
  const auto top = static_cast<double>(physical(monitor.geometry.y, scale));
  const auto width = static_cast<double>(physical(monitor.geometry.width, scale));
  const auto height = static_cast<double>(physical(monitor.geometry.height, scale));
  return x >= left && x < left + width && y >= top && y < top + height;
}

bool holds_logical(const LogicalRect& rect, const LogicalPoint& point) {
  return point.x >= rect.x && point.x - rect.x < rect.width && point.y >= rect.y && point.y - rect.y < rect.height;
}

json theme_json(const std::optional<Theme>& theme) {
  if (!theme) return nullptr;
  return *theme == Theme::kDark ? "dark" : "light";
}

// The yes/no window queries and the snapshot field each reports.
constexpr std::array<std::pair<std::string_view, bool WindowSnapshot::*>, 12> kWindowFlags{{
    {"is_fullscreen", &WindowSnapshot::fullscreen},
    {"is_minimized", &WindowSnapshot::minimized},
    {"is_maximized", &WindowSnapshot::maximized},
    {"is_focused", &WindowSnapshot::focused},
    {"is_decorated", &WindowSnapshot::decorated},
    {"is_resizable", &WindowSnapshot::resizable},
    {"is_maximizable", &WindowSnapshot::maximizable},
    {"is_minimizable", &WindowSnapshot::minimizable},
    {"is_closable", &WindowSnapshot::closable},
    {"is_visible", &WindowSnapshot::visible},
    {"is_enabled", &WindowSnapshot::enabled},
    {"is_always_on_top", &WindowSnapshot::always_on_top},
}};

// The answer to a query about one window's snapshot; nothing for another command.
std::optional<json> snapshot_query(std::string_view name, const WindowSnapshot& snapshot) {
  for (const auto& [flag_name, field] : kWindowFlags) {
    if (name == flag_name) return json(snapshot.*field);
  }
  const double scale = snapshot.scale_factor;
  if (name == "title") return json(snapshot.title);
  if (name == "scale_factor") return json(usable_scale(scale));
  if (name == "inner_position") return position_json(snapshot.inner, scale);
  if (name == "outer_position") return position_json(snapshot.outer, scale);
  if (name == "inner_size") return size_json(snapshot.inner, scale);
  if (name == "outer_size") return size_json(snapshot.outer, scale);
  if (name == "theme") return theme_json(snapshot.theme);
  return std::nullopt;
}

// Commands that exist for mobile systems only.
constexpr std::array<std::string_view, 2> kMobileOnlyWindowCommands = {"activity_name", "scene_identifier"};

std::optional<double> number_argument(const Invoke& call, const char* key) {
  const json* value = argument(call, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

CommandKey split_command_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return {};
  key.remove_prefix(prefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return {};
  return {key.substr(0, bar), key.substr(bar + 1)};
}

bool CoreCommands::handle(Invoke& call) {
  const auto [group, name] = split_command_key(call.command);
  if (group == "event") {
    event_command(name, call);
    return true;
  }
  if (group == "app") return app_command(name, call);
  if (group == "path") return path_command(name, call);
  if (group == "window") return window_command(name, call);
  if (group == "webview") return webview_command(name, call);
  for (auto unavailable : kUnavailableGroups) {
    if (group == unavailable) {
      call.reply.reject(call.command + ": this shell has no " + std::string(group) + " objects");
      return true;
    }
  }
  return false;
}

void CoreCommands::event_command(std::string_view name, Invoke& call) {
  const auto event = string_argument(call, "event");
  if (!event || !is_valid_event_name(*event)) {
    call.reply.reject(call.command + ": expected an event name of letters, digits and -/:_");
    return;
  }
  const std::string label = call.window ? call.window->label() : std::string();
  if (name == "listen") {
    const auto handler = unsigned_argument(call, "handler");
    if (!handler) {
      call.reply.reject(call.command + ": expected a handler id");
      return;
    }
    const auto id = events_.listen(*event, label, *handler);
    if (!id) {
      call.reply.reject(call.command + ": this web view has too many listeners");
      return;
    }
    call.reply.resolve(*id);
  } else if (name == "unlisten") {
    const auto id = unsigned_argument(call, "eventId");
    if (!id || *id > UINT32_MAX) {
      call.reply.reject(call.command + ": expected an event id");
      return;
    }
    events_.unlisten(*event, static_cast<uint32_t>(*id), label);
    call.reply.resolve(nullptr);
  } else if (name == "emit" || name == "emit_to") {
    const json* payload = argument(call, "payload");
    std::optional<std::string> target;
    if (name == "emit_to") {
      target = target_label(argument(call, "target"));
      if (!target) {
        call.reply.reject(call.command + ": expected a target label");
        return;
      }
    }
    static const json kNoPayload;  // null
    app_.emit(*event, payload == nullptr ? kNoPayload : *payload, target);
    call.reply.resolve(nullptr);
  } else {
    call.reply.reject("Command " + call.command + " not found");
  }
}

bool CoreCommands::app_command(std::string_view name, Invoke& call) {
  const AppContext& context = app_.context();
  if (name == "version") {
    call.reply.resolve(context.package_info.version.to_string());
  } else if (name == "name") {
    call.reply.resolve(context.package_info.name);
  } else if (name == "identifier") {
    call.reply.resolve(context.identifier);
  } else if (name == "framework_version") {
    call.reply.resolve(std::string(kFrameworkVersion));
  } else if (name == "bundle_type") {
    call.reply.resolve(nullptr);  // not installed from a package the shell knows
  } else if (name == "supports_multiple_windows") {
    call.reply.resolve(true);
  } else if (name == "register_listener" || name == "remove_listener") {
    // The shell has no application-level events (such as a back button).
    call.reply.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

namespace {

// The window a query is about: the one its `label` argument names, else
// the calling window.
Expected<std::shared_ptr<Window>, std::string> queried_window(App& app, const Invoke& call) {
  const json* label = argument(call, "label");
  if (label != nullptr && !label->is_null()) {
    if (!label->is_string()) return unexpected(std::string("expected 'label' to be a window label"));
    auto named = app.window(label->get<std::string>());
    if (!named) return unexpected("no window labelled '" + label->get<std::string>() + "'");
    return named;
  }
  if (!call.window) return unexpected(std::string("the call came from no window"));
  return call.window;
}

// The window that holds the web view a query is about: the one its `label`
// argument names, else the calling web view.
Expected<std::shared_ptr<Window>, std::string> queried_webview(App& app, const Invoke& call) {
  const json* label = argument(call, "label");
  if (label != nullptr && !label->is_null()) {
    if (!label->is_string()) return unexpected(std::string("expected 'label' to be a web view label"));
    const auto wanted = label->get<std::string>();
    for (auto& window : app.all_windows()) {
      if (window->web_view().label() == wanted) return window;
    }
    return unexpected("no web view labelled '" + wanted + "'");
  }
  if (!call.window) return unexpected(std::string("the call came from no web view"));
  return call.window;
}

void reject_with(const Invoke& call, const std::string& reason) { call.reply.reject(call.command + ": " + reason); }

}  // namespace

bool CoreCommands::path_command(std::string_view name, Invoke& call) {
  const auto* object = std::get_if<json>(&call.body);
  const json args = object != nullptr ? *object : json(nullptr);
  const auto answer = path_environment_
                          ? paths::run_command(name, args, *path_environment_)
                          : paths::run_command(name, args, paths::process_environment(app_.context().identifier));
  if (!answer) return false;
  if (*answer) {
    call.reply.resolve(**answer);
  } else {
    reject_with(call, answer->error());
  }
  return true;
}

bool CoreCommands::window_command(std::string_view name, Invoke& call) {
  for (auto mobile_only : kMobileOnlyWindowCommands) {
    if (name == mobile_only) {
      reject_with(call, "not available on this platform");
      return true;
    }
  }
  if (name == "get_all_windows") {
    json labels = json::array();
    for (const auto& window : app_.all_windows()) labels.push_back(window->label());
    call.reply.resolve(labels);
  } else if (name == "available_monitors") {
    json monitors = json::array();
    for (const auto& monitor : app_.monitors()) monitors.push_back(monitor_json(monitor));
    call.reply.resolve(monitors);
  } else if (name == "primary_monitor") {
    const auto monitors = app_.monitors();
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    call.reply.resolve(primary == monitors.end() ? json(nullptr) : monitor_json(*primary));
  } else if (name == "monitor_from_point") {
    const auto x = number_argument(call, "x");
    const auto y = number_argument(call, "y");
    if (!x || !y) {
      reject_with(call, "expected 'x' and 'y' to be numbers (physical pixels)");
      return true;
    }
    const auto monitors = app_.monitors();
    const auto found = std::find_if(monitors.begin(), monitors.end(),
                                    [&](const auto& m) { return holds_physical(m, *x, *y); });
    call.reply.resolve(found == monitors.end() ? json(nullptr) : monitor_json(*found));
  } else if (name == "cursor_position") {
    const auto cursor = app_.cursor_position();
    if (!cursor) {
      reject_with(call, "the pointer's position is unknown");
      return true;
    }
    // In physical pixels of the monitor under the pointer.
    double scale = 1;
    for (const auto& monitor : app_.monitors()) {
      if (holds_logical(monitor.geometry, *cursor)) scale = monitor.scale_factor;
    }
    call.reply.resolve(position_json({cursor->x, cursor->y, 0, 0}, scale));
  } else if (name == "internal_toggle_maximize") {
    // Always the calling window: a page cannot resize another window this way.
    if (!call.window) {
      reject_with(call, "the call came from no window");
      return true;
    }
    if (auto toggled = call.window->toggle_maximize(); !toggled) {
      reject_with(call, toggled.error().message);
      return true;
    }
    call.reply.resolve(nullptr);
  } else {
    const bool per_window = name == "current_monitor" || snapshot_query(name, WindowSnapshot{}).has_value();
    if (!per_window) return false;
    const auto window = queried_window(app_, call);
    if (!window) {
      reject_with(call, window.error());
    } else if (name == "current_monitor") {
      call.reply.resolve(monitor_or_null((*window)->current_monitor()));
    } else {
      call.reply.resolve(*snapshot_query(name, (*window)->snapshot()));
    }
  }
  return true;
}

bool CoreCommands::webview_command(std::string_view name, Invoke& call) {
  if (name == "get_all_webviews") {
    json views = json::array();
    for (const auto& window : app_.all_windows()) {
      views.push_back({{"label", window->web_view().label()}, {"window_label", window->label()}});
    }
    call.reply.resolve(views);
  } else if (name == "webview_position" || name == "webview_size") {
    const auto window = queried_webview(app_, call);
    if (!window) {
      reject_with(call, window.error());
      return true;
    }
    const LogicalRect bounds = (*window)->web_view().bounds();
    const double scale = (*window)->snapshot().scale_factor;
    call.reply.resolve(name == "webview_position" ? position_json(bounds, scale) : size_json(bounds, scale));
  } else if (name == "internal_toggle_devtools") {
    // The calling web view's own tools only.
    if (!call.window) {
      reject_with(call, "the call came from no web view");
      return true;
    }
    if (auto toggled = call.window->web_view().toggle_devtools(); !toggled) {
      reject_with(call, toggled.error().message);
      return true;
    }
    call.reply.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace tolva::fw
