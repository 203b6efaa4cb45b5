/*
 * Checks the PNG writers on several levels: chunk layout and CRCs, the inflated rows with their
 * filter bytes, and the pixels that decode_picture reads back. chunks_of and inflate_all take a
 * file apart without the project's own decoder, so an encoder error cannot be hidden by a matching
 * reader error. Where pngcheck is installed, it judges the files as well. The tests cover the fast
 * encoder with each of its deflaters, the compact one, the export one, the splitting of long data,
 * and the refusal of bad input.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "codec/codec.h"
#include "codec/encoders.h"
#include "codec/internal.h"
#include "codec/tests/test_util.h"

namespace tb::codec {
namespace {

// One chunk without its length and CRC, which chunks_of checks and drops.
struct Chunk {
  std::string type;
  Bytes data;
};

// Splits a PNG into chunks, checking every CRC; fails the test on a bad layout.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> out;
  EXPECT_GE(png.size(), 8u);
  EXPECT_EQ(0, std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));
  size_t pos = 8;
  // Length, type and CRC take 4 bytes each, so 12 is the size of a chunk without data.
  while (pos + 12 <= png.size()) {
    const uint32_t len = detail::be32(&png[pos]);
    EXPECT_LE(pos + 12 + len, png.size());
    // EXPECT does not stop the function, so this break keeps the copy and the CRC from reading
    // past the end.
    if (pos + 12 + len > png.size()) break;
    Chunk c{std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4),
            Bytes(png.begin() + long(pos + 8), png.begin() + long(pos + 8 + len))};
    // The CRC covers the type and the data but not the length, hence 4 + len bytes from the type
    // on.
    const uLong crc = crc32(0, &png[pos + 4], 4 + len);
    EXPECT_EQ(detail::be32(&png[pos + 8 + len]), uint32_t(crc)) << c.type;
    out.push_back(std::move(c));
    pos += 12 + len;
  }
  // Bytes left over after the last whole chunk show up here.
  EXPECT_EQ(pos, png.size());
  return out;
}

// Inflates a zlib stream. `strict` holds the decoder to the window the header declares
// (zlib otherwise reaches back into whatever output it holds): output goes out a few
// bytes at a time, so every match must come from the declared window.
Bytes inflate_all(const Bytes& z, bool strict = false) {
  Bytes out(1 << 16);
  z_stream s{};
  if (strict) {
    EXPECT_GE(z.size(), 2u);
    if (z.size() < 2) return {};
    // The upper four bits of the first byte hold the window's base-2 logarithm minus 8: 0x78 gives
    // 7 + 8 = 15, a window of 32 KiB.
    inflateInit2(&s, (z[0] >> 4) + 8);
  } else {
    inflateInit(&s);
  }
  s.next_in = const_cast<uint8_t*>(z.data());
  s.avail_in = uInt(z.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Growing a full buffer keeps output space available, so a stream that is cut short ends the
    // loop with an error code instead of spinning.
    if (s.total_out == out.size()) out.resize(out.size() * 2);
    s.next_out = out.data() + s.total_out;
    s.avail_out = uInt(std::min<size_t>(out.size() - s.total_out, strict ? 16 : SIZE_MAX));
    rc = inflate(&s, Z_NO_FLUSH);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Writes the file to a temporary path, runs pngcheck on it and appends its output and error text
// to the report. The result is false as well when the file or the process cannot be created.
bool pngcheck_accepts(const Bytes& png, std::string* report) {
  // mkstemp replaces the X characters in place, so this has to be a writable array.
  char path[] = "/tmp/tb-png-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  EXPECT_EQ(write(fd, png.data(), png.size()), ssize_t(png.size()));
  close(fd);
  const std::string cmd = std::string("pngcheck -q ") + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) *report += buf;
  const int status = p ? pclose(p) : -1;
  unlink(path);
  return status == 0;
}

TEST(EncodePng, FastFileHasTheFixedShapeAndDecodesToTheSamePixels) {
  const bool have_pngcheck = access("/usr/bin/pngcheck", X_OK) == 0;
  struct Size {
    uint32_t w, h;
    bool alpha;
  };
  // The column of 100000 rows inflates to 100000 * 5 = 500000 bytes, which also makes inflate_all
  // grow its 64 KiB buffer.
  const Size sizes[] = {{1, 1, true}, {3, 5, false}, {17, 3, true}, {1, 100000, false}, {255, 2, true}};
  for (auto d : {detail::Deflater::Isal, detail::Deflater::Libdeflate, detail::Deflater::Zlib}) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " deflater " + std::to_string(int(d)));
      const Picture pic = test::pattern(s.w, s.h, s.alpha);
      BytesResult r = detail::encode_png_using(d, s.w, s.h, pic.bytes);
      ASSERT_TRUE(r.ok()) << r.error;
      const std::vector<Chunk> cs = chunks_of(r.bytes);
      ASSERT_EQ(cs.size(), 3u);
      EXPECT_EQ(cs[0].type, "IHDR");
      EXPECT_EQ(cs[1].type, "IDAT");
      EXPECT_EQ(cs[2].type, "IEND");
      EXPECT_TRUE(cs[2].data.empty());
      const uint8_t ihdr_tail[5] = {8, 6, 0, 0, 0};  // always RGBA, also when opaque
      ASSERT_EQ(cs[0].data.size(), 13u);
      EXPECT_EQ(detail::be32(&cs[0].data[0]), s.w);
      EXPECT_EQ(detail::be32(&cs[0].data[4]), s.h);
      EXPECT_EQ(0, std::memcmp(&cs[0].data[8], ihdr_tail, 5));
      ASSERT_GE(cs[1].data.size(), 2u);
      // 78 01 is the zlib header for a 32 KiB window at the fastest level; every deflater has to
      // produce the same two bytes.
      EXPECT_EQ(cs[1].data[0], 0x78);
      EXPECT_EQ(cs[1].data[1], 0x01);
      const Bytes rows = inflate_all(cs[1].data);
      ASSERT_EQ(rows.size(), size_t(s.h) * (size_t(s.w) * 4 + 1));
      // Each row starts with its filter type, and the fast encoder must use 1 (Sub) throughout.
      // For a width of 17 the rows start at 0, 69 and 138.
      for (uint32_t y = 0; y < s.h; ++y) ASSERT_EQ(rows[size_t(y) * (s.w * 4 + 1)], 1) << "row " << y;
      PictureResult back = decode_picture(r.bytes);  // libpng
      ASSERT_TRUE(back.ok()) << back.error;
      EXPECT_EQ(back.picture.w, s.w);
      EXPECT_EQ(back.picture.h, s.h);
      EXPECT_TRUE(back.picture.bytes == pic.bytes);
      if (have_pngcheck) {
        std::string report;
        EXPECT_TRUE(pngcheck_accepts(r.bytes, &report)) << report;
      }
    }
  }
}

TEST(EncodePngCompact, EveryRowFilterAndBothColourTypesReadBackExactly) {
  const bool have_pngcheck = access("/usr/bin/pngcheck", X_OK) == 0;
  // Flat, graded and noisy rows make every filter win somewhere.
  Picture mixed = Picture::white(97, 60);
  // A fixed seed gives the same noise in every run, so the filters chosen below do not vary.
  uint32_t seed = 7;
  for (uint32_t y = 0; y < mixed.h; ++y)
    for (uint32_t x = 0; x < mixed.w; ++x) {
      uint8_t* px = mixed.row(y) + size_t(x) * 4;
      seed = seed * 1664525u + 1013904223u;
      // Rows with y % 4 == 0 stay white; the others are a horizontal ramp, one flat colour, and
      // noise.
      if (y % 4 == 1)
        px[0] = px[1] = px[2] = uint8_t(x * 2);
      else if (y % 4 == 2)
        px[0] = uint8_t(y * 3), px[1] = uint8_t(y * 5), px[2] = 9;
      else if (y % 4 == 3)
        px[0] = uint8_t(seed >> 24), px[1] = uint8_t(seed >> 16), px[2] = uint8_t(seed >> 8);
    }
  // Noise repeated every other row, rows of 4500 bytes: the only matches lie farther
  // back than the compressor's window, which the stream's header must declare truly.
  Picture far = Picture::white(1500, 8);
  for (uint32_t y = 0; y < far.h; ++y)
    for (uint32_t x = 0; x < far.w; ++x) {
      uint8_t* px = far.row(y) + size_t(x) * 4;
      // Rows 0 and 1 are fresh noise and later ones copy the row two above. With the filter byte a
      // row takes 4501 bytes, so a repeat lies 9002 bytes back.
      if (y >= 2) {
        std::memcpy(px, far.row(y - 2) + size_t(x) * 4, 4);
        continue;
      }
      seed = seed * 1664525u + 1013904223u;
      px[0] = uint8_t(seed >> 24), px[1] = uint8_t(seed >> 16), px[2] = uint8_t(seed >> 8);
    }
  struct Case {
    Picture pic;
    uint8_t colour_type;
  };
  // Opaque pictures must be stored as colour type 2 (RGB) and those with alpha as 6 (RGBA).
  const Case cases[] = {{mixed, 2},
                        {test::pattern(17, 9, true), 6},
                        {test::pattern(1, 1, false), 2},
                        {test::pattern(1, 3000, true), 6},
                        {far, 2}};
  std::set<uint8_t> filters;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pic.w) + "x" + std::to_string(c.pic.h));
    const BytesResult r = encode_png_compact(c.pic);
    ASSERT_TRUE(r.ok()) << r.error;
    const std::vector<Chunk> cs = chunks_of(r.bytes);
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].data[9], c.colour_type);
    // Three or four bytes a pixel plus the filter byte: 97 * 3 + 1 = 292 for the mixed picture.
    const size_t line = size_t(c.pic.w) * (c.colour_type == 2 ? 3 : 4) + 1;
    const Bytes rows = inflate_all(cs[1].data, true);
    ASSERT_EQ(rows.size(), line * c.pic.h);
    for (uint32_t y = 0; y < c.pic.h; ++y) filters.insert(rows[y * line]);
    PictureResult back = decode_picture(r.bytes);
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_TRUE(back.picture.bytes == c.pic.bytes);
    if (have_pngcheck) {
      std::string report;
      EXPECT_TRUE(pngcheck_accepts(r.bytes, &report)) << report;
    }
  }
  // The sets must be equal: None, Sub, Up and Paeth each have to occur in some row, and 3
  // (Average) must not occur.
  EXPECT_EQ(filters, (std::set<uint8_t>{0, 1, 2, 4}));
  EXPECT_FALSE(encode_png_compact(Picture{}).ok());
}

TEST(EncodePng, LongStreamsAreCutIntoFullChunksAndARest) {
  // Real files split only past 2^31 - 1 bytes; the rule is the same at any size.
  Bytes z(25);
  for (size_t i = 0; i < z.size(); ++i) z[i] = uint8_t(i);
  Bytes out;
  // chunks_of expects a signature and the tests expect IHDR first, so the head has to be written
  // before the data.
  detail::put_png_head(out, 1, 1);
  // With a limit of 10, the 25 bytes become chunks of 10, 10 and 5. They are no valid zlib stream,
  // which does not matter because just the layout is checked.
  detail::put_idat_and_end(out, z.data(), z.size(), 10);
  const std::vector<Chunk> cs = chunks_of(out);
  ASSERT_EQ(cs.size(), 5u);
  EXPECT_EQ(cs[1].data.size(), 10u);
  EXPECT_EQ(cs[2].data.size(), 10u);
  EXPECT_EQ(cs[3].data.size(), 5u);
  // Byte i holds i, so 24 at the very end shows that nothing was lost or reordered.
  EXPECT_EQ(cs[3].data[4], 24);
  EXPECT_EQ(cs[4].type, "IEND");
}

TEST(EncodePngExport, WritesOnlyHeaderDataAndEndChunks) {
  const Picture p = test::pattern(300, 80);
  BytesResult r = encode_png_export(p);
  ASSERT_TRUE(r.ok()) << r.error;
  const std::vector<Chunk> cs = chunks_of(r.bytes);
  // Unlike the fast and compact encoders, this one may spread its data over several IDAT chunks.
  ASSERT_GE(cs.size(), 3u);
  EXPECT_EQ(cs.front().type, "IHDR");
  EXPECT_EQ(cs.front().data[9], 6);  // RGBA
  EXPECT_EQ(cs.back().type, "IEND");
  for (size_t i = 1; i + 1 < cs.size(); ++i) EXPECT_EQ(cs[i].type, "IDAT");
  EXPECT_TRUE(decode_picture(r.bytes).picture.bytes == p.bytes);
}

TEST(EncodePng, AColumnOfMoreThanAMillionRowsReadsBack) {
  // Beyond libpng's default limit of a million pixels a side; only our byte limit applies.
  const Picture p = test::pattern(1, 1500000, false);
  BytesResult r = encode_png(p);
  ASSERT_TRUE(r.ok()) << r.error;
  PictureResult back = decode_picture(r.bytes);
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_TRUE(back.picture.bytes == p.bytes);
}

// Multiplying the colour by alpha anywhere on the way would turn 10, 20, 30 into zeros.
TEST(EncodePng, OneTransparentPixel) {
  const Bytes px = {10, 20, 30, 0};
  BytesResult r = encode_png(1, 1, px);
  ASSERT_TRUE(r.ok());
  PictureResult back = decode_picture(r.bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back.picture.bytes == px);  // straight alpha: colour kept under alpha 0
}

TEST(EncodePng, ZeroSidesAndWrongBuffersAreErrorsNotFiles) {
  struct Bad {
    uint32_t w, h;
    size_t bytes;
  };
  // For a zero side the empty buffer matches w * h * 4 = 0, so the sides need a check of their
  // own. A 2 x 2 picture needs 16 bytes; 15 and 17 miss that by one either way.
  for (const Bad& b : {Bad{0, 5, 0}, Bad{5, 0, 0}, Bad{0, 0, 0}, Bad{2, 2, 15}, Bad{2, 2, 17}}) {
    BytesResult r = encode_png(b.w, b.h, Bytes(b.bytes, 0));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.error.rfind("PNG: ", 0), 0u) << r.error;
  }
}

}  // namespace
}  // namespace tb::codec
