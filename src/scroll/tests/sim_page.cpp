/*
 * Supplies scroll tests with a page whose pixels hold their own coordinates, a simulated screen
 * that logs sleeps and wheel batches, and a mosaic that places frames by reading those
 * coordinates. A pushed frame is decoded to a page position, compared with the reference position
 * in ref_, and then lost, ignored, held as a small move or stored as a tile. Buffered pushes run
 * one frame behind, so flush is needed before composing to bring in what is still held.
 */
#include "sim_page.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tb::scroll::test {

Picture coord_doc(uint32_t w, uint32_t h) {
  if (w > 4096 || h > 4096) throw std::invalid_argument("coord_doc: 12-bit coordinates");
  Picture p = Picture::white(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = p.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      // Each coordinate has 12 bits: the low eight fill red or green and the high four share blue.
      // For x = 300, y = 1500 this gives 44, 220 and 1 | 5 << 4 = 81.
      row[x * 4 + 0] = uint8_t(x & 255);
      row[x * 4 + 1] = uint8_t(y & 255);
      row[x * 4 + 2] = uint8_t(((x >> 8) & 15) | (((y >> 8) & 15) << 4));
      row[x * 4 + 3] = 255;
    }
  }
  return p;
}

Point decode_coord(const Picture& p, uint32_t c, uint32_t r) {
  const uint8_t* px = p.row(r) + size_t(c) * 4;
  // Subtracting the sampled column and row gives the page position of the picture's top-left
  // corner, wherever in it the pixel was read.
  return {int32_t(px[0] | ((px[2] & 15) << 8)) - int32_t(c), int32_t(px[1] | ((px[2] >> 4) << 8)) - int32_t(r)};
}

RecordingSim::RecordingSim(Picture doc, Rect viewport, const Tweak& tweak)
    : SimPlatform([&] {
        platform::sim::SimConfig c;
        c.document = std::move(doc);
        c.viewport = viewport;
        c.px_per_notch_v = 100;
        c.px_per_notch_h = 100;
        // The tweak runs last, so it can override the document, the viewport and the 100 px
        // notches.
        if (tweak) tweak(c);
        return c;
      }()) {}

void RecordingSim::sleep_impl(std::chrono::milliseconds d) {
  sleeps.push_back(uint32_t(d.count()));
  SimPlatform::sleep_impl(d);
}

void RecordingSim::wheel_impl(std::span<const platform::WheelNotch> notches) {
  WheelCall c{now(), 0, 0};
  // A batch is reduced to one sum per axis: three vertical notches of sign -1 are logged as v =
  // -3.
  for (const platform::WheelNotch& n : notches) (n.horizontal ? c.h : c.v) += n.sign;
  wheels.push_back(c);
  SimPlatform::wheel_impl(notches);
}

// --- CoordMosaic ---

Outcome CoordMosaic::push(Picture frame, uint8_t dir) {
  // The index also counts pushes that arrive through push_buffered and flush, so script entries
  // must allow for them.
  const size_t idx = pushes++;
  dirs.push_back(dir);
  std::optional<Override> ov;
  if (auto it = script.find(idx); it != script.end())
    ov = it->second;
  else if (rule)
    ov = rule(idx);
  // This comes before the first-frame case, so even an opening frame can be lost; the next one
  // then becomes the first tile.
  if (ov && ov->kind == Outcome::Kind::Lost) {
    follow_.not_found();
    last_err_ = std::numeric_limits<float>::infinity();
    return Outcome::lost();
  }
  const Point pos = decode_coord(frame);
  if (tiles_.empty()) {
    follow_ = stitch2d::Follow{0, 0, std::nullopt, frame.w, frame.h};
    tiles_.push_back({std::move(frame), 0, 0});
    ref_ = pos;
    return Outcome::first();
  }
  const int32_t dx = pos.x - ref_.x, dy = pos.y - ref_.y;
  // Like registration, frames that overlap too little cannot be matched.
  const double overlap = double(std::max<int64_t>(0, int64_t(frame.w) - std::abs(dx))) *
                         double(std::max<int64_t>(0, int64_t(frame.h) - std::abs(dy)));
  // Both factors are clamped at zero, because a move beyond the frame on both axes would otherwise
  // multiply two negatives into a positive overlap.
  if (overlap < double(settings.min_overlap) * frame.w * frame.h) {
    follow_.not_found();
    last_err_ = std::numeric_limits<float>::infinity();
    return Outcome::lost();
  }
  last_err_ = ov && ov->err ? *ov->err : 0.0f;
  // Like the stitcher of a hand-scrolled run, a move it does not believe places nothing.
  const int64_t x = tiles_.back().x + dx, y = tiles_.back().y + dy;
  const bool here = x == follow_.x && y == follow_.y;
  const bool believed = !settings.follow || follow_.believe({{dx, dy, last_err_}, x, y});
  // A disbelieved move counts as lost, unless it lands where the follower already stands, which is
  // reported as still.
  if (!believed && !here) return Outcome::lost();
  if (!believed || (dx == 0 && dy == 0)) return Outcome::still();
  const float s = std::max(std::abs(float(dx)) / float(frame.w), std::abs(float(dy)) / float(frame.h));
  // ref_ stays put for a small move, so several of them add up until the distance from the last
  // placed frame reaches the threshold. A newer small move replaces the one held.
  if (settings.small_move > s) {
    pending_ = Pending{std::move(frame), dx, dy};
    return Outcome::small(dx, dy);
  }
  tiles_.push_back({std::move(frame), x, y});
  ref_ = pos;
  pending_.reset();
  return Outcome::kept(x, y, dx, dy);
}

