// Window shapes as rows of pixels: an X server without a compositor shows a window's
// transparent pixels as black, so a window that must look rounded is cut to its shape.
#pragma once

#include <vector>

namespace tb::gtk {

struct PixelRow {
  int x = 0, y = 0, w = 0;  // pixels x .. x + w - 1 of row y
  friend bool operator==(const PixelRow&, const PixelRow&) = default;
};

// The pixels whose centres lie inside a w x h rectangle whose corners are rounded with radius
// r (clamped to half the shorter side), one row each, top to bottom; none for an empty size.
std::vector<PixelRow> rounded_rect_rows(int w, int h, int r);

}  // namespace tb::gtk
