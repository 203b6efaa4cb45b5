#include "stitch2d/compose.h"

#include <algorithm>
#include <lz4.h>

#include <cstring>
#include <limits>

#include "compose_internal.h"
#include "parallel_internal.h"

namespace stitch2d {

namespace {

struct Box {
  int64_t min_x, max_x, min_y, max_y;
  bool ok;
};

Box union_box(std::span<const TileView> views) {
  Box b{INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN, true};
  for (const TileView& v : views) {
    int64_t ex = 0, ey = 0;
    if (__builtin_add_overflow(v.x, int64_t(v.w), &ex) || __builtin_add_overflow(v.y, int64_t(v.h), &ey)) b.ok = false;
    b.min_x = std::min(b.min_x, v.x);
    b.min_y = std::min(b.min_y, v.y);
    b.max_x = std::max(b.max_x, ex);
    b.max_y = std::max(b.max_y, ey);
  }
  return b;
}

bool canvas_size(const Box& b, uint64_t* w, uint64_t* h) {
  int64_t sw = 0, sh = 0;
  if (!b.ok || __builtin_sub_overflow(b.max_x, b.min_x, &sw) || __builtin_sub_overflow(b.max_y, b.min_y, &sh)) {
    *w = *h = UINT64_MAX;
    return false;
  }
  *w = uint64_t(sw);
  *h = uint64_t(sh);
  return true;
}

}  // namespace

void pack(Tile& t) {
  const std::vector<uint8_t>& raw = t.picture.bytes;
  if (!t.packed.empty() || raw.empty() || raw.size() > size_t(LZ4_MAX_INPUT_SIZE)) return;
  std::vector<uint8_t> out(size_t(LZ4_compressBound(int(raw.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data()),
                                     int(raw.size()), int(out.size()));
  if (n <= 0) return;  // kept as it is
  out.resize(size_t(n));
  out.shrink_to_fit();
  t.packed = std::move(out);
  t.picture.bytes = std::vector<uint8_t>();
}

namespace {

void unpack_into(const Tile& t, Picture& p) {
  p.w = t.picture.w;
  p.h = t.picture.h;
  p.bytes.resize(size_t(p.w) * p.h * 4);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(t.packed.data()),
                                    reinterpret_cast<char*>(p.bytes.data()), int(t.packed.size()), int(p.bytes.size()));
  // Our own bytes from pack(): anything else is memory gone bad, not a picture to show.
  if (n != int(p.bytes.size())) std::abort();
}

Picture unpacked(const Tile& t) {
  Picture p;
  unpack_into(t, p);
  return p;
}

}  // namespace

void unpack(Tile& t) {
  if (t.packed.empty()) return;
  t.picture = unpacked(t);
  t.packed = std::vector<uint8_t>();
}

TilePixels::TilePixels(const Tile& t) : pic_(&t.picture) {
  if (!t.packed.empty()) {
    owned_ = unpacked(t);
    pic_ = &owned_;
  }
}

TilePixels::TilePixels(const Tile& t, Picture& buffer) : pic_(&t.picture) {
  if (!t.packed.empty()) {
    unpack_into(t, buffer);
    pic_ = &buffer;
  }
}

const char* describe(ComposeError e) {
  switch (e) {
    case ComposeError::None: return "no error";
    case ComposeError::CanvasTooLarge: return "joined picture too large";
  }
  return "unknown error";
}

std::vector<TileView> views_of(std::span<const Tile> tiles) {
  std::vector<TileView> v;
  v.reserve(tiles.size());
  for (const Tile& t : tiles) v.push_back({&t, 0, 0, t.picture.w, t.picture.h, t.x, t.y});
  return v;
}

size_t tile_threads(uint64_t tile_bytes, size_t held) {
  const uint64_t each = std::max<uint64_t>(tile_bytes * held, 1);
  return std::clamp<size_t>(size_t(std::min<uint64_t>(kUnpackedBudget / each, 64)), 1, spare_threads());
}

void union_size(std::span<const Tile> tiles, uint64_t* w, uint64_t* h) {
  *w = *h = 0;
  if (tiles.empty()) return;
  const std::vector<TileView> v = views_of(tiles);
  canvas_size(union_box(v), w, h);
}

Composed compose_views(std::span<const TileView> views) {
  Composed out;
  if (views.empty()) return out;
  const Box box = union_box(views);
  uint64_t cw = 0, ch = 0;
  const bool sized = canvas_size(box, &cw, &ch);
  out.w = cw;
  out.h = ch;
  size_t bytes = 0;
  if (!sized || cw > UINT32_MAX || ch > UINT32_MAX || !rgba_size(cw, ch, &bytes) || bytes > kMaxCanvasBytes) {
    out.error = ComposeError::CanvasTooLarge;
    return out;
  }
  out.picture = Picture::white(uint32_t(cw), uint32_t(ch));
  // Nothing to copy; and a canvas without rows may be far wider than the working
  // arrays below should ever be.
  if (cw == 0 || ch == 0) return out;

  // The column half of every tile's centre distance, computed once per tile.
  std::vector<std::vector<double>> col_term(views.size());
  for (size_t t = 0; t < views.size(); ++t) {
    const TileView& v = views[t];
    const double centre = double(v.x) + 0.5 * double(v.w);
    col_term[t].resize(v.w);
    for (uint32_t i = 0; i < v.w; ++i) {
      const double q = (double(v.x + int64_t(i)) - centre) / double(v.w);
      col_term[t][i] = q * q;
    }
  }

  // Sums of two squares of at most 0.5 stay below 1, where a double's spacing is at
  // most 2^-53: row terms further apart than this can never round to a tie.
  constexpr double kNoTieGap = 1e-12;
  // Copies are gathered per tile and made tile by tile, so that a packed tile is
  // unpacked once and only one is unpacked at a time.
  struct Run {
    uint32_t row, from, to;  // canvas row, columns [from, to)
  };
  std::vector<std::vector<Run>> runs(views.size());
  std::vector<size_t> covering;
  std::vector<double> row_term(views.size());
  std::vector<double> best(cw);
  std::vector<int32_t> choice(cw);
  for (uint64_t row = 0; row < ch; ++row) {
    const int64_t y = box.min_y + int64_t(row);
    covering.clear();
    for (size_t t = 0; t < views.size(); ++t)
      if (views[t].y <= y && y < views[t].y + int64_t(views[t].h) && views[t].w > 0) covering.push_back(t);
    if (covering.empty()) continue;
    auto copy_span = [&](size_t t, size_t from, size_t to) {  // canvas columns [from, to) from tile t
      runs[t].push_back({uint32_t(row), uint32_t(from), uint32_t(to)});
    };
    bool holed = false;
    for (size_t t : covering) {
      const TileView& v = views[t];
      const double q = (double(y) - (double(v.y) + 0.5 * double(v.h))) / double(v.h);
      row_term[t] = q * q;
      for (const Hole& h : v.holes) holed = holed || (h.y0 <= y && y < h.y1 && h.x0 < h.x1);
    }

    if (holed) {
      // The same choice as below, a tile taking part only outside its holes.
      std::fill(choice.begin(), choice.end(), -1);
      for (size_t t : covering) {
        const TileView& v = views[t];
        const double rt = row_term[t];
        const double* ct = col_term[t].data();
        const size_t off = size_t(v.x - box.min_x);
        double* b = best.data() + off;
        int32_t* c = choice.data() + off;
        for (uint32_t i = 0; i < v.w; ++i) {
          const int64_t x = v.x + int64_t(i);
          bool hidden = false;
          for (const Hole& h : v.holes) hidden = hidden || (h.y0 <= y && y < h.y1 && h.x0 <= x && x < h.x1);
          if (hidden) continue;
          const double d = ct[i] + rt;
          if (c[i] < 0 || d <= b[i]) {
            b[i] = d;
            c[i] = int32_t(t);
          }
        }
      }
      for (size_t i = 0; i < cw;) {
        const int32_t t = choice[i];
        size_t j = i + 1;
        while (j < cw && choice[j] == t) ++j;
        if (t >= 0) copy_span(size_t(t), i, j);
        i = j;
      }
      continue;
    }

    // Tiles that share their columns (a vertical scroll): the column term is the
    // same for all, so the smallest row term wins everywhere (the later on equal
    // terms), unless two row terms are close enough for rounding to tie them.
    const TileView& first = views[covering[0]];
    bool shared = true;
    size_t win = covering[0];
    for (size_t t : covering) {
      shared = shared && views[t].x == first.x && views[t].w == first.w;
      if (row_term[t] <= row_term[win]) win = t;
    }
    for (size_t t : covering)
      shared = shared && (row_term[t] == row_term[win] || row_term[t] - row_term[win] > kNoTieGap);
    if (shared) {
      const size_t off = size_t(first.x - box.min_x);
      copy_span(win, off, off + first.w);
      continue;
    }

    for (size_t k = 0; k < covering.size(); ++k) {
      const size_t t = covering[k];
      const TileView& v = views[t];
      const double rt = row_term[t];
      const double* ct = col_term[t].data();
      const size_t off = size_t(v.x - box.min_x);
      double* b = best.data() + off;
      int32_t* c = choice.data() + off;
      if (k == 0) {
        // The first tile takes every column it covers; the rest start uncovered.
        std::fill(choice.begin(), choice.begin() + ptrdiff_t(off), -1);
        std::fill(choice.begin() + ptrdiff_t(off + v.w), choice.end(), -1);
        for (uint32_t i = 0; i < v.w; ++i) {
          b[i] = ct[i] + rt;
          c[i] = int32_t(t);
        }
        continue;
      }
      for (uint32_t i = 0; i < v.w; ++i) {
        const double d = ct[i] + rt;
        if (c[i] < 0 || d <= b[i]) {
          b[i] = d;
          c[i] = int32_t(t);
        }
      }
    }
    // Copy runs of pixels that come from one tile.
    for (size_t i = 0; i < cw;) {
      const int32_t t = choice[i];
      size_t j = i + 1;
      while (j < cw && choice[j] == t) ++j;
      if (t >= 0) copy_span(size_t(t), i, j);
      i = j;
    }
  }
  // Every canvas pixel comes from one tile at most, so tiles are copied at the same time,
  // each part unpacking its tiles into one buffer of its own.
  uint64_t largest = 0;
  for (const TileView& v : views) largest = std::max(largest, uint64_t(v.tile->picture.w) * v.tile->picture.h * 4);
  for_parts(views.size(), tile_threads(largest, 1), [&](size_t begin, size_t end) {
    Picture buffer;
    for (size_t t = begin; t < end; ++t) {
      if (runs[t].empty()) continue;
      const TileView& v = views[t];
      const TilePixels pixels(*v.tile, buffer);
      for (const Run& r : runs[t]) {
        const int64_t y = box.min_y + int64_t(r.row);
        const uint64_t src_x = uint64_t(box.min_x + int64_t(r.from) - v.x) + v.cx;
        const uint64_t src_y = uint64_t(y - v.y) + v.cy;
        std::memcpy(out.picture.row(r.row) + size_t(r.from) * 4, pixels->row(uint32_t(src_y)) + src_x * 4,
                    size_t(r.to - r.from) * 4);
      }
      runs[t] = std::vector<Run>();
    }
  });
  return out;
}

Composed compose_tiles(std::span<const Tile> tiles) { return compose_views(views_of(tiles)); }

}  // namespace stitch2d
