// The stitcher as a scroll run uses it: push frames, read the placed tiles and the
// last registration error, withdraw a doubtful tile, compose. The production form
// wraps stitch2d's Stitcher; tests script outcomes through the same seam.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "scroll/io.h"
#include "stitch2d/stitcher.h"

namespace tb::scroll {

using stitch2d::Composed;
using stitch2d::Outcome;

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
  bool follow = false;  // a hand scrolls the page: believe only moves it could have made
};

class Mosaic {
 public:
  virtual ~Mosaic() = default;
  virtual Outcome push(Picture frame, uint8_t dir) = 0;
  virtual Outcome push_buffered(Picture frame) = 0;
  virtual void flush() = 0;
  virtual void pop_last() = 0;
  // Forgets the pending small move, tiles unchanged.
  virtual void drop_pending() = 0;
  virtual size_t tile_count() const = 0;
  virtual TileBox tile(size_t i) const = 0;
  virtual float last_err() const = 0;
  virtual Composed compose() const = 0;
  // The run has ended: keep only what composing needs in memory.
  virtual void settle() {}
  // The page was seen standing still; a run that follows it starts its next move from rest.
  virtual void at_rest() {}
  // The last move of a followed page, none from rest or when the run does not follow it.
  virtual std::optional<stitch2d::Step> heading() const { return std::nullopt; }
};

using MosaicFactory = std::function<std::unique_ptr<Mosaic>(const StitchSettings&)>;

// The real stitcher.
std::unique_ptr<Mosaic> make_stitcher(const StitchSettings& st);

}  // namespace tb::scroll
