#pragma once
// The application's fixed configuration.
#include "framework/context.hpp"

namespace tolva::manifest {

// Builds the configuration around the compiled-in local pages.
fw::AppContext build_app_context(fw::AssetTable assets);

// The 16 x 16 default window icon.
fw::RgbaImage window_icon();

}  // namespace tolva::manifest
