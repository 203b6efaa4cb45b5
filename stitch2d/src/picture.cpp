#include "stitch2d/picture.h"

#include <algorithm>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace stitch2d {

namespace {

// Whole huge pages for a large buffer not written yet, where the system gives them on
// request: a long picture's first write then costs a few faults instead of one per 4 KiB.
void ask_huge_pages(std::vector<uint8_t>& v) {
#ifdef __linux__
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(v.data()) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(v.data()) + v.capacity()) & ~(kHuge - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)v;
#endif
}

}  // namespace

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
  std::vector<uint8_t> bytes;
  bytes.reserve(n);
  if (n >= (size_t(8) << 20)) ask_huge_pages(bytes);
  bytes.resize(n, 255);
  return make(w, h, std::move(bytes));
}

void Picture::blit(const Picture& src, int64_t sx, int64_t sy, int64_t bw, int64_t bh, int64_t dx, int64_t dy) {
  if (bw <= 0 || bh <= 0) return;
  // The block's columns j and rows i for which both ends lie inside their pictures.
  const int64_t j0 = std::max({int64_t{0}, -sx, -dx});
  const int64_t j1 = std::min({bw, int64_t(src.w) - sx, int64_t(w) - dx});
  const int64_t i0 = std::max({int64_t{0}, -sy, -dy});
  const int64_t i1 = std::min({bh, int64_t(src.h) - sy, int64_t(h) - dy});
  if (j1 <= j0 || i1 <= i0) return;
  const size_t len = size_t(j1 - j0) * 4;
  for (int64_t i = i0; i < i1; ++i)
    std::memcpy(row(uint32_t(dy + i)) + size_t(dx + j0) * 4, src.row(uint32_t(sy + i)) + size_t(sx + j0) * 4, len);
}

Picture Picture::crop(uint32_t x, uint32_t y, uint32_t cw, uint32_t ch) const {
  const uint32_t x0 = std::min(x, w), y0 = std::min(y, h);
  const uint32_t ow = std::min(w - x0, cw), oh = std::min(h - y0, ch);
  Picture out;
  out.w = ow;
  out.h = oh;
  out.bytes.resize(size_t(ow) * oh * 4);
  const size_t len = size_t(ow) * 4;
  for (uint32_t r = 0; r < oh && len; ++r) std::memcpy(out.row(r), row(y0 + r) + size_t(x0) * 4, len);
  return out;
}

}  // namespace stitch2d
