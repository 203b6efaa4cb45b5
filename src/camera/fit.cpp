#include "camera/fit.h"

#include <algorithm>
#include <cmath>

#include "library/thumbnail.h"

namespace tb::camera {

namespace {

// The size of p scaled to fit w x h with its aspect kept, when that fills w x h but for
// a pixel of rounding; else nothing: the picture has another shape.
bool same_shape(const stitch2d::Picture& p, uint32_t w, uint32_t h) {
  if (p.empty() || w == 0 || h == 0) return false;
  const double s = std::min(double(w) / p.w, double(h) / p.h);
  return std::llabs(std::llround(p.w * s) - int64_t(w)) <= 1 && std::llabs(std::llround(p.h * s) - int64_t(h)) <= 1;
}

}  // namespace

stitch2d::Picture to_frame_scale(const stitch2d::Picture& p, uint32_t w, uint32_t h) {
  if ((p.w == w && p.h == h) || !same_shape(p, w, h)) return p;
  return library::resize_triangle(p, p.h, w, h);
}

stitch2d::Picture to_frame_scale(stitch2d::Picture&& p, uint32_t w, uint32_t h) {
  if ((p.w == w && p.h == h) || !same_shape(p, w, h)) return std::move(p);
  // Released once the scaled copy is made.
  const stitch2d::Picture source = std::move(p);
  return to_frame_scale(source, w, h);
}

}  // namespace tb::camera
