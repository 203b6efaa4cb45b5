// Where the small icon goes and how round it is, in physical pixels of the virtual screen.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mini/mini_cfg.h"

namespace tb::mini {

// Logical size of the icon window (both sides).
inline constexpr int kMiniSize = 60;

struct Monitor {
  int32_t x = 0, y = 0, width = 0, height = 0;  // the full rectangle, not the work area
  double scale = 1.0;
};

// Diameter of the round region: the window's physical side plus one, 61 when the scale is unknown.
int32_t mini_diameter(std::optional<double> scale);

struct Point {
  int32_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The saved position when some monitor (widened by 20 px to the left and top) holds it; else near
// the right edge of the primary monitor, a third of the way down; (40, 200) without a primary.
Point mini_placement(const MiniCfg& cfg, const std::vector<Monitor>& monitors, const std::optional<Monitor>& primary);

}  // namespace tb::mini
