/*
 * Converts rectangles between screen coordinates and the pixels of a picture whose top-left corner
 * lies at origin. selection_crop subtracts the origin and clamps to the picture, page_on_screen
 * adds it back, and clip_grid_boxes cuts boxes to such a page rectangle. Sums and differences are
 * taken in 64 bits, because two 32-bit coordinates can overflow 32.
 */
#include "ipc/selection.h"

#include <algorithm>
#include <limits>

namespace tb::ipc {

namespace {

// Clamps before narrowing: a crop width of 3000000000 becomes 2147483647 instead of wrapping to a
// negative number.
int32_t saturate32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// The origin may be negative: with sel.x = -1900 and origin.x = -1920, x is 20. If W is 100 and
// sel.w is 200, the width is cut to 80.
std::optional<Crop> selection_crop(const state::Rect& sel, const state::Rect& origin, uint32_t W, uint32_t H) {
  const int64_t x = std::clamp<int64_t>(int64_t(sel.x) - origin.x, 0, W);
  const int64_t y = std::clamp<int64_t>(int64_t(sel.y) - origin.y, 0, H);
  // An empty or negative selection still counts as one pixel. At x = W = 100 this gives w = 1, but
  // cw below is min(0, 1) = 0, so the answer is none.
  const int64_t w = std::max<int64_t>(std::min<int64_t>(int64_t(W) - x, sel.w), 1);
  const int64_t h = std::max<int64_t>(std::min<int64_t>(int64_t(H) - y, sel.h), 1);
  // What the crop really yields: nothing when the corner sits on the far edge.
  const int64_t cw = std::min<int64_t>(int64_t(W) - x, w);
  const int64_t ch = std::min<int64_t>(int64_t(H) - y, h);
  if (cw <= 0 || ch <= 0) return std::nullopt;
  return Crop{uint32_t(x), uint32_t(y), uint32_t(cw), uint32_t(ch)};
}

state::Rect page_on_screen(const Crop& crop, const state::Rect& origin) {
  return state::Rect{saturate32(int64_t(crop.x) + origin.x), saturate32(int64_t(crop.y) + origin.y),
                   saturate32(crop.w), saturate32(crop.h)};
}

std::vector<state::Rect> clip_grid_boxes(const std::vector<state::Rect>& boxes, const state::Rect& page) {
  std::vector<state::Rect> kept;
  const int64_t px = page.x, py = page.y, pr = px + page.w, pb = py + page.h;
  for (const state::Rect& b : boxes) {
    // Intersects the box with the page: a box at x = 5 with w = 30, on a page spanning 10 to 100,
    // gives l = 10 and bw = 35 - 10 = 25. A box wholly outside comes out with a zero or negative
    // side.
    const int64_t l = std::max<int64_t>(b.x, px);
    const int64_t t = std::max<int64_t>(b.y, py);
    const int64_t bw = std::min<int64_t>(pr, int64_t(b.x) + b.w) - l;
    const int64_t bh = std::min<int64_t>(pb, int64_t(b.y) + b.h) - t;
    // Inside the page, so every edge fits 32 bits again.
    if (bw >= kMinGridSide && bh >= kMinGridSide) kept.push_back(state::Rect{int32_t(l), int32_t(t), int32_t(bw), int32_t(bh)});
  }
  return kept;
}

// Fields not assigned here keep the defaults of ScrollCfg.
state::ScrollCfg default_grids_cfg() {
  state::ScrollCfg c;
  c.auto_scroll = true;
  c.up = c.down = c.left = c.right = true;
  c.settle_ms = 450;
  c.step_fraction = 0.6f;
  c.max_side = 30000;
  c.grids_output.clear();
  return c;
}

}  // namespace tb::ipc
