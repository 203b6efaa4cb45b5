// Tiles seen through a crop rectangle, so that composition never copies a frame.
#pragma once

#include <span>
#include <vector>

#include "stitch2d/compose.h"

namespace stitch2d {

// A mosaic rectangle, columns [x0, x1) and rows [y0, y1).
struct Hole {
  int64_t x0, x1, y0, y1;
};

struct TileView {
  const Tile* tile;       // its pixels are read (unpacked if need be) only when copied
  uint32_t cx, cy, w, h;  // the rectangle of pic used, already clamped into it
  int64_t x, y;           // mosaic position of the rectangle's top-left corner
  // Parts of the tile that must not be shown: what stood still there is shown by an
  // earlier tile. Where no other tile covers a hole, the canvas stays white.
  std::vector<Hole> holes = {};
};

std::vector<TileView> views_of(std::span<const Tile> tiles);

// Unpacked tiles held at once while composing are bounded by this many bytes: a run of
// full 4K frames must not need several hundred megabytes beside its canvas.
inline constexpr uint64_t kUnpackedBudget = uint64_t(128) << 20;
// Threads for work on tiles of `tile_bytes` each where every thread holds `held` of them.
size_t tile_threads(uint64_t tile_bytes, size_t held);
Composed compose_views(std::span<const TileView> views);

}  // namespace stitch2d
