// Encoders for PNG (export setting), JPEG, BMP, PAM, TGA and ICO.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <vector>

#include "codec/encoders.h"
#include "codec/internal.h"

namespace tb::codec {

using detail::fail;

void flatten_row(const uint8_t* src, uint32_t w, Rgb bg, uint8_t* dst) {
  const uint32_t b[3] = {bg.r, bg.g, bg.b};
  for (uint32_t i = 0; i < w; ++i, src += 4, dst += 3) {
    const uint32_t a = src[3];
    // Opaque pixels (nearly all of a screenshot) come out unchanged by the formula too.
    if (a == 255) {
      dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
      continue;
    }
    for (int c = 0; c < 3; ++c) dst[c] = uint8_t((src[c] * a + b[c] * (255 - a) + 127) / 255);
  }
}

RgbPicture flatten_rows(const Picture& p, Rgb bg, uint32_t y0, uint32_t n) {
  y0 = std::min(y0, p.h);
  n = std::min(n, p.h - y0);
  RgbPicture out;
  out.w = p.w;
  out.h = n;
  out.bytes.resize(size_t(p.w) * n * 3);
  for (uint32_t y = 0; y < n; ++y) flatten_row(p.row(y0 + y), p.w, bg, out.bytes.data() + size_t(y) * p.w * 3);
  return out;
}

RgbPicture flatten_on_background(const Picture& p, Rgb bg) { return flatten_rows(p, bg, 0, p.h); }

// ---- PNG, export setting ----

namespace {

struct PngSink {
  Bytes* out;
  char msg[200];
};

void png_on_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(s->msg, sizeof s->msg, "%s", msg);
  png_longjmp(png, 1);
}

void png_on_write(png_structp png, png_bytep data, size_t n) {
  auto* s = static_cast<PngSink*>(png_get_io_ptr(png));
  // A failed allocation here must not throw through libpng's C frames.
  try {
    s->out->insert(s->out->end(), data, data + n);
  } catch (const std::bad_alloc&) {
    png_error(png, detail::describe(detail::Error::OutOfMemory));
  }
}

void png_on_flush(png_structp) {}

// Only C objects in this frame: a longjmp lands in the setjmp below.
bool png_run(png_structp png, png_infop info, PngSink* sink, const Picture* p) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, png_on_write, png_on_flush);
  png_set_IHDR(png, info, p->w, p->h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  // libpng would pick the "filtered" strategy for filtered rows; the default one gives
  // smaller files in no more time, on screenshots and photos alike.
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  // libpng picks, per row, the filter with the smallest sum of absolute signed bytes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  png_write_info(png, info);
  for (uint32_t y = 0; y < p->h; ++y) png_write_row(png, p->row(y));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

BytesResult encode_png_export(const Picture& p) {
  if (p.empty()) return fail(std::string("PNG: ") + detail::describe(detail::Error::ZeroSize));
  BytesResult r;
  PngSink sink{&r.bytes, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_on_error, nullptr);
  if (!png) return fail("PNG: the encoder could not start");
  png_infop info = png_create_info_struct(png);
  const bool ok = info && png_run(png, info, &sink, &p);
  png_destroy_write_struct(&png, &info);
  if (!ok) return fail(std::string("PNG: ") + (info ? sink.msg : "the encoder could not start"));
  return r;
}

// ---- JPEG ----

namespace {

// The baseline format stores each side in 16 bits.
constexpr uint32_t kMaxJpegSide = 65535;

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};

void jpeg_on_error(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  c->err->format_message(c, e->msg);
  longjmp(e->jump, 1);
}

// Rows of RGB for the encoder: the picture's own, or RGBA rows flattened one at a time.
struct JpegRows {
  uint32_t w = 0, h = 0;
  const uint8_t* rgb = nullptr;   // w * h * 3 bytes, or
  const Picture* rgba = nullptr;  // flattened on bg into row
  Rgb bg;
  uint8_t* row = nullptr;  // w * 3 bytes
};

// Only C objects in this frame: a longjmp lands in the setjmp below.
bool jpeg_run(jpeg_compress_struct* c, JpegErr* e, const JpegRows* p, int q, unsigned char** buf, unsigned long* len) {
  if (setjmp(e->jump)) return false;
  jpeg_create_compress(c);
  jpeg_mem_dest(c, buf, len);
  c->image_width = p->w;
  c->image_height = p->h;
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, q, TRUE);  // Annex K tables scaled by 5000/q or 200 - 2q, clamped to 1..255
  for (int i = 0; i < c->num_components; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
  c->write_JFIF_header = TRUE;
  c->density_unit = 0;  // aspect ratio only, 1:1
  c->X_density = 1;
  c->Y_density = 1;
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < c->image_height) {
    JSAMPROW row;
    if (p->rgb) {
      row = const_cast<uint8_t*>(p->rgb) + size_t(c->next_scanline) * p->w * 3;
    } else {
      flatten_row(p->rgba->row(c->next_scanline), p->w, p->bg, p->row);
      row = p->row;
    }
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

}  // namespace

namespace {

BytesResult jpeg_encode(const JpegRows& p, int quality) {
  if (p.w < 1 || p.h < 1 || p.w > kMaxJpegSide || p.h > kMaxJpegSide)
    return fail("Format error encoding Jpeg:\nInvalid image size (" + std::to_string(p.w) + " x " +
                std::to_string(p.h) + ") to encode as JPEG: width and height must be >= 1 and <= 65535");
  const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  JpegErr e{};
  jpeg_compress_struct c{};
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpeg_on_error;
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const bool ok = jpeg_run(&c, &e, &p, q, &buf, &len);
  jpeg_destroy_compress(&c);
  BytesResult r;
  if (ok)
    r.bytes.assign(buf, buf + len);
  else
    r.error = std::string("JPEG: ") + e.msg;
  std::free(buf);
  return r;
}

}  // namespace

BytesResult encode_jpeg(const RgbPicture& p, int quality) {
  JpegRows rows;
  rows.w = p.w;
  rows.h = p.h;
  rows.rgb = p.bytes.data();
  return jpeg_encode(rows, quality);
}

BytesResult encode_jpeg(const Picture& p, Rgb background, int quality) {
  JpegRows rows;
  rows.w = p.w;
  rows.h = p.h;
  rows.rgba = &p;
  rows.bg = background;
  std::vector<uint8_t> row(size_t(p.w) * 3);
  rows.row = row.data();
  return jpeg_encode(rows, quality);
}

// ---- BMP ----
// File header (14 bytes): "BM", file size, 0, 0, offset of the pixels (54).
// BITMAPINFOHEADER (40 bytes): 40, width, height (positive: bottom-up), 1 plane,
// 24 bits, no compression, pixel bytes, 2835 x 2835 pixels a metre (72 dpi), 0, 0.
// Rows bottom-up in B, G, R order, each padded to a multiple of 4 bytes.

BytesResult encode_bmp(const RgbPicture& p) {
  if (p.w < 1 || p.h < 1) return fail(std::string("BMP: ") + detail::describe(detail::Error::ZeroSize));
  const uint64_t stride = (uint64_t(p.w) * 3 + 3) / 4 * 4, pixels = stride * p.h, total = 54 + pixels;
  // Sizes are stored as 32-bit numbers and sides as signed 32-bit numbers.
  if (total > UINT32_MAX || p.w > INT32_MAX || p.h > INT32_MAX)
    return fail("BMP: the picture is too large for the format (" + std::to_string(p.w) + " x " + std::to_string(p.h) +
                ")");
  BytesResult r;
  Bytes& b = r.bytes;
  b.reserve(size_t(total));
  b.push_back('B');
  b.push_back('M');
  detail::put_le32(b, uint32_t(total));
  detail::put_le32(b, 0);
  detail::put_le32(b, 54);
  detail::put_le32(b, 40);
  detail::put_le32(b, p.w);
  detail::put_le32(b, p.h);
  detail::put_le16(b, 1);
  detail::put_le16(b, 24);
  detail::put_le32(b, 0);
  detail::put_le32(b, uint32_t(pixels));
  detail::put_le32(b, 2835);
  detail::put_le32(b, 2835);
  detail::put_le32(b, 0);
  detail::put_le32(b, 0);
  const size_t pad = size_t(stride) - size_t(p.w) * 3;
  for (uint32_t y = p.h; y-- > 0;) {
    const uint8_t* s = p.bytes.data() + size_t(y) * p.w * 3;
    for (uint32_t x = 0; x < p.w; ++x, s += 3) {
      b.push_back(s[2]);
      b.push_back(s[1]);
      b.push_back(s[0]);
    }
    b.insert(b.end(), pad, 0);
  }
  return r;
}

// ---- PAM ----
// "P7\nWIDTH w\nHEIGHT h\nDEPTH d\nMAXVAL 255\nTUPLTYPE t\nENDHDR\n", then the samples.

namespace {

BytesResult pam(uint32_t w, uint32_t h, int depth, const char* tuple, const std::vector<uint8_t>& samples) {
  if (w < 1 || h < 1) return fail(std::string("PAM: ") + detail::describe(detail::Error::ZeroSize));
  const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                           std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
  BytesResult r;
  r.bytes.reserve(head.size() + samples.size());
  r.bytes.assign(head.begin(), head.end());
  r.bytes.insert(r.bytes.end(), samples.begin(), samples.end());
  return r;
}

}  // namespace

BytesResult encode_pam(const RgbPicture& p) { return pam(p.w, p.h, 3, "RGB", p.bytes); }
BytesResult encode_pam(const Picture& p) { return pam(p.w, p.h, 4, "RGB_ALPHA", p.bytes); }

// ---- TGA ----
// Header (18 bytes): no id, no colour map, image type 10 (run-length true colour),
// 5 colour-map bytes of 0, origin 0, 0, width, height, 32 bits a pixel, descriptor
// 0x28 (8 alpha bits, top-left origin). Then packets that never cross a row: a count
// byte (bit 7 set: the one B, G, R, A pixel that follows repeats, else that many
// literal pixels follow), count = low 7 bits + 1.

namespace {
// Sides are stored in 16 bits.
constexpr uint32_t kMaxTgaSide = 65535;
constexpr uint32_t kMaxPacket = 128;
}  // namespace

BytesResult encode_tga(const Picture& p) {
  const std::string prefix = "Format error encoding Tga:\n";
  if (p.w == 0 || p.h == 0)
    return fail(prefix + "Invalid TGA size: " + std::to_string(p.w) + "x" + std::to_string(p.h));
  if (p.w > kMaxTgaSide) return fail(prefix + "Invalid TGA width: " + std::to_string(p.w));
  if (p.h > kMaxTgaSide) return fail(prefix + "Invalid TGA height: " + std::to_string(p.h));
  BytesResult r;
  Bytes& b = r.bytes;
  const uint8_t head[18] = {
      0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(p.w), uint8_t(p.w >> 8), uint8_t(p.h), uint8_t(p.h >> 8), 32, 0x28};
  b.assign(head, head + 18);
  auto same = [](const uint8_t* a, const uint8_t* c) { return std::memcmp(a, c, 4) == 0; };
  auto put_px = [&](const uint8_t* s) {
    b.push_back(s[2]);
    b.push_back(s[1]);
    b.push_back(s[0]);
    b.push_back(s[3]);
  };
  for (uint32_t y = 0; y < p.h; ++y) {
    const uint8_t* row = p.row(y);
    uint32_t x = 0;
    while (x < p.w) {
      uint32_t run = 1;
      while (x + run < p.w && run < kMaxPacket && same(row + size_t(x + run) * 4, row + size_t(x) * 4)) ++run;
      if (run >= 2) {
        b.push_back(uint8_t(0x80 | (run - 1)));
        put_px(row + size_t(x) * 4);
        x += run;
        continue;
      }
      // Literal pixels up to the next pair of equal ones.
      uint32_t n = 1;
      while (x + n < p.w && n < kMaxPacket &&
             !(x + n + 1 < p.w && same(row + size_t(x + n) * 4, row + size_t(x + n + 1) * 4)))
        ++n;
      b.push_back(uint8_t(n - 1));
      for (uint32_t i = 0; i < n; ++i) put_px(row + size_t(x + i) * 4);
      x += n;
    }
  }
  return r;
}

// ---- ICO ----
// ICONDIR: reserved 0, type 1 (icon), 1 entry. Entry (16 bytes): width and height
// (0 for 256), 0 colours, 0 reserved, 1 plane, 32 bits, data size, data offset (22).
// Then the image as a PNG file.

namespace {
// The directory stores sides in one byte, 0 meaning 256.
constexpr uint32_t kMaxIconSide = 256;
}  // namespace

BytesResult encode_ico(const Picture& p) {
  if (p.w < 1 || p.h < 1 || p.w > kMaxIconSide || p.h > kMaxIconSide)
    return fail("ICO: the picture's sides must be 1 to 256 pixels (" + std::to_string(p.w) + " x " +
                std::to_string(p.h) + ")");
  BytesResult png = encode_png_export(p);
  if (!png.ok()) return png;
  BytesResult r;
  Bytes& b = r.bytes;
  detail::put_le16(b, 0);
  detail::put_le16(b, 1);
  detail::put_le16(b, 1);
  b.push_back(uint8_t(p.w % 256));
  b.push_back(uint8_t(p.h % 256));
  b.push_back(0);
  b.push_back(0);
  detail::put_le16(b, 1);
  detail::put_le16(b, 32);
  detail::put_le32(b, uint32_t(png.bytes.size()));
  detail::put_le32(b, 22);
  b.insert(b.end(), png.bytes.begin(), png.bytes.end());
  return r;
}

}  // namespace tb::codec
