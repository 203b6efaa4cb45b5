/*
 * Checks the hand-over of pixels through a sealed file and the request strings that name a picture
 * and its rows. pixels_file copies bytes into a descriptor the caller must close, and rgba_to_xrgb
 * converts rows into a buffer the caller supplies, with an optional tint. On the asking side,
 * read_pixel_ask judges only the form of a request; rows_asked then fits the band to the real
 * height, and that is where empty bands are refused.
 */
#include "platform/gtk/pixel_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tb::gtk {
namespace {

TEST(PixelFile, HoldsThePixelsAndCannotChange) {
  std::vector<uint8_t> px(size_t(3) * 2 * 4);
  // The 24 values run from 1 to 162 without a repeat or a zero, so shifted, swapped or unwritten
  // bytes would show in the comparison.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + 1);
  std::string error;
  const int fd = pixels_file(px.data(), px.size(), error);
  ASSERT_GE(fd, 0) << error;
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), px.size());
  void* map = mmap(nullptr, px.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(map), static_cast<uint8_t*>(map) + px.size()), px);
  munmap(map, px.size());
  // Whoever receives it maps a file that stays as it was handed over.
  const uint8_t b = 0;
  EXPECT_EQ(pwrite(fd, &b, 1, 0), -1);
  // Shrinking and growing are held back by separate seals, so both directions are tried: 4 bytes
  // and 48 bytes against the 24 there.
  EXPECT_NE(ftruncate(fd, 4), 0);
  EXPECT_NE(ftruncate(fd, off_t(px.size() * 2)), 0);
  // F_SEAL_SEAL keeps the set of seals itself from being changed. The mask lets the test pass when
  // the system adds further seals of its own.
  EXPECT_EQ(fcntl(fd, F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  close(fd);
}

TEST(PixelFile, RefusesNothingAndTooMuch) {
  const uint8_t one[4] = {1, 2, 3, 4};
  struct Case {
    const uint8_t* data;
    uint64_t bytes;
  };
  // The last case claims far more bytes than the array holds, so the size has to be refused before
  // any data is read. All three refusals share one message.
  for (const Case& c : {Case{nullptr, 4}, Case{one, 0}, Case{one, kMaxPixelBytes + 1}}) {
    std::string error;
    EXPECT_EQ(pixels_file(c.data, c.bytes, error), -1) << c.bytes;
    EXPECT_EQ(error, "the picture is too large to hand over");
  }
}

TEST(PixelFile, RgbaBecomesOpaqueNativeWordsRowByRow) {
  // Two rows of two pixels; alpha is dropped, the output rows are 12 bytes apart.
  const uint8_t rgba[] = {0x11, 0x22, 0x33, 0x00, 0xff, 0x00, 0x80, 0xff,  //
                          0x00, 0x00, 0x00, 0x7f, 0x01, 0x02, 0x03, 0x04};
  // A row is 8 bytes of pixels and 4 of padding. The 0xee filling shows whether the padding was
  // written to.
  std::vector<uint8_t> out(size_t(2) * 12, 0xee);
  rgba_to_xrgb(rgba, 2, 2, out.data(), 12);
  // Reads the pixel as a native 32-bit word, so the expected values hold for either byte order;
  // memcpy avoids an unaligned access.
  auto word = [&](size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, &out[at], 4);
    return w;
  };
  EXPECT_EQ(word(0), 0xff112233u);
  EXPECT_EQ(word(4), 0xffff0080u);
  EXPECT_EQ(word(12), 0xff000000u);
  EXPECT_EQ(word(16), 0xff010203u);
  // The padding at each row's end is left alone.
  EXPECT_EQ(word(8), 0xeeeeeeeeu);
  EXPECT_EQ(word(20), 0xeeeeeeeeu);
}

