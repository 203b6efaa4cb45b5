#include "grids/compose.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tb::grids {

namespace {

int64_t bottom_of(const Rect& r) { return int64_t(r.y) + r.h; }

// The joining test of the rows: three times the overlap at least the smaller height.
bool joins(int64_t top, int64_t bottom, int64_t y, int64_t h) {
  const int64_t overlap = std::max<int64_t>(0, std::min(bottom, y + h) - std::max(top, y));
  return overlap * 3 >= std::min(bottom - top, h);
}

// A w x h white picture, or why it is not made.
Canvas white_canvas(int64_t w, int64_t h) {
  size_t bytes = 0;
  if (w > int64_t(UINT32_MAX) || h > int64_t(UINT32_MAX) || !stitch2d::rgba_size(uint64_t(w), uint64_t(h), &bytes) ||
      bytes > kMaxGridsCanvasBytes)
    return {{}, too_large_text(uint64_t(w), uint64_t(h))};
  return {Picture::white(uint32_t(w), uint32_t(h)), {}};
}

std::vector<const GridShot*> in_order(std::span<const GridShot> grids) {
  std::vector<Rect> rects;
  for (const GridShot& g : grids) rects.push_back(g.rect);
  std::vector<const GridShot*> out;
  for (size_t i : grid_order(rects)) out.push_back(&grids[i]);
  return out;
}

}  // namespace

std::string too_large_text(uint64_t w, uint64_t h) {
  return "The grids together would make a picture of " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels, larger than one picture can be.";
}

std::vector<std::vector<size_t>> grid_rows(std::span<const Rect> boxes) {
  std::vector<size_t> sorted(boxes.size());
  std::iota(sorted.begin(), sorted.end(), size_t{0});
  std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
    return boxes[a].y != boxes[b].y ? boxes[a].y < boxes[b].y : boxes[a].x < boxes[b].x;
  });
  struct Row {
    int64_t top, bottom;
    std::vector<size_t> members;
  };
  std::vector<Row> rows;
  for (size_t i : sorted) {
    const Rect& b = boxes[i];
    if (!rows.empty() && joins(rows.back().top, rows.back().bottom, b.y, b.h)) {
      Row& r = rows.back();
      r.top = std::min<int64_t>(r.top, b.y);
      r.bottom = std::max(r.bottom, bottom_of(b));
      r.members.push_back(i);
    } else {
      rows.push_back({b.y, bottom_of(b), {i}});
    }
  }
  std::vector<std::vector<size_t>> out;
  for (Row& r : rows) {
    std::stable_sort(r.members.begin(), r.members.end(), [&](size_t a, size_t b) { return boxes[a].x < boxes[b].x; });
    out.push_back(std::move(r.members));
  }
  return out;
}

std::vector<size_t> grid_order(std::span<const Rect> boxes) {
  std::vector<size_t> out;
  for (const std::vector<size_t>& row : grid_rows(boxes)) out.insert(out.end(), row.begin(), row.end());
  return out;
}

Canvas compose_below(const Picture& page, std::span<const GridShot> grids) {
  const std::vector<const GridShot*> order = in_order(grids);
  int64_t w = page.w, h = page.h;
  for (const GridShot* g : order) {
    w = std::max<int64_t>(w, g->picture.w);
    h += int64_t(g->picture.h) + kBelowGap;  // at most 2^32 grids of 2^32 rows: no overflow
  }
  Canvas c = white_canvas(w, h);
  if (!c.ok()) return c;
  Picture& out = c.picture;
  out.blit(page, 0, 0, page.w, page.h, 0, 0);
  uint64_t y = page.h;
  for (const GridShot* g : order) {
    for (uint64_t r = y + 11; r <= y + 13; ++r)
      for (uint32_t x = 0; x < out.w; ++x) std::memcpy(out.row(uint32_t(r)) + size_t(x) * 4, kLineColour, 4);
    out.blit(g->picture, 0, 0, g->picture.w, g->picture.h, 0, int64_t(y + kBelowGap));
    y += kBelowGap + g->picture.h;
  }
  return c;
}

Canvas compose_in_place(const Picture& page, std::span<const GridShot> grids) {
  std::vector<Rect> rects;
  for (const GridShot& g : grids) rects.push_back(g.rect);

  // Bands: the rows of the reading order. A row that begins above the end of the band
  // before it would be drawn over that band's grown part; it joins that band instead.
  struct Band {
    int64_t top, bottom;
    std::vector<size_t> members;  // indices into grids, sorted by x (stable)
    int64_t grown = 0, row_width = 0;
  };
  std::vector<Band> bands;
  for (const std::vector<size_t>& row : grid_rows(rects)) {
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (size_t i : row) {
      top = std::min<int64_t>(top, rects[i].y);
      bottom = std::max(bottom, bottom_of(rects[i]));
    }
    if (!bands.empty() && top < bands.back().bottom) {
      Band& b = bands.back();
      b.top = std::min(b.top, top);
      b.bottom = std::max(b.bottom, bottom);
      b.members.insert(b.members.end(), row.begin(), row.end());
      std::stable_sort(b.members.begin(), b.members.end(), [&](size_t a, size_t c) { return rects[a].x < rects[c].x; });
    } else {
      bands.push_back({top, bottom, row});
    }
  }

  const int64_t PW = page.w, PH = page.h;
  int64_t cw = PW, ch = PH;
  for (Band& b : bands) {
    const int64_t bh = b.bottom - b.top;
    b.grown = bh;
    b.row_width = PW;
    // Where the band's last picture ends, walked as the copies below place them: boxes that
    // overlap each other, or reach past the page's right edge, put it beyond the row width,
    // and the canvas must not cut a picture.
    int64_t col = 0, d = 0;
    for (size_t i : b.members) {
      const GridShot& g = grids[i];
      b.grown = std::max(b.grown, bh + int64_t(g.picture.h) - g.rect.h);
      b.row_width += int64_t(g.picture.w) - g.rect.w;
      if (g.rect.x > col) d += g.rect.x - col;
      d += g.picture.w;
      col = int64_t(g.rect.x) + g.rect.w;
    }
    cw = std::max({cw, b.row_width, d});
    ch += b.grown - bh;
  }
  Canvas c = white_canvas(std::max<int64_t>(cw, 1), std::max<int64_t>(ch, 1));
  if (!c.ok()) return c;
  Picture& out = c.picture;

  int64_t s = 0, t = 0;
  for (const Band& b : bands) {
    const int64_t T = b.top, B = b.bottom, bh = B - T;
    out.blit(page, 0, s, PW, T - s, 0, t);
    const int64_t k = t + (T - s);
    int64_t col = 0, d = 0;
    for (size_t i : b.members) {
      const Rect& r = grids[i].rect;
      const Picture& pic = grids[i].picture;
      if (r.x > col) {
        out.blit(page, col, T, r.x - col, bh, d, k);
        d += r.x - col;
      }
      out.blit(page, r.x, T, r.w, int64_t(r.y) - T, d, k);
      out.blit(pic, 0, 0, pic.w, pic.h, d, k + (r.y - T));
      out.blit(page, r.x, bottom_of(r), r.w, B - bottom_of(r), d, k + (r.y - T) + pic.h);
      d += pic.w;
      col = int64_t(r.x) + r.w;
    }
    if (col < PW) out.blit(page, col, T, PW - col, bh, d, k);
    t = k + b.grown;
    s = B;
  }
  out.blit(page, 0, s, PW, PH - s, 0, t);
  return c;
}

}  // namespace tb::grids
