// Frames of another size than the reference: screenshots cut by hand, photos cropped or
// turned. Registration compares frames of one size, so it gets the part of each that the
// other can share: both cut to their common size around their centres. The frame is then
// placed by that shift plus the offsets of the two cuts and kept at its own size: nothing
// is filled in around it, so no filler can enter the shift error or hide content.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "stitch2d/stitcher.h"

namespace stitch2d {

Outcome Stitcher::push_other_size(Picture frame, uint8_t dir) {
  const Tile& last = tiles.back();
  const uint32_t rw = last.picture.w, rh = last.picture.h;
  const uint32_t cw = std::min(rw, frame.w), ch = std::min(rh, frame.h);
  const int64_t ax = (rw - cw) / 2, ay = (rh - ch) / 2;
  const int64_t bx = (frame.w - cw) / 2, by = (frame.h - ch) / 2;
  std::optional<std::pair<Match, Margins>> r;
  if (cw > 0 && ch > 0) {
    Prepared a, b;
    {
      const TilePixels ref(last);
      prepare_into(ref->crop(uint32_t(ax), uint32_t(ay), cw, ch), a, opts.compensate);
    }
    prepare_into(frame.crop(uint32_t(bx), uint32_t(by), cw, ch), b, opts.compensate);
    r = register_frames(a, b, dir, opts);
  }
  const int64_t sx = r ? int64_t(r->first.dx) + ax - bx : 0, sy = r ? int64_t(r->first.dy) + ay - by : 0;
  if (!r || std::abs(sx) > INT32_MAX || std::abs(sy) > INT32_MAX) {
    last_err = std::numeric_limits<float>::infinity();
    let_go(std::move(frame));
    return Outcome::lost();
  }
  last_err = r->first.err;
  // The margins are those of the cuts, not of whole frames: they are left as they are.
  const bool inside = sx >= 0 && sy >= 0 && sx + frame.w <= rw && sy + frame.h <= rh;
  if (sx == 0 && sy == 0 && inside) {
    let_go(std::move(frame));
    return Outcome::still();
  }
  const float s = std::fmax(float(std::abs(sx)) / float(frame.w), float(std::abs(sy)) / float(frame.h));
  if (small_move > s) {
    if (pending) let_go(std::move(pending->picture));
    pending = Pending{std::move(frame), int32_t(sx), int32_t(sy), {}};
    return Outcome::small(int32_t(sx), int32_t(sy));
  }
  const int64_t x = last.x + sx, y = last.y + sy;
  Prepared p = take_spare();
  prepare_into(frame, p, opts.compensate);
  tiles.push_back({std::move(frame), x, y});
  if (pack_tiles) pack(tiles[tiles.size() - 2]);
  make_reference(std::move(p));
  if (pending) let_go(std::move(pending->picture));
  pending.reset();
  return Outcome::kept(x, y, int32_t(sx), int32_t(sy));
}

}  // namespace stitch2d
