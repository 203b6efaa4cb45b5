// A generated page for stitching tests: text-like marks, blocks, a fixed header and
// footer, a scroll bar, mild noise. Frames are crops of it.
#pragma once

#include <cstdint>

#include "stitch2d/picture.h"

namespace stitch2d::testing {

struct PageSpec {
  uint32_t w = 640;
  uint32_t h = 2400;
  uint32_t seed = 1;
  int noise = 0;  // +- grey levels of per-pixel noise
};

// Page content only (no header, footer or bar).
Picture make_page(const PageSpec& spec);

// A page of n sections that read almost alike, like the entries of a reference manual:
// one section's content repeated, with a small label every 40 rows that spells the
// section's number. Frames of two sections match within a few grey levels.
Picture make_lookalike_page(uint32_t w, uint32_t section, uint32_t n);

// A w x h view of the page with its top-left at (x, y); optional fixed header and
// footer bands (drawn over the view) and a scroll bar at the right edge whose thumb
// follows y. noise_seed != 0 adds independent noise of +-noise per view.
struct ViewSpec {
  uint32_t header = 0;
  uint32_t footer = 0;
  uint32_t bar = 0;  // scroll bar width: a track of grey 225, its 2 outer columns each side never covered by the thumb
  int noise = 0;
  uint32_t noise_seed = 0;
};
Picture view_of(const Picture& page, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const ViewSpec& v = {});

bool same_pixels(const Picture& a, const Picture& b);

}  // namespace stitch2d::testing
