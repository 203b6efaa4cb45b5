#include "platform/gtk/shape_rows.h"

#include <algorithm>
#include <cmath>

namespace tb::gtk {

std::vector<PixelRow> rounded_rect_rows(int w, int h, int r) {
  std::vector<PixelRow> rows;
  if (w <= 0 || h <= 0) return rows;
  r = std::clamp(r, 0, std::min(w, h) / 2);
  rows.reserve(size_t(h));
  for (int y = 0; y < h; ++y) {
    // Distance of the pixel centre into a corner band, from the corner circle's centre row.
    const double cy = y + 0.5;
    const double dy = cy < r ? r - cy : cy > h - r ? cy - (h - r) : 0.0;
    int inset = 0;
    if (dy > 0) {
      const double half = std::sqrt(std::max(0.0, double(r) * r - dy * dy));
      // First pixel whose centre is at least r - half from the edge.
      inset = int(std::ceil(r - half - 0.5));
    }
    if (w - 2 * inset > 0) rows.push_back({inset, y, w - 2 * inset});
  }
  return rows;
}

}  // namespace tb::gtk
