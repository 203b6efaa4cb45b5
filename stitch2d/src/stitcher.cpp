#include "stitch2d/stitcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#include "compose_internal.h"

namespace stitch2d {

namespace {

// A scroll-bar strip is at least 6 pixels wide: its last hit lies at index 5 or beyond.
constexpr size_t kMinStripIndex = 5;
constexpr uint64_t kStripMeanMin = 4;   // mean luma difference that marks a column as not scrolling
constexpr int64_t kMinBand = 8;         // a band must be taller (wider) than this to be measured
constexpr int64_t kSampleEvery = 3;

void lower_to(std::optional<int32_t>& margin, int32_t v) { margin = margin ? std::min(*margin, v) : v; }

uint32_t luma_at(const Picture& p, int64_t x, int64_t y) { return luma(p.row(uint32_t(y)) + size_t(x) * 4); }

uint32_t clamp_u32(int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, UINT32_MAX)); }

}  // namespace

size_t strip_size(std::span<const uint32_t, kStripMax> counters, uint32_t n) {
  if (n == 0) return 0;
  auto hit = [&](size_t i) { return uint64_t(counters[i]) * 10 >= uint64_t(n) * 6; };
  int last = -1;
  for (size_t i = 0; i < kStripMax; ++i)
    if (hit(i)) last = int(i);
  if (last < int(kMinStripIndex)) return 0;
  uint64_t hits = 0;
  for (int i = 0; i <= last; ++i) hits += hit(size_t(i));
  return hits * 10 >= uint64_t(last + 1) * 6 ? size_t(last + 1) : 0;
}

std::string to_string(const Outcome& o) {
  switch (o.kind) {
    case Outcome::Kind::First: return "First";
    case Outcome::Kind::Still: return "Still";
    case Outcome::Kind::Lost: return "Lost";
    case Outcome::Kind::Kept:
      return "Kept { x: " + std::to_string(o.x) + ", y: " + std::to_string(o.y) + ", dx: " + std::to_string(o.dx) +
             ", dy: " + std::to_string(o.dy) + " }";
    case Outcome::Kind::Small: return "Small { dx: " + std::to_string(o.dx) + ", dy: " + std::to_string(o.dy) + " }";
  }
  return "";
}

Outcome Stitcher::push(Picture frame, uint8_t dir) {
  Prepared p = prepare(frame);
  if (!prev) {
    tiles.push_back({std::move(frame), 0, 0});
    prev = std::move(p);
    return Outcome::first();
  }
  if (!pending && !tiles.empty()) {
    Picture& last = tiles.back().picture;
    if (last.flat_change_only(frame)) {
      if (frame.detail() > last.detail()) {
        last = std::move(frame);
        prev = std::move(p);
      }
      last_err = 0;
      return Outcome::still();
    }
  }
  const auto r = register_frames(*prev, p, dir, opts);
  if (!r) {
    last_err = std::numeric_limits<float>::infinity();
    return Outcome::lost();
  }
  const Match& m = r->first;
  const Margins& g = r->second;
  last_err = m.err;
  if (m.dx == 0 && m.dy == 0) {
    if (m.err > 0 && !pending && !tiles.empty() && frame.detail() > tiles.back().picture.detail()) {
      tiles.back().picture = std::move(frame);
      prev = std::move(p);
    }
    return Outcome::still();
  }
  if (m.dy != 0) {
    lower_to(top, g.top);
    lower_to(bottom, g.bottom);
  }
  if (m.dx != 0) {
    lower_to(left, g.left);
    lower_to(right, g.right);
  }
  // fmax ignores a not-a-number quotient (a frame 0 wide or high).
  const float s = std::fmax(float(std::abs(int64_t(m.dx))) / float(frame.w), float(std::abs(int64_t(m.dy))) / float(frame.h));
  if (small_move > s) {
    pending = Pending{std::move(frame), m.dx, m.dy};
    return Outcome::small(m.dx, m.dy);
  }
  const int64_t bx = tiles.empty() ? 0 : tiles.back().x, by = tiles.empty() ? 0 : tiles.back().y;
  const int64_t x = bx + m.dx, y = by + m.dy;
  tiles.push_back({std::move(frame), x, y});
  pack(tiles[tiles.size() - 2]);
  prev = std::move(p);
  pending.reset();
  return Outcome::kept(x, y, m.dx, m.dy);
}

Outcome Stitcher::push_buffered(Picture frame) {
  std::optional<Picture> old = std::move(parked);
  parked.reset();
  if (!old) {
    parked = std::move(frame);
    return Outcome::still();
  }
  if (old->flat_change_only(frame)) {
    parked = std::move(frame);
    return Outcome::still();
  }
  if (frame.flat_change_only(*old)) {
    parked = std::move(old);
    return Outcome::still();
  }
  parked = std::move(frame);
  return push(std::move(*old), kDirAny);
}

void Stitcher::flush() {
  if (parked) {
    Picture frame = std::move(*parked);
    parked.reset();
    push(std::move(frame), kDirAny);
  }
  if (pending) {
    const int64_t bx = tiles.empty() ? 0 : tiles.back().x, by = tiles.empty() ? 0 : tiles.back().y;
    tiles.push_back({std::move(pending->picture), bx + pending->dx, by + pending->dy});
    if (tiles.size() >= 2) pack(tiles[tiles.size() - 2]);
    pending.reset();
  }
}

void Stitcher::pop_last() {
  if (tiles.size() >= 2) {
    tiles.pop_back();
    unpack(tiles.back());
    prev = prepare(tiles.back().picture);
  }
  pending.reset();
}

