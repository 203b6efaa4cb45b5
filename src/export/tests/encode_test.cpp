/*
 * Feeds small pictures made in memory through encode_export and checks what comes out: the leading
 * bytes, the error text, or the pixels after codec::decode_picture has read the file back. Formats
 * with alpha must keep it, while the others must show the fixed background that enc sets. The
 * remaining tests pin icon_size, resize_lanczos3, size limits and how GIF shares out its palette.
 */
#include "export/encode.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/codec.h"
#include "codec/encoders.h"

namespace tb::exporting {
namespace {

stitch2d::Picture filled(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  stitch2d::Picture p;
  p.w = w;
  p.h = h;
  p.bytes.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < p.bytes.size(); i += 4) {
    p.bytes[i] = r;
    p.bytes[i + 1] = g;
    p.bytes[i + 2] = b;
    p.bytes[i + 3] = a;
  }
  return p;
}

// The background {10, 200, 30} is what the tests expect under transparent pixels, so on_bg and the
// direct flatten_on_background call repeat the same three numbers.
codec::BytesResult enc(const stitch2d::Picture& p, const std::string& format, uint8_t quality = 90) {
  ExportOpts o;
  o.format = format;
  o.quality = quality;
  o.background = {10, 200, 30};
  return encode_export(p, o);
}

// Takes at most n bytes, so a file shorter than the wanted signature compares unequal and is not
// read past its end.
std::string head(const codec::BytesResult& r, size_t n) {
  return std::string(r.bytes.begin(), r.bytes.begin() + std::min(n, r.bytes.size()));
}

TEST(EncodeExport, FormatNames) {
  const stitch2d::Picture p = filled(3, 2, 1, 2, 3, 255);
  struct Case {
    std::string format;
    std::string error;  // empty: accepted
    std::string magic;  // leading bytes of the file
  };
  // Names match whatever their ASCII case, and a refused name comes back in lower case (PAM as
  // pam) with its spaces kept. Signatures holding zero bytes carry an explicit length, since a
  // string built from a plain literal would stop at the first zero.
  const Case cases[] = {
      {"PNG", "", "\x89PNG"},
      {"Jpeg", "", "\xFF\xD8\xFF"},
      {"jpg", "", "\xFF\xD8\xFF"},
      {"TIF", "", "II*"},
      {"tiff", "", "II*"},
      {"webp", "", "RIFF"},
      {"gif", "", "GIF89a"},
      {"bmp", "", "BM"},
      {"ico", "", std::string("\0\0\1\0", 4)},
      {"ppm", "", "P7\n"},
      {"tga", "", std::string("\0\0\x0A", 3)},
      {"qoi", "", "qoif"},
      {"pdf", "", "%PDF-1.4"},
      {" png", "unknown format  png", ""},
      {"pnm", "unknown format pnm", ""},
      {"jfif", "unknown format jfif", ""},
      {"PAM", "unknown format pam", ""},
      {"", "unknown format ", ""},
      {"p\xC3\x96m", "unknown format p\xC3\x96m", ""},  // never folded beyond ASCII
  };
  for (const Case& c : cases) {
    codec::BytesResult r = enc(p, c.format);
    EXPECT_EQ(r.error, c.error) << c.format;
    if (c.error.empty()) {
      EXPECT_EQ(head(r, c.magic.size()), c.magic) << c.format;
    }
  }
}

TEST(EncodeExport, TransparencyFlattenedOnlyWhereTheFormatHasNoAlpha) {
  const stitch2d::Picture clear = filled(4, 3, 90, 90, 90, 0);
  const stitch2d::Picture on_bg = filled(4, 3, 10, 200, 30, 255);
  for (const char* f : {"jpg", "bmp", "ppm"}) {
    codec::PictureResult back = codec::decode_picture(enc(clear, f).bytes);
    ASSERT_TRUE(back.ok()) << f << back.error;
    if (std::string(f) == "jpg") {
      for (size_t i = 0; i < back.picture.bytes.size(); ++i) EXPECT_NEAR(back.picture.bytes[i], on_bg.bytes[i], 2) << f;
    } else {
      EXPECT_EQ(back.picture.bytes, on_bg.bytes) << f;
    }
  }
  // TGA has no signature to be recognised by; the read-back test covers it.
  for (const char* f : {"png", "tiff", "webp", "qoi", "ico"}) {
    codec::PictureResult back = codec::decode_picture(enc(clear, f).bytes);
    ASSERT_TRUE(back.ok()) << f << back.error;
    for (size_t i = 3; i < back.picture.bytes.size(); i += 4) ASSERT_EQ(back.picture.bytes[i], 0) << f;
  }
}

TEST(EncodeExport, JpegQualityClamps) {
  stitch2d::Picture p = filled(16, 16, 120, 30, 200, 255);
  // Alpha climbs by 20 a pixel (15, 35, 55), reaches 255 at i = 51 and wraps to 19, so flattening
  // has real blending to do.
  for (size_t i = 3; i < p.bytes.size(); i += 4) p.bytes[i] = uint8_t(i * 5);  // every kind of alpha
  EXPECT_EQ(enc(p, "jpg", 0).bytes, enc(p, "jpg", 1).bytes);
  EXPECT_EQ(enc(p, "jpg", 255).bytes, enc(p, "jpg", 100).bytes);
  EXPECT_EQ(enc(p, "jpg").bytes, codec::encode_jpeg(codec::flatten_on_background(p, {10, 200, 30}), 90).bytes);
}

TEST(EncodeExport, IconSizes) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  // A width above 256 is cut to 256 and the height follows, rounded and at least 1: 300 x 10 gives
  // 10 * 256 / 300 = 8.53, so 9, while 100000 x 1 would give 0.003 and stays 1. Smaller pictures
  // are not enlarged.
  const Case cases[] = {{300, 10, 256, 9},   {257, 1, 256, 1},     {512, 300, 256, 150}, {1920, 1080, 256, 144},
                        {100000, 1, 256, 1}, {256, 256, 256, 256}, {40, 40, 40, 40}};
  for (const Case& c : cases) EXPECT_EQ(icon_size(c.w, c.h), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  codec::PictureResult back = codec::decode_picture(enc(filled(512, 300, 5, 6, 7, 128), "ico").bytes);
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(back.picture.w, 256u);
  EXPECT_EQ(back.picture.h, 150u);
  // Lanczos weights sum to one: a flat picture stays flat.
  EXPECT_EQ(back.picture.bytes, filled(256, 150, 5, 6, 7, 128).bytes);
}

TEST(EncodeExport, LanczosShrinkKeepsAnEdgeSharpAndRingsLittle) {
  stitch2d::Picture p = filled(600, 4, 0, 0, 0, 255);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 300; x < 600; ++x) p.row(y)[size_t(x) * 4] = 255;
  // Halving moves the edge from column 300 to 150. Columns 146 and 153 have their centres 3.5
  // pixels from it, one on each side, so ringing must have nearly died out there; the outermost
  // columns must be exact.
  const stitch2d::Picture s = resize_lanczos3(p, 300, 2);
  EXPECT_EQ(s.row(0)[0], 0);
  EXPECT_EQ(s.row(0)[size_t(299) * 4], 255);
  EXPECT_LT(s.row(0)[size_t(146) * 4], 20);
  EXPECT_GT(s.row(0)[size_t(153) * 4], 235);
}

