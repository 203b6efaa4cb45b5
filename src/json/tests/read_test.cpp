#include <gtest/gtest.h>
#include "json/json.h"
TEST(JsonRead, Placeholder) { EXPECT_TRUE(tb::json::parse("1").ok()); }
