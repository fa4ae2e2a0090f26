#pragma once
// The shell's local pages, served from the compiled-in assets under the
// scheme "tolva" (tolva://localhost/index.html).
#include <webkit2/webkit2.h>

#include <string>

#include "framework/assets.hpp"

namespace tolva::linux_backend {

inline constexpr const char* kLocalScheme = "tolva";

// The address of a local page, by its asset path without the leading slash.
std::string local_page_address(const std::string& path);

// The assets must outlive the web context.
void register_local_scheme(WebKitWebContext* context, const fw::AssetTable& assets);

}  // namespace tolva::linux_backend
