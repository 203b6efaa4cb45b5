#include "camera/fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "library/thumbnail.h"

namespace tb::camera {

stitch2d::Picture fit_to(const stitch2d::Picture& p, uint32_t w, uint32_t h) {
  if (p.w == w && p.h == h) return p;
  if (p.empty()) return stitch2d::Picture::white(w, h);
  const double s = std::min(double(w) / p.w, double(h) / p.h);
  // Within a pixel of the frame's shape counts as the same shape: rounding, not a different photo.
  uint32_t fw = uint32_t(std::clamp<double>(std::lround(p.w * s), 1, w));
  uint32_t fh = uint32_t(std::clamp<double>(std::lround(p.h * s), 1, h));
  if (w - fw <= 1) fw = w;
  if (h - fh <= 1) fh = h;
  stitch2d::Picture scaled = library::resize_triangle(p, p.h, fw, fh);
  if (fw == w && fh == h) return scaled;
  stitch2d::Picture out = stitch2d::Picture::white(w, h);
  const uint32_t ox = (w - fw) / 2, oy = (h - fh) / 2;
  for (uint32_t y = 0; y < fh; ++y) std::memcpy(out.row(oy + y) + size_t(ox) * 4, scaled.row(y), scaled.stride());
  return out;
}

stitch2d::Picture fit_to(stitch2d::Picture&& p, uint32_t w, uint32_t h) {
  if (p.w == w && p.h == h) return std::move(p);
  // Released once the fitted copy is made.
  const stitch2d::Picture source = std::move(p);
  return fit_to(source, w, h);
}

}  // namespace tb::camera
