#include "stitch2d/stitcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "compose_internal.h"
#include "parallel_internal.h"

namespace stitch2d {

namespace {

// A scroll-bar strip is at least 6 pixels wide: its last hit lies at index 5 or beyond.
constexpr size_t kMinStripIndex = 5;
constexpr uint64_t kStripMeanMin = 4;  // mean luma difference that marks a column as not scrolling
constexpr int64_t kMinBand = 8;        // a band must be taller (wider) than this to be measured
constexpr int64_t kSampleEvery = 3;

void lower_to(std::optional<int32_t>& margin, int32_t v) { margin = margin ? std::min(*margin, v) : v; }

uint32_t luma_at(const Picture& p, int64_t x, int64_t y) { return luma(p.row(uint32_t(y)) + size_t(x) * 4); }

uint32_t clamp_u32(int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, UINT32_MAX)); }

// A box of a frame's pixels, columns [x0, x1) and rows [y0, y1).
struct FrameBox {
  int64_t x0, x1, y0, y1;
};

struct StillPart {
  FrameBox core;  // the box of the pixels that tell the part from the page
  FrameBox box;   // widened over the lines that stayed around it
};

constexpr int kStillDiff = 2;         // luma steps a pixel that stayed may differ by (rounding in the grab)
constexpr int kMovedDiff = 24;        // ... and by which the page point that came under it must differ
constexpr int64_t kCell = 16;         // still pixels are grouped in cells of this side
constexpr uint32_t kCellMin = 12;     // a cell with fewer still pixels is noise
constexpr uint64_t kBoxMin = 64;      // a group with fewer is noise
constexpr uint64_t kEdgeMin = 16;     // a still part shows this many edges inside: text, borders
constexpr uint64_t kEdgeShare = 100;  // ... and at least one for this many of its pixels
constexpr int64_t kBoxMaxShare = 60;  // percent of the frame: a larger still part is no overlay

