#pragma once
// What the framework needs to know about the application before its first
// window exists. Filled once by the application and never changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/semver.hpp"
#include "framework/window.hpp"

namespace tolva::fw {

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string program_name;
};

// An image as rows of RGBA pixels, top row first.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

struct AppContext {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> publisher;
  // Folder of the local pages, relative to the configuration; the build
  // compiles its files into `assets`.
  std::string frontend_dist;
  // Whether every page gets the framework's global page API.
  bool global_api = false;
  // Whether the framework freezes Object.prototype in its page scripts.
  bool freeze_prototype = false;
  // Content security policy for local pages; none when empty.
  std::optional<std::string> content_security_policy;
  // Windows the framework creates by itself at start.
  std::vector<WindowSettings> windows;
  // Icon files for packaging; not read at run time.
  std::vector<std::string> bundle_icons;
  AssetTable assets;
  // Default icon of every window.
  std::optional<RgbaImage> window_icon;
  PackageInfo package_info;
  // Permission manifests and the access table every page call is tested against.
  acl::AccessRules access_rules;
  // Scripts every frame gets first while `global_api` is on: the page API,
  // a function expression that the framework calls with this run's invoke
  // key and the channel's address.
  std::vector<std::string> global_api_scripts;
};

}  // namespace tolva::fw
