/*
 * Encodes small synthetic pictures in memory and checks the result, mostly by decoding it again
 * and comparing pixels. Formats without alpha take their input from flatten_on_background, so the
 * blend is tested on its own as well as through the files made from it. TGA output goes straight
 * to detail::decode_tga, because decode_picture does not recognise that format. Other tests read
 * fixed header offsets or compare exact error texts, so a change of layout or wording in an
 * encoder shows up here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "codec/encoders.h"
#include "codec/internal.h"
#include "codec/tests/test_util.h"

namespace tb::codec {
namespace {

using test::max_diff;
using test::pattern;

Picture opaque(Picture p) {
  for (size_t i = 3; i < p.bytes.size(); i += 4) p.bytes[i] = 255;
  return p;
}

// EXPECT is used because ASSERT cannot leave a function that returns a value; after a failed
// decode the test goes on with whatever picture came back.
Picture decode_or_fail(const Bytes& b) {
  PictureResult r = decode_picture(b);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.picture;
}

TEST(Encoders, LosslessFormatsDecodeToTheSamePixels) {
  const Picture p = pattern(37, 11);
  struct Case {
    const char* name;
    BytesResult bytes;
  };
  // The encoders run while this array is built, so a failure surfaces at the ok() check in the
  // loop, under the format's name.
  Case cases[] = {
      {"png", encode_png_export(p)}, {"tiff", encode_tiff(p)}, {"webp", encode_webp_lossless(p)},
      {"qoi", encode_qoi(p)},        {"ico", encode_ico(p)},   {"pam", encode_pam(p)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.bytes.ok()) << c.bytes.error;
    EXPECT_EQ(max_diff(decode_or_fail(c.bytes.bytes), p), 0);
  }
  BytesResult tga = encode_tga(p);
  ASSERT_TRUE(tga.ok());
  Picture back;
  ASSERT_EQ(detail::decode_tga(tga.bytes, &back), "");
  EXPECT_EQ(max_diff(back, p), 0);
}

TEST(Encoders, OpaqueFormatsGetThePictureFlattenedOnTheBackground) {
  Picture clear = pattern(9, 4);
  for (size_t i = 3; i < clear.bytes.size(); i += 4) clear.bytes[i] = 0;
  const RgbPicture flat = flatten_on_background(clear, Rgb{10, 200, 30});
  for (size_t i = 0; i < flat.bytes.size(); i += 3) {
    ASSERT_EQ(flat.bytes[i], 10);
    ASSERT_EQ(flat.bytes[i + 1], 200);
    ASSERT_EQ(flat.bytes[i + 2], 30);
  }
  const Picture p = pattern(9, 4);
  const RgbPicture half = flatten_on_background(p, Rgb{});
  const uint8_t* s = &p.bytes[4];
  // The second pixel of p lands at bytes 3 to 5 of the RGB output. Its red is blended with 255, so
  // a default Rgb must act as white; adding 127 before dividing by 255 rounds to the nearest
  // value.
  EXPECT_EQ(half.bytes[3], (s[0] * s[3] + 255 * (255 - s[3]) + 127) / 255);

  // At alpha 255 flattening must leave the colours alone, so the decoded files can be compared
  // with solid itself.
  const Picture solid = opaque(pattern(21, 6));
  const RgbPicture rgb = flatten_on_background(solid, Rgb{});
  BytesResult bmp = encode_bmp(rgb);
  ASSERT_TRUE(bmp.ok());
  EXPECT_EQ(max_diff(decode_or_fail(bmp.bytes), solid), 0);
  BytesResult pam = encode_pam(rgb);
  ASSERT_TRUE(pam.ok());
  const std::string want = "P7\nWIDTH 21\nHEIGHT 6\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  EXPECT_EQ(std::string(pam.bytes.begin(), pam.bytes.begin() + long(want.size())), want);
  EXPECT_EQ(pam.bytes.size(), want.size() + size_t(21) * 6 * 3);
  EXPECT_EQ(max_diff(decode_or_fail(pam.bytes), solid), 0);
  BytesResult jpg = encode_jpeg(rgb, 100);
  ASSERT_TRUE(jpg.ok());
  EXPECT_LE(max_diff(decode_or_fail(jpg.bytes), solid), 24);
}

TEST(Encoders, FlatteningRoundsTheBlendToTheNearestValue) {
  struct Case {
    Rgb bg;
    uint8_t want[3];
  };
  const Case cases[] = {{Rgb{255, 255, 255}, {227, 177, 127}}, {Rgb{0, 0, 0}, {100, 50, 0}}};
  Picture p;
  p.w = 1;
  p.h = 1;
  // Red on white is (200 * 128 + 255 * 127 + 127) / 255 = 58112 / 255, which gives 227; on black
  // it is 25727 / 255, which gives 100.
  p.bytes = {200, 100, 0, 128};
  for (const Case& c : cases) {
    const RgbPicture out = flatten_on_background(p, c.bg);
    ASSERT_EQ(out.bytes.size(), 3u);
    EXPECT_EQ(out.bytes[0], c.want[0]);
    EXPECT_EQ(out.bytes[1], c.want[1]);
    EXPECT_EQ(out.bytes[2], c.want[2]);
  }
  // Every colour: alpha 255 keeps it exactly, alpha 0 gives exactly the background.
  for (int v = 0; v < 256; ++v) {
    Picture q;
    q.w = 2;
    q.h = 1;
    q.bytes = {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), 255, uint8_t(v), uint8_t(v), uint8_t(v), 0};
    const RgbPicture out = flatten_on_background(q, Rgb{7, 140, 250});
    ASSERT_EQ(out.bytes[0], v);
    ASSERT_EQ(out.bytes[1], 255 - v);
    ASSERT_EQ(out.bytes[2], v / 2);
    ASSERT_EQ(out.bytes[3], 7);
    ASSERT_EQ(out.bytes[4], 140);
    ASSERT_EQ(out.bytes[5], 250);
  }
}

TEST(Encoders, JpegQualityIsClampedAndBaseline) {
  const RgbPicture rgb = flatten_on_background(pattern(16, 16), Rgb{});
  const BytesResult q0 = encode_jpeg(rgb, 0), q1 = encode_jpeg(rgb, 1);
  const BytesResult q255 = encode_jpeg(rgb, 255), q100 = encode_jpeg(rgb, 100);
  ASSERT_TRUE(q0.ok() && q1.ok() && q255.ok() && q100.ok());
  // Equal bytes show that 0 is raised to 1 and 255 lowered to 100; this relies on the encoder
  // giving the same output for the same input.
  EXPECT_TRUE(q0.bytes == q1.bytes);
  EXPECT_TRUE(q255.bytes == q100.bytes);
  // JFIF APP0 with density unit 0 and 1:1, then SOF0 (baseline) somewhere after.
  EXPECT_EQ(0, std::memcmp(&q100.bytes[6], "JFIF\0", 5));
  // Two markers and a length take 6 bytes, the identifier 5 and the version 2, which puts the
  // density unit at 13.
  EXPECT_EQ(q100.bytes[13], 0);
  bool sof0 = false;
  for (size_t i = 0; i + 1 < q100.bytes.size(); ++i) sof0 |= q100.bytes[i] == 0xFF && q100.bytes[i + 1] == 0xC0;
  EXPECT_TRUE(sof0);
}

TEST(Encoders, GifKeepsFewColoursExactlyAndQuantisesMany) {
  Picture few = pattern(40, 9);  // fewer than 256 colours; alpha becomes on/off
  // Alpha is forced to 0 or 255 before encoding, so the round trip can be compared exactly: 99
  // becomes 0, 100 becomes 255.
  for (size_t i = 3; i < few.bytes.size(); i += 4) few.bytes[i] = few.bytes[i] < 100 ? 0 : 255;
  BytesResult g = encode_gif(few);
  ASSERT_TRUE(g.ok()) << g.error;
  EXPECT_EQ(0, std::memcmp(g.bytes.data(), "GIF89a", 6));
  Picture back = decode_or_fail(g.bytes);
  for (size_t i = 0; i < few.bytes.size(); i += 4) {
    ASSERT_EQ(back.bytes[i + 3], few.bytes[i + 3]);
    // Colour is compared for opaque pixels alone, as a transparent GIF pixel is just a palette
    // index and keeps no colour of its own.
    if (few.bytes[i + 3]) {
      ASSERT_EQ(0, std::memcmp(&back.bytes[i], &few.bytes[i], 3));
    }
  }
  // A smooth photo-like ramp with thousands of colours.
  Picture many = Picture::white(128, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 128; ++x) {
      uint8_t* px = many.row(y) + size_t(x) * 4;
      // Red and green identify x and y, so all 128 * 64 = 8192 pixels differ in colour, far more
      // than one palette holds.
      px[0] = uint8_t(x * 2), px[1] = uint8_t(y * 4), px[2] = uint8_t((x + y) & 255);
    }
  g = encode_gif(many);
  ASSERT_TRUE(g.ok()) << g.error;
  back = decode_or_fail(g.bytes);
  std::set<uint32_t> colours;
  long total = 0;
  for (size_t i = 0; i < back.bytes.size(); i += 4) {
    colours.insert(uint32_t(back.bytes[i]) << 16 | back.bytes[i + 1] << 8 | back.bytes[i + 2]);
    for (int c = 0; c < 3; ++c) total += std::abs(int(back.bytes[i + c]) - int(many.bytes[i + c]));
  }
  EXPECT_LE(colours.size(), 256u);
  EXPECT_LT(double(total) / (128 * 64 * 3), 8.0);  // mean error of a good 256-colour palette
}

TEST(Encoders, HeaderFieldsOfTgaQoiAndIco) {
  const Picture p = pattern(5, 3);
  const Bytes tga = encode_tga(p).bytes;
  // Type 10 is run-length coded true colour at 32 bits a pixel; 0x28 combines 8 alpha bits with
  // the flag for rows stored from the top.
  EXPECT_EQ(tga[2], 10);
  EXPECT_EQ(tga[16], 32);
  EXPECT_EQ(tga[17], 0x28);
  const Bytes qoi = encode_qoi(p).bytes;
  EXPECT_EQ(qoi[12], 4);
  EXPECT_EQ(qoi[13], 0);
  const Bytes ico = encode_ico(Picture::white(256, 1)).bytes;
  EXPECT_EQ(ico[6], 0);  // 256 is stored as 0
  EXPECT_EQ(ico[7], 1);
  // A 6-byte header and one 16-byte directory entry come first, so the image data starts at 22,
  // and it must be a PNG.
  EXPECT_EQ(0, std::memcmp(&ico[22], "\x89PNG", 4));
}

TEST(Encoders, SizeLimitsGiveTheirTexts) {
  // 70000 does not fit the 16-bit size fields of GIF, JPEG and TGA.
  const Picture tall = Picture::white(1, 70000);
  EXPECT_EQ(encode_gif(tall).error, "The Image's dimensions are either too small or too large");
  EXPECT_EQ(encode_jpeg(flatten_on_background(tall, Rgb{}), 90).error,
            "Format error encoding Jpeg:\nInvalid image size (1 x 70000) to encode as JPEG: width and height must be "
            ">= 1 and <= 65535");
  EXPECT_EQ(encode_tga(tall).error, "Format error encoding Tga:\nInvalid TGA height: 70000");
  EXPECT_EQ(encode_tga(Picture::white(70000, 1)).error, "Format error encoding Tga:\nInvalid TGA width: 70000");
  EXPECT_EQ(encode_tga(Picture{}).error, "Format error encoding Tga:\nInvalid TGA size: 0x0");
  EXPECT_FALSE(encode_ico(Picture::white(257, 1)).ok());
  EXPECT_FALSE(encode_webp_lossless(Picture::white(20000, 1)).ok());
  // The list deduces one pointer type, so an encoder added here must have the same signature as
  // the others.
  for (auto* f : {&encode_png_export, &encode_tiff, &encode_qoi, &encode_webp_lossless, &encode_ico, &encode_gif})
    EXPECT_FALSE((*f)(Picture{}).ok());
}

}  // namespace
}  // namespace tb::codec