TEST(EncodeExport, HeadersAndSizeLimits) {
  const stitch2d::Picture p = filled(5, 2, 1, 2, 3, 4);
  const std::string pam = "P7\nWIDTH 5\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  const codec::BytesResult ppm = enc(p, "ppm");
  EXPECT_EQ(head(ppm, pam.size()), pam);
  EXPECT_EQ(ppm.bytes.size(), pam.size() + size_t(5) * 2 * 3);
  const codec::BytesResult tga = enc(p, "tga");
  // Byte 2 is the image type (10, run-length true colour), byte 16 the bits a pixel and byte 17
  // the descriptor: 0x28 is 8 alpha bits plus the top-left origin flag.
  EXPECT_EQ(tga.bytes[2], 10);
  EXPECT_EQ(tga.bytes[16], 32);
  EXPECT_EQ(tga.bytes[17], 0x28);
  const codec::BytesResult qoi = enc(p, "qoi");
  EXPECT_EQ(qoi.bytes[12], 4);
  EXPECT_EQ(qoi.bytes[13], 0);

  const stitch2d::Picture tall = filled(1, 70000, 0, 0, 0, 255);
  EXPECT_EQ(enc(tall, "jpg").error,
            "Format error encoding Jpeg:\nInvalid image size (1 x 70000) to encode as JPEG: width and height must be "
            ">= 1 and <= 65535");
  EXPECT_EQ(enc(tall, "gif").error, "The Image's dimensions are either too small or too large");
  EXPECT_EQ(enc(tall, "tga").error, "Format error encoding Tga:\nInvalid TGA height: 70000");
  EXPECT_EQ(enc(filled(70000, 1, 0, 0, 0, 255), "tga").error, "Format error encoding Tga:\nInvalid TGA width: 70000");
  EXPECT_EQ(enc(filled(0, 3, 0, 0, 0, 255), "tga").error, "Format error encoding Tga:\nInvalid TGA size: 0x3");
}

