#pragma once
// The window commands: a panel page sizes, frames, maximises, brings
// forward or closes its own window, and opens further windows on pages of
// the panel's host.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch.hpp"
#include "framework/window.hpp"

namespace tolva::shell {

// The title of a window opened without one: the family name in Persian
// script.
inline constexpr std::string_view kDefaultWindowTitle = "تولوا";
// The label of a window opened without a usable one.
inline constexpr std::string_view kDefaultWindowLabel = "tolva-game";
// How many characters a label keeps at most.
inline constexpr std::size_t kMaxLabelLength = 48;

// One axis of a size: the value used when none is given, and the range
// that the value, given or not, is clamped into.
struct SizeRange {
  double fallback;
  double min;
  double max;
};
struct SizeLimits {
  SizeRange width;
  SizeRange height;
};
// `tolva_window_ctl` with "size".
inline constexpr SizeLimits kResizeLimits{{1280, 320, 7680}, {800, 240, 4320}};
// A window that `tolva_open_window` creates.
inline constexpr SizeLimits kNewWindowLimits{{1280, 480, 7680}, {800, 360, 4320}};

fw::LogicalSize clamped_size(std::optional<float> width, std::optional<float> height, const SizeLimits& limits);

// The ASCII letters, digits, "_" and "-" of `label`, in order, up to the
// first kMaxLabelLength of them; everything else is dropped.
std::string clean_label(std::string_view label);
// The label a new window gets: the given one cleaned, or the default label
// when none is given or nothing of it is left.
std::string window_label_for(const std::optional<std::string>& label);

// The script every top-level document of an opened window gets first: the
// built-in panel address as __TL_PANEL_URL, then the page script.
std::string opened_window_script(std::string_view panel_url);

// The two command bodies; they run off the main thread and hand every
// window request to it.
void window_ctl(HostCall& call, const CommandEnvironment& env);
void open_window(HostCall& call, const CommandEnvironment& env);

}  // namespace tolva::shell
