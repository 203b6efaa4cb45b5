#include <gtest/gtest.h>

#include <cmath>

#include "stitch2d/stitcher.h"
#include "synthetic_page.h"

using namespace stitch2d;
using stitch2d::testing::make_page;
using stitch2d::testing::same_pixels;
using stitch2d::testing::view_of;
using stitch2d::testing::ViewSpec;
using K = Outcome::Kind;

namespace {

const Picture& page() {
  static const Picture p = make_page({700, 3200, 31, 2});
  return p;
}

Picture at(uint32_t x, uint32_t y, uint32_t w = 400, uint32_t h = 1000, ViewSpec v = {}) {
  return view_of(page(), x, y, w, h, v);
}

// The frame with a textured block roughened: more detail, same place, error > 0.
Picture sharper(const Picture& p) {
  Picture q = p;
  for (uint32_t y = 300; y < 360; ++y)
    for (uint32_t x = 40; x < 200; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t& b = q.row(y)[size_t(x) * 4 + size_t(c)];
        b = uint8_t(((x + y) % 2) ? std::min(255, b + 40) : std::max(0, b - 40));
      }
  return q;
}

Picture flat_variant(const Picture& p) {
  // A flat grey square laid onto a flat square of p: a change of tone only.
  Picture a = p, b = p;
  for (uint32_t y = 100; y < 300; ++y)
    for (uint32_t x = 100; x < 300; ++x)
      for (int c = 0; c < 3; ++c) {
        a.row(y)[size_t(x) * 4 + size_t(c)] = 200;
        b.row(y)[size_t(x) * 4 + size_t(c)] = 120;
      }
  (void)a;
  return b;
}

Picture with_flat(const Picture& p) {
  Picture a = p;
  for (uint32_t y = 100; y < 300; ++y)
    for (uint32_t x = 100; x < 300; ++x)
      for (int c = 0; c < 3; ++c) a.row(y)[size_t(x) * 4 + size_t(c)] = 200;
  return a;
}

}  // namespace

TEST(Outcome, PrintedForms) {
  EXPECT_EQ(to_string(Outcome::first()), "First");
  EXPECT_EQ(to_string(Outcome::still()), "Still");
  EXPECT_EQ(to_string(Outcome::lost()), "Lost");
  EXPECT_EQ(to_string(Outcome::kept(0, 540, 0, 540)), "Kept { x: 0, y: 540, dx: 0, dy: 540 }");
  EXPECT_EQ(to_string(Outcome::kept(-7, -540, -7, -540)), "Kept { x: -7, y: -540, dx: -7, dy: -540 }");
  EXPECT_EQ(to_string(Outcome::small(0, 12)), "Small { dx: 0, dy: 12 }");
}

TEST(Stitcher, OutcomeRules) {
  const Picture base = at(0, 400);
  struct Step {
    const char* what;
    Picture frame;
    Outcome want;
    size_t tiles;
    bool replaced;  // the last tile's picture is now this frame
  };
  const Picture sharp = sharper(base);
  std::vector<Step> steps;
  steps.push_back({"first", base, Outcome::first(), 1, true});
  steps.push_back({"same again", base, Outcome::still(), 1, false});
  steps.push_back({"sharper, no movement", sharp, Outcome::still(), 1, true});
  steps.push_back({"blurrier, no movement", base, Outcome::still(), 1, false});
  steps.push_back({"299 rows: small", sharper(at(0, 699)), Outcome::small(0, 299), 1, false});
  steps.push_back({"300 rows: kept", sharper(at(0, 700)), Outcome::kept(0, 300, 0, 300), 2, true});
  steps.push_back({"500 more", sharper(at(0, 1200)), Outcome::kept(0, 800, 0, 500), 3, true});
  steps.push_back({"480 more", sharper(at(0, 1680)), Outcome::kept(0, 1280, 0, 480), 4, true});
  steps.push_back({"back up 400", sharper(at(0, 1280)), Outcome::kept(0, 880, 0, -400), 5, true});
  Stitcher s(0.3f, Opts{12.0f, 0.08f, false});
  for (Step& st : steps) {
    const uint8_t* bytes = st.frame.bytes.data();
    const Outcome o = s.push(std::move(st.frame), kDirAny);
    EXPECT_EQ(o, st.want) << st.what << ": " << to_string(o);
    EXPECT_EQ(s.tiles.size(), st.tiles) << st.what;
    EXPECT_EQ(s.tiles.back().picture.bytes.data() == bytes, st.replaced) << st.what;
    EXPECT_EQ(s.prev.has_value(), true);
  }
  EXPECT_EQ(s.tiles[0].y, 0);
  EXPECT_FALSE(s.left.has_value());  // vertical moves only
  EXPECT_FALSE(s.right.has_value());
  EXPECT_TRUE(s.top.has_value());
  EXPECT_GT(s.last_err, 0.0f);
}

