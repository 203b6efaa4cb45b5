// Geometry of a finished selection: the crop of the frozen screen and the grid boxes.
// Rectangles come from the page as 32-bit numbers; every edge is worked out in 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "state/state.h"

namespace tb::commands {

// Grid boxes smaller than this on either side are dropped: too small to scroll-capture.
inline constexpr int64_t kMinGridSide = 24;

struct Crop {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Crop&, const Crop&) = default;
};

// The part of a W x H frozen screen placed at origin that the selection sel (screen pixels)
// covers: the selection with both edges of each side cut to the picture. None when nothing
// of it lies on the picture (an empty selection, or one wholly off the screen): that is a
// cancel, never a 0-wide picture.
std::optional<Crop> selection_crop(const state::Rect& sel, const state::Rect& origin, uint32_t W, uint32_t H);

// The page's rectangle on the screen: the crop moved back by the origin.
state::Rect page_on_screen(const Crop& crop, const state::Rect& origin);

// Each box cut to the page; those left at least kMinGridSide on both sides, in order.
std::vector<state::Rect> clip_grid_boxes(const std::vector<state::Rect>& boxes, const state::Rect& page);

// The settings of a grids run whose capture came without any.
state::ScrollCfg default_grids_cfg();

}  // namespace tb::commands
