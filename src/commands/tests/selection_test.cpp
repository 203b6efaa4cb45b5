#include "commands/selection.h"

#include <gtest/gtest.h>

#include <limits>

namespace tb::commands {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(SelectionCrop, EdgesNeverOverflow) {
  struct Case {
    state::Rect sel, origin;
    std::optional<Crop> want;
  };
  const Case cases[] = {
      {{kMax, 0, kMax, 5}, {0, 0, 100, 100}, std::nullopt},
      {{0, 0, kMax, kMax}, {kMin, kMin, 100, 100}, std::nullopt},                  // 2^31 past the corner
      {{kMin, kMin, kMax, kMax}, {kMax - 99, kMax - 99, 100, 100}, std::nullopt},  // ends at -1
      {{kMin, kMin, kMax, kMax}, {-50, -50, 100, 100}, Crop{0, 0, 49, 49}},
      {{-10, -10, 15, 15}, {0, 0, 100, 100}, Crop{0, 0, 5, 5}},  // only what lies on the screen
      {{-10, 20, 10, 15}, {0, 0, 100, 100}, std::nullopt},       // ends where the screen starts
      {{99, 99, kMin, kMin}, {0, 0, 100, 100}, std::nullopt},
      {{5, 5, 0, 10}, {0, 0, 100, 100}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(selection_crop(c.sel, c.origin, 100, 100), c.want);
}

TEST(ClipGridBoxes, ExtremeBoxesAreCutToThePage) {
  const state::Rect page{kMax - 100, kMin, 100, 100};
  const std::vector<state::Rect> boxes{
      {kMax - 100, kMin, kMax, kMax},  // right and bottom edges far past the page
      {kMin, kMin, kMax, kMax},        // ends left of the page
      {kMax - 30, kMin + 50, 24, 24},
      {kMax - 30, kMin + 50, 23, 24},
  };
  EXPECT_EQ(clip_grid_boxes(boxes, page),
            (std::vector<state::Rect>{{kMax - 100, kMin, 100, 100}, {kMax - 30, kMin + 50, 24, 24}}));
}

}  // namespace
}  // namespace tb::commands