TEST(EncodeExport, GifKeepsFewColoursExactly) {
  stitch2d::Picture p = filled(20, 10, 0, 0, 0, 255);
  // Red alone makes the 200 pixels 200 different colours, few enough for a 256-entry palette, so
  // the comparison can ask for equal bytes.
  for (uint32_t i = 0; i < 200; ++i) {
    uint8_t* px = p.bytes.data() + size_t(i) * 4;
    px[0] = uint8_t(i);
    px[1] = uint8_t(255 - i);
    px[2] = uint8_t(i * 7);
  }
  codec::PictureResult back = codec::decode_picture(enc(p, "gif").bytes);
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(back.picture.bytes, p.bytes);
}

TEST(EncodeExport, GifKeepsTransparencyBesideManyColours) {
  // More than 255 opaque colours take every palette slot but the one kept for transparency,
  // wherever the transparent pixels lie: before, among or after the colourful ones.
  struct Case {
    const char* what;
    uint32_t clear_from, clear_to;  // rows with alpha 0
  } cases[] = {{"transparent rows first", 0, 4}, {"transparent rows last", 28, 32}, {"in the middle", 14, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stitch2d::Picture p = filled(40, 32, 0, 0, 0, 255);
    for (uint32_t y = 0; y < p.h; ++y)
      for (uint32_t x = 0; x < p.w; ++x) {
        uint8_t* px = p.row(y) + size_t(x) * 4;
        // x * 6 ends at 234 and y * 8 at 248, neither wraps, so no two pixels share a colour: even
        // with four clear rows, 28 * 40 = 1120 opaque colours compete for the palette.
        px[0] = uint8_t(x * 6);
        px[1] = uint8_t(y * 8);
        px[2] = uint8_t((x + y) * 3);
        if (y >= c.clear_from && y < c.clear_to) px[3] = 0;
      }
    codec::PictureResult back = codec::decode_picture(enc(p, "gif").bytes);
    ASSERT_TRUE(back.ok()) << back.error;
    size_t wrong = 0;
    // Counts pixels whose transparency flipped, in either direction; colours are not compared,
    // since the palette cannot hold them all.
    for (size_t i = 3; i < p.bytes.size(); i += 4) wrong += (back.picture.bytes[i] == 0) != (p.bytes[i] == 0);
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace tb::exporting
