#include <gtest/gtest.h>

#include "app/cli.h"

namespace tb::app {
namespace {

TEST(ListWindows, PrettyJsonWithKeysInOrder) {
  const std::vector<platform::WindowEntry> windows{
      {"Caf\xC3\xA9 \"quoted\" \\ tab\t", {{-5, 10, 200, 100}}, {-10, 0, 400, 300}},
      {"", {}, {0, 0, 40, 30}},
  };
  const std::string want = R"([
  {
    "r": {
      "x": -10,
      "y": 0,
      "w": 400,
      "h": 300
    },
    "title": "Café \"quoted\" \\ tab\t",
    "parts": [
      {
        "x": -5,
        "y": 10,
        "w": 200,
        "h": 100
      }
    ]
  },
  {
    "r": {
      "x": 0,
      "y": 0,
      "w": 40,
      "h": 30
    },
    "title": "",
    "parts": []
  }
])";
  EXPECT_EQ(window_list_json(windows), want);
  EXPECT_EQ(window_list_json({}), "[]");
}

}  // namespace
}  // namespace tb::app
