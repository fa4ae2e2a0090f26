#include "manifest/permissions.hpp"

#include <array>

#include "config/build_config.hpp"
#include "framework/core_permissions.hpp"

namespace tolva::manifest {
namespace {

constexpr std::array<std::string_view, 20> kOwnCommands = {
    "tolva_app_ready",
    "tolva_gate_open",
    "tolva_gate_show",
    "tolva_open_app_window",
    "tolva_open_window",
    "tolva_signin_forget",
    "tolva_signin_forget_here",
    "tolva_signin_mint",
    "tolva_signin_share",
    "tolva_signin_state",
    "tolva_update_begin",
    "tolva_update_chunk",
    "tolva_update_install",
    "tolva_window_ctl",
    "tts_available",
    "tts_speak",
    "tts_stop",
    "vimu_devtools",
    "vimu_private_window",
    "vimu_set_options",
};

}  // namespace

std::span<const std::string_view> own_commands() { return kOwnCommands; }

fw::acl::PermissionManifest app_permission_manifest() {
  fw::acl::PermissionManifest manifest;
  manifest.key = std::string(fw::acl::kAppManifestKey);
  for (std::string_view command : kOwnCommands) fw::acl::add_command_permissions(manifest, command, command);
  return manifest;
}

fw::acl::Capability panel_capability() {
  fw::acl::Capability capability;
  capability.identifier = std::string(kPanelCapabilityId);
  capability.windows = {"main", "tolva-battle-*", "private-*"};
  capability.local = true;
  capability.remote_urls.assign(config::kRemoteUrlPatterns.begin(), config::kRemoteUrlPatterns.end());
  for (std::string_view command : kOwnCommands) {
    capability.permissions.push_back(fw::acl::allow_permission_id(command));
  }
  capability.permissions.push_back(std::string(fw::acl::kCoreManifestKey) + ":" + std::string(fw::acl::kDefaultSetId));
  return capability;
}

Expected<fw::acl::AccessRules, std::string> build_access_rules() {
  fw::acl::AccessRules rules;
  rules.manifests = fw::acl::core_manifests();
  rules.manifests.emplace(std::string(fw::acl::kAppManifestKey), app_permission_manifest());
  auto table = fw::acl::resolve_access_table({panel_capability()}, rules.manifests);
  if (!table) return unexpected(table.error());
  rules.table = std::move(*table);
  return rules;
}

}  // namespace tolva::manifest
