#include "ipc/text_codecs.h"

#include <gtest/gtest.h>

namespace tb::ipc {
namespace {

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(Base64, DecodesOrFailsWithTheExactText) {
  struct Case {
    const char* in;
    const char* bytes;  // expected output when error is empty
    const char* error;
  };
  const Case cases[] = {
      {"", "", ""},
      {"QQ==", "A", ""},
      {"QUI=", "AB", ""},
      {"QUJD", "ABC", ""},
      {"QUJDRA==", "ABCD", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      // symbols outside the alphabet, reported at their offset, byte in decimal
      {"QU!D", "", "Invalid symbol 33, offset 2."},
      {"QUJD QQ==", "", "Invalid symbol 32, offset 4."},
      {"QUJD\nQUJD", "", "Invalid symbol 10, offset 4."},
      {"QUJD-_==", "", "Invalid symbol 45, offset 4."},
      // a lone trailing bad byte is reported before anything earlier
      {"!UJDQ", "", "Invalid symbol 33, offset 0."},
      {"!UJD!", "", "Invalid symbol 33, offset 4."},
      // padding where it cannot be
      {"Q===", "", "Invalid symbol 61, offset 1."},
      {"====", "", "Invalid symbol 61, offset 0."},
      {"QQ==QQ==", "", "Invalid symbol 61, offset 2."},
      {"QQ=A", "", "Invalid symbol 61, offset 2."},
      {"QUJD=", "", "Invalid symbol 61, offset 4."},
      // lengths that cannot be Base64
      {"Q", "", "Invalid input length: 1"},
      {"QUJDQ", "", "Invalid input length: 5"},
      // missing or extra padding
      {"QQ", "", "Invalid padding"},
      {"QQ=", "", "Invalid padding"},
      {"QUI", "", "Invalid padding"},
      {"QUJDQQ", "", "Invalid padding"},
      // data bits after the last byte must be zero
      {"QR==", "", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "", "Invalid last symbol 74, offset 2."},
      {"QUJDQR==", "", "Invalid last symbol 82, offset 5."},
  };
  for (const Case& c : cases) {
    Base64Result r = base64_decode(c.in);
    EXPECT_EQ(r.error, c.error) << c.in;
    if (!*c.error) {
      EXPECT_EQ(as_text(r.bytes), c.bytes) << c.in;
    } else {
      EXPECT_TRUE(r.bytes.empty()) << c.in;
    }
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  // A 256-byte run of every value, encoded independently here.
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> raw(256);
  for (int i = 0; i < 256; ++i) raw[i] = uint8_t(i);
  for (size_t len : {size_t(254), size_t(255), size_t(256)}) {
    std::string enc;
    for (size_t i = 0; i < len; i += 3) {
      uint32_t v = uint32_t(raw[i]) << 16;
      if (i + 1 < len) v |= uint32_t(raw[i + 1]) << 8;
      if (i + 2 < len) v |= raw[i + 2];
      enc += alphabet[v >> 18 & 63];
      enc += alphabet[v >> 12 & 63];
      enc += i + 1 < len ? alphabet[v >> 6 & 63] : '=';
      enc += i + 2 < len ? alphabet[v & 63] : '=';
    }
    Base64Result r = base64_decode(enc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(raw.begin(), raw.begin() + long(len)));
  }
}

TEST(PercentDecodeHeader, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%7B%7D", "{}"},
      {"%7b%7d", "{}"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"a%4", "a%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"a+b", "a+b"},
      {"%e2%82%ac", "\xe2\x82\xac"},
      {"%ff", "\xef\xbf\xbd"},
      {"%e2%82", "\xef\xbf\xbd"},  // truncated sequence: one replacement
      {"%e2%41",
       "\xef\xbf\xbd"
       "A"},                                                  // broken after the lead byte
      {"%c0%af", "\xef\xbf\xbd\xef\xbf\xbd"},                 // overlong form: each byte replaced
      {"%ed%a0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"%f0%9f%98%80", "\xf0\x9f\x98\x80"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode_header(c.in), c.out) << c.in;
}

TEST(HeaderIsText, VisibleAsciiAndTabsOnly) {
  EXPECT_TRUE(header_is_text("%7B\t~ "));
  EXPECT_TRUE(header_is_text(""));
  EXPECT_FALSE(header_is_text("a\x7f"));
  EXPECT_FALSE(header_is_text("a\n"));
  EXPECT_FALSE(header_is_text("\xc3\xa9"));
}

}  // namespace
}  // namespace tb::ipc
