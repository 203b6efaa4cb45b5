/*
 * Checks registration, which finds how far the view moved between two prepared frames: views taken
 * at y 200 and then y 600 must give dy 400. The first tests pin down the rules it is built from,
 * namely direction limits, early stop, choice between close scores and static margins, with cases
 * on both sides of each border. The later ones run whole registrations and mostly compare two
 * routes to one answer, such as one thread against several, debug lines on against off, or a
 * reused work space against a new one. Tiny and empty frames close the range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "stitch2d/register.h"
#include "stitch2d/stitcher.h"
#include "../src/register_internal.h"
#include "synthetic_page.h"

using namespace stitch2d;
using stitch2d::testing::make_page;
using stitch2d::testing::view_of;
using stitch2d::testing::ViewSpec;

namespace {

// Adds 0 to 199 to base, so with base 20 no pixel exceeds 219 and the margin test can add 20
// without wrapping past 255.
Gray gray_rows(size_t w, size_t h, uint8_t base) {
  Gray g;
  g.w = w;
  g.h = h;
  g.pixels.resize(w * h);
  for (size_t i = 0; i < g.pixels.size(); ++i) g.pixels[i] = uint8_t(base + (i * 37 + i / w * 11) % 200);
  return g;
}

std::optional<std::pair<Match, Margins>> reg(const Picture& a, const Picture& b, Opts o = {}, uint8_t dir = 0) {
  return register_frames(prepare(a), prepare(b), dir, o);
}

// Turns the debug lines on for one scope; an empty value is enough. The destructor removes the
// variable instead of restoring it, so a value set outside the program is gone after the first
// guard.
struct EnvGuard {
  explicit EnvGuard(const char* v) { setenv("ZEPHRAN_DEBUG", v, 1); }
  ~EnvGuard() { unsetenv("ZEPHRAN_DEBUG"); }
};

}  // namespace

TEST(FormatF32, ShortestRoundTripWithAPoint) {
  struct Case {
    float v;
    const char* text;
  };
  // The notation changes at both ends. The float nearest 0.0001 lies just below it and prints as
  // 1e-4, while its upper neighbour 0.000100000005 is written out; 1e15 is still written out and
  // 1e16 is not.
  const Case cases[] = {
      {0.0f, "0.0"},
      {12.0f, "12.0"},
      {0.84375f, "0.84375"},
      {1.5f, "1.5"},
      {-3.25f, "-3.25"},
      {17.843f, "17.843"},
      {0.1f, "0.1"},
      {1e-5f, "1e-5"},
      {2.5e-7f, "2.5e-7"},
      {0.0001f, "1e-4"},
      {0.000100000005f, "0.000100000005"},
      {1e16f, "1e16"},
      {123456.0f, "123456.0"},
      {1e15f, "1000000000000000.0"},
      {0.00012f, "0.00012"},
      {255.0f, "255.0"},
      {3e-5f, "3e-5"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f32(c.v), c.text);
}

TEST(MatchText, PrintedForms) {
  EXPECT_EQ(to_string(Match{0, 412, 0.84375f}), "Match { dx: 0, dy: 412, err: 0.84375 }");
  EXPECT_EQ(to_string(std::optional<Match>(Match{-3, 120, 1.5f})), "Some(Match { dx: -3, dy: 120, err: 1.5 })");
  EXPECT_EQ(to_string(std::optional<Match>()), "None");
}

TEST(Direction, Table) {
  struct Case {
    uint8_t dir;
    int64_t dx, dy;
    uint64_t w, h;
    bool pass;
  };
  // Movement against the direction fails from the first pixel, while none at all along it passes,
  // as {1, -40, 0} shows. Drift across the direction is allowed up to a share of the frame: 40 for
  // a width of 1000 and 32 for a height of 800, a twenty-fifth in both.
  const Case cases[] = {
      {0, -500, 700, 1000, 800, true}, {1, 40, 300, 1000, 800, true},  {1, 41, 300, 1000, 800, false},
      {1, 0, -1, 1000, 800, false},    {1, -40, 0, 1000, 800, true},   {2, 0, -300, 1000, 800, true},
      {2, 0, 1, 1000, 800, false},     {3, 200, -32, 1000, 800, true}, {3, 200, 33, 1000, 800, false},
      {3, -1, 0, 1000, 800, false},    {4, -200, 32, 1000, 800, true}, {4, 1, 0, 1000, 800, false},
      {1, 2, 10, 40, 40, true},        {1, 3, 10, 40, 40, false},  // a frame 40 wide has Lx = 2
      {5, 0, 0, 1000, 800, false},                                 // unknown code
  };
  for (const Case& c : cases)
    EXPECT_EQ(passes_direction(c.dir, c.dx, c.dy, c.w, c.h), c.pass)
        << int(c.dir) << " (" << c.dx << ", " << c.dy << ")";
}

TEST(Register, EarlyStopAfterFirstPass) {
  struct Case {
    std::optional<Match> best;
    size_t peaks;
    float max_err;
    bool comp;
    bool ends;
  };
  // A first pass ends the search when its error is low enough, 0.6 here or max_err if that is
  // smaller, or when 6 peaks or fewer exist. With compensation an error of 20 under a limit of 28
  // is enough too. Having no match while peaks remain must not end it.
  const Case cases[] = {
      {Match{0, 10, 0.5f}, 100, 12, false, true},
      {Match{0, 10, 0.6f}, 100, 12, false, true},
      {Match{0, 10, 0.7f}, 100, 12, false, false},
      {Match{0, 10, 0.7f}, 6, 12, false, true},  // no more peaks to try
      {Match{0, 10, 0.7f}, 7, 12, false, false},
      {std::nullopt, 100, 12, false, false},
      {Match{0, 10, 20.0f}, 100, 28, true, true},
      {Match{0, 10, 0.4f}, 100, 0.3f, false, false},  // max_err below 0.6 is the threshold
  };
  for (const Case& c : cases) EXPECT_EQ(ends_after_first_pass(c.best, c.peaks, Opts{c.max_err, 0.08f, c.comp}), c.ends);
}

TEST(Register, ChoiceBand) {
  struct Case {
    Match best, cand;
    bool replaces;
  };
  // Errors within a narrow band count as equal and the smaller movement wins, so 298 at 2.0008
  // replaces 300 at 2.0. Outside the band only the error counts: 2.002 loses although nearer, and
  // 1.99 wins although farther.
  const Case cases[] = {
      {{0, 300, 2.0f}, {0, 298, 2.0008f}, true},
      {{0, 300, 2.0f}, {0, 298, 2.002f}, false},
      {{0, 300, 2.0f}, {0, 302, 1.9995f}, false},  // in the band but farther
      {{0, 300, 2.0f}, {0, 302, 1.99f}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(choice_prefers(c.best, c.cand), c.replaces);
}

TEST(Register, InteriorSearch) {
  // 100 x 100, rows 10 and 90 brighter by 20: top 10, bottom 9; all columns static,
  // so left is the cap 30 and right 0.
  Gray p = gray_rows(100, 100, 20);
  Gray n = p;
  for (size_t x = 0; x < 100; ++x) n.pixels[size_t(10) * 100 + x] += 20, n.pixels[size_t(90) * 100 + x] += 20;
  InteriorSearch s = find_interior(p, n);
  EXPECT_FALSE(s.identical);
  EXPECT_EQ(s.margins, (Margins{10, 9, 30, 0}));
  // The interval is half open: the bottom margin of 9 covers rows 91 to 99, so y1 is 100 - 9 = 91
  // and the changed row 90 stays inside.
  EXPECT_EQ(s.interior, (Iv{30, 100, 10, 91}));

  // 1000 rows, first 400 and last 50 unchanged: top capped at 300, bottom 50.
  Gray a = gray_rows(60, 1000, 0), b = a;
  for (size_t y = 400; y < 950; ++y)
    for (size_t x = 0; x < 60; ++x) b.pixels[y * 60 + x] = uint8_t(255 - b.pixels[y * 60 + x]);
  s = find_interior(a, b);
  // The cap is three tenths of the side: 300 of 1000 rows here, 30 of 100 columns above, 6 of 20
  // rows below.
  EXPECT_EQ(s.margins.top, 300);
  EXPECT_EQ(s.margins.bottom, 50);
  EXPECT_EQ(s.interior.y0, 300);

  // Row test with W = 5: columns 0, 2, 4 summed and divided by 2.
  struct Case {
    uint8_t delta;
    bool row0_static;
  };
  // Delta 2 gives 6 / 2 = 3 and row 0 counts as changed, which ends the top margin at once; delta
  // 1 gives 3 / 2 = 1.5 and it counts as static.
  for (const Case c : {Case{2, false}, Case{1, true}}) {
    Gray q = gray_rows(5, 20, 0), r = q;
    for (size_t x : {0u, 2u, 4u}) r.pixels[x] = uint8_t(r.pixels[x] + c.delta);
    r.pixels[19 * 5 + 2] += 50;  // the last row always differs
    s = find_interior(q, r);
    EXPECT_EQ(s.margins.top, c.row0_static ? 6 : 0) << int(c.delta);  // 19 static rows, capped at 6
  }
  EXPECT_TRUE(find_interior(p, p).identical);
}

TEST(Register, IdenticalAndMismatchedFrames) {
  const Picture page = make_page({320, 240, 5, 0});
  ::testing::internal::CaptureStderr();
  {
    // Debug lines are on here, so the empty stderr checked below shows that identical frames are
    // answered before the first line would be printed.
    EnvGuard env("");
    const auto r = reg(page, page);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, (Match{0, 0, 0.0f}));
    EXPECT_EQ(r->second, Margins{});
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no debug line
  const auto c = reg(page, page, Opts{255, 0.08f, true});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, (Match{0, 0, 0.0f}));
  EXPECT_EQ(c->second, Margins{});
  // One row or one column less is enough for no match, even though the remaining content is the
  // same.
  EXPECT_FALSE(reg(page, page.crop(0, 0, 320, 239)));
  EXPECT_FALSE(reg(page, page.crop(0, 0, 319, 240)));
}

TEST(Register, FlatFramesMakeEveryPointAPeak) {
  // Two flat frames of different tones: a uniform surface, every shift scores 40,
  // and the tie rules keep no movement.
  Picture a = Picture::white(64, 64), b = Picture::white(64, 64);
  // Every fourth byte is alpha and stays at 255; only the colours change, to 10 and 50, which
  // gives the difference of 40.
  for (size_t i = 0; i < a.bytes.size(); ++i)
    if (i % 4 != 3) a.bytes[i] = 10, b.bytes[i] = 50;
  const auto r = reg(a, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, (Match{0, 0, 40.0f}));
  // The best score is 40, just over this limit of 39, so the match is withheld.
  EXPECT_FALSE(reg(a, b, Opts{39.0f, 0.08f, false}));
}

TEST(Register, FindsExactShiftsOnAGeneratedPage) {
  const Picture page = make_page({1400, 2600, 11, 2});
  // The 60 and 40 are the fixed bands at top and bottom, which the margins found below must at
  // least cover.
  const ViewSpec screen{60, 40, 14, 0, 0};
  struct Case {
    uint32_t x0, y0, x1, y1;
    uint8_t dir;
  };
  const Case cases[] = {
      {100, 200, 100, 600, kDirDown},                                  // scroll down 400
      {100, 600, 100, 200, kDirUp},                                    // up
      {100, 300, 380, 300, kDirRight},                                 // right 280
      {380, 300, 100, 300, kDirLeft},  {100, 300, 160, 437, kDirAny},  // diagonal
      {100, 300, 100, 311, kDirDown},                                  // a small step
  };
  for (const Case& c : cases) {
    const Picture a = view_of(page, c.x0, c.y0, 800, 600, screen);
    const Picture b = view_of(page, c.x1, c.y1, 800, 600, screen);
    const auto r = reg(a, b, Opts{12, 0.08f, false}, c.dir);
    ASSERT_TRUE(r) << c.x1 << "," << c.y1;
    EXPECT_EQ(r->first.dx, int32_t(c.x1) - int32_t(c.x0));
    EXPECT_EQ(r->first.dy, int32_t(c.y1) - int32_t(c.y0));
    // Margins are checked for purely vertical moves, and only as lower bounds, because page rows
    // beside a band that happen not to change extend the static run.
    if (c.y1 != c.y0 && c.x1 == c.x0) {
      EXPECT_GE(r->second.top, 60);  // the fixed header is static
      EXPECT_GE(r->second.bottom, 40);
    }
    // The wrong direction finds no match.
    if (c.dir == kDirDown) {
      const auto up = reg(a, b, Opts{12, 0.08f, false}, kDirUp);
      // A weaker match the other way may still pass the error limit, so only a downward answer is
      // ruled out.
      EXPECT_TRUE(!up || (up->first.dy <= 0));
    }
  }
}

TEST(Register, NoisyPairsAndNoiseOnlyDifferences) {
  // Independent noise on both frames forces the second pass (error above 0.6) and
  // still gives the exact shift.
  const Picture page = make_page({900, 1800, 12, 0});
  // The two specs differ in their last number alone, which gives each view its own noise; with the
  // same noise in both, part of it would cancel out when the frames are compared.
  const Picture a = view_of(page, 50, 100, 640, 480, {0, 0, 0, 6, 1});
  const Picture b = view_of(page, 50, 330, 640, 480, {0, 0, 0, 6, 2});
  const auto r = reg(a, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.dx, 0);
  EXPECT_EQ(r->first.dy, 230);
  EXPECT_GT(r->first.err, 0.6f);
}

TEST(Register, DebugLines) {
  const Picture page = make_page({700, 1400, 13, 0});
  const Picture a = view_of(page, 0, 100, 640, 400), b = view_of(page, 0, 250, 640, 400);
  ::testing::internal::CaptureStderr();
  std::optional<std::pair<Match, Margins>> r;
  {
    // The guard covers this one call, so the same pair registered again further down must print
    // nothing.
    EnvGuard env("");
    r = reg(a, b);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  // rfind with position 0 can match only at the very start, so the interior line has to come
  // first.
  EXPECT_EQ(err.rfind("\tinterior Iv { x0: ", 0), 0u) << err;
  EXPECT_NE(err.find("\r  cand small ("), std::string::npos);
  // The returned match must appear in its to_string form, which ties the debug text to the format
  // tested above.
  EXPECT_NE(err.find(" full " + to_string(r->first) + "\n"), std::string::npos);
  ::testing::internal::CaptureStderr();
  reg(a, b);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Register, SafeFromSeveralThreads) {
  const Picture page = make_page({700, 1400, 14, 1});
  const Prepared a = prepare(view_of(page, 0, 100, 640, 400)), b = prepare(view_of(page, 0, 300, 640, 400));
  const auto want = register_frames(a, b, 0, Opts{});
  ASSERT_TRUE(want);
  std::vector<std::thread> threads;
  // Each thread adds to its own int. A vector<bool> would pack the flags into shared words and
  // make these writes a data race.
  std::vector<int> same(4, 0);
  for (size_t t = 0; t < same.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) same[t] += register_frames(a, b, 0, Opts{}) == want;
    });
  for (std::thread& t : threads) t.join();
  for (int s : same) EXPECT_EQ(s, 3);
}

TEST(Register, CorrelationSurfaceIsTheNormalisedCrossPowerBitForBit) {
  const Picture page = make_page({700, 900, 15, 1});
  for (uint32_t flat : {0u, 1u}) {
    // The flat pair has all-zero spectra: every element is kept at zero.
    const Picture pa = flat ? Picture::white(600, 300) : view_of(page, 0, 0, 600, 300);
    const Prepared a = prepare(pa), b = prepare(view_of(page, 20, 50, 600, 300));
    std::vector<Complex32> want(a.spectrum.size());
    // Multiplies a by the conjugate of b and divides by the length, leaving the phase alone: p =
    // (3, 4) and q = (1, 0) give (3, 4), length 5, so (0.6, 0.8). Lengths up to 1e-9 become zero,
    // since 0 / 0 would put NaN into the whole surface.
    for (size_t i = 0; i < want.size(); ++i) {
      const Complex32 p = a.spectrum[i], q = b.spectrum[i];
      const float re = p.re * q.re + p.im * q.im, im = p.im * q.re - p.re * q.im;
      const float m = std::sqrt(re * re + im * im);
      want[i] = m > 1e-9f ? Complex32{re / m, im / m} : Complex32{0, 0};
    }
    fft2(want, a.fft_w, a.fft_h, true);
    const std::vector<float> got = correlation(a, b);
    ASSERT_EQ(got.size(), want.size());
    // Adding 0.0f turns -0.0 into 0.0, so the sign of a zero is left out of the bit comparison.
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(got[i] + 0.0f), std::bit_cast<uint32_t>(want[i].re + 0.0f)) << i;
  }
}

TEST(Register, CorrelationSpaceServesLargerAndSmallerPairs) {
  // The space one thread keeps between registrations: a smaller pair after a larger
  // one reads none of the larger one's values.
  const Picture page = make_page({1400, 1200, 16, 1});
  const Prepared big_a = prepare(view_of(page, 0, 0, 1280, 720)), big_b = prepare(view_of(page, 0, 90, 1280, 720));
  const Prepared small_a = prepare(view_of(page, 0, 0, 120, 80)), small_b = prepare(view_of(page, 10, 30, 120, 80));
  // Without a real difference in size the second round could not reveal values left over from the
  // first.
  ASSERT_LT(small_a.spectrum.size(), big_a.spectrum.size());
  SurfaceSpace space;
  // The large pair comes back after the small one to show that the space also serves growing
  // sizes. Each result is compared before the next call reuses the space.
  for (const auto& [a, b] : {std::pair{&big_a, &big_b}, std::pair{&small_a, &small_b}, std::pair{&big_a, &big_b}}) {
    const std::vector<float> want = correlation(*a, *b);
    const std::span<const float> got = correlation_into(*a, *b, space);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size(), a->fft_w * a->fft_h);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0) << a->full.w;
  }
}

TEST(Register, TinyAndThinFramesNeverFail) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size s :
       {Size{0, 0}, Size{1, 1}, Size{2, 7}, Size{3, 3}, Size{5, 300}, Size{300, 5}, Size{4, 4}, Size{0, 9}}) {
    // The page is 8 larger than the frame each way, so the crop at (3, 2) still fits and both
    // frames keep the same size.
    const Picture page = make_page({std::max(s.w, 1u) + 8, std::max(s.h, 1u) + 8, 17, 3});
    const Picture a = page.crop(0, 0, s.w, s.h), b = page.crop(3, 2, s.w, s.h);
    for (bool comp : {false, true}) {
      const auto r = reg(a, b, Opts{255, 0.08f, comp});
      // Finding no match is allowed at these sizes; a match must not move farther than the frame
      // is long.
      if (r) {
        EXPECT_LE(std::abs(r->first.dx), int32_t(s.w));
        EXPECT_LE(std::abs(r->first.dy), int32_t(s.h));
      }
      // What the pushes return is left open, lost frames included; only the final compose has to
      // succeed.
      Stitcher st(0.1f, Opts{255, 0.08f, comp});
      st.push(a, kDirAny);
      st.push(b, kDirDown);
      st.flush();
      EXPECT_TRUE(st.compose().ok());
    }
  }
}

TEST(Register, SkippingHopelessCandidatesChangesNothing) {
  // With debug lines every candidate is refined in full; without them hopeless
  // ones are skipped, or given up when refined ahead on other threads. The answers
  // must agree.
  const Picture page = make_page({1200, 2400, 19, 2});
  struct Case {
    uint32_t x0, y0, x1, y1;
    ViewSpec v0, v1;
  };
  const Case cases[] = {
      {0, 100, 0, 420, {}, {}},
      {0, 100, 0, 420, {0, 0, 0, 4, 1}, {0, 0, 0, 4, 2}},
      {100, 500, 160, 437, {40, 20, 12, 0, 0}, {40, 20, 12, 0, 0}},
      {0, 0, 300, 1500, {}, {}},  // unrelated parts of the page
      {0, 700, 0, 690, {}, {0, 0, 0, 9, 3}},
  };
  for (const Case& c : cases) {
    const Prepared a = prepare(view_of(page, c.x0, c.y0, 640, 480, c.v0));
    const Prepared b = prepare(view_of(page, c.x1, c.y1, 640, 480, c.v1));
    // 255 is the largest difference two grey bytes can have, so under that limit the error alone
    // refuses no candidate, not even for the unrelated views.
    for (const Opts o : {Opts{255.0f, 0.08f, false}, Opts{12.0f, 0.08f, false}, Opts{255.0f, 0.08f, true}}) {
      // On one thread hopeless candidates are never refined; on several they are
      // refined ahead and given up once found hopeless.
      const auto quiet = register_frames_using(a, b, kDirAny, o, 1);
      for (size_t threads : {2, 8})
        EXPECT_EQ(register_frames_using(a, b, kDirAny, o, threads), quiet) << c.x1 << "," << c.y1 << " " << threads;
      ::testing::internal::CaptureStderr();
      std::optional<std::pair<Match, Margins>> loud;
      {
        EnvGuard env("1");
        loud = register_frames(a, b, kDirAny, o);
      }
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(quiet, loud) << c.x1 << "," << c.y1 << " " << o.compensate;
    }
  }
}

TEST(Register, ShiftsAlongTheAxisScoredTogetherChangeNothing) {
  // Moves with a part across the direction: the shifts straight along it nearby are
  // scored too, on several threads where the frames are large.
  const Picture page = make_page({800, 1600, 23, 1});
  const Prepared a = prepare(view_of(page, 20, 100, 640, 480));
  struct Case {
    uint32_t x, y;
    uint8_t dir;
  };
  // Seen from the view at (20, 100) the moves are (3, 260), (6, -40), (40, 2) and (-3, -3), each a
  // few pixels off its axis but within the direction limits.
  for (const Case c :
       {Case{23, 360, kDirDown}, Case{26, 60, kDirUp}, Case{60, 102, kDirRight}, Case{17, 97, kDirLeft}}) {
    const Prepared b = prepare(view_of(page, c.x, c.y, 640, 480));
    for (const Opts o : {Opts{255.0f, 0.08f, false}, Opts{255.0f, 0.08f, true}}) {
      const auto one = register_frames_using(a, b, c.dir, o, 1);
      EXPECT_EQ(register_frames_using(a, b, c.dir, o, 8), one) << c.x << "," << c.y;
    }
  }
}

TEST(Register, HugeEmptyFramesAllocateNothingLarge) {
  // A picture 4 billion pixels wide and 0 high holds no bytes; its grey images stay
  // 1 x 1 and registration refuses sides beyond 2^30 instead of overflowing.
  const Picture wide = Picture::make(0xFFFFFFF0u, 0, {});
  const Prepared p = prepare(wide);
  EXPECT_EQ(p.half.pixels.size(), 1u);
  EXPECT_EQ(p.small.pixels.size(), 1u);
  // A 1 x 1 small image gets transform sides of 2, hence 2 x 2 = 4 elements.
  EXPECT_EQ(p.spectrum.size(), 4u);
  EXPECT_FALSE(register_frames(p, p, kDirAny, Opts{}));
  Stitcher s(0.1f, Opts{});
  EXPECT_EQ(s.push(wide, kDirAny), Outcome::first());
  // The first frame is accepted without being registered; the second needs a match and gets none,
  // so it is lost. compose then has the first frame alone and must keep its full width.
  EXPECT_EQ(s.push(wide, kDirAny), Outcome::lost());
  const Composed c = s.compose();
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.picture.w, 0xFFFFFFF0u);
  EXPECT_EQ(c.picture.h, 0u);
}
