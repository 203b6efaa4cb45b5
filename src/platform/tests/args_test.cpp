/*
 * Pins down how the argument parsers treat malformed text: a bad integer or a missing index gives
 * 0, and a bad rectangle is left out while its neighbours stay.
 */
#include "platform/args.h"

#include <gtest/gtest.h>

namespace tb::platform {
namespace {

TEST(Args, IntegerArguments) {
  const std::vector<std::string> args{"prog",        "--x",        "+7", "-0", "7px", " 5", "2147483648",
                                      "-2147483648", "2147483647", "",   "-",  "+",   "12", "99999999999999999999",
                                      "1 "};
  // Out-of-range values give 0 instead of the nearest limit, and spaces on either side also spoil
  // a number.
  const int32_t want[] = {0, 0, 7, 0, 0, 0, 0, INT32_MIN, INT32_MAX, 0, 0, 0, 12, 0, 0};
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(parse_int_arg(args, i), want[i]) << "'" << args[i] << "'";
  EXPECT_EQ(parse_int_arg(args, 99), 0);
}

TEST(Args, RectangleLists) {
  struct Case {
    const char* text;
    std::vector<Rect> want;
  };
  // A field that is no number is dropped before counting, so 1,2,x,3,4 still makes a rectangle,
  // while five numbers make none.
  const Case cases[] = {
      {"40,200,600,300;700,200,500,300", {{40, 200, 600, 300}, {700, 200, 500, 300}}},
      {"10,20,300,400;bad;1,2,3", {{10, 20, 300, 400}}},
      {"5 , 6 , 7 , 8", {{5, 6, 7, 8}}},
      {"1,2,x,3,4", {{1, 2, 3, 4}}},
      {"1,2,3,4,5", {}},
      {"", {}},
      {"1,2,3,4;", {{1, 2, 3, 4}}},
      {";;1,2,3,4;;", {{1, 2, 3, 4}}},
      {"-1,+2,\t3\t,4", {{-1, 2, 3, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rect_list(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tb::platform
