#pragma once
// The application's access rules: its own permission manifest, the one
// capability that opens commands to the panel's windows and pages, and the
// rules resolved from them together with the framework's core manifests.
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "framework/acl.hpp"

namespace tolva::manifest {

inline constexpr std::string_view kPanelCapabilityId = "panel-capability";

// The application's own commands, named as pages send them.
std::span<const std::string_view> own_commands();

// "__app-acl__": an allow- and a deny- permission per own command, with no
// default or named set, so a capability takes them in one by one.
fw::acl::PermissionManifest app_permission_manifest();

// Windows main, tolva-battle-* and private-*, on the local pages and the
// service's remote origins; every own command and the core defaults.
fw::acl::Capability panel_capability();

// The eleven manifests and the table resolved from panel-capability.
Expected<fw::acl::AccessRules, std::string> build_access_rules();

}  // namespace tolva::manifest
