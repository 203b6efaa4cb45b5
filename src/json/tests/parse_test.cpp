/*
 * Feeds short texts to json::parse and checks either the exact fault, with line and column, or the
 * value that comes back. A table of broken inputs runs through one loop, and the remaining tests
 * cover the nesting limit, the kind chosen for a number, string escapes, member order and the
 * separate valid_utf8 check. Results are tested with ok() before a value or fault is read from
 * them, save where a text is known to parse or fail from the lines above it. The expected fault
 * texts are compared whole, so a change of wording or of column counting shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.h"

namespace json = tb::json;

namespace {

// One broken input and the fault it must give. As a plain C string the input ends at its first NUL
// byte, so a row cannot hold one.
struct SyntaxCase {
  const char* text;
  const char* error;  // full text with position
};

// Positions: the line from 1, the column counts the bytes read on that line.
const SyntaxCase kSyntax[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  ", "EOF while parsing a value at line 1 column 2"},
    {"\n\n{", "EOF while parsing an object at line 3 column 1"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"[1,2", "EOF while parsing a list at line 1 column 4"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"\\", "EOF while parsing a string at line 1 column 2"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"[1] x", "trailing characters at line 1 column 5"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{,}", "key must be a string at line 1 column 2"},
    {"[,1]", "expected value at line 1 column 2"},
    {"x", "expected value at line 1 column 1"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"trux", "expected ident at line 1 column 4"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.a", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"1ex", "invalid number at line 1 column 3"},
    {"1e400", "number out of range at line 1 column 5"},
    {"-1e400", "number out of range at line 1 column 6"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"\"\\uZZZZ\"", "invalid escape at line 1 column 7"},
    {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
    {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
    {"\xc3\xa9", "expected value at line 1 column 1"},
    {"{\n  \"a\": [1,\n  2,\n]}", "trailing comma at line 4 column 1"},
};

TEST(JsonParse, SyntaxFaultsNameTheFaultAndWhereReadingStopped) {
  for (const auto& c : kSyntax) {
    auto r = json::parse(c.text);
    // ASSERT ends the test at an input that parses, because the next line reads error(), which
    // needs a failed result. The text check is an EXPECT, so one wrong message does not hide the
    // rows after it.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << "input: " << c.text;
  }
}

TEST(JsonParse, NestingDeeperThanTheLimitIsRefused) {
  // One level below kMaxDepth is the deepest nesting accepted.
  const int ok_depth = json::kMaxDepth - 1;
  std::string ok(ok_depth, '[');
  ok.append(ok_depth, ']');
  EXPECT_TRUE(json::parse(ok).ok());

  std::string deep(json::kMaxDepth, '[');
  deep.append(json::kMaxDepth, ']');
  auto r = json::parse(deep);
  ASSERT_FALSE(r.ok());
  // Column 128 is the last opening bracket, so the fault comes when that level is opened, before
  // any closing bracket is read.
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");

  // Objects count the same; a deep text far past the limit stops at the limit, not the stack.
  std::string objects;
  // These objects are never closed. A parser that read on to the end would report an EOF fault
  // instead, so the message shows that it stopped early.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(json::parse(objects).error().message, "recursion limit exceeded");
}

// A whole number without a sign becomes UInt and a negative one Int while it fits 64 bits. A
// fraction, an exponent or a larger magnitude makes it Float, so 5.0 and 1e3 are Float although
// they are whole. 1e-400 underflows to zero and is accepted, whereas 1e400 is a fault in the table
// above.
TEST(JsonParse, NumbersKeepTheirForm) {
  struct Case {
    const char* text;
    json::Kind kind;
    // Compared exactly, after as_double has converted integer kinds. 18446744073709551615 rounds
    // to the same double as 18446744073709551616, so those two rows differ by kind alone.
    double value;
  };
  const Case cases[] = {
      {"0", json::Kind::UInt, 0},
      {"18446744073709551615", json::Kind::UInt, 18446744073709551615.0},
      {"18446744073709551616", json::Kind::Float, 18446744073709551616.0},
      {"-1", json::Kind::Int, -1},
      {"-9223372036854775808", json::Kind::Int, -9223372036854775808.0},
      {"-9223372036854775809", json::Kind::Float, -9223372036854775809.0},
      {"-0", json::Kind::Float, 0.0},
      {"1.5", json::Kind::Float, 1.5},
      {"5.0", json::Kind::Float, 5.0},
      {"1e3", json::Kind::Float, 1000.0},
      {"1E-2", json::Kind::Float, 0.01},
      {"1e-400", json::Kind::Float, 0.0},
      {"123456789012345678901234567890", json::Kind::Float, 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    // The streamed message is evaluated when the check fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(r->as_double(), c.value) << c.text;
  }
  // The integer accessors show that the 64-bit limits survive without passing through a double.
  EXPECT_EQ(json::parse("18446744073709551615")->as_uint(), 18446744073709551615u);
  EXPECT_EQ(json::parse("-9223372036854775808")->as_int(), INT64_MIN);
  // -0.0 equals 0.0, so the loop cannot see a lost sign; signbit can.
  EXPECT_TRUE(std::signbit(json::parse("-0")->as_double()));
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  auto r = json::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é")");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9");
}

TEST(JsonParse, ObjectsKeepOrderAndRepeatedKeys) {
  // The spaces around the object are legal. Both members named b stay in members(), in text order,
  // so the size is 3 and not 2.
  auto r = json::parse(R"( {"b": 1, "a": [true, false, null], "b": 2} )");
  ASSERT_TRUE(r.ok());
  const auto& m = r->members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "b");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[1].value.items().size(), 3u);
  // Looking a key up sees the last occurrence, as a map built from the text would.
  EXPECT_EQ(r->find("b")->as_uint(), 2u);
  // A missing key gives a null result, so callers must test find() before following it.
  EXPECT_EQ(r->find("c"), nullptr);
}

// The refused sequences would decode to 0x2F, which fits one byte; to U+D800; and to U+110000, one
// past the last code point. In the final one E2 announces three bytes and two are there.
TEST(JsonParse, Utf8Check) {
  EXPECT_TRUE(json::valid_utf8("a\xc3\xa9\xf0\x9f\x98\x80"));
  EXPECT_FALSE(json::valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(json::valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(json::valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(json::valid_utf8("\xe2\x82"));          // cut short
}

}  // namespace
