// BMP and the DIBs inside ICO files: our own reader (no Debian library reads BMP).
// Layout: file header (14 bytes: "BM", file size, 2 reserved words, pixel offset),
// then an information header of 12 (OS/2 core), 40, 52, 56, 108 or 124 bytes, colour
// masks (after a 40-byte header with BITFIELDS), the palette (4 bytes an entry, 3 for
// core headers), and rows bottom-up (top-down for a negative height), each padded to
// 4 bytes. Compression: none, RLE8, RLE4, BITFIELDS, ALPHABITFIELDS.
#include <algorithm>
#include <bit>
#include <vector>

#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;
// A palette never has more than 256 useful entries (indices are at most 8 bits).
constexpr uint32_t kMaxPalette = 256;

struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  uint8_t get(uint32_t px) const { return mask ? scale_to_8((px & mask) >> shift, max) : 0; }
};

struct Dib {
  int64_t w = 0, h = 0;  // h < 0: rows top-down
  uint32_t bpp = 0, compression = 0;
  std::vector<uint8_t> palette;  // RGBA entries
  Channel r, g, b, a;
  bool has_alpha_mask = false;
};

std::string fail(Error e) { return std::string("BMP: ") + describe(e); }

// Reads the information header, masks and palette at `hdr`.
// *after is where the bytes following the palette begin.
std::string read_header(Span in, size_t hdr, bool icon, Dib* d, size_t* after) {
  if (in.size() < hdr + 4) return fail(Error::Truncated);
  const uint32_t hsize = le32(&in[hdr]);
  if (hsize != 12 && hsize != 40 && hsize != 52 && hsize != 56 && hsize != 108 && hsize != 124)
    return fail(hsize == 64 ? Error::Unsupported : Error::BadHeader);
  if (in.size() - hdr < hsize) return fail(Error::Truncated);
  const uint8_t* p = &in[hdr];
  uint32_t colours_used = 0;
  size_t pos = hdr + hsize;
  if (hsize == 12) {
    d->w = le16(p + 4);
    d->h = le16(p + 6);
    d->bpp = le16(p + 10);
  } else {
    d->w = int32_t(le32(p + 4));
    d->h = int32_t(le32(p + 8));
    d->bpp = le16(p + 14);
    d->compression = le32(p + 16);
    colours_used = le32(p + 32);
  }
  if (icon) d->h /= 2;  // the height counts the colour rows and the mask rows
  if (d->w <= 0 || d->h == 0) return fail(Error::ZeroSize);
  const uint32_t bpp = d->bpp, c = d->compression;
  const bool valid = (c == kRgb && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
                     (c == kRle8 && bpp == 8) || (c == kRle4 && bpp == 4) ||
                     ((c == kBitfields || c == kAlphaBitfields) && (bpp == 16 || bpp == 32));
  if (!valid) return fail(Error::Unsupported);
  if ((c == kRle8 || c == kRle4) && d->h < 0) return fail(Error::BadHeader);
  if (c == kBitfields || c == kAlphaBitfields) {
    const uint8_t* m = nullptr;
    const size_t need = c == kAlphaBitfields ? 16 : 12;
    if (hsize >= 52) {
      m = p + 40;
    } else {
      if (in.size() - pos < need) return fail(Error::Truncated);
      m = &in[pos];
      pos += need;
    }
    d->r = Channel(le32(m));
    d->g = Channel(le32(m + 4));
    d->b = Channel(le32(m + 8));
    if (c == kAlphaBitfields || hsize >= 56) {
      d->a = Channel(le32(m + 12));
      d->has_alpha_mask = d->a.mask != 0;
    }
  } else if (bpp == 16) {
    d->r = Channel(0x7C00), d->g = Channel(0x03E0), d->b = Channel(0x001F);
  } else if (bpp == 24 || bpp == 32) {
    d->r = Channel(0xFF0000), d->g = Channel(0xFF00), d->b = Channel(0xFF);
    // The fourth byte of a plain 32-bit BMP is padding; in an icon it is alpha.
    if (bpp == 32 && icon) d->a = Channel(0xFF000000u), d->has_alpha_mask = true;
  }
  if (bpp <= 8) {
    const uint32_t entry = hsize == 12 ? 3 : 4;
    uint32_t n = colours_used ? colours_used : (1u << bpp);
    if (hsize == 12) n = 1u << bpp;
    const uint64_t bytes = uint64_t(n) * entry;
    if (in.size() - pos < bytes) {
      // Some writers announce more colours than they store; accept what fits.
      n = uint32_t((in.size() - pos) / entry);
      if (n == 0) return fail(Error::Truncated);
    }
    const uint32_t keep = std::min(n, kMaxPalette);
    d->palette.resize(size_t(keep) * 4);
    for (uint32_t i = 0; i < keep; ++i) {
      const uint8_t* e = &in[pos + size_t(i) * entry];
      uint8_t* c = &d->palette[size_t(i) * 4];
      c[0] = e[2], c[1] = e[1], c[2] = e[0], c[3] = 255;
    }
    pos += size_t(n) * entry;
  }
  *after = pos;
  return "";
}

bool put_index(const Dib& d, uint32_t idx, uint8_t* px) {
  if (size_t(idx) * 4 >= d.palette.size()) return false;
  std::memcpy(px, &d.palette[size_t(idx) * 4], 4);
  return true;
}

// Uncompressed rows from `pos`; returns the error or "" and the end of the rows.
std::string read_rows(Span in, size_t pos, const Dib& d, Picture* out, size_t* end) {
  const uint64_t w = uint64_t(d.w), rows = out->h;
  const uint64_t stride = (w * d.bpp + 31) / 32 * 4;
  if (pos > in.size() || (in.size() - pos) / stride < rows) return fail(Error::Truncated);
  *end = pos + size_t(stride * rows);
  for (uint64_t r = 0; r < rows; ++r) {
    const uint8_t* src = &in[pos + size_t(r * stride)];
    const uint32_t y = uint32_t(d.h < 0 ? r : rows - 1 - r);
    uint8_t* dst = out->row(y);
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* px = dst + x * 4;
      if (d.bpp <= 8) {
        const uint64_t bit = x * d.bpp;
        const uint32_t idx = (src[bit / 8] >> (8 - d.bpp - bit % 8)) & ((1u << d.bpp) - 1);
        if (!put_index(d, idx, px)) return fail(Error::BadPalette);
        continue;
      }
      uint32_t v = 0;
      if (d.bpp == 16)
        v = le16(src + x * 2);
      else if (d.bpp == 24)
        v = uint32_t(src[x * 3]) | uint32_t(src[x * 3 + 1]) << 8 | uint32_t(src[x * 3 + 2]) << 16;
      else
        v = le32(src + x * 4);
      px[0] = d.r.get(v);
      px[1] = d.g.get(v);
      px[2] = d.b.get(v);
      px[3] = d.has_alpha_mask ? d.a.get(v) : 255;
    }
  }
  return "";
}

