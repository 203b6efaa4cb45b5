#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "codec/encoders.h"
#include "codec/tests/test_util.h"

namespace tb::codec {
namespace {

using test::expected_for;
using test::max_diff;
using test::read_fixture;

const std::string kPrefix = "could not read the picture: ";

// Every fixture with the largest byte difference allowed against the picture its
// independent writer meant (0: lossless).
struct Case {
  const char* name;
  int tolerance;
};
const Case kFixtures[] = {
    {"png_rgba.png", 0},
    {"png_rgb.png", 0},
    {"png_grey.png", 0},
    {"png_grey16.png", 0},
    {"png_palette_trns.png", 0},
    {"png_interlaced.png", 0},
    {"png_rgba16.png", 0},
    {"jpeg_rgb.jpg", 2},
    {"jpeg_grey.jpg", 2},
    {"jpeg_progressive.jpg", 2},
    // CMYK: the writer's RGB-to-CMYK step and the lossy coding both move colours.
    {"jpeg_cmyk.jpg", 40},
    {"gif_palette.gif", 0},
    {"gif_transparent.gif", 0},
    {"gif_interlaced.gif", 0},
    {"bmp_24.bmp", 0},
    {"bmp_8.bmp", 0},
    {"bmp_1.bmp", 0},
    {"bmp_32_bitfields_alpha.bmp", 0},
    {"bmp_rle8.bmp", 0},
    {"bmp_16_565.bmp", 1},  // 5- and 6-bit values scaled by rounding, not by repeating bits
    {"ico_png.ico", 0},
    {"ico_bmp32.ico", 0},
    {"ico_indexed_mask.ico", 0},
    {"tiff_rgba.tif", 0},
    {"tiff_rgb_lzw.tif", 0},
    {"tiff_grey.tif", 0},
    {"tiff_palette.tif", 0},
    {"tiff_tiled.tif", 0},
    {"tiff_grey16.tif", 0},
    {"webp_lossless.webp", 0},
    {"webp_lossy.webp", 0},
    {"pnm_p1.pbm", 0},
    {"pnm_p2.pgm", 0},
    {"pnm_p3.ppm", 0},
    {"pnm_p4.pbm", 0},
    {"pnm_p5.pgm", 0},
    {"pnm_p5_16.pgm", 0},
    {"pnm_p6.ppm", 0},
    {"pnm_p7_rgba.pam", 0},
    {"qoi_rgba.qoi", 0},
};

TEST(DecodePicture, ReadsEveryFixtureOfAnIndependentWriter) {
  for (const Case& c : kFixtures) {
    SCOPED_TRACE(c.name);
    PictureResult r = decode_picture(read_fixture(c.name));
    ASSERT_TRUE(r.ok()) << r.error;
    const Picture want = expected_for(c.name);
    ASSERT_EQ(r.picture.w, want.w);
    ASSERT_EQ(r.picture.h, want.h);
    ASSERT_EQ(r.picture.bytes.size(), size_t(want.w) * want.h * 4);
    EXPECT_LE(max_diff(r.picture, want), c.tolerance);
  }
}

TEST(DecodePicture, SixteenBitGreyBecomesGreyRgbaWithOpaqueAlpha) {
  PictureResult r = decode_picture(read_fixture("png_grey16.png"));
  ASSERT_TRUE(r.ok()) << r.error;
  bool some_mid_grey = false;
  for (size_t i = 0; i < r.picture.bytes.size(); i += 4) {
    const uint8_t* p = &r.picture.bytes[i];
    ASSERT_EQ(p[0], p[1]);
    ASSERT_EQ(p[1], p[2]);
    ASSERT_EQ(p[3], 255);
    some_mid_grey |= p[0] > 20 && p[0] < 235;
  }
  EXPECT_TRUE(some_mid_grey);
}

TEST(DecodePicture, TruncatedCopiesFailWithAText) {
  for (const Case& c : kFixtures) {
    const Bytes full = read_fixture(c.name);
    for (size_t cut : {size_t(0), size_t(3), full.size() / 4, full.size() / 2, full.size() * 3 / 4}) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      const Bytes part(full.begin(), full.begin() + long(cut));
      PictureResult r = decode_picture(part);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error.rfind(kPrefix, 0), 0u) << r.error;
      EXPECT_GT(r.error.size(), kPrefix.size());
      EXPECT_TRUE(r.picture.bytes.empty());
    }
  }
}

TEST(DecodePicture, UnknownContentAndTgaAreNotRecognised) {
  const std::string text = kPrefix + "The image format could not be determined";
  EXPECT_EQ(decode_picture(read_fixture("tga_rle.tga")).error, text);
  EXPECT_EQ(decode_picture(Bytes{}).error, text);
  const std::string words = "hello, this is not a picture";
  EXPECT_EQ(decode_picture(Bytes(words.begin(), words.end())).error, text);
}

