// Composition of placed frames into one picture. Each pixel of the union comes
// from the covering tile in which it lies most centrally (normalised distance to
// the tile's centre; ties go to the later tile); uncovered pixels are white.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "stitch2d/picture.h"

namespace stitch2d {

struct Tile {
  Tile() = default;
  Tile(Picture p, int64_t x, int64_t y) : picture(std::move(p)), x(x), y(y) {}

  Picture picture;  // once packed: only w and h; the pixels are in `packed`
  int64_t x = 0;    // mosaic position of the top-left corner; the first frame is at 0, 0
  int64_t y = 0;
  std::vector<uint8_t> packed;  // the pixels, compressed; empty while `picture` holds them
};

// A run keeps every frame it placed until it composes: frames that are no longer the
// newest are kept compressed (screen frames shrink about thirty-fold), and
// composition unpacks one tile at a time. pack does nothing to a packed tile or one
// too large for the compressor; unpack restores the pixels.
void pack(Tile& t);
void unpack(Tile& t);

// A tile's pixels to read: its own, or an unpacked copy held here or in `buffer`. A buffer
// handed from one tile to the next is unpacked into again: fresh pages are slow to come by
// (each costs a fault), pages written once before are not.
class TilePixels {
 public:
  explicit TilePixels(const Tile& t);
  TilePixels(const Tile& t, Picture& buffer);
  TilePixels(const TilePixels&) = delete;
  TilePixels& operator=(const TilePixels&) = delete;
  const Picture& operator*() const { return *pic_; }
  const Picture* operator->() const { return pic_; }

 private:
  Picture owned_;
  const Picture* pic_;
};

// A composed picture must stay addressable and allocatable: at most 2^31 bytes
// of RGBA (a 1920-wide page of about 280,000 rows), and each side fits 32 bits.
inline constexpr uint64_t kMaxCanvasBytes = uint64_t(1) << 31;

enum class ComposeError { None, CanvasTooLarge };
const char* describe(ComposeError e);

struct Composed {
  Picture picture;
  ComposeError error = ComposeError::None;
  uint64_t w = 0;  // the union's size, also when it was too large
  uint64_t h = 0;
  bool ok() const { return error == ComposeError::None; }
};

// No tiles: an empty 0 x 0 picture.
Composed compose_tiles(std::span<const Tile> tiles);

// Scroll-bar strip detection looks at this many columns (rows) at the edge.
inline constexpr size_t kStripMax = 28;

// Width of the strip from the per-column counters (index 0 = the edge column) over
// n measured pairs: a counter is a hit when set in at least 60 % of the pairs; the
// strip reaches the last hit when that is index 5 or more and at least 60 % of the
// columns up to it are hits; else there is no strip (0).
size_t strip_size(std::span<const uint32_t, kStripMax> counters, uint32_t n);

// Size of the composed picture of these tiles, without composing.
void union_size(std::span<const Tile> tiles, uint64_t* w, uint64_t* h);

}  // namespace stitch2d