// RLE8 / RLE4: pairs (count, value) or escapes 0 0 end of line, 0 1 end of picture,
// 0 2 dx dy skip, 0 n n literal indices padded to a 16-bit boundary.
std::string read_rle(Span in, size_t pos, const Dib& d, Picture* out) {
  const bool four = d.compression == kRle4;
  uint64_t x = 0, y = 0;  // y counts rows from the bottom
  const uint64_t w = out->w, h = out->h;
  auto put = [&](uint32_t idx) -> bool {
    if (x < w && y < h) {
      if (!put_index(d, idx, out->row(uint32_t(h - 1 - y)) + x * 4)) return false;
    }
    ++x;
    return true;
  };
  for (;;) {
    if (pos + 2 > in.size()) return fail(Error::Truncated);
    const uint32_t n = in[pos], v = in[pos + 1];
    pos += 2;
    if (n > 0) {
      for (uint32_t i = 0; i < n; ++i)
        if (!put(four ? (i % 2 ? v & 15 : v >> 4) : v)) return fail(Error::BadPalette);
      continue;
    }
    if (v == 0) {
      x = 0;
      ++y;
      continue;
    }
    if (v == 1) return "";
    if (v == 2) {
      if (pos + 2 > in.size()) return fail(Error::Truncated);
      x += in[pos];
      y += in[pos + 1];
      pos += 2;
      continue;
    }
    const size_t bytes = four ? (v + 1) / 2 : v;
    if (pos + bytes > in.size()) return fail(Error::Truncated);
    for (uint32_t i = 0; i < v; ++i) {
      const uint32_t idx = four ? (i % 2 ? in[pos + i / 2] & 15 : in[pos + i / 2] >> 4) : in[pos + i];
      if (!put(idx)) return fail(Error::BadPalette);
    }
    pos += bytes + (bytes & 1);
    if (y >= h) return "";  // nothing further could land in the picture
  }
}

std::string read_dib(Span in, size_t hdr, size_t pixel_offset, bool use_offset, bool icon, Picture* out) {
  Dib d;
  size_t after = 0;
  std::string err = read_header(in, hdr, icon, &d, &after);
  if (!err.empty()) return err;
  const int64_t rows = d.h < 0 ? -d.h : d.h;
  err = alloc_picture(uint64_t(d.w), uint64_t(rows), out);
  if (!err.empty()) return "BMP: " + err;
  const size_t pos = use_offset ? pixel_offset : after;
  if (d.compression == kRle8 || d.compression == kRle4) return read_rle(in, pos, d, out);
  size_t end = 0;
  err = read_rows(in, pos, d, out, &end);
  if (!err.empty() || !icon) return err;
  // Icons: a 32-bit image carries its own alpha unless every alpha byte is 0;
  // otherwise the 1-bit mask after the colour rows marks transparent pixels.
  if (d.bpp == 32) {
    for (size_t i = 3; i < out->bytes.size(); i += 4)
      if (out->bytes[i]) return "";
  }
  const uint64_t stride = (uint64_t(out->w) + 31) / 32 * 4;
  if ((in.size() - end) / stride < out->h) {
    if (d.bpp == 32) {
      for (size_t i = 3; i < out->bytes.size(); i += 4) out->bytes[i] = 255;
      return "";
    }
    return fail(Error::Truncated);
  }
  for (uint32_t r = 0; r < out->h; ++r) {
    const uint8_t* m = &in[end + size_t(r * stride)];
    uint8_t* dst = out->row(d.h < 0 ? r : out->h - 1 - r);
    for (uint32_t x = 0; x < out->w; ++x) dst[size_t(x) * 4 + 3] = (m[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
  return "";
}

}  // namespace

std::string decode_bmp(Span in, Picture* out) {
  if (in.size() < 14 + 4) return fail(Error::Truncated);
  const uint32_t offset = le32(&in[10]);
  std::string err = read_dib(in, 14, offset, true, false, out);
  if (!err.empty()) *out = Picture{};
  return err;
}

std::string decode_dib(Span in, bool icon, Picture* out) {
  std::string err = read_dib(in, 0, 0, false, icon, out);
  if (!err.empty()) *out = Picture{};
  return err;
}

}  // namespace tb::codec::detail
