/*
 * Paints a small RGBA icon in memory, row by row from the top left, four bytes to a pixel. Each
 * pixel starts from a diagonal gradient, is blended towards the light colour by the figure's cover
 * and the faint dots, and gets its alpha from its distance to the corners.
 */
#include <algorithm>
#include <cmath>

#include "manifest/app_context.hpp"

namespace tolva::manifest {
namespace {

constexpr int kSize = 16;

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// How much of the light figure covers the pixel centre (x, y): a round
// head above rounded shoulders.
double figure_cover(double x, double y) {
  const double head = std::hypot(x - 7.5, y - 5.5);
  if (head <= 2.2) return 1.0;
  // Fades the rim from 1 to 0 between radius 2.2 and 2.8: at distance 2.5 the cover is 0.3 / 0.6 =
  // 0.5.
  if (head <= 2.8) return (2.8 - head) / 0.6;
  if (y >= 9.0 && y <= 13.0) {
    const double dx = (x - 7.5) / 4.2;
    const double dy = (y - 12.5) / 3.0;
    const double shoulder = dx * dx + dy * dy;
    if (shoulder <= 1.0) return 1.0;
    if (shoulder <= 1.25) return (1.25 - shoulder) / 0.25;
  }
  return 0.0;
}

bool is_faint_dot(int x, int y) {
  return (x == 3 && y == 4) || (x == 12 && y == 3) || (x == 12 && y == 8) || (x == 3 && y == 10);
}

uint8_t corner_alpha(int x, int y) {
  // Folding to the nearer edge lets one test serve all four corners: x = 14 gives dx = 1.
  const int dx = std::min(x, kSize - 1 - x);
  const int dy = std::min(y, kSize - 1 - y);
  if (dx == 0 && dy == 0) return 0;
  if (dx + dy == 1) return 110;
  if (dx == 1 && dy == 1) return 235;
  return 255;
}

}  // namespace

fw::RgbaImage window_icon() {
  const Rgb violet{150, 90, 240};
  const Rgb indigo{45, 35, 125};
  const Rgb light{238, 236, 255};
  fw::RgbaImage icon{kSize, kSize, {}};
  icon.pixels.reserve(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Runs from 0 at (0, 0) to 30 / 30 = 1 at (15, 15).
      const double t = (x + y) / double(2 * (kSize - 1));
      Rgb colour = mix(violet, indigo, t);
      colour = mix(colour, light, figure_cover(x, y));
      if (is_faint_dot(x, y)) colour = mix(colour, light, 0.35);
      icon.pixels.push_back(static_cast<uint8_t>(std::lround(colour.r)));
      icon.pixels.push_back(static_cast<uint8_t>(std::lround(colour.g)));
      icon.pixels.push_back(static_cast<uint8_t>(std::lround(colour.b)));
      icon.pixels.push_back(corner_alpha(x, y));
    }
  }
  return icon;
}

}  // namespace tolva::manifest