TEST(DecodePicture, HugeAnnouncedSizesAreRefusedBeforeAllocating) {
  const std::string too_large = "the picture is too large";
  // PNG: a valid IHDR claiming 100000 x 100000 pixels, no data.
  Bytes png = encode_png(1, 1, Bytes(4, 0)).bytes;
  png[16] = 0, png[17] = 1, png[18] = 0x86, png[19] = 0xA0;
  png[20] = 0, png[21] = 1, png[22] = 0x86, png[23] = 0xA0;
  const uLong crc = crc32(0, png.data() + 12, 17);
  png[29] = uint8_t(crc >> 24), png[30] = uint8_t(crc >> 16), png[31] = uint8_t(crc >> 8), png[32] = uint8_t(crc);
  const std::string pnm = "P6 100000 100000 255\n";
  const std::string pam = "P7\nWIDTH 60000\nHEIGHT 60000\nDEPTH 4\nMAXVAL 255\nENDHDR\n";
  Bytes bmp = read_fixture("bmp_24.bmp");
  bmp[18] = 0xFF, bmp[19] = 0xFF, bmp[20] = 0xFF, bmp[21] = 0x7F;  // width 2^31 - 1
  Bytes qoi = read_fixture("qoi_rgba.qoi");
  qoi[4] = 0x7F, qoi[8] = 0x7F;
  for (const Bytes& b : {png, Bytes(pnm.begin(), pnm.end()), Bytes(pam.begin(), pam.end()), bmp, qoi}) {
    PictureResult r = decode_picture(b);
    EXPECT_NE(r.error.find(too_large), std::string::npos) << r.error;
  }
}

TEST(DecodePicture, ALowerLimitRefusesSmallerPictures) {
  const Bytes bmp = read_fixture("bmp_24.bmp");  // 13 x 7: 364 bytes of RGBA
  EXPECT_TRUE(decode_picture(bmp, 364).ok());
  EXPECT_NE(decode_picture(bmp, 363).error.find("too large"), std::string::npos);
  EXPECT_TRUE(decode_picture(bmp).ok());  // the limit ends with the call
}

TEST(DecodePicture, QoiTooShortForItsPictureIsRefusedUnpadded) {
  // 13 x 10,160,647 pixels announced, a few hundred bytes of ops: the reference decoder
  // would pad it with the last pixel.
  const Bytes qoi = read_fixture("crashers/qoi_short_stream_for_a_huge_picture.qoi");
  EXPECT_EQ(decode_picture(qoi).error, kPrefix + "QOI: the file ends before the picture is complete");
}

// Peak resident size of this process in MiB.
long peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

TEST(DecodePicture, GigabyteAnnouncementsTouchNoMemoryBeforeTheLimitRefuses) {
  // Each announces gigabytes in a few dozen bytes; the reader must not touch that much
  // memory before the size limit refuses it (a 16-bit row alone would be 17 GB).
  for (const char* name : {"crashers/png_announces_2g_by_2g.png", "crashers/png16_announces_2g_wide.png",
                           "crashers/ico_png_announces_2g_wide.ico"}) {
    SCOPED_TRACE(name);
    const long before = peak_mib();
    PictureResult r = decode_picture(read_fixture(name));
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("too large"), std::string::npos) << r.error;
    EXPECT_LT(peak_mib() - before, 256);
  }
}

TEST(DecodePicture, FormatComesFromTheContentNotTheName) {
  // The same bytes under any name: decode_picture never sees a name.
  PictureResult r = decode_picture(read_fixture("png_rgba.png"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(max_diff(r.picture, expected_for("png_rgba.png")), 0);
}

TEST(DecodePicture, IntoAUsedBufferGivesWhatAFreshOneGives) {
  // Buffers of other sizes full of other bytes: nothing of them may show through, and a
  // file that fails fails the same way.
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const Case& c : kFixtures) inputs.emplace_back(c.name, read_fixture(c.name));
  inputs.emplace_back("large jpeg", encode_jpeg(test::pattern(1280, 720, false), Rgb{}, 85).bytes);
  inputs.emplace_back("truncated png", Bytes(inputs[0].second.begin(), inputs[0].second.begin() + 60));
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const PictureResult want = decode_picture(bytes);
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1300, 800}, {3, 2}}) {
      Picture used = test::pattern(w, h);
      PictureResult got = decode_picture(bytes, std::move(used));
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.picture.w, want.picture.w);
      EXPECT_EQ(got.picture.h, want.picture.h);
      EXPECT_TRUE(got.picture.bytes == want.picture.bytes);
    }
  }
}

}  // namespace
}  // namespace tb::codec
