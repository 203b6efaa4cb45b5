// TGA: our own reader, used only when a file name says ".tga" (the format has no
// signature). Header, 18 bytes: id length, colour-map type, image type (1 palette,
// 2 true colour, 3 grey; +8 run-length), colour-map first index, length and entry
// bits, x and y origin, width, height, bits a pixel, descriptor (bits 0-3 alpha
// bits, bit 4 right-to-left, bit 5 top-down). Then the id, the colour map and the
// pixels (B, G, R[, A] order); run-length packets: a count byte (bit 7 set: one
// pixel repeated, else literal pixels), count = low 7 bits + 1.
#include <vector>

#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

std::string fail(Error e) { return std::string("TGA: ") + describe(e); }

// One pixel of `bits` at p to RGBA.
void to_rgba(const uint8_t* p, uint32_t bits, bool grey, bool use_alpha, uint8_t* px) {
  if (grey) {
    px[0] = px[1] = px[2] = p[0];
    px[3] = bits == 16 && use_alpha ? p[1] : 255;
  } else if (bits == 15 || bits == 16) {
    const uint32_t v = le16(p);
    px[0] = scale_to_8((v >> 10) & 31, 31);
    px[1] = scale_to_8((v >> 5) & 31, 31);
    px[2] = scale_to_8(v & 31, 31);
    px[3] = bits == 16 && use_alpha ? ((v >> 15) ? 255 : 0) : 255;
  } else {
    px[0] = p[2], px[1] = p[1], px[2] = p[0];
    px[3] = bits == 32 && use_alpha ? p[3] : 255;
  }
}

}  // namespace

std::string decode_tga(Span in, Picture* out) {
  if (in.size() < 18) return fail(Error::Truncated);
  const uint32_t id_len = in[0], map_type = in[1], type = in[2];
  const uint32_t map_first = le16(&in[3]), map_len = le16(&in[5]), map_bits = in[7];
  const uint32_t w = le16(&in[12]), h = le16(&in[14]), bits = in[16], desc = in[17];
  const uint32_t base = type & 7;
  const bool rle = type & 8;
  if ((type & ~8u) < 1 || (type & ~8u) > 3 || map_type > 1) return fail(Error::Unsupported);
  const bool palette = base == 1, grey = base == 3;
  if (palette ? (map_type != 1 || (bits != 8 && bits != 16))
      : grey  ? (bits != 8 && bits != 16)
              : (bits != 15 && bits != 16 && bits != 24 && bits != 32))
    return fail(Error::Unsupported);
  if (palette && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return fail(Error::Unsupported);
  const bool use_alpha = (desc & 15) != 0;
  size_t pos = 18 + id_len;
  if (pos > in.size()) return fail(Error::Truncated);
  std::vector<uint8_t> map;  // RGBA
  if (map_type == 1) {
    const size_t entry = (map_bits + 7) / 8, bytes = size_t(map_len) * entry;
    if (in.size() - pos < bytes) return fail(Error::Truncated);
    if (palette) {
      map.resize(size_t(map_len) * 4);
      for (uint32_t i = 0; i < map_len; ++i)
        to_rgba(&in[pos + i * entry], map_bits, false, use_alpha || map_bits == 32, &map[size_t(i) * 4]);
    }
    pos += bytes;
  }
  std::string err = alloc_picture(w, h, out);
  if (!err.empty()) return "TGA: " + err;
  const size_t psize = (bits + 7) / 8;
  const uint64_t total = uint64_t(w) * h;
  auto put = [&](uint64_t i, const uint8_t* p) -> bool {
    const uint32_t x0 = uint32_t(i % w), y0 = uint32_t(i / w);
    const uint32_t x = desc & 0x10 ? w - 1 - x0 : x0, y = desc & 0x20 ? y0 : h - 1 - y0;
    uint8_t* px = out->row(y) + size_t(x) * 4;
    if (!palette) {
      to_rgba(p, bits, grey, use_alpha, px);
      return true;
    }
    const uint32_t idx = (bits == 16 ? le16(p) : p[0]);
    if (idx < map_first || idx - map_first >= map_len) return false;
    std::memcpy(px, &map[size_t(idx - map_first) * 4], 4);
    return true;
  };
  uint64_t i = 0;
  while (i < total) {
    uint64_t count = 1;
    bool repeat = false;
    if (rle) {
      if (pos >= in.size()) break;
      count = (in[pos] & 127) + 1;
      repeat = in[pos] & 128;
      ++pos;
    }
    for (uint64_t k = 0; k < count && i < total; ++k, ++i) {
      if (in.size() - pos < psize) {
        *out = Picture{};
        return fail(Error::Truncated);
      }
      if (!put(i, &in[pos])) {
        *out = Picture{};
        return fail(Error::BadPalette);
      }
      if (!repeat || k + 1 == count) pos += psize;
    }
  }
  if (i < total) {
    *out = Picture{};
    return fail(Error::Truncated);
  }
  return "";
}

}  // namespace tb::codec::detail
