#include "manifest/app_context.hpp"

#include "framework_embedded/embedded.hpp"

#include "manifest/permissions.hpp"
#include "platform/os.hpp"

namespace tolva::manifest {

fw::AppContext build_app_context(fw::AssetTable assets) {
  fw::AppContext context;
  context.product_name = "Tolva-duomir";
  context.version = "1.2.0";
  context.identifier = "io.tolva.desktop.duomir";
  context.frontend_dist = "../dist-stub";
  context.global_api = true;
  context.freeze_prototype = false;
  context.bundle_icons = {
      "desktop-icons/32x32.png",      "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
      "desktop-icons/icon.png",       "desktop-icons/icon.ico",
  };
  context.assets = std::move(assets);
  context.window_icon = window_icon();
  context.package_info = {
      .name = "Tolva-duomir",
      .version = fw::SemanticVersion{1, 2, 0, "", ""},
      .authors = "Tolva",
      .description = "Tolva desktop standalone \u2014 duomir",
      .program_name = "tolva_duomir",
  };
  // The rules are fixed data; a failure is a defect of the build, and the
  // manifest thread has no one to hand it to.
  auto rules = build_access_rules();
  if (!rules) os::fatal_stop("cannot build the access rules: " + rules.error());
  context.access_rules = std::move(*rules);
  context.global_api_scripts = {std::string(embedded::PAGE_API_SCRIPT)};
  return context;
}

}  // namespace tolva::manifest