Outcome CoordMosaic::push_buffered(Picture frame) {
  ++buffered;
  // The new frame is parked and the previous one pushed, so the outcome returned describes the
  // frame before this one. The rest flag belongs to the parked frame and is applied after its
  // push.
  std::optional<Picture> old = std::move(parked_);
  parked_ = std::move(frame);
  const bool rest = std::exchange(parked_at_rest_, false);
  if (!old) return Outcome::still();
  const Outcome o = push(std::move(*old), 0);
  if (rest) follow_.at_rest();
  return o;
}

void CoordMosaic::flush() {
  // The parked frame goes first, since pushing it can place a tile, which clears the pending move,
  // or replace that move.
  if (parked_) {
    Picture p = std::move(*parked_);
    parked_.reset();
    push(std::move(p), 0);
  }
  if (pending_) {
    const int64_t bx = tiles_.empty() ? 0 : tiles_.back().x, by = tiles_.empty() ? 0 : tiles_.back().y;
    tiles_.push_back({std::move(pending_->pic), bx + pending_->dx, by + pending_->dy});
    pending_.reset();
  }
}

void CoordMosaic::pop_last() {
  ++pops;
  if (tiles_.size() >= 2) {
    tiles_.pop_back();
    // The next push must be measured from the tile that is now last. A pending move was measured
    // from the old reference, so it is dropped too, and the first tile is never removed.
    ref_ = decode_coord(tiles_.back().pic);
  }
  pending_.reset();
}

TileBox CoordMosaic::tile(size_t i) const {
  const T& t = tiles_[i];
  return {t.x, t.y, t.pic.w, t.pic.h};
}

void CoordMosaic::add_tile(int64_t x, int64_t y, uint32_t w, uint32_t h) {
  // ref_ and follow_ are not updated, so a later push does not take this tile's position as its
  // reference.
  tiles_.push_back({Picture::white(w, h), x, y});
}

Composed CoordMosaic::compose() const {
  // Without tiles the bounds below would keep their extreme starting values, and subtracting them
  // would overflow.
  if (tiles_.empty()) return {};
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (const T& t : tiles_) {
    x0 = std::min(x0, t.x);
    y0 = std::min(y0, t.y);
    x1 = std::max(x1, t.x + int64_t(t.pic.w));
    y1 = std::max(y1, t.y + int64_t(t.pic.h));
  }
  Picture out = Picture::white(uint32_t(x1 - x0), uint32_t(y1 - y0));
  // Later tiles overwrite earlier ones where they overlap, and uncovered areas stay white. Offsets
  // are taken from the smallest x and y, so a tile at x = -50 can start at column 0.
  for (const T& t : tiles_)
    for (uint32_t r = 0; r < t.pic.h; ++r)
      std::copy_n(t.pic.row(r), t.pic.stride(), out.row(uint32_t(t.y - y0 + r)) + size_t(t.x - x0) * 4);
  Composed c;
  c.w = out.w;
  c.h = out.h;
  c.picture = std::move(out);
  return c;
}

}  // namespace tb::scroll::test
