// The banded JPEG decode against the single pass: the same bytes, the same errors.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "codec/codec.h"
#include "codec/internal.h"
#include "codec/tests/test_util.h"

namespace tb::codec {
namespace {

using detail::decode_jpeg_in_bands;

struct Coding {
  const char* name;
  J_COLOR_SPACE space;
  int luma_h, luma_v;  // sampling of the first component; the others 1 x 1
  bool banded;         // whether the layout qualifies for bands
  bool progressive = false;
  int restart_rows = 0;
};

// Writes the test pattern with libjpeg itself, so the layouts our own encoder never
// writes (subsampled chroma, RGB, restart markers) are covered.
Bytes encode(const Picture& p, const Coding& c, int quality = 85) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);  // a failure here ends the test program
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = p.w;
  cinfo.image_height = p.h;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, c.space);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.comp_info[0].h_samp_factor = c.luma_h;
  cinfo.comp_info[0].v_samp_factor = c.luma_v;
  cinfo.restart_in_rows = c.restart_rows;
  if (c.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(p.row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buf, buf + len);
  std::free(buf);
  return out;
}

struct Decoded {
  std::string error;
  Picture picture;
  int bands = 0;
};

Decoded decode(const Bytes& b, int bands) {
  Decoded d;
  d.error = decode_jpeg_in_bands(b, bands, &d.picture, &d.bands);
  return d;
}

const Coding kCodings[] = {
    {"grey", JCS_GRAYSCALE, 1, 1, true},
    {"4:4:4", JCS_YCbCr, 1, 1, true},
    {"4:2:2", JCS_YCbCr, 2, 1, true},
    {"4:4:0", JCS_YCbCr, 1, 2, true},
    {"4:2:0", JCS_YCbCr, 2, 2, true},
    {"RGB", JCS_RGB, 1, 1, true},
    {"4:2:0 with restart markers", JCS_YCbCr, 2, 2, true, false, 1},
    {"grey sampled 2 x 2", JCS_GRAYSCALE, 2, 2, false},
    {"4:1:1", JCS_YCbCr, 4, 1, false},
    {"progressive 4:2:0", JCS_YCbCr, 2, 2, false, true},
};

TEST(JpegBands, EveryBandingGivesTheSinglePassBytes) {
  // Heights around multiples of 8 and 16 rows (one MCU row with and without vertical
  // subsampling), odd widths, and a band count from two up to one per MCU row.
  const uint32_t sizes[][2] = {{97, 96}, {97, 95}, {33, 97}, {200, 127}, {61, 17}, {48, 33}};
  for (const Coding& c : kCodings) {
    for (const auto& s : sizes) {
      const Bytes jpeg = encode(test::pattern(s[0], s[1]), c);
      const Decoded one = decode(jpeg, 1);
      ASSERT_EQ(one.error, "");
      ASSERT_EQ(one.bands, 1);
      for (int bands : {2, 3, 4, 5, 8, 64}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s[0]) + " x " + std::to_string(s[1]) + " in " +
                     std::to_string(bands) + " bands");
        const Decoded split = decode(jpeg, bands);
        ASSERT_EQ(split.error, "");
        if (c.banded)
          EXPECT_GT(split.bands, 1);
        else
          EXPECT_EQ(split.bands, 1);
        EXPECT_LE(split.bands, bands);
        ASSERT_EQ(split.picture.w, one.picture.w);
        ASSERT_EQ(split.picture.h, one.picture.h);
        EXPECT_TRUE(split.picture.bytes == one.picture.bytes);
      }
    }
  }
}

TEST(JpegBands, ProgressiveDecodesToTheBaselineBytes) {
  // The same quantised coefficients in another order: the single pass must give
  // exactly what the banded baseline file gives.
  const Picture src = test::pattern(1280, 800);
  const Decoded progressive = decode(encode(src, kCodings[9]), 0);
  const Decoded baseline = decode(encode(src, kCodings[4]), 4);
  ASSERT_EQ(progressive.error, "");
  EXPECT_EQ(progressive.bands, 1);
  ASSERT_EQ(baseline.error, "");
  EXPECT_GT(baseline.bands, 1);
  EXPECT_TRUE(progressive.picture.bytes == baseline.picture.bytes);
}

TEST(JpegBands, LargePicturesDecodeAsInOnePass) {
  // Just above the size that is split automatically, and a camera frame.
  for (const auto& s : {std::pair<uint32_t, uint32_t>{1001, 1000}, {1920, 1080}}) {
    const Bytes jpeg = encode(test::pattern(s.first, s.second), kCodings[4]);
    const PictureResult r = decode_picture(jpeg);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.picture.bytes == decode(jpeg, 1).picture.bytes);
  }
}

TEST(JpegBands, DamagedFilesFailOrDecodeAsInOnePass) {
  const Bytes full = encode(test::pattern(1280, 800), kCodings[4]);
  auto cut = [&](size_t n) { return Bytes(full.begin(), full.begin() + long(n)); };
  Bytes doubled = cut(full.size() - 2);  // whole picture, then a second start marker
  for (uint8_t b : {0xFF, 0xD8, 0xFF, 0xD9}) doubled.push_back(b);
  Bytes scrambled = full;  // entropy-coded data overwritten in the middle of the picture
  for (size_t i = full.size() / 2; i < full.size() / 2 + 64; ++i) scrambled[i] = uint8_t(i * 37 % 255);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"cut at a quarter", cut(full.size() / 4)},
      {"cut at three quarters", cut(full.size() * 3 / 4)},
      {"without its end marker", cut(full.size() - 2)},
      {"with a second start marker after the picture", doubled},
      {"scrambled", scrambled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded one = decode(c.bytes, 1);
    const Decoded split = decode(c.bytes, 4);
    EXPECT_EQ(split.error, one.error);
    EXPECT_TRUE(split.picture.bytes == one.picture.bytes);
  }
  EXPECT_EQ(decode_picture(cut(full.size() * 3 / 4)).error,
            "could not read the picture: JPEG: the file ends before the picture is complete");
}

}  // namespace
}  // namespace tb::codec
