#include <algorithm>

#include "platform/sim/sim_platform.h"

namespace tb::platform::sim {

namespace {

// Small deterministic generator (xorshift), so pages are the same on every machine.
struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

void fill(Picture& p, int64_t x0, int64_t y0, int64_t w, int64_t h, Rgba c) {
  const int64_t x1 = std::min<int64_t>(p.w, x0 + w), y1 = std::min<int64_t>(p.h, y0 + h);
  for (int64_t y = std::max<int64_t>(0, y0); y < y1; ++y)
    for (int64_t x = std::max<int64_t>(0, x0); x < x1; ++x) {
      uint8_t* px = p.row(uint32_t(y)) + size_t(x) * 4;
      px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = c.a;
    }
}

}  // namespace

Picture make_test_page(uint32_t w, uint32_t h, uint32_t seed) {
  Picture p = Picture::white(w, h);
  Rng rng{seed * 2654435761u + 1u};
  constexpr int64_t kMargin = 24, kLine = 22, kGlyphH = 12;
  int64_t y = kMargin;
  while (y < int64_t(h)) {
    if (rng.below(9) == 0) {
      // A coloured block, like a picture or a banner.
      const int64_t bh = 60 + rng.below(140);
      const int64_t bw =
          std::max<int64_t>(40, int64_t(w) - 2 * kMargin - rng.below(uint32_t(std::max<int64_t>(1, w / 2))));
      fill(p, kMargin, y, bw, bh, {uint8_t(rng.below(200)), uint8_t(rng.below(200)), uint8_t(rng.below(200)), 255});
      y += bh + kLine;
      continue;
    }
    // A line of words: dark runs of varying width with gaps, a short last line now and then.
    int64_t x = kMargin + (rng.below(4) == 0 ? 32 : 0);
    const int64_t end =
        int64_t(w) - kMargin - (rng.below(5) == 0 ? int64_t(rng.below(uint32_t(std::max<uint32_t>(1, w / 2)))) : 0);
    const uint8_t ink = uint8_t(20 + rng.below(60));
    while (x < end) {
      const int64_t word = 8 + rng.below(60);
      fill(p, x, y + rng.below(3), std::min(word, end - x), kGlyphH - rng.below(4), {ink, ink, uint8_t(ink + 10), 255});
      x += word + 6 + rng.below(6);
    }
    y += kLine;
  }
  // A little noise on the paper, so flat areas still differ from row to row.
  for (uint32_t yy = 0; yy < h; ++yy) {
    uint8_t* row = p.row(yy);
    for (uint32_t k = 0; k < 3 && w; ++k) {
      uint8_t* px = row + size_t(rng.below(w)) * 4;
      px[0] = uint8_t(px[0] ^ 0x1F);
      px[2] = uint8_t(px[2] ^ 0x2E);
    }
  }
  return p;
}

}  // namespace tb::platform::sim
