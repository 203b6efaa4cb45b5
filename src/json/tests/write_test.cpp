/*
 * Builds json::Value trees, writes them and compares the text byte for byte in both the compact
 * and the pretty style. Value::record keeps its members in the order given, while Value::object
 * and parsed objects are written with sorted keys, and the expected texts depend on that
 * difference. String escaping and number formatting are also called directly, and one test parses
 * written text again to compare it with the value it came from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.h"

namespace json = tb::json;
using json::Value;

namespace {

// Made as a record so that the keys stay in the order x, y, w, h; a generic object would write h
// first.
Value rect(int x, int y, int w, int h) { return Value::record({{"x", x}, {"y", y}, {"w", w}, {"h", h}}); }

TEST(JsonWrite, PrettyLayoutOfAWindowList) {
  Value list(Value::Array{
      Value::record({{"r", rect(0, -8, 640, 480)}, {"title", "Doc \"1\""}, {"parts", Value::Array{rect(1, 2, 3, 4)}}}),
      Value::record({{"r", rect(5, 6, 7, 8)}, {"title", ""}, {"parts", Value::Array{}}}),
  });
  // The raw text starts right after the parenthesis and ends with the bracket, so no newline is
  // expected at either end. Its two-space indentation is part of the comparison and must not be
  // reformatted.
  const char* want = R"([
  {
    "r": {
      "x": 0,
      "y": -8,
      "w": 640,
      "h": 480
    },
    "title": "Doc \"1\"",
    "parts": [
      {
        "x": 1,
        "y": 2,
        "w": 3,
        "h": 4
      }
    ]
  },
  {
    "r": {
      "x": 5,
      "y": 6,
      "w": 7,
      "h": 8
    },
    "title": "",
    "parts": []
  }
])";
  EXPECT_EQ(json::write(list, json::Style::Pretty), want);
  // Empty containers stay on one line even in the pretty style.
  EXPECT_EQ(json::write(Value(Value::Array{}), json::Style::Pretty), "[]");
  EXPECT_EQ(json::write(Value::object({}), json::Style::Pretty), "{}");
}

TEST(JsonWrite, PrettyItemRecordLayout) {
  // A null member is written as null, not left out, and the record's order is kept.
  Value item = Value::record({
      {"id", "1700000000000-0"},
      {"name", ""},
      {"tags", Value::Array{"a", "b"}},
      {"none", Value::Array{}},
      {"deleted", nullptr},
      {"writing", true},
  });
  EXPECT_EQ(json::write(item, json::Style::Pretty),
            "{\n  \"id\": \"1700000000000-0\",\n  \"name\": \"\",\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ],\n"
            "  \"none\": [],\n  \"deleted\": null,\n  \"writing\": true\n}");
}

TEST(JsonWrite, CompactRecordKeepsDeclaredOrderGenericObjectSortsKeys) {
  Value ready = Value::record({{"id", 1u}, {"w", 1920u}, {"h", 1080u}, {"source", "region"}});
  EXPECT_EQ(json::write(ready), R"({"id":1,"w":1920,"h":1080,"source":"region"})");

  // The keys are given out of order on purpose. Sorting goes by byte, so the capital B comes
  // before a, and the nested record still keeps its own order.
  Value generic =
      Value::object({{"title", "t"}, {"r", rect(1, 2, 3, 4)}, {"parts", Value::Array{}}, {"B", 1}, {"a", 2}});
  EXPECT_EQ(json::write(generic), R"({"B":1,"a":2,"parts":[],"r":{"x":1,"y":2,"w":3,"h":4},"title":"t"})");

  // Parsed objects are generic maps: sorted, and a repeated key keeps its last value.
  EXPECT_EQ(json::write(*json::parse(R"({"b":1,"a":{"d":0,"c":1},"b":2})")), R"({"a":{"c":1,"d":0},"b":2})");
}

TEST(JsonWrite, StringsEscapeOnlyWhatMustBe) {
  std::string out;
  // Quotes, backslashes and bytes below 0x20 are escaped, with a short form where one is listed
  // and lowercase hex otherwise. The slash, 0x7f and UTF-8 bytes pass through unchanged.
  json::write_string(out, "q\" b\\ \b\f\n\r\t \x01\x1f\x7f / \xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f / \xc3\xa9 \xf0\x9f\x98\x80\"");
  // The length is given because a plain C string would end at the NUL and leave a single a.
  EXPECT_EQ(json::write(Value(std::string("a\0b", 3))), "\"a\\u0000b\"");
}

TEST(JsonWrite, NumbersInText) {
  // A whole float keeps its .0, so it reads back as a float and not an integer. Exponents start at
  // 1e16 on the large side and show at 1e-6 on the small side, where 0.00001 is still plain. JSON
  // has no form for NaN or infinity, so both become null.
  const std::pair<Value, const char*> cases[] = {
      {Value(0), "0"},
      {Value(-5), "-5"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(1.0), "1.0"},
      {Value(0.1), "0.1"},
      {Value(-0.0), "-0.0"},
      {Value(1e15), "1000000000000000.0"},
      {Value(1e16), "1e16"},
      {Value(1.5e300), "1.5e300"},
      {Value(0.00001), "0.00001"},
      {Value(0.000001), "1e-6"},
      {Value(std::nan("")), "null"},
      {Value(INFINITY), "null"},
      {Value(true), "true"},
      {Value(nullptr), "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(json::write(v), want);
}

TEST(JsonWrite, WrittenTextParsesBackToTheSameValue) {
  // Mixes unsigned, negative and fractional numbers, an escape, and empty and nested containers,
  // so the round trip covers the different kinds in both styles.
  const char* text = R"({"a":[1,-2,3.25,"x\u0001",true,null,{"b":[]}],"c":{}})";
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok());
  for (auto style : {json::Style::Compact, json::Style::Pretty}) {
    auto back = json::parse(json::write(*v, style));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *v);
  }
}

TEST(JsonWrite, FloatForms) {
  // The fewest digits that give back the same float are written, so 0.1f is 0.1. Small values
  // switch to an exponent earlier than in json::write: 1e-5f is 1e-5 here. 0.0001f is stored just
  // below 0.0001 and gives 1e-4, while the next float up is written out in full. Infinities get
  // words here, not null.
  const std::pair<float, const char*> f32[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {2.5f, "2.5"},
      {17.843f, "17.843"},
      {12.0f, "12.0"},
      {0.84375f, "0.84375"},
      {1.5f, "1.5"},
      {-3.25f, "-3.25"},
      {0.1f, "0.1"},
      {3e-5f, "3e-5"},
      {1e-5f, "1e-5"},
      {2.5e-7f, "2.5e-7"},
      {0.0001f, "1e-4"},
      {0.000100000005f, "0.000100000005"},
      {1e16f, "1e16"},
      {1e15f, "1000000000000000.0"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (const auto& [v, want] : f32) EXPECT_EQ(json::format_f32(v), want) << want;
  EXPECT_EQ(json::format_f32(NAN), "NaN");

  // 9999999999999998.0 is the last double below 1e16 and stays plain. 0.3f widened to a double
  // needs all the digits shown, since they must now single out one double.
  const std::pair<double, const char*> f64[] = {
      {0.1, "0.1"},
      {1e-7, "1e-7"},
      {123456.789, "123456.789"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.3f, "0.30000001192092896"},
  };
  for (const auto& [v, want] : f64) EXPECT_EQ(json::format_f64(v), want) << want;
}

}  // namespace