void Stitcher::settle() {
  if (!tiles.empty()) pack(tiles.back());
}

Composed Stitcher::compose() const {
  if (tiles.empty()) return {};
  const int64_t T = std::max(top.value_or(0), 0), B = std::max(bottom.value_or(0), 0);
  const int64_t L = std::max(left.value_or(0), 0), R = std::max(right.value_or(0), 0);
  const int64_t W = tiles[0].picture.w, H = tiles[0].picture.h;

  std::array<uint32_t, kStripMax> col_hits{}, row_hits{};
  uint32_t n_v = 0, n_h = 0;
  // Pairs are read in order, so each tile is unpacked once and at most two at a time.
  std::unique_ptr<TilePixels> next;
  for (size_t k = 1; k < tiles.size(); ++k) {
    // Pairs of another frame size are not measured: their pixels do not line up.
    const Picture& PS = tiles[k - 1].picture;
    const Picture& NS = tiles[k].picture;
    if (PS.w != W || PS.h != H || NS.w != W || NS.h != H) {
      next.reset();
      continue;
    }
    std::unique_ptr<TilePixels> before = next ? std::move(next) : std::make_unique<TilePixels>(tiles[k - 1]);
    next = std::make_unique<TilePixels>(tiles[k]);
    const Picture& P = **before;
    const Picture& N = **next;
    int64_t dx = 0, dy = 0;
    if (__builtin_sub_overflow(tiles[k].x, tiles[k - 1].x, &dx) ||
        __builtin_sub_overflow(tiles[k].y, tiles[k - 1].y, &dy) || std::abs(dx) > INT32_MAX ||
        std::abs(dy) > INT32_MAX)
      continue;  // not a step of one push: tiles placed by hand
    const int64_t band_top = T + std::max<int64_t>(0, -dy);
    const int64_t band_bottom = std::max<int64_t>(0, H - B - std::max<int64_t>(0, dy));
    const int64_t band_left = L + std::max<int64_t>(0, -dx);
    const int64_t band_right = std::max<int64_t>(0, W - R - std::max<int64_t>(0, dx));
    if (dy != 0 && band_bottom > band_top + kMinBand) {
      ++n_v;
      const uint64_t samples = uint64_t((band_bottom - band_top + kSampleEvery - 1) / kSampleEvery);
      for (int64_t i = 0; i < std::min<int64_t>(W, kStripMax); ++i) {
        const int64_t c = W - 1 - i;
        if (c + dx < 0 || c + dx > W - 1) continue;
        uint64_t sum = 0;
        for (int64_t r = band_top; r < band_bottom; r += kSampleEvery)
          sum += uint64_t(std::abs(int(luma_at(N, c, r)) - int(luma_at(P, c + dx, r + dy))));
        if (sum / samples >= kStripMeanMin) ++col_hits[size_t(i)];
      }
    }
    if (dx != 0 && band_right > band_left + kMinBand) {
      ++n_h;
      const uint64_t samples = uint64_t((band_right - band_left + kSampleEvery - 1) / kSampleEvery);
      for (int64_t i = 0; i < std::min<int64_t>(H, kStripMax); ++i) {
        const int64_t r = H - 1 - i;
        if (r + dy < 0 || r + dy > H - 1) continue;
        uint64_t sum = 0;
        for (int64_t c = band_left; c < band_right; c += kSampleEvery)
          sum += uint64_t(std::abs(int(luma_at(N, c, r)) - int(luma_at(P, c + dx, r + dy))));
        if (sum / samples >= kStripMeanMin) ++row_hits[size_t(i)];
      }
    }
  }
  const int64_t sr = tiles.size() < 2 ? 0 : int64_t(strip_size(col_hits, n_v));
  const int64_t sb = tiles.size() < 2 ? 0 : int64_t(strip_size(row_hits, n_h));

  int64_t min_x = INT64_MAX, max_x = INT64_MIN, min_y = INT64_MAX, max_y = INT64_MIN;
  for (const Tile& t : tiles) {
    min_x = std::min(min_x, t.x);
    min_y = std::min(min_y, t.y);
    max_x = std::max(max_x, t.x + int64_t(t.picture.w));
    max_y = std::max(max_y, t.y + int64_t(t.picture.h));
  }
  const int64_t cut_r = std::max<int64_t>(R - sr, 0), cut_b = std::max<int64_t>(B - sb, 0);

  std::vector<TileView> views;
  views.reserve(tiles.size());
  for (const Tile& t : tiles) {
    const int64_t w = t.picture.w, h = t.picture.h;
    const int64_t tc = t.y > min_y ? T : 0, lc = t.x > min_x ? L : 0;
    const int64_t bc = t.y + h < max_y ? cut_b : 0, rc = t.x + w < max_x ? cut_r : 0;
    const int64_t nw = std::max<int64_t>(std::max<int64_t>(w - sr, 1) - lc - rc, 1);
    const int64_t nh = std::max<int64_t>(std::max<int64_t>(h - sb, 1) - tc - bc, 1);
    // The clamping of Picture::crop, without copying the pixels.
    const uint32_t cx = std::min(clamp_u32(lc), t.picture.w), cy = std::min(clamp_u32(tc), t.picture.h);
    const uint32_t cw = std::min(t.picture.w - cx, clamp_u32(nw)), ch = std::min(t.picture.h - cy, clamp_u32(nh));
    views.push_back({&t, cx, cy, cw, ch, t.x + lc, t.y + tc});
  }
  return compose_views(views);
}

}  // namespace stitch2d
