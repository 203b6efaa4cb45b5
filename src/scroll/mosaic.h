// The stitcher as a scroll run uses it: push frames, read the placed tiles and the
// last registration error, withdraw a doubtful tile, compose. The production form
// wraps stitch2d's Stitcher; tests script outcomes through the same seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scroll/io.h"

namespace tb::scroll {

struct Outcome {
  enum class Kind { First, Kept, Small, Still, Lost };
  Kind kind = Kind::Still;
  int64_t x = 0, y = 0;    // Kept: the new tile's mosaic position
  int32_t dx = 0, dy = 0;  // Kept, Small: the shift from the reference frame
};

// "First", "Kept { x: 0, y: 540, dx: 0, dy: 540 }", "Small { dx: 0, dy: 12 }", "Still", "Lost".
std::string outcome_text(const Outcome& o);

struct TileBox {
  int64_t x = 0, y = 0;
  uint32_t w = 0, h = 0;
};

// Settings of Stitcher::new for one run.
struct StitchSettings {
  float small_move = 0.0f;
  float max_err = 12.0f;
  float min_overlap = 0.08f;
  bool compensate = false;
};

class Mosaic {
 public:
  virtual ~Mosaic() = default;
  virtual Outcome push(Picture frame, uint8_t dir) = 0;
  virtual Outcome push_buffered(Picture frame) = 0;
  virtual void flush() = 0;
  virtual void pop_last() = 0;
  virtual size_t tile_count() const = 0;
  virtual TileBox tile(size_t i) const = 0;
  virtual float last_err() const = 0;
  virtual Picture compose() const = 0;
};

using MosaicFactory = std::function<std::unique_ptr<Mosaic>(const StitchSettings&)>;

}  // namespace tb::scroll
