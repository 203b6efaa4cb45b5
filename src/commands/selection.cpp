/*
 * Cuts page rectangles to the frozen screen and to the chosen page, and supplies fallback settings
 * for a grids run. selection_crop turns screen coordinates into picture coordinates, and
 * page_on_screen goes the other way. Sums are made in 64 bits because a 32-bit position plus a
 * size can overflow; results are narrowed only after cutting or saturating.
 */
#include "commands/selection.h"

#include <algorithm>
#include <limits>

namespace tb::commands {

namespace {

int32_t saturate32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::optional<Crop> selection_crop(const state::Rect& sel, const state::Rect& origin, uint32_t W, uint32_t H) {
  // Both edges of each axis are cut to the frozen screen, so a selection that starts off
  // the screen keeps only the part that lies on it.
  const int64_t left = std::max<int64_t>(sel.x, origin.x);
  const int64_t top = std::max<int64_t>(sel.y, origin.y);
  // With origin (100,50), a 10 x 8 screen and selection (95,45,100,100), left is 100 and right is
  // min(195,110) = 110, so the crop is (0,0,10,8).
  const int64_t right = std::min<int64_t>(int64_t(sel.x) + sel.w, int64_t(origin.x) + W);
  const int64_t bottom = std::min<int64_t>(int64_t(sel.y) + sel.h, int64_t(origin.y) + H);
  // Zero and negative sizes end up here too. Past this point the differences are positive, so the
  // unsigned casts hold.
  if (right <= left || bottom <= top) return std::nullopt;
  return Crop{uint32_t(left - origin.x), uint32_t(top - origin.y), uint32_t(right - left), uint32_t(bottom - top)};
}

state::Rect page_on_screen(const Crop& crop, const state::Rect& origin) {
  // Crop sides are unsigned and may exceed the signed maximum, hence the clamp.
  return state::Rect{saturate32(int64_t(crop.x) + origin.x), saturate32(int64_t(crop.y) + origin.y), saturate32(crop.w),
                     saturate32(crop.h)};
}

std::vector<state::Rect> clip_grid_boxes(const std::vector<state::Rect>& boxes, const state::Rect& page) {
  std::vector<state::Rect> kept;
  const int64_t px = page.x, py = page.y, pr = px + page.w, pb = py + page.h;
  for (const state::Rect& b : boxes) {
    const int64_t l = std::max<int64_t>(b.x, px);
    const int64_t t = std::max<int64_t>(b.y, py);
    // For page (10,10,150,80), box (120,50,60,60) is left 160 - 120 = 40 wide and 90 - 50 = 40
    // high. A box wholly outside gives a zero or negative side and fails the minimum.
    const int64_t bw = std::min<int64_t>(pr, int64_t(b.x) + b.w) - l;
    const int64_t bh = std::min<int64_t>(pb, int64_t(b.y) + b.h) - t;
    // Inside the page, so every edge fits 32 bits again.
    if (bw >= kMinGridSide && bh >= kMinGridSide)
      kept.push_back(state::Rect{int32_t(l), int32_t(t), int32_t(bw), int32_t(bh)});
  }
  return kept;
}

state::ScrollCfg default_grids_cfg() {
  state::ScrollCfg c;
  c.auto_scroll = true;
  c.up = c.down = c.left = c.right = true;
  c.settle_ms = 450;
  c.step_fraction = 0.6f;
  c.max_side = 30000;
  // Cleared explicitly, so the result does not depend on the struct's own default.
  c.grids_output.clear();
  return c;
}

}  // namespace tb::commands
