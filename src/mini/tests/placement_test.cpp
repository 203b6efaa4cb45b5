/*
 * Checks the mini window's size and placement against tables of expected values, one loop per
 * table. The size table covers scale factors, including a missing one. The placement table covers
 * saved positions that are kept, and those that give way to a default derived from the primary
 * monitor.
 */
#include <gtest/gtest.h>

#include "mini/placement.h"

namespace tb::mini {
namespace {

TEST(MiniPlacement, Diameter) {
  // The values fit round(60 * scale) + 1, with a missing scale counting as 1: 1.0083 gives 60.498,
  // so 61, while 1.0084 gives 60.504, so 62.
  const std::pair<std::optional<double>, int32_t> cases[] = {
      {1.0, 61}, {1.25, 76}, {1.5, 91}, {1.75, 106}, {2.0, 121}, {std::nullopt, 61}, {1.0083, 61}, {1.0084, 62},
  };
  for (const auto& [s, d] : cases) EXPECT_EQ(mini_diameter(s), d) << (s ? *s : -1);
}

struct PlaceCase {
  const char* name;
  MiniCfg cfg;
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary;
  Point want;
};

TEST(MiniPlacement, Rules) {
  const Monitor hd{0, 0, 1920, 1080, 1.0};
  const Monitor qhd{0, 0, 2560, 1440, 1.5};
  const Monitor right{1920, 0, 1280, 1024, 1.0};
  auto at = [](int32_t x, int32_t y) { return MiniCfg{true, true, x, y, true}; };
  // A saved position holds when the point 20 px right of and below it lies on a listed monitor,
  // ends exclusive: 1899 + 20 = 1919 is inside 1920, 1900 + 20 is not.
  const PlaceCase cases[] = {
      {"1920x1080 at scale 1", MiniCfg{}, {hd}, hd, {1842, 345}},
      {"2560x1440 at scale 1.5", MiniCfg{}, {qhd}, qhd, {2443, 460}},
      {"saved position used", at(100, 200), {hd}, hd, {100, 200}},
      {"20 px past the left edge accepted", at(-20, 100), {hd}, hd, {-20, 100}},
      {"30 px past refused", at(-30, 100), {hd}, hd, {1842, 345}},
      {"right end is exclusive", at(1900, 100), {hd}, hd, {1842, 345}},
      {"last accepted column", at(1899, 1059), {hd}, hd, {1899, 1059}},
      {"on the second monitor", at(3000, 500), {hd, right}, hd, {3000, 500}},
      {"monitor no longer attached", at(3000, 500), {hd}, hd, {1842, 345}},
      {"only x saved", MiniCfg{true, true, 5, std::nullopt, true}, {hd}, hd, {1842, 345}},
      {"no monitor list", at(100, 200), {}, hd, {1842, 345}},
      {"primary not at the origin", MiniCfg{}, {right}, right, {3122, 327}},
      {"no primary", MiniCfg{}, {}, std::nullopt, {40, 200}},
  };
  for (const PlaceCase& c : cases) EXPECT_EQ(mini_placement(c.cfg, c.monitors, c.primary), c.want) << c.name;
}

}  // namespace
}  // namespace tb::mini