TEST(Stitcher, FirstKeepsLastErrAndLostSetsInfinity) {
  Stitcher s(0.0f, Opts{5.0f, 0.08f, false});
  EXPECT_EQ(s.push(at(0, 0), kDirAny), Outcome::first());
  EXPECT_EQ(s.tiles[0].x, 0);
  EXPECT_EQ(s.last_err, 0.0f);
  const Picture other = make_page({400, 1000, 99, 0});  // unrelated content
  EXPECT_EQ(s.push(other, kDirAny), Outcome::lost());
  EXPECT_TRUE(std::isinf(s.last_err));
  EXPECT_EQ(s.push(make_page({400, 999, 99, 0}), kDirAny), Outcome::lost());  // unrelated, another size
  EXPECT_EQ(s.tiles.size(), 1u);
  // A Lost leaves a pending move alone.
  Stitcher p(0.5f, Opts{5.0f, 0.08f, false});
  p.push(at(0, 0), kDirAny);
  EXPECT_EQ(p.push(at(0, 100), kDirAny).kind, K::Small);
  EXPECT_EQ(p.push(other, kDirAny), Outcome::lost());
  EXPECT_TRUE(p.pending.has_value());
}

TEST(Stitcher, SmallMovesPendingFlushAndZeroThreshold) {
  Stitcher s(0.3f, Opts{12.0f, 0.08f, false});
  s.push(at(0, 0), kDirAny);
  EXPECT_EQ(s.push(at(0, 100), kDirAny), Outcome::small(0, 100));
  EXPECT_EQ(s.push(at(0, 150), kDirAny), Outcome::small(0, 150));  // replaces the first
  ASSERT_TRUE(s.pending);
  EXPECT_EQ(s.pending->dy, 150);
  Stitcher k = s;
  EXPECT_EQ(k.push(at(0, 400), kDirAny), Outcome::kept(0, 400, 0, 400));  // drops the pending move
  EXPECT_FALSE(k.pending);
  EXPECT_EQ(k.tiles.size(), 2u);
  s.flush();  // places the pending move at the last tile plus its shift
  ASSERT_EQ(s.tiles.size(), 2u);
  EXPECT_EQ(s.tiles[1].y, 150);
  EXPECT_FALSE(s.pending);
  EXPECT_EQ(s.prev->full.pixels, prepare(at(0, 0)).full.pixels);  // the reference stays
  Stitcher nothing = s;
  nothing.flush();
  EXPECT_EQ(nothing.tiles.size(), 2u);

  Stitcher z(0.0f, Opts{12.0f, 0.08f, false});
  z.push(at(0, 0), kDirAny);
  EXPECT_EQ(z.push(at(0, 3), kDirAny), Outcome::kept(0, 3, 0, 3));
}

TEST(Stitcher, MarginUpdates) {
  const ViewSpec header{60, 0, 0, 0, 0};
  const auto margins = [&](const Picture& a, const Picture& b) {
    return register_frames(prepare(a), prepare(b), kDirAny, Opts{12.0f, 0.08f, false})->second;
  };
  // Vertical: only top and bottom, from the first report.
  Stitcher v(0.0f, Opts{12.0f, 0.08f, false});
  v.push(at(0, 0, 400, 1000, header), kDirAny);
  v.push(at(0, 300, 400, 1000, header), kDirAny);
  const Margins m1 = margins(at(0, 0, 400, 1000, header), at(0, 300, 400, 1000, header));
  ASSERT_TRUE(v.top && v.bottom);
  EXPECT_EQ(*v.top, m1.top);
  EXPECT_GE(*v.top, 60);
  EXPECT_EQ(*v.bottom, m1.bottom);
  EXPECT_FALSE(v.left || v.right);
  // Seeded smaller margins are not raised; a smaller report lowers.
  Stitcher w(0.0f, Opts{12.0f, 0.08f, false});
  w.top = 25;
  w.bottom = 5000;
  w.push(at(0, 0, 400, 1000, header), kDirAny);
  w.push(at(0, 300, 400, 1000, header), kDirAny);
  EXPECT_EQ(*w.top, 25);
  EXPECT_EQ(*w.bottom, m1.bottom);
  // Diagonal: all four.
  Stitcher d(0.0f, Opts{12.0f, 0.08f, false});
  d.push(at(0, 0, 400, 600), kDirAny);
  d.push(at(150, 200, 400, 600), kDirAny);
  EXPECT_TRUE(d.top && d.bottom && d.left && d.right);
  EXPECT_EQ(d.tiles.back().x, 150);
}