// The parts of N that stood still between P and N while the page moved by (dx, dy) under
// them: fixed side bars, badges, other programs' windows. A pixel counts when it equals
// P's pixel at the same place and clearly differs from the page point that moved there,
// so content that scrolled never counts, nor does anything flat enough to look the same
// either way (repeating that shows no seam). Groups of such pixels give boxes, widened
// over whole lines that stayed, to take in the plain parts of the same overlay.
// Plain paper that merely lay where the other frame shows an overlay passes the test
// too: a part must show edges of its own. Only pixels inside `area` are looked at.
// `flag` is working memory, handed from one pair to the next.
std::vector<StillPart> still_parts(const Picture& P, const Picture& N, int64_t dx, int64_t dy, const FrameBox& area,
                                   std::vector<uint8_t>& flag) {
  const int64_t W = N.w, H = N.h;
  std::vector<StillPart> out;
  if (W == 0 || H == 0) return out;
  flag.assign(size_t(W * H), 0);  // bit 0: stayed; bit 1: and the page under it moved
  const int64_t cols = (W + kCell - 1) / kCell, rows = (H + kCell - 1) / kCell;
  std::vector<uint32_t> count(size_t(cols * rows));
  uint64_t total = 0;
  for (int64_t r = 0; r < H; ++r) {
    const uint8_t* nr = N.row(uint32_t(r));
    const uint8_t* pr = P.row(uint32_t(r));
    const int64_t py = r + dy;
    const uint8_t* sr = py >= 0 && py < H ? P.row(uint32_t(py)) : nullptr;
    for (int64_t c = 0; c < W; ++c) {
      const int ln = int(luma(nr + c * 4));
      if (std::abs(ln - int(luma(pr + c * 4))) > kStillDiff) continue;
      uint8_t f = 1;
      const int64_t px = c + dx;
      // Both ends inside the area: paper that moved where a static margin lies does not count.
      const bool inside = r >= area.y0 && r < area.y1 && c >= area.x0 && c < area.x1 && py >= area.y0 && py < area.y1 &&
                          px >= area.x0 && px < area.x1;
      if (inside && sr && std::abs(ln - int(luma(sr + px * 4))) > kMovedDiff) {
        f |= 2;
        ++count[size_t((r / kCell) * cols + c / kCell)];
        ++total;
      }
      flag[size_t(r * W + c)] = f;
    }
  }
  if (total < kBoxMin) return out;

  auto row_stayed = [&](int64_t y, int64_t x0, int64_t x1) {
    for (int64_t x = x0; x < x1; ++x)
      if (!(flag[size_t(y * W + x)] & 1)) return false;
    return true;
  };
  auto col_stayed = [&](int64_t x, int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y)
      if (!(flag[size_t(y * W + x)] & 1)) return false;
    return true;
  };
  std::vector<uint8_t> seen(count.size());
  std::vector<int64_t> stack;
  for (int64_t start = 0; start < int64_t(count.size()); ++start) {
    if (seen[size_t(start)] || count[size_t(start)] < kCellMin) continue;
    // One group of neighbouring cells (diagonals too), and the box of its still pixels.
    FrameBox b{W, 0, H, 0};
    uint64_t n = 0, edges = 0;
    seen[size_t(start)] = 1;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int64_t cell = stack.back();
      stack.pop_back();
      const int64_t cy = cell / cols, cx = cell % cols;
      for (int64_t y = cy * kCell; y < std::min(H, (cy + 1) * kCell); ++y)
        for (int64_t x = cx * kCell; x < std::min(W, (cx + 1) * kCell); ++x) {
          if (!(flag[size_t(y * W + x)] & 1)) continue;
          // Edges between pixels that both stayed: the part's own text and borders.
          const int l = int(luma(N.row(uint32_t(y)) + x * 4));
          if (x + 1 < W && (flag[size_t(y * W + x + 1)] & 1) &&
              std::abs(l - int(luma(N.row(uint32_t(y)) + (x + 1) * 4))) > kMovedDiff)
            ++edges;
          if (y + 1 < H && (flag[size_t((y + 1) * W + x)] & 1) &&
              std::abs(l - int(luma(N.row(uint32_t(y + 1)) + x * 4))) > kMovedDiff)
            ++edges;
          if (flag[size_t(y * W + x)] & 2) {
            b = {std::min(b.x0, x), std::max(b.x1, x + 1), std::min(b.y0, y), std::max(b.y1, y + 1)};
            ++n;
          }
        }
      for (int64_t ny = std::max<int64_t>(0, cy - 1); ny <= std::min(rows - 1, cy + 1); ++ny)
        for (int64_t nx = std::max<int64_t>(0, cx - 1); nx <= std::min(cols - 1, cx + 1); ++nx) {
          const int64_t k = ny * cols + nx;
          if (!seen[size_t(k)] && count[size_t(k)] >= kCellMin) {
            seen[size_t(k)] = 1;
            stack.push_back(k);
          }
        }
    }
    if (n < kBoxMin || edges < kEdgeMin || edges * kEdgeShare < n) continue;
    const FrameBox core = b;
    for (bool grew = true; grew;) {
      grew = false;
      if (b.y0 > 0 && row_stayed(b.y0 - 1, b.x0, b.x1)) --b.y0, grew = true;
      if (b.y1 < H && row_stayed(b.y1, b.x0, b.x1)) ++b.y1, grew = true;
      if (b.x0 > 0 && col_stayed(b.x0 - 1, b.y0, b.y1)) --b.x0, grew = true;
      if (b.x1 < W && col_stayed(b.x1, b.y0, b.y1)) ++b.x1, grew = true;
    }
    if ((b.x1 - b.x0) * (b.y1 - b.y0) * 100 > W * H * kBoxMaxShare) continue;
    out.push_back({core, b});
  }
  return out;
}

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

namespace {

// a.detail() > b.detail(), the two measured at the same time.
bool sharper(const Picture& a, const Picture& b) {
  uint64_t da = 0, db = 0;
  run_together({[&] { da = a.detail(); }, [&] { db = b.detail(); }});
  return da > db;
}

}  // namespace

