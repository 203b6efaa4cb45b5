#include "mini/placement.h"

#include <cmath>
#include <limits>

namespace tb::mini {

namespace {

int32_t clamp_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

int32_t sat_add(int64_t a, int64_t b) {
  int64_t s = a + b;
  if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return int32_t(s);
}

// Off-screen by up to 20 px still counts as on the monitor: a window dragged slightly past the
// edge stays where the user put it.
constexpr int64_t kEdgeSlack = 20;
constexpr double kRightInset = 78;      // logical px from the right edge to the icon's left side
constexpr double kDownFraction = 0.32;  // of the monitor's height
constexpr Point kNoPrimary{40, 200};

}  // namespace

int32_t mini_diameter(std::optional<double> scale) {
  if (!scale) return kMiniSize + 1;
  // std::round rounds halves away from zero.
  int32_t side = clamp_i32(std::round(*scale * kMiniSize));
  return side == std::numeric_limits<int32_t>::max() ? side : side + 1;
}

Point mini_placement(const MiniCfg& cfg, const std::vector<Monitor>& monitors, const std::optional<Monitor>& primary) {
  if (cfg.x && cfg.y) {
    int64_t x = *cfg.x, y = *cfg.y;
    for (const Monitor& m : monitors) {
      int64_t left = int64_t(m.x) - kEdgeSlack, top = int64_t(m.y) - kEdgeSlack;
      if (left <= x && x < left + m.width && top <= y && y < top + m.height) return {*cfg.x, *cfg.y};
    }
  }
  if (!primary) return kNoPrimary;
  const Monitor& p = *primary;
  int32_t inset = clamp_i32(std::trunc(kRightInset * p.scale));
  int32_t down = clamp_i32(std::trunc(kDownFraction * double(p.height)));
  return {sat_add(sat_add(p.x, p.width), -int64_t(inset)), sat_add(p.y, down)};
}

}  // namespace tb::mini