TEST(Stitcher, PushBufferedFlushAndPopLast) {
  Stitcher s(0.0f, Opts{255.0f, 0.08f, false});
  EXPECT_EQ(s.push_buffered(at(0, 0)), Outcome::still());
  EXPECT_TRUE(s.tiles.empty());
  EXPECT_EQ(s.push_buffered(at(0, 400)), Outcome::first());  // pushes the held frame
  EXPECT_EQ(s.tiles.size(), 1u);
  // A flat-tone variant of the held frame: the one with structure stays held.
  const Picture flat = with_flat(at(0, 800)), toned = flat_variant(at(0, 800));
  EXPECT_TRUE(flat.flat_change_only(toned));
  EXPECT_EQ(s.push_buffered(flat), Outcome::kept(0, 400, 0, 400));
  EXPECT_EQ(s.push_buffered(toned), Outcome::still());
  ASSERT_TRUE(s.parked);
  EXPECT_TRUE(same_pixels(*s.parked, toned) || same_pixels(*s.parked, flat));
  s.flush();
  EXPECT_FALSE(s.parked);
  ASSERT_EQ(s.tiles.size(), 3u);
  EXPECT_EQ(s.tiles[2].y, 800);
  // Only the newest tile keeps its pixels unpacked.
  EXPECT_FALSE(s.tiles[0].packed.empty());
  EXPECT_FALSE(s.tiles[1].packed.empty());
  EXPECT_TRUE(s.tiles[2].packed.empty());
  EXPECT_TRUE(same_pixels(*TilePixels(s.tiles[0]), at(0, 0)));

  // pop_last: three tiles leave two and the second is the reference again.
  s.pending = Pending{at(0, 900), 0, 100, {}};
  s.pop_last();
  EXPECT_EQ(s.tiles.size(), 2u);
  EXPECT_FALSE(s.pending);
  EXPECT_TRUE(s.tiles[1].packed.empty());  // the reference again, so whole again
  EXPECT_EQ(s.prev->full.pixels, prepare(s.tiles[1].picture).full.pixels);
  // One tile: nothing removed, but a pending move is dropped.
  Stitcher one(0.0f, Opts{});
  one.push(at(0, 0), kDirAny);
  one.pending = Pending{at(0, 10), 0, 10, {}};
  one.pop_last();
  EXPECT_EQ(one.tiles.size(), 1u);
  EXPECT_FALSE(one.pending);
}

TEST(Stitcher, FlatToneChangeKeepsTheSharperFrame) {
  const Picture flat = with_flat(at(0, 0)), toned = flat_variant(at(0, 0));
  Stitcher s(0.0f, Opts{12.0f, 0.08f, false});
  s.push(flat, kDirAny);
  EXPECT_EQ(s.push(toned, kDirAny), Outcome::still());
  EXPECT_EQ(s.last_err, 0.0f);
  EXPECT_EQ(s.tiles.size(), 1u);
}

TEST(Stitcher, ASpareFrameIsNoLongerHeldAnywhere) {
  // The caller decodes into the spare buffer: overwriting it after every push must
  // leave every tile, the pending move and the reference as they were.
  const Picture base = at(0, 400), sharp = sharper(base);
  const Picture other = make_page({400, 1000, 99, 0});
  const Picture frames[] = {with_flat(base),
                            flat_variant(base),
                            base,
                            sharp,
                            base,
                            sharper(at(0, 699)),
                            other,
                            sharper(at(0, 700)),
                            sharper(at(0, 1000)),
                            sharper(at(0, 1100)),
                            sharper(at(0, 1150)),
                            other,
                            sharper(at(0, 1400)),
                            sharper(at(0, 1500))};
  Stitcher s(0.3f, Opts{12.0f, 0.08f, true});
  s.pack_tiles = false;  // as a camera run keeps them
  s.keep_spare_frame = true;
  std::vector<Picture> want;  // what each tile must show
  std::optional<Picture> want_pending;
  size_t handed = 0;
  for (const Picture& f : frames) {
    const Outcome o = s.push(f, kDirAny);
    if (o.kind == K::First || o.kind == K::Kept) want.push_back(f), want_pending.reset();
    if (o.kind == K::Small) want_pending = f;
    if (o.kind == K::Still && s.tiles.back().picture.bytes == f.bytes) want.back() = f;
    Picture spare = s.take_spare_frame();
    handed += !spare.bytes.empty();
    std::fill(spare.bytes.begin(), spare.bytes.end(), uint8_t(0x55));
    SCOPED_TRACE(to_string(o));
    ASSERT_EQ(s.tiles.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_pixels(s.tiles[i].picture, want[i])) << i;
    ASSERT_EQ(s.pending.has_value(), want_pending.has_value());
    if (want_pending) {
      EXPECT_TRUE(same_pixels(s.pending->picture, *want_pending));
    }
    EXPECT_EQ(s.prev->full.pixels, prepare(s.tiles.back().picture).full.pixels);
  }
  EXPECT_GE(handed, 8u);
}

