#include "stitch2d/follow.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "stitch2d/stitcher.h"
#include "synthetic_page.h"

using namespace stitch2d;
using stitch2d::testing::make_lookalike_page;
using stitch2d::testing::same_pixels;
using K = Outcome::Kind;

namespace {

constexpr uint32_t kW = 400, kH = 200;  // the frame
constexpr uint32_t kSection = 260;      // sections longer than the frame, as in a manual

const Picture& page() {
  static const Picture p = make_lookalike_page(kW, kSection, 14);
  return p;
}

Picture at(uint32_t y) { return page().crop(0, y, kW, kH); }

Stitcher followed() {
  Stitcher s(0.3f, Opts{12.0f, 0.08f, false});
  s.follow = Follow{};
  return s;
}

// The mosaic's rows as the page shows them, and how many rows it holds.
::testing::AssertionResult shows_the_page_from_its_top(const Stitcher& s, uint32_t rows) {
  const Composed c = s.compose();
  if (!c.ok()) return ::testing::AssertionFailure() << "not composed";
  if (c.picture.w != kW || c.picture.h != rows)
    return ::testing::AssertionFailure() << "composed " << c.picture.w << " x " << c.picture.h << ", want " << rows
                                         << " rows";
  if (!same_pixels(c.picture, page().crop(0, 0, kW, rows))) return ::testing::AssertionFailure() << "rows out of place";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Follow, WhichMovesAreBelieved) {
  struct Case {
    const char* what;
    bool lively;  // the page was seen changing by itself
    std::optional<Step> last;
    bool lost;
    Step step;
    float err;
    bool believed;
  };
  const Step down{0, 120};
  const std::vector<Case> cases = {
      {"an exact fit from rest, however far", false, std::nullopt, false, {0, 180}, 0.0f, true},
      {"an exact turn of the hand", false, down, false, {0, -150}, 0.05f, true},
      {"an exact fit across the way", false, down, false, {30, 0}, 0.0f, true},
      {"exact is up to 0.1", false, std::nullopt, false, {0, 40}, kExactErr, true},
      {"an exact fit after a loss", false, down, true, {0, -500}, 0.0f, true},
      {"a rough fit onward on a still page", false, down, false, {0, 130}, 0.11f, false},
      {"a rough fit onward on a lively page", true, down, false, {0, 130}, 0.6f, true},
      {"... back against the way", true, down, false, {0, -60}, 0.6f, false},
      {"... across the way", true, down, false, {8, 120}, 0.6f, false},
      {"... twice as far and a tenth of the frame", true, down, false, {0, 260}, 0.6f, true},
      {"... one row more", true, down, false, {0, 261}, 0.6f, false},
      {"... half as far less a fifth of the frame", true, down, false, {0, 40}, 0.6f, true},
      {"... one row less", true, down, false, {0, 39}, 0.6f, false},
      {"... a quarter of the frame from rest", true, std::nullopt, false, {0, 50}, 0.6f, true},
      {"... one row more from rest", true, std::nullopt, false, {0, 51}, 0.6f, false},
      {"... along both axes from rest", true, std::nullopt, false, {5, 10}, 0.6f, false},
      {"... after a loss", true, down, true, {0, 120}, 0.6f, false},
      {"a poor fit onward", true, down, false, {0, 120}, 6.5f, false},
      {"where the page was, exactly", false, down, true, {0, 0}, 0.0f, true},
      {"where the page was, roughly, on a still page", false, down, false, {0, 0}, 0.5f, false},
      {"where the page was, roughly, on a lively page", true, down, false, {0, 0}, 0.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Follow f{500, 1000, c.last, kW, kH, c.lost, false, c.lively, 0};
    const Move mv{{int32_t(c.step.dx), int32_t(c.step.dy), c.err}, 500 + c.step.dx, 1000 + c.step.dy};
    EXPECT_EQ(f.believe(mv), c.believed);
    if (c.believed && (c.step.dx != 0 || c.step.dy != 0)) {
      EXPECT_EQ(f.x, mv.x);
      EXPECT_EQ(f.y, mv.y);
      EXPECT_EQ(f.last, c.step);
    } else {
      EXPECT_EQ(f.x, 500);
      EXPECT_EQ(f.y, 1000);
      EXPECT_EQ(f.last, c.last);
    }
    const bool here = c.step.dx == 0 && c.step.dy == 0;
    EXPECT_EQ(f.lost, c.lost || (!c.believed && !here));
  }
}

// Frames that share a thin strip may fit exactly on a look-alike stretch of the page:
// such a fit is believed only on the way the page was going, and finds no lost page.
TEST(Follow, AnExactFitOnAThinStripOnlyOnward) {
  struct Case {
    const char* what;
    std::optional<Step> last;
    bool lost;
    Step step;
    double share;
    bool believed;
  };
  const Step down{0, 120};
  const std::vector<Case> cases = {
      {"a third of the frame, back against the way", down, false, {0, -150}, kThinShare, true},
      {"... after a loss", down, true, {0, -150}, kThinShare, true},
      {"less, back against the way", down, false, {0, -150}, 0.2, false},
      {"less, onward", down, false, {0, 140}, 0.2, true},
      {"less, onward after a loss", down, true, {0, 140}, 0.2, false},
      {"less, from rest, a long way", std::nullopt, false, {0, 170}, 0.15, false},
      {"less, from rest, a short way", std::nullopt, false, {0, 40}, 0.15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Follow f{500, 1000, c.last, kW, kH, c.lost};
    EXPECT_EQ(f.believe({{int32_t(c.step.dx), int32_t(c.step.dy), 0.0f}, 500 + c.step.dx, 1000 + c.step.dy, c.share}),
              c.believed);
    EXPECT_EQ(f.lost, c.lost || !c.believed);
  }
}

// A page that changes by itself shows it while it stands: frame after frame fits where
// the page was, but only roughly. A still page shows the same pixels while it stands.
TEST(Follow, APageIsLivelyOnceItFitsOnlyRoughlyThreeTimesInARowWhereItWas) {
  Follow f{0, 0, std::nullopt, kW, kH};
  const Move here{{0, 0, 0.8f}, 0, 0};
  EXPECT_FALSE(f.believe(here));  // not believed, not lost either
  EXPECT_FALSE(f.believe(here));
  EXPECT_TRUE(f.believe({{0, 0, 0.0f}, 0, 0}));  // an exact one between
  EXPECT_FALSE(f.believe(here));
  EXPECT_FALSE(f.believe(here));
  EXPECT_FALSE(f.lively);
  EXPECT_TRUE(f.believe(here));
  EXPECT_TRUE(f.lively);
  EXPECT_FALSE(f.lost);
  Follow g{0, 0, std::nullopt, kW, kH};
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(g.believe({{0, 0, 7.0f}, 0, 0}));  // too poor to say anything
  EXPECT_FALSE(g.lively);
}

TEST(Follow, ALostPageIsFoundByAnExactFitAndSeenAtRestBeforeRoughFitsCountAgain) {
  Follow f{0, 0, Step{0, 100}, kW, kH, false, false, true, 0};
  EXPECT_FALSE(f.believe({{0, -80, 0.7f}, 0, -80}));  // a jump: lost
  f.at_rest();                                        // at rest, but where is not known
  EXPECT_TRUE(f.lost);
  EXPECT_FALSE(f.believe({{0, 30, 0.7f}, 0, 30}));
  EXPECT_TRUE(f.believe({{0, 60, 0.0f}, 0, 60}));  // found again
  EXPECT_TRUE(f.lost && f.found);
  EXPECT_FALSE(f.believe({{0, 120, 0.7f}, 0, 120}));  // onward, but not seen at rest yet
  EXPECT_FALSE(f.found);
  EXPECT_TRUE(f.believe({{0, 70, 0.0f}, 0, 70}));
  f.at_rest();
  EXPECT_FALSE(f.lost);
  Follow far = f;
  EXPECT_FALSE(far.believe({{0, 150, 0.7f}, 0, 150}));  // from rest, more than a quarter of the frame
  EXPECT_TRUE(f.believe({{0, 110, 0.7f}, 0, 110}));
  EXPECT_TRUE(f.believe({{0, 150, 0.7f}, 0, 150}));  // onward
}

// How the fault came about: frames of a page moved further than the frame (or nearly)
// share no rows, yet registration lays one onto a section that reads almost alike with
// an error of a grey level or less. It cannot tell; the run that follows the page must.
TEST(Register, LookAlikeSectionsFitAFrameThePageMovedPast) {
  for (const uint32_t step : {180u, 230u, 300u, 420u}) {
    SCOPED_TRACE(step);
    const auto r = register_frames(prepare(at(300)), prepare(at(300 + step)), kDirAny, Opts{12.0f, 0.08f, false});
    ASSERT_TRUE(r);
    EXPECT_NE(r->first.dy, int32_t(step));
    EXPECT_GT(r->first.err, kExactErr);
    EXPECT_LT(r->first.err, 3.0f);
  }
}

TEST(Stitcher, AFollowedPageNeverTakesAFrameThePageMovedPast) {
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "followed" : "not followed");
    Stitcher s = follow ? followed() : Stitcher(0.3f, Opts{12.0f, 0.08f, false});
    s.push(at(300), kDirAny);
    EXPECT_EQ(s.push(at(350), kDirAny), Outcome::small(0, 50));
    const Outcome o = s.push(at(660), kDirAny);  // 300 rows on: nothing in common
    if (!follow) {
      EXPECT_EQ(o.kind, K::Kept);  // the fault: a look-alike section taken for the page
      continue;
    }
    EXPECT_EQ(o, Outcome::lost());
    EXPECT_GT(s.last_err, kExactErr);  // the error of the fit not believed
    EXPECT_LT(s.last_err, kFollowMaxErr);
    EXPECT_EQ(s.tiles.size(), 1u);
    ASSERT_TRUE(s.pending);
    EXPECT_EQ(s.pending->dy, 50);
  }
}

// The page moved a whole section: the frame fits where the page was, roughly. It is
// not the page seen again, and takes no tile's place however much detail it shows.
TEST(Stitcher, AFrameAWholeSectionOnTakesNoTilesPlace) {
  Stitcher s = followed();
  s.push(at(300), kDirAny);
  const Picture far = at(300 - kSection);  // its labels have fewer long bars: more edges
  ASSERT_GT(far.detail(), at(300).detail());
  EXPECT_EQ(s.push(far, kDirAny), Outcome::still());
  EXPECT_GT(s.last_err, kExactErr);
  EXPECT_TRUE(same_pixels(s.tiles[0].picture, at(300)));
}

// A hand scrolls a look-alike page down, faster than the frames can follow for a while,
// and back up over what was captured: the picture holds the page from its top to the
// furthest frame followed, every row in its place, nothing twice.
TEST(Stitcher, AHandScrolledLookAlikePageKeepsItsRowsInPlace) {
  Stitcher s = followed();
  s.push(at(0), kDirAny);
  const std::vector<uint32_t> way = {70,   140, 210,  280,       // followed
                                     540,  800, 1060, 1320,      // too fast: nothing in common
                                     1060, 760, 520,  330,       // back up; found again 50 rows below
                                     250,  180, 100,  20,   0};  // and followed to the top
  for (const uint32_t y : way) s.push_buffered(at(y));
  s.flush();
  EXPECT_TRUE(shows_the_page_from_its_top(s, 330 + kH));
  EXPECT_TRUE(s.follow->found);
}

// The hand turns back before a small move became a tile: that frame is the furthest
// the page went, and it stays in the picture.
TEST(Stitcher, TheFrameAtTheTurnOfAFollowedPageIsKept) {
  struct Case {
    const char* what;
    std::vector<uint32_t> way;  // page rows of the frames after one at 200
    uint32_t top, rows;         // of the picture once flushed
  };
  const std::vector<Case> cases = {
      {"back by a small move", {250, 210}, 200, 250},
      {"back by a whole move", {250, 100}, 100, 350},
      {"back to where it was", {250, 200, 200}, 200, 250},
      {"on past it", {250, 300, 360}, 200, 360},  // the later frames show what it showed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stitcher s = followed();
    s.push(at(200), kDirAny);
    for (const uint32_t y : c.way) s.push(at(y), kDirAny);
    s.flush();
    const Composed got = s.compose();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.picture.h, c.rows);
    EXPECT_TRUE(same_pixels(got.picture, page().crop(0, c.top, kW, c.rows)));
  }
  // A run that does not follow a page lets the held move go, as it always did.
  Stitcher plain(0.3f, Opts{12.0f, 0.08f, false});
  plain.push(at(200), kDirAny);
  plain.push(at(250), kDirAny);
  plain.push(at(210), kDirAny);
  plain.flush();
  EXPECT_EQ(plain.compose().picture.h, 210u);
}

// The page seen at rest as the held frame shows it: that frame's own move is judged as
// it came, and only the moves after it start from rest.
TEST(Stitcher, RestAppliesAfterTheHeldFrame) {
  Stitcher s = followed();
  s.push(at(0), kDirAny);
  EXPECT_EQ(s.push(at(70), kDirAny), Outcome::kept(0, 70, 0, 70));
  s.push_buffered(at(140));
  s.at_rest();
  ASSERT_TRUE(s.follow->last);  // not yet: the held frame moved on from 70
  EXPECT_EQ(s.push_buffered(at(150)), Outcome::kept(0, 140, 0, 70));
  EXPECT_FALSE(s.follow->last);
}