TEST(PixelFile, TintIsLaidOverEachChannelRounded) {
  struct Case {
    uint8_t c, v, a, want;
  };
  // (c * (255 - a) + v * a + 127) / 255: the overlay's dim (alpha 115) and the ends.
  const Case cases[] = {{200, 4, 115, 112}, {0, 16, 115, 7}, {255, 255, 115, 255}, {9, 200, 0, 9}, {9, 200, 255, 200}};
  for (const Case& c : cases) {
    const uint8_t rgba[4] = {c.c, c.c, c.c, 255};
    uint8_t out[4];
    rgba_to_xrgb(rgba, 1, 1, out, 4, Tint{c.v, c.v, c.v, c.a});
    uint32_t w = 0;
    std::memcpy(&w, out, 4);
    // Multiplying by 0x010101 copies the wanted value into all three colour channels: 112, or
    // 0x70, becomes 0x707070.
    EXPECT_EQ(w, 0xff000000u | uint32_t(c.want) * 0x010101u) << int(c.c) << " " << int(c.v) << " " << int(c.a);
  }
}

// Without a query the band runs from 0 to UINT32_MAX, meaning the whole picture. Both bounds must
// be plain digits that fit 32 bits, with nothing after them; eleven digits are refused even where
// the value is 1.
TEST(PixelAsk, ReadsAPathAndABandOfRows) {
  struct Case {
    const char* request;
    bool ok;
    const char* path;
    uint32_t from, to;
  };
  const Case cases[] = {
      {"/result/7", true, "/result/7", 0, UINT32_MAX},
      {"/shot", true, "/shot", 0, UINT32_MAX},
      {"/result/7?rows=0-1600", true, "/result/7", 0, 1600},
      {"/result/7?rows=1600-4294967295", true, "/result/7", 1600, UINT32_MAX},
      {"/result/7?rows=5-3", true, "/result/7", 5, 3},  // empty: refused when answered
      {"", false, "", 0, 0},
      {"?rows=0-1", false, "", 0, 0},
      {"/result/7?", false, "", 0, 0},
      {"/result/7?rows=", false, "", 0, 0},
      {"/result/7?rows=10", false, "", 0, 0},
      {"/result/7?rows=-10", false, "", 0, 0},
      {"/result/7?rows=1-", false, "", 0, 0},
      {"/result/7?rows=1-2x", false, "", 0, 0},
      {"/result/7?rows=+1-2", false, "", 0, 0},
      {"/result/7?rows=0-4294967296", false, "", 0, 0},
      {"/result/7?rows=0-00000000001", false, "", 0, 0},
      {"/result/7?cols=0-10", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::optional<PixelAsk> got = read_pixel_ask(c.request);
    // Stops here on a mismatch, so the fields below are read only when there is a result.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->from, c.from);
    EXPECT_EQ(got->to, c.to);
  }
}

// The end row is exclusive and is cut to the height before counting: 100 to 900 of 500 rows starts
// at 100 and has 500 - 100 = 400 rows.
TEST(PixelAsk, BandsAreCutToThePicture) {
  struct Case {
    uint32_t from, to, height;
    bool any;
    uint32_t first, count;
  };
  const Case cases[] = {
      {0, UINT32_MAX, 500, true, 0, 500},  // the whole picture
      {0, 100, 500, true, 0, 100},         // its top
      {100, UINT32_MAX, 500, true, 100, 400},
      {100, 900, 500, true, 100, 400},  // past the end: to the end
      {499, 500, 500, true, 499, 1},
      {500, 900, 500, false, 0, 0},  // starts past the last row
      {200, 200, 500, false, 0, 0},  // empty
      {300, 200, 500, false, 0, 0},
      {0, 10, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to) + " of " + std::to_string(c.height));
    const std::optional<RowBand> got = rows_asked(PixelAsk{"/result/1", c.from, c.to}, c.height);
    ASSERT_EQ(got.has_value(), c.any);
    if (!got) continue;
    EXPECT_EQ(got->first, c.first);
    EXPECT_EQ(got->count, c.count);
  }
}

}  // namespace
}  // namespace tb::gtk