TEST(Stitcher, FramesOfAnotherSizeArePlacedByThePartTheyShare) {
  // Each pair: the reference, then a crop of the same page of another size. The frame
  // lands where it lies on the page, whatever its size, and keeps its own size.
  struct Case {
    const char* what;
    uint32_t rx, ry, rw, rh;  // the reference view
    uint32_t fx, fy, fw, fh;  // the next view
    Outcome want;
  } cases[] = {
      {"10 narrower, 300 down", 0, 0, 400, 1000, 5, 300, 390, 1000, Outcome::kept(5, 300, 5, 300)},
      {"10 wider, 300 down", 5, 0, 390, 1000, 0, 300, 400, 1000, Outcome::kept(-5, 300, -5, 300)},
      {"10 shorter, 300 down", 0, 0, 400, 1000, 0, 300, 400, 990, Outcome::kept(0, 300, 0, 300)},
      {"narrower and shorter, up and left", 100, 1000, 400, 1000, 60, 700, 380, 960,
       Outcome::kept(-40, -300, -40, -300)},
      {"a portrait crop of a landscape frame", 0, 0, 600, 400, 200, 150, 400, 600, Outcome::kept(200, 150, 200, 150)},
      {"inside it, not moved", 0, 0, 400, 1000, 0, 0, 390, 1000, Outcome::still()},
      {"wider, not moved: more to show", 0, 0, 390, 1000, 0, 0, 400, 1000, Outcome::kept(0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stitcher s(0.0f, Opts{12.0f, 0.08f, false});
    ASSERT_EQ(s.push(at(c.rx, c.ry, c.rw, c.rh), kDirAny), Outcome::first());
    EXPECT_EQ(s.push(at(c.fx, c.fy, c.fw, c.fh), kDirAny), c.want);
    EXPECT_LT(s.last_err, 12.0f);
    if (c.want.kind == K::Kept) {
      EXPECT_EQ(s.tiles.back().picture.w, c.fw);
      EXPECT_EQ(s.tiles.back().picture.h, c.fh);
      EXPECT_EQ(s.prev->full.w, c.fw);  // the new frame is the reference, at its own size
    }
  }
  // Nothing alike, of another size: lost, and nothing changes.
  Stitcher s(0.0f, Opts{12.0f, 0.08f, false});
  s.push(at(0, 0), kDirAny);
  EXPECT_EQ(s.push(make_page({390, 1000, 99, 0}), kDirAny), Outcome::lost());
  EXPECT_TRUE(std::isinf(s.last_err));
  EXPECT_EQ(s.tiles.size(), 1u);
  // A small move of another size is pending like any other.
  Stitcher p(0.3f, Opts{12.0f, 0.08f, false});
  p.push(at(0, 0), kDirAny);
  EXPECT_EQ(p.push(at(0, 100, 390, 1000), kDirAny), Outcome::small(0, 100));
  p.flush();
  ASSERT_EQ(p.tiles.size(), 2u);
  EXPECT_EQ(p.tiles[1].y, 100);
  EXPECT_EQ(p.tiles[1].picture.w, 390u);
}

TEST(Stitcher, CropsOfEveryOtherWidthJoinIntoTheWholePage) {
  // Nine overlapping crops down a page, every other one 10 columns narrower, as a set of
  // screenshots cut by hand: both compositions give the page back, with no white between.
  const Picture page = make_page({640, 2200, 7, 0});
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "push_buffered and the scroll composition" : "push and compose_tiles");
    Stitcher s = buffered ? Stitcher(0.15f, Opts{5.0f, 0.12f, false}) : Stitcher(0.0f, Opts{40.0f, 0.08f, true});
    for (uint32_t i = 0; i < 9; ++i) {
      const uint32_t y = i * 215;
      const Picture crop = i % 2 ? page.crop(5, y, 630, 480) : page.crop(0, y, 640, 480);
      const Outcome o = buffered ? s.push_buffered(crop) : s.push(crop, kDirAny);
      EXPECT_NE(o.kind, K::Lost) << i;
    }
    s.flush();
    ASSERT_EQ(s.tiles.size(), 9u);
    const Composed c = buffered ? s.compose() : compose_tiles(s.tiles);
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(same_pixels(c.picture, page));
  }
}
