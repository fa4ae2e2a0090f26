#pragma once
// The framework's own permission manifests: one per command group
// ("core:window", ...) with an allow- and a deny- permission for each of
// the group's page commands, and "core", whose default set gathers the
// group defaults.
#include <span>
#include <string>
#include <string_view>

#include "framework/acl.hpp"

namespace tolva::fw::acl {

inline constexpr std::string_view kCoreManifestKey = "core";

struct CommandGroup {
  std::string_view name;  // "window"; the manifest is "core:window"
  // Commands the group's default set allows, in the set's order.
  std::span<const std::string_view> defaults;
  // Commands the group declares but leaves out of its default set.
  std::span<const std::string_view> closed;
};

// The nine groups in manifest-key order (app ... window).
std::span<const CommandGroup> core_command_groups();

// The key a page sends for a framework command: "plugin:window|title".
std::string framework_command_key(std::string_view group, std::string_view command);

// "core" and the nine "core:<group>" manifests, by key.
ManifestMap core_manifests();

}  // namespace tolva::fw::acl
