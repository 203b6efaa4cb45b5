/*
 * Checks the pure rules with literal rectangles, titles and numbers, mostly on both sides of each
 * limit. Several tests run a table of cases and stream the case into the failure message, so a
 * broken row can be found. Values near INT32_MAX and INT32_MIN are there to show that edges and
 * counts are not computed in wrapping 32-bit arithmetic.
 */
#include "platform/rules.h"

#include <gtest/gtest.h>

namespace tb::platform {
namespace {

TEST(Rules, PartsInsideTheWindowWithinTwoPixels) {
  // The window spans 100 to 500 across and 100 to 400 down, so with the slack a part may reach
  // from 98 to 502 and from 98 to 402. The second case fills exactly that; the fourth ends at 403.
  const Rect r{100, 100, 400, 300};
  struct Case {
    Rect p;
    bool kept;
  };
  const Case cases[] = {
      {{100, 100, 400, 300}, false},                                 // the window itself
      {{98, 98, 404, 304}, true},                                    // overhangs by 2 on every side
      {{97, 100, 400, 300}, false},                                  // 3 to the left
      {{100, 100, 400, 303}, false},                                 // 3 below
      {{120, 130, 100, 100}, true},  {{600, 100, 100, 100}, false},  // elsewhere
  };
  for (const Case& c : cases) {
    std::vector<Rect> parts{c.p};
    retain_inner_children(parts, r);
    EXPECT_EQ(parts.size(), c.kept ? 1u : 0u) << c.p.x << "," << c.p.y << " " << c.p.w << "x" << c.p.h;
  }
}

TEST(Rules, PartEdgesDoNotOverflow) {
  // The part's right edge is INT32_MAX + 90. Wrapped to 32 bits it would be negative and seem to
  // lie inside the window, which ends at INT32_MAX - 50.
  std::vector<Rect> parts{{INT32_MAX - 10, 0, 100, 100}};
  retain_inner_children(parts, {INT32_MAX - 200, 0, 150, 200});
  EXPECT_TRUE(parts.empty());
}

TEST(Rules, CollectingPartsSkipsSmallInvisibleAndDuplicates) {
  std::vector<Rect> parts;
  // One pixel under either minimum is refused, while exactly 80 x 60 is taken, and taken once.
  collect_part(parts, {0, 0, 79, 200}, true);
  collect_part(parts, {0, 0, 200, 59}, true);
  collect_part(parts, {0, 0, 300, 300}, false);
  collect_part(parts, {0, 0, 80, 60}, true);
  collect_part(parts, {0, 0, 80, 60}, true);
  EXPECT_EQ(parts, (std::vector<Rect>{{0, 0, 80, 60}}));
}

TEST(Rules, AtMostTwoHundredPartsAreCollected) {
  std::vector<Rect> parts;
  // Each x differs, so the duplicate rule plays no part. The first 200 are kept and later ones
  // ignored, which makes the last x 199.
  for (int i = 0; i < 250; ++i) collect_part(parts, {i, 0, 100, 100}, true);
  EXPECT_EQ(parts.size(), kMaxParts);
  EXPECT_EQ(parts.back().x, 199);
}

TEST(Rules, PartsSortLargestFirstAndKeepOrderOfEqualAreas) {
  // The x values serve as labels. Number 2 has area 40000 and the others 10000 in different
  // shapes, so those must keep their order.
  std::vector<Rect> parts{{1, 0, 100, 100}, {2, 0, 200, 200}, {3, 0, 50, 200}, {4, 0, 200, 50}, {5, 0, 100, 100}};
  sort_parts(parts);
  std::vector<int32_t> xs;
  xs.reserve(parts.size());
  for (const Rect& p : parts) xs.push_back(p.x);
  EXPECT_EQ(xs, (std::vector<int32_t>{2, 1, 3, 4, 5}));
}

TEST(Rules, WindowFilters) {
  struct Case {
    const char* name;
    RawWindow w;
    bool listed;
  };
  // A window that passes at exactly the minimum size, so a case that is left out fails because of
  // what it changed.
  const auto base = [] {
    RawWindow w;
    w.title = "Editor";
    w.r = {10, 10, 40, 30};
    w.visible = true;
    return w;
  };
  auto with = [&](auto f) {
    RawWindow w = base();
    f(w);
    return w;
  };
  const Case cases[] = {
      {"40x30", base(), true},
      {"39 wide", with([](RawWindow& w) { w.r.w = 39; }), false},
      {"29 high", with([](RawWindow& w) { w.r.h = 29; }), false},
      {"invisible", with([](RawWindow& w) { w.visible = false; }), false},
      {"minimised", with([](RawWindow& w) { w.minimised = true; }), false},
      {"own", with([](RawWindow& w) { w.own_process = true; }), false},
      {"other desktop", with([](RawWindow& w) { w.hidden_elsewhere = true; }), false},
      {"tool with title", with([](RawWindow& w) { w.tool = true; }), true},
      {"tool without title", with([](RawWindow& w) {
         // A tool window is left out only when it also lacks a title; the untitled case below
         // shows that a missing title alone is accepted.
         w.tool = true;
         w.title.clear();
       }),
       false},
      {"untitled", with([](RawWindow& w) { w.title.clear(); }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(window_entry(c.w).has_value(), c.listed) << c.name;
}

TEST(Rules, WindowEntryGathersFiltersAndSortsParts) {
  RawWindow w;
  w.visible = true;
  w.title = "t";
  w.r = {0, 0, 1000, 800};
  w.descendants = {{{0, 0, 1000, 800}, true},  // as large as the window
                   {{10, 10, 200, 100}, true},
                   {{10, 10, 500, 500}, false},  // hidden
                   {{20, 20, 400, 400}, true},
                   {{10, 10, 200, 100}, true}};  // duplicate
  // The window-sized, hidden and repeated descendants drop out. The remaining two have areas 20000
  // and 160000, so the later one comes first.
  const auto e = window_entry(w);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->parts, (std::vector<Rect>{{20, 20, 400, 400}, {10, 10, 200, 100}}));
  EXPECT_EQ(e->r, w.r);
}

TEST(Rules, TitlesAreCutTo255Utf16Units) {
  EXPECT_EQ(window_title(std::string(300, 'a')), std::string(255, 'a'));
  // U+1F600 takes two units: 254 + 1 fits, a pair that would end at 256 is cut in half.
  const std::string face = "\xF0\x9F\x98\x80";
  // 253 letters and the pair make 255 units, so the face stays whole and the b is cut.
  EXPECT_EQ(window_title(std::string(253, 'a') + face + "b"), std::string(253, 'a') + face);
  // Only the first half of the pair fits as unit 255, and it turns into U+FFFD.
  EXPECT_EQ(window_title(std::string(254, 'a') + face), std::string(254, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(window_title("caf\xC3\xA9"), "caf\xC3\xA9");
  // FF cannot occur in UTF-8, and C3 at the end lacks its second byte; each becomes one U+FFFD.
  // The literals are split because b is a hex digit and would join the escape before it.
  EXPECT_EQ(window_title("a\xFF"
                         "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // Each of the three bytes is replaced separately.
  EXPECT_EQ(window_title("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // an encoded surrogate
  EXPECT_EQ(window_title(""), "");
}

TEST(Rules, MonitorWorkAreasAreTheOverlapWithTheDesktopWorkArea) {
  // The third display is empty and must not appear in the list.
  const std::vector<RawMonitor> raw{{{0, 0, 1920, 1080}, true}, {{1920, 0, 1280, 1024}, false}, {{0, 0, 0, 0}, false}};
  const auto list = monitor_list(raw, {0, 30, 3200, 1050}, {0, 0, 3200, 1080});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (MonitorInfo{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true}));
  // The display ends at y 1024 and the work area starts at 30, which leaves 994 rows.
  EXPECT_EQ(list[1], (MonitorInfo{{1920, 0, 1280, 1024}, {1920, 30, 1280, 994}, false}));
  EXPECT_EQ(monitor_list({}, {0, 0, 800, 600}, {0, 0, 800, 600}),
            (std::vector<MonitorInfo>{{{0, 0, 800, 600}, {0, 0, 800, 600}, true}}));
  // Neither display is marked primary, so the one at the origin is chosen although it is second.
  const auto none_primary = monitor_list({{{-800, 0, 800, 600}, false}, {{0, 0, 800, 600}, false}}, {}, {});
  EXPECT_FALSE(none_primary[0].primary);
  EXPECT_TRUE(none_primary[1].primary);
}

TEST(Rules, WheelNotchesVerticalFirstOnePerNotch) {
  const std::vector<WheelNotch> want{{false, -1}, {false, -1}, {false, -1}, {true, 1}, {true, 1}};
  EXPECT_EQ(wheel_notches(-3, 2), want);
  EXPECT_TRUE(wheel_notches(0, 0).empty());
  // Both axes are capped separately, giving 2000. INT32_MIN also has no positive counterpart in 32
  // bits, so its size cannot be had by plain negation.
  EXPECT_EQ(wheel_notches(INT32_MIN, INT32_MAX).size(), 2 * size_t(kMaxWheelNotches));
}

TEST(Rules, PointerPositionsAreClampedToTheScreen) {
  struct Case {
    Point p;
    Rect screen;
    Point want;
  };
  // In the fourth case the screen starts at -800, -100 and its last row is -100 + 1180 - 1 = 1079.
  // The last case has an empty screen, with no nearest point to move to.
  const Case cases[] = {
      {{70000, 70000}, {0, 0, 1920, 1080}, {1919, 1079}},  // would wrap to (4464, 4464) in 16 bits
      {{-70000, 5}, {0, 0, 1920, 1080}, {0, 5}},
      {{100, 200}, {0, 0, 1920, 1080}, {100, 200}},
      {{INT32_MIN, INT32_MAX}, {-800, -100, 2720, 1180}, {-800, 1079}},
      {{5000, 5000}, {}, {5000, 5000}},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_to_screen(c.p, c.screen), c.want) << c.p.x << "," << c.p.y;
}

TEST(Rules, Intersection) {
  EXPECT_EQ(intersect({-10, -10, 30, 30}, {0, 0, 100, 100}), (Rect{0, 0, 20, 20}));
  // The first rectangle starts at x 100, where the second ends. Right edges are exclusive, so
  // touching is no overlap.
  EXPECT_FALSE(intersect({100, 0, 10, 10}, {0, 0, 100, 100}));
  // The first right edge lies beyond 32 bits; clipped to INT32_MAX it leaves a width of 5.
  EXPECT_EQ(intersect({INT32_MAX - 5, 0, INT32_MAX, 5}, {0, 0, INT32_MAX, 10}), (Rect{INT32_MAX - 5, 0, 5, 5}));
}

}  // namespace
}  // namespace tb::platform
