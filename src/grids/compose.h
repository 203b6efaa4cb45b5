// The reading order of the boxes of a grids capture and the two pictures made of a page
// and its grids: every grid below the page, or every grid expanded in place. Pure
// functions of their arguments; pixels are copied whole, never blended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/types.h"
#include "stitch2d/compose.h"
#include "stitch2d/picture.h"

namespace tb::grids {

using platform::Rect;
using stitch2d::Picture;

// One captured grid: its box relative to the page picture's top-left corner, and the
// whole scrolled contents of the area (as a rule larger than the box).
struct GridShot {
  Rect rect;
  Picture picture;
};

// The largest picture a composition makes: the limit of one joined scroll picture. A box
// that scrolled both ways can come near it alone; the page and its grids together pass it.
inline constexpr uint64_t kMaxGridsCanvasBytes = stitch2d::kMaxCanvasBytes;
// Each grid of the form "below" sits under a gap this tall, with a line in rows 11 to 13.
inline constexpr uint32_t kBelowGap = 24;
inline constexpr uint8_t kLineColour[4] = {0x01, 0x3F, 0x6A, 0xFF};

// Rows from top to bottom, left to right in a row. A box joins the last row when three
// times their overlap is at least the smaller of the two heights; the row then grows to
// the union. Each row is a list of indices into boxes, sorted by x (stable).
std::vector<std::vector<size_t>> grid_rows(std::span<const Rect> boxes);
// The rows one after the other: the order of capture, numbering and composition.
std::vector<size_t> grid_order(std::span<const Rect> boxes);

struct Canvas {
  Picture picture;
  std::string error;  // why no picture was made (too large)
  bool ok() const { return error.empty(); }
};

// The page, then each grid in reading order under a 24-pixel gap, all at x 0.
Canvas compose_below(const Picture& page, std::span<const GridShot> grids);

// The page with each box replaced by its whole picture, the rest of the page moved right
// and down to make room. Each band is one row of grid_order (rows that share page rows
// with an earlier band join it), and the canvas is at least as wide as the pictures are
// placed, so every picture shows whole.
Canvas compose_in_place(const Picture& page, std::span<const GridShot> grids);

// "The grids together would make a picture of W x H pixels, larger than one picture can be."
std::string too_large_text(uint64_t w, uint64_t h);

}  // namespace tb::grids
