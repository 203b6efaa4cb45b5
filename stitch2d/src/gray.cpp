#include <algorithm>
#include <cstdlib>

#include "stitch2d/picture.h"

namespace stitch2d {

namespace {

int absdiff(uint32_t a, uint32_t b) { return std::abs(int(a) - int(b)); }

}  // namespace

Gray gray_of(const Picture& p) {
  Gray g;
  g.w = p.w;
  g.h = p.h;
  g.pixels.resize(size_t(p.w) * p.h);  // a quarter of the picture's own bytes
  uint8_t* out = g.pixels.data();
  const uint8_t* in = p.bytes.data();
  const size_t n = g.pixels.size();
  for (size_t i = 0; i < n; ++i, in += 4) out[i] = uint8_t(luma(in));
  return g;
}

Gray Gray::downsample(size_t k) const {
  if (k < 2) return *this;
  Gray out;
  // A source without pixels has nothing to average: one black pixel, not a line
  // of (W / k) zeros, so that a 0-high picture of huge width costs nothing.
  if (w == 0 || h == 0) {
    out.w = out.h = 1;
    out.pixels.assign(1, 0);
    return out;
  }
  out.w = std::max<size_t>(1, w / k);
  out.h = std::max<size_t>(1, h / k);
  out.pixels.assign(out.w * out.h, 0);
  const size_t bw = std::min(w, k), bh = std::min(h, k);  // a block's clipped size
  const size_t used_w = std::min(w, out.w * k);
  std::vector<uint64_t> sums(out.w);
  for (size_t j = 0; j < out.h; ++j) {
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t y = j * k; y < j * k + bh; ++y) {
      const uint8_t* r = row(y);
      if (k == 2 && bw == 2) {
        for (size_t i = 0; i < out.w; ++i) sums[i] += uint32_t(r[2 * i]) + r[2 * i + 1];
      } else {
        for (size_t i = 0, x = 0; i < out.w; ++i) {
          uint32_t block = 0;
          for (const size_t end = std::min(used_w, x + bw); x < end; ++x) block += r[x];
          sums[i] += block;
        }
      }
    }
    const uint64_t count = uint64_t(bw) * bh;
    uint8_t* o = out.pixels.data() + j * out.w;
    for (size_t i = 0; i < out.w; ++i) o[i] = uint8_t(sums[i] / count);
  }
  return out;
}

uint64_t Picture::detail() const {
  if (w <= 1 || h <= 1) return 0;
  uint64_t sum = 0;
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    const uint8_t* r = row(y);
    const uint8_t* below = row(y + 1);
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const uint32_t l = luma(r + size_t(x) * 4);
      sum += uint64_t(absdiff(luma(r + size_t(x + 1) * 4), l)) + absdiff(luma(below + size_t(x) * 4), l);
    }
  }
  return sum;
}

bool Picture::flat_change_only(const Picture& other) const {
  if (h < 4 || w < 4 || other.w != w || other.h != h) return false;
  const uint64_t samples = uint64_t((w - 1 + 1) / 2) * ((h - 1 + 1) / 2);
  uint64_t hist[64] = {};
  uint64_t changed = 0, edged = 0;
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    const uint8_t* ra = row(y);
    const uint8_t* below = row(y + 1);
    const uint8_t* rb = other.row(y);
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const uint32_t la = luma(ra + size_t(x) * 4);
      const uint32_t lb = luma(rb + size_t(x) * 4);
      if (absdiff(la, lb) <= 8) continue;
      ++hist[la >> 2];
      ++changed;
      if (absdiff(luma(ra + size_t(x + 1) * 4), la) > 2 || absdiff(luma(below + size_t(x) * 4), la) > 2) ++edged;
    }
  }
  if (changed == 0) return false;
  size_t mode = 0;
  for (size_t b = 0; b < 64; ++b)
    if (hist[b] >= hist[mode]) mode = b;  // equal counts: the higher bin wins
  uint64_t window = 0;
  for (size_t b = mode == 0 ? 0 : mode - 1; b <= std::min<size_t>(mode + 1, 63); ++b) window += hist[b];
  return changed * 200 >= samples && edged * 50 <= changed && window * 100 >= changed * 95;
}

}  // namespace stitch2d
