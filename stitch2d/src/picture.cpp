#include "stitch2d/picture.h"

#include <algorithm>
#include <cstring>

namespace stitch2d {

bool rgba_size(uint64_t w, uint64_t h, size_t* out) {
  uint64_t px = 0, n = 0;
  if (__builtin_mul_overflow(w, h, &px) || __builtin_mul_overflow(px, uint64_t{4}, &n)) return false;
  if (n > SIZE_MAX) return false;
  *out = size_t(n);
  return true;
}

Picture Picture::make(uint32_t w, uint32_t h, std::vector<uint8_t> bytes) {
  size_t n = 0;
  if (!rgba_size(w, h, &n) || bytes.size() != n) throw BufferSizeError();
  Picture p;
  p.w = w;
  p.h = h;
  p.bytes = std::move(bytes);
  return p;
}

Picture Picture::white(uint32_t w, uint32_t h) {
  size_t n = 0;
  if (!rgba_size(w, h, &n)) throw BufferSizeError();
  return make(w, h, std::vector<uint8_t>(n, 255));
}

Picture Picture::crop(uint32_t x, uint32_t y, uint32_t cw, uint32_t ch) const {
  const uint32_t x0 = std::min(x, w), y0 = std::min(y, h);
  const uint32_t ow = std::min(w - x0, cw), oh = std::min(h - y0, ch);
  Picture out;
  out.w = ow;
  out.h = oh;
  out.bytes.resize(size_t(ow) * oh * 4);
  const size_t len = size_t(ow) * 4;
  for (uint32_t r = 0; r < oh && len; ++r)
    std::memcpy(out.row(r), row(y0 + r) + size_t(x0) * 4, len);
  return out;
}

}  // namespace stitch2d