Prepared Stitcher::take_spare() {
  Prepared p = spare ? std::move(*spare) : Prepared{};
  spare.reset();
  return p;
}

void Stitcher::let_go(Picture&& frame) {
  if (keep_spare_frame && !frame.bytes.empty()) spare_frame = std::move(frame);
}

Picture Stitcher::take_spare_frame() { return std::exchange(spare_frame, Picture{}); }

void Stitcher::release_spares() {
  spare.reset();
  spare_frame = Picture{};
}

void Stitcher::make_reference(Prepared&& p) {
  if (prev) spare = std::move(*prev);
  prev = std::move(p);
}

Outcome Stitcher::push(Picture frame, uint8_t dir) {
  if (prev && (frame.w != prev->full.w || frame.h != prev->full.h)) return push_other_size(std::move(frame), dir);
  Prepared p = take_spare();
  // A frame that differs from the last tile only in flat areas is Still whatever
  // registration would say; the test reads nothing prepare writes.
  const bool test_flat = prev && !pending && !tiles.empty();
  bool flat = false;
  // Building the sums with the frame takes them off the path of the next push too:
  // this frame is the reference then.
  auto prepare_frame = [&] { prepare_into(frame, p, opts.compensate); };
  if (test_flat) {
    run_together({prepare_frame, [&] { flat = tiles.back().picture.flat_change_only(frame); }});
  } else {
    prepare_frame();
  }
  if (!prev) {
    if (follow) *follow = Follow{0, 0, std::nullopt, frame.w, frame.h};
    tiles.push_back({std::move(frame), 0, 0});
    make_reference(std::move(p));
    return Outcome::first();
  }
  if (flat) {
    Picture& last = tiles.back().picture;
    if (sharper(frame, last)) {
      let_go(std::exchange(last, std::move(frame)));
      make_reference(std::move(p));
    } else {
      let_go(std::move(frame));
      spare = std::move(p);
    }
    last_err = 0;
    return Outcome::still();
  }
  if (opts.compensate) {
    // Kept with the frame: the reference's sums then serve the next registration too.
    add_box_sums(*prev);
    add_box_sums(p);
  }
  auto r = register_followed(p, dir);
  if (!r) {
    if (follow) follow->not_found();
    last_err = std::numeric_limits<float>::infinity();
    let_go(std::move(frame));
    spare = std::move(p);
    return Outcome::lost();
  }
  const Match& m = r->first;
  const Margins& g = r->second;
  last_err = m.err;
  const int64_t bx = tiles.back().x, by = tiles.back().y;
  const int64_t x = bx + m.dx, y = by + m.dy;
  // A followed page: a move it does not believe is lost; a frame where the page was
  // that it does not believe places nothing and takes no tile's place.
  const bool here = follow && x == follow->x && y == follow->y;
  const bool believed = !follow || follow->believe({m, x, y, fit_share});
  if (!believed && !here) {
    let_go(std::move(frame));
    spare = std::move(p);
    return Outcome::lost();
  }
  if (!believed || (m.dx == 0 && m.dy == 0)) {
    if (believed && m.err > 0 && !pending && !tiles.empty() && sharper(frame, tiles.back().picture)) {
      let_go(std::exchange(tiles.back().picture, std::move(frame)));
      make_reference(std::move(p));
    } else {
      let_go(std::move(frame));
      spare = std::move(p);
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
  const float s =
      std::fmax(float(std::abs(int64_t(m.dx))) / float(frame.w), float(std::abs(int64_t(m.dy))) / float(frame.h));
  if (small_move > s) {
    keep_pending_at_turn(m.dx, m.dy, frame.w, frame.h);
    if (pending) {
      let_go(std::move(pending->picture));
      if (pending->prepared) spare = std::move(*pending->prepared);
    }
    pending = Pending{std::move(frame), m.dx, m.dy, {}};
    if (follow)
      pending->prepared = std::move(p);
    else
      spare = std::move(p);
    return Outcome::small(m.dx, m.dy);
  }
  keep_pending_at_turn(m.dx, m.dy, frame.w, frame.h);
  tiles.push_back({std::move(frame), x, y});
  if (pack_tiles) pack(tiles[tiles.size() - 2]);
  make_reference(std::move(p));
  if (pending) let_go(std::move(pending->picture));
  pending.reset();
  return Outcome::kept(x, y, m.dx, m.dy);
}

std::optional<std::pair<Match, Margins>> Stitcher::register_followed(const Prepared& p, uint8_t dir) {
  auto r = register_frames(*prev, p, dir, opts);
  const double w = double(p.full.w), h = double(p.full.h);
  auto share = [&](int64_t dx, int64_t dy) {
    return std::max(0.0, w - double(std::abs(dx))) * std::max(0.0, h - double(std::abs(dy))) / std::max(1.0, w * h);
  };
  fit_share = r ? share(r->first.dx, r->first.dy) : 0.0;
  if (!follow || (r && r->first.err <= kExactErr)) return r;
  // The frames of a hand-scrolled page show it still, so its true move fits exactly: a
  // rough fit may be a look-alike section that registration met first. The move is
  // looked for along the way the page went (both ways from rest), from the reference and
  // from the held move, which lies nearer to where the page is now.
  const std::optional<Step>& way = follow->last;
  const bool along_y = !way || way->dy != 0, along_x = !way || way->dx != 0;
  auto look = [&](const Prepared& from, int32_t ox, int32_t oy) {
    for (const bool vertical : {true, false}) {
      if (vertical ? !along_y : !along_x) continue;
      auto e = exact_along(from, p, vertical, opts);
      if (!e || !passes_direction(dir, e->first.dx + int64_t(ox), e->first.dy + int64_t(oy), p.full.w, p.full.h))
        continue;
      if (r && e->first.err >= r->first.err) continue;
      fit_share = share(e->first.dx, e->first.dy);
      e->first.dx += ox;
      e->first.dy += oy;
      r = e;
    }
  };
  if (pending && pending->prepared) look(*pending->prepared, pending->dx, pending->dy);
  if (!r || r->first.err > kExactErr) look(*prev, 0, 0);
  return r;
}

namespace {

// Columns [x0, x1) and rows [y0, y1) of the mosaic.
struct Box {
  int64_t x0, y0, x1, y1;
};

// Whether every pixel of b lies in one of the boxes.
bool covered(const Box& b, std::span<const Box> by) {
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return true;
  if (by.empty()) return false;
  const Box& c = by.front();
  const std::span<const Box> rest = by.subspan(1);
  const int64_t ix0 = std::max(b.x0, c.x0), ix1 = std::min(b.x1, c.x1);
  const int64_t iy0 = std::max(b.y0, c.y0), iy1 = std::min(b.y1, c.y1);
  if (ix0 >= ix1 || iy0 >= iy1) return covered(b, rest);
  // What c leaves of b: the rows above and below it, the columns beside it.
  return covered({b.x0, b.y0, b.x1, iy0}, rest) && covered({b.x0, iy1, b.x1, b.y1}, rest) &&
         covered({b.x0, iy0, ix0, iy1}, rest) && covered({ix1, iy0, b.x1, iy1}, rest);
}

}  // namespace

void Stitcher::keep_pending_at_turn(int32_t dx, int32_t dy, uint32_t w, uint32_t h) {
  if (!follow || !pending || tiles.empty()) return;
  Box all{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (const Tile& t : tiles)
    all = {std::min(all.x0, t.x), std::min(all.y0, t.y), std::max(all.x1, t.x + int64_t(t.picture.w)),
           std::max(all.y1, t.y + int64_t(t.picture.h))};
  const int64_t rx = tiles.back().x, ry = tiles.back().y;
  const Picture& held = pending->picture;
  const Box held_box{rx + pending->dx, ry + pending->dy, rx + pending->dx + int64_t(held.w),
                     ry + pending->dy + int64_t(held.h)};
  const Box next{rx + dx, ry + dy, rx + dx + int64_t(w), ry + dy + int64_t(h)};
  const Box by[] = {all, next};
  if (covered(held_box, by)) return;
  // Before the reference, which stays the last tile; packed at once, as it is not the newest.
  const auto at = tiles.insert(tiles.end() - 1, Tile{std::move(pending->picture), held_box.x0, held_box.y0});
  if (pack_tiles) pack(*at);
  pending.reset();
}

void Stitcher::at_rest() {
  if (!follow) return;
  if (parked)
    parked_at_rest = true;  // its own move is judged first, as it came
  else
    follow->at_rest();
}

Outcome Stitcher::push_buffered(Picture frame) {
  std::optional<Picture> old = std::move(parked);
  parked.reset();
  const bool rest = std::exchange(parked_at_rest, false);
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
    parked_at_rest = rest;
    return Outcome::still();
  }
  parked = std::move(frame);
  const Outcome o = push(std::move(*old), kDirAny);
  if (rest && follow) follow->at_rest();
  return o;
}

void Stitcher::flush() {
  if (parked) {
    Picture frame = std::move(*parked);
    parked.reset();
    parked_at_rest = false;
    push(std::move(frame), kDirAny);
  }
  if (pending) {
    const int64_t bx = tiles.empty() ? 0 : tiles.back().x, by = tiles.empty() ? 0 : tiles.back().y;
    tiles.push_back({std::move(pending->picture), bx + pending->dx, by + pending->dy});
    if (pack_tiles && tiles.size() >= 2) pack(tiles[tiles.size() - 2]);
    pending.reset();
  }
}

void Stitcher::pop_last() {
  if (tiles.size() >= 2) {
    tiles.pop_back();
    unpack(tiles.back());
    Prepared p = take_spare();
    prepare_into(tiles.back().picture, p, opts.compensate);
    make_reference(std::move(p));
  }
  pending.reset();
}

void Stitcher::settle() {
  if (!tiles.empty()) pack(tiles.back());
  release_spares();  // composing needs the memory more
}

Composed Stitcher::compose() const {
  if (tiles.empty()) return {};
  const int64_t T = std::max(top.value_or(0), 0), B = std::max(bottom.value_or(0), 0);
  const int64_t L = std::max(left.value_or(0), 0), R = std::max(right.value_or(0), 0);
  const int64_t W = tiles[0].picture.w, H = tiles[0].picture.h;

  // Counts of the scroll-bar test, summed over pairs: sums of whole numbers, so pairs may be
  // measured in any order.
  struct Hits {
    std::array<uint32_t, kStripMax> col{}, row{};
    // The column (row) just inside the widest strip: when it does not scroll either, the
    // still band is wider than any scroll bar (a side column), and no strip is cut.
    uint32_t col_beyond = 0, row_beyond = 0;
    uint32_t n_v = 0, n_h = 0;
  };
  std::vector<std::vector<StillPart>> still(tiles.size());
  const size_t pairs = tiles.size() > 1 ? tiles.size() - 1 : 0;
  Hits total;
  std::mutex total_mu;
  // Runs of pairs at the same time; within a run pairs are read in order, so each tile is
  // unpacked once, into one of two buffers of the run.
  for_parts(pairs, tile_threads(uint64_t(W) * uint64_t(H) * 4, 2), [&](size_t begin, size_t end) {
    Hits hits;
    std::array<uint32_t, kStripMax>& col_hits = hits.col;
    std::array<uint32_t, kStripMax>& row_hits = hits.row;
    uint32_t& col_beyond = hits.col_beyond;
    uint32_t& row_beyond = hits.row_beyond;
    uint32_t& n_v = hits.n_v;
    uint32_t& n_h = hits.n_h;
    Picture buffers[2];
    std::vector<uint8_t> flag;
    std::unique_ptr<TilePixels> next;
    for (size_t k = begin + 1; k < end + 1; ++k) {
      // Pairs of another frame size are not measured: their pixels do not line up.
      const Picture& PS = tiles[k - 1].picture;
      const Picture& NS = tiles[k].picture;
      if (PS.w != W || PS.h != H || NS.w != W || NS.h != H) {
        next.reset();
        continue;
      }
      std::unique_ptr<TilePixels> before =
          next ? std::move(next) : std::make_unique<TilePixels>(tiles[k - 1], buffers[(k - 1) % 2]);
      next = std::make_unique<TilePixels>(tiles[k], buffers[k % 2]);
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
        for (int64_t i = 0; i < std::min<int64_t>(W, kStripMax + 1); ++i) {
          const int64_t c = W - 1 - i;
          if (c + dx < 0 || c + dx > W - 1) continue;
          uint64_t sum = 0;
          for (int64_t r = band_top; r < band_bottom; r += kSampleEvery)
            sum += uint64_t(std::abs(int(luma_at(N, c, r)) - int(luma_at(P, c + dx, r + dy))));
          if (sum / samples >= kStripMeanMin) ++(i < int64_t(kStripMax) ? col_hits[size_t(i)] : col_beyond);
        }
      }
      if (dx != 0 && band_right > band_left + kMinBand) {
        ++n_h;
        const uint64_t samples = uint64_t((band_right - band_left + kSampleEvery - 1) / kSampleEvery);
        for (int64_t i = 0; i < std::min<int64_t>(H, kStripMax + 1); ++i) {
          const int64_t r = H - 1 - i;
          if (r + dy < 0 || r + dy > H - 1) continue;
          uint64_t sum = 0;
          for (int64_t c = band_left; c < band_right; c += kSampleEvery)
            sum += uint64_t(std::abs(int(luma_at(N, c, r)) - int(luma_at(P, c + dx, r + dy))));
          if (sum / samples >= kStripMeanMin) ++(i < int64_t(kStripMax) ? row_hits[size_t(i)] : row_beyond);
        }
      }
      if (dx != 0 || dy != 0) {
        // The static margins are cut anyway: what stands still there needs no hole.
        FrameBox area{0, W, 0, H};
        if (dy != 0) area.y0 = std::min(T, H), area.y1 = std::max(area.y0, H - B);
        if (dx != 0) area.x0 = std::min(L, W), area.x1 = std::max(area.x0, W - R);
        still[k] = still_parts(P, N, dx, dy, area, flag);
      }
    }
    std::lock_guard lock(total_mu);
    for (size_t i = 0; i < kStripMax; ++i) total.col[i] += hits.col[i], total.row[i] += hits.row[i];
    total.col_beyond += hits.col_beyond;
    total.row_beyond += hits.row_beyond;
    total.n_v += hits.n_v;
    total.n_h += hits.n_h;
  });
  const std::array<uint32_t, kStripMax>& col_hits = total.col;
  const std::array<uint32_t, kStripMax>& row_hits = total.row;
  const uint32_t col_beyond = total.col_beyond, row_beyond = total.row_beyond, n_v = total.n_v, n_h = total.n_h;
  auto beyond = [](int64_t size, uint32_t hits, uint32_t n) {
    return size == int64_t(kStripMax) && uint64_t(hits) * 10 >= uint64_t(n) * 6 ? 0 : size;
  };
  const int64_t sr = tiles.size() < 2 ? 0 : beyond(int64_t(strip_size(col_hits, n_v)), col_beyond, n_v);
  const int64_t sb = tiles.size() < 2 ? 0 : beyond(int64_t(strip_size(row_hits, n_h)), row_beyond, n_h);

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
    for (const StillPart& s : still[views.size() - 1]) {
      if (s.core.x0 >= W - sr || s.core.y0 >= H - sb) continue;  // the scroll bar's track, cut anyway
      views.back().holes.push_back({t.x + s.box.x0, t.x + s.box.x1, t.y + s.box.y0, t.y + s.box.y1});
    }
  }
  return compose_views(views);
}

}  // namespace stitch2d
