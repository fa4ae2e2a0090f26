#include "framework/core_permissions.hpp"

#include <array>

namespace tolva::fw::acl {
namespace {

using Names = std::string_view;

// Default sets open reading of state, events, images, menus, paths and the
// tray; moving, resizing or closing windows and web views stays closed.
constexpr std::array<Names, 8> kAppDefaults = {
    "version",           "name",
    "framework_version", "identifier",
    "bundle_type",       "register_listener",
    "remove_listener",   "supports_multiple_windows",
};
constexpr std::array<Names, 7> kAppClosed = {
    "app_hide",          "app_show",      "default_window_icon", "fetch_data_store_identifiers",
    "remove_data_store", "set_app_theme", "set_dock_visibility",
};

constexpr std::array<Names, 4> kEventDefaults = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::array<Names, 5> kImageDefaults = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::array<Names, 22> kMenuDefaults = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};

constexpr std::array<Names, 8> kPathDefaults = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute",
};

constexpr std::array<Names, 1> kResourcesDefaults = {"close"};

constexpr std::array<Names, 12> kTrayDefaults = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

constexpr std::array<Names, 4> kWebviewDefaults = {
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
};
constexpr std::array<Names, 14> kWebviewClosed = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_show",
};

constexpr std::array<Names, 28> kWindowDefaults = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
};
constexpr std::array<Names, 50> kWindowClosed = {
    "center",
    "close",
    "create",
    "destroy",
    "hide",
    "maximize",
    "minimize",
    "request_user_attention",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};

const std::array<CommandGroup, 9> kGroups = {{
    {"app", kAppDefaults, kAppClosed},
    {"event", kEventDefaults, {}},
    {"image", kImageDefaults, {}},
    {"menu", kMenuDefaults, {}},
    {"path", kPathDefaults, {}},
    {"resources", kResourcesDefaults, {}},
    {"tray", kTrayDefaults, {}},
    {"webview", kWebviewDefaults, kWebviewClosed},
    {"window", kWindowDefaults, kWindowClosed},
}};

// The order in which "core:default" names the group defaults.
constexpr std::array<Names, 9> kCoreDefaultOrder = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray",
};

std::string group_manifest_key(std::string_view group) {
  return std::string(kCoreManifestKey) + ":" + std::string(group);
}

std::string default_set_reference(std::string_view group) {
  return group_manifest_key(group) + ":" + std::string(kDefaultSetId);
}

PermissionManifest group_manifest(const CommandGroup& group) {
  PermissionManifest manifest;
  manifest.key = group_manifest_key(group.name);
  PermissionSet defaults{std::string(kDefaultSetId), "", {}};
  for (std::string_view command : group.defaults) {
    add_command_permissions(manifest, command, framework_command_key(group.name, command));
    defaults.permissions.push_back(allow_permission_id(command));
  }
  for (std::string_view command : group.closed) {
    add_command_permissions(manifest, command, framework_command_key(group.name, command));
  }
  manifest.default_set = std::move(defaults);
  return manifest;
}

PermissionManifest core_manifest() {
  PermissionManifest manifest;
  manifest.key = std::string(kCoreManifestKey);
  PermissionSet defaults{std::string(kDefaultSetId), "", {}};
  for (std::string_view group : kCoreDefaultOrder) defaults.permissions.push_back(default_set_reference(group));
  manifest.default_set = std::move(defaults);
  return manifest;
}

}  // namespace

std::span<const CommandGroup> core_command_groups() { return kGroups; }

std::string framework_command_key(std::string_view group, std::string_view command) {
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

ManifestMap core_manifests() {
  ManifestMap manifests;
  PermissionManifest core = core_manifest();
  std::string core_key = core.key;
  manifests.emplace(std::move(core_key), std::move(core));
  for (const CommandGroup& group : kGroups) {
    PermissionManifest manifest = group_manifest(group);
    std::string key = manifest.key;
    manifests.emplace(std::move(key), std::move(manifest));
  }
  return manifests;
}

}  // namespace tolva::fw::acl
