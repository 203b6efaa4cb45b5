/*
 * Turns logical sizes and screen rectangles into the places of a capture's pieces. The bar's
 * position is worked out in 64 bits and saturated to 32 only when the result is built, so
 * selections near the ends of the range do not wrap.
 */
#include "capture/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tb::capture {

uint64_t capture_wait_ms(std::optional<uint32_t> delay_ms) { return kHideWaitMs + delay_ms.value_or(0); }

int32_t scaled_px(double logical, double scale) {
  const double v = std::trunc(logical * scale);
  // Tested first: not-a-number fails both comparisons below, and converting it to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

namespace {

// The right and bottom edges lie outside, so a point on the seam of two adjoining monitors belongs
// to one only.
bool holds(const Rect& r, int64_t x, int64_t y) { return r.x <= x && x < r.right() && r.y <= y && y < r.bottom(); }

int32_t clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

Rect full_target(Point pointer, const std::vector<MonitorInfo>& monitors, const Rect& virtual_screen) {
  for (const MonitorInfo& m : monitors)
    if (holds(m.rect, pointer.x, pointer.y)) return m.rect;
  return virtual_screen;
}

Rect place_bar(const Rect& sel, double scale, const std::vector<MonitorInfo>& monitors, const Rect& virtual_screen) {
  const int64_t W = scaled_px(kBarWidth, scale), H = scaled_px(kBarHeight, scale), m = scaled_px(kBarMargin, scale);
  const int64_t cx = sel.x + int64_t(sel.w) / 2, cy = sel.y + int64_t(sel.h) / 2;
  Rect area = virtual_screen;
  for (const MonitorInfo& mon : monitors) {
    if (holds(mon.work, cx, cy)) {
      area = mon.work;
      break;
    }
  }
  // The inner max keeps the bounds in order, as std::clamp requires; a bar wider than the area
  // starts at its left edge.
  const int64_t x = std::clamp<int64_t>(cx - W / 2, area.x, std::max<int64_t>(area.x, area.right() - W));
  int64_t y;
  // At scale 1 the bar needs 8 + 64 = 72 rows below the selection; exactly 72 is enough.
  if (sel.bottom() + m + H <= area.bottom()) {
    y = sel.bottom() + m;
  } else if (int64_t(sel.y) - m - H >= area.y) {
    y = int64_t(sel.y) - m - H;
  } else {
    y = int64_t(sel.y) + m;
  }
  return Rect{clamp32(x), clamp32(y), int32_t(W), int32_t(H)};
}

}  // namespace tb::capture
