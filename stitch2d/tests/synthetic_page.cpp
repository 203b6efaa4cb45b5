/*
 * Paints pictures for the stitching tests from a seeded generator, so that a test can ask for the
 * same page again and know where a crop of it lies. A page is built in layers: background, blocks
 * from top to bottom, then noise. A view is a crop with its bands, scroll bar and own noise
 * painted on afterwards. Each draw moves the generator on, so adding or reordering draws changes
 * what is drawn later.
 */
#include "synthetic_page.h"

#include <algorithm>
#include <cstring>

namespace stitch2d::testing {

namespace {

// Xorshift generator. A zero state would stay zero for good; the + 1 makes seed 0 start from 1.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
  // Gives 0 to n - 1; for n = 0 it gives 0 without advancing the sequence.
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

void fill(Picture& p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  for (uint32_t y = y0; y < std::min(p.h, y0 + h); ++y)
    for (uint32_t x = x0; x < std::min(p.w, x0 + w); ++x) {
      uint8_t* px = p.row(y) + size_t(x) * 4;
      px[0] = r;
      px[1] = g;
      px[2] = b;
      px[3] = 255;
    }
}

// Lines of "words": dark marks of random length with random glyph-like gaps.
void text_block(Picture& p, Rng& rng, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  // Must come before the subtractions, which would wrap round for a start outside the picture.
  if (x0 >= p.w || y0 >= p.h) return;
  w = std::min(w, p.w - x0);
  h = std::min(h, p.h - y0);
  uint32_t y = y0;
  while (y + 12 < y0 + h) {
    const uint32_t line_h = 8 + rng.below(6);
    uint32_t x = x0 + rng.below(12);
    while (x + 10 < x0 + w) {
      const uint32_t word = 6 + rng.below(50);
      for (uint32_t i = 0; i < word && x + i < x0 + w; ++i) {
        if (rng.below(5) == 0) continue;
        const uint32_t top = y + rng.below(3), len = line_h - rng.below(4);
        const uint8_t v = uint8_t(20 + rng.below(60));
        fill(p, x + i, top, 1, len, v, v, uint8_t(v + 10));
      }
      x += word + 4 + rng.below(8);
    }
    y += line_h + 5 + rng.below(9);
  }
}

}  // namespace

Picture make_page(const PageSpec& spec) {
  Picture p = Picture::white(spec.w, spec.h);
  Rng rng(spec.seed);
  // Soft background gradient so flat areas are not all one value.
  for (uint32_t y = 0; y < spec.h; ++y)
    for (uint32_t x = 0; x < spec.w; ++x) {
      uint8_t* px = p.row(y) + size_t(x) * 4;
      // Red rises from 235 to at most 247 across the page: at w = 700, x = 350 adds 4550 / 700 =
      // 6.
      px[0] = uint8_t(235 + (x * 13 / std::max(spec.w, 1u)));
      px[1] = uint8_t(238 + ((y / 7) % 9));
      px[2] = 245;
    }
  uint32_t y = 10;
  while (y + 40 < spec.h) {
    const uint32_t kind = rng.below(3);
    const uint32_t h = 40 + rng.below(160);
    if (kind == 0) {
      fill(p, 20 + rng.below(60), y, 60 + rng.below(spec.w / 2), h, uint8_t(rng.below(255)), uint8_t(rng.below(255)),
           uint8_t(rng.below(255)));
      text_block(p, rng, 30, y + 5, spec.w / 2, h - 10);
    } else {
      text_block(p, rng, 16, y, spec.w > 32 ? spec.w - 32 : 0, h);
    }
    y += h + 8 + rng.below(20);
  }
  if (spec.noise > 0) {
    for (uint8_t& b : p.bytes) {
      // With noise 2, below(5) - 2 gives -2 to 2.
      const int v = int(b) + int(rng.below(uint32_t(2 * spec.noise + 1))) - spec.noise;
      b = uint8_t(std::clamp(v, 0, 255));
    }
    // The noise loop also hit the alpha bytes, so they are made opaque again.
    for (uint32_t r = 0; r < p.h; ++r)
      for (uint32_t x = 0; x < p.w; ++x) p.row(r)[size_t(x) * 4 + 3] = 255;
  }
  return p;
}

Picture make_lookalike_page(uint32_t w, uint32_t section, uint32_t n) {
  const Picture one = make_page({w, section, 7, 0});
  Picture p = Picture::white(w, section * n);
  // Only the low four bits of i are drawn, so sections 0 and 16 come out identical. Section 5 gets
  // widths 10, 4, 10, 4.
  for (uint32_t i = 0; i < n; ++i) {
    p.blit(one, 0, 0, w, section, 0, int64_t(i) * section);
    // Four bars, long for a set bit of the number, short for a clear one.
    for (uint32_t ly = 4; ly + 12 < section; ly += 40)
      for (uint32_t b = 0; b < 4; ++b)
        fill(p, w - 80 + b * 14, i * section + ly, 4 + ((i >> b) & 1) * 6, 8, 30, 30, 30);
  }
  return p;
}

Picture view_of(const Picture& page, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const ViewSpec& v) {
  Picture out = page.crop(x, y, w, h);
  // A constant seed, so views with the same band sizes carry the same band text wherever they lie
  // on the page.
  Rng fixed(77);
  if (v.header) {
    fill(out, 0, 0, out.w, v.header, 30, 60, 110);
    text_block(out, fixed, 10, 4, out.w / 2, v.header - 4);
  }
  if (v.footer) {
    fill(out, 0, out.h - v.footer, out.w, v.footer, 200, 205, 210);
    text_block(out, fixed, 10, out.h - v.footer + 2, out.w / 3, v.footer - 4);
  }
  if (v.bar) {
    fill(out, out.w - v.bar, 0, v.bar, out.h, 225, 225, 225);
    const uint32_t track = out.h;
    const uint32_t thumb = std::max<uint32_t>(20, uint32_t(uint64_t(track) * h / std::max(page.h, 1u)));
    // Page height 3200, view height 1000, y = 1100: the thumb is 312 long and starts at 688 * 1100
    // / 2200 = 344. The max avoids dividing by zero when the view is as tall as the page.
    const uint32_t pos = uint32_t(uint64_t(track - thumb) * y / std::max<uint32_t>(page.h - h, 1));
    fill(out, out.w - v.bar + 2, pos, v.bar - 4, thumb, 170, 170, 170);
  }
  if (v.noise > 0 && v.noise_seed) {
    Rng rng(v.noise_seed);
    for (uint32_t r = 0; r < out.h; ++r)
      for (uint32_t c = 0; c < out.w * 4; ++c) {
        if (c % 4 == 3) continue;
        uint8_t& b = out.row(r)[c];
        b = uint8_t(std::clamp(int(b) + int(rng.below(uint32_t(2 * v.noise + 1))) - v.noise, 0, 255));
      }
  }
  return out;
}

bool same_pixels(const Picture& a, const Picture& b) { return a.w == b.w && a.h == b.h && a.bytes == b.bytes; }

}  // namespace stitch2d::testing
