#include <gtest/gtest.h>
#include "json/json.h"
TEST(JsonWrite, Placeholder) { EXPECT_TRUE(tb::json::parse("1").ok()); }
