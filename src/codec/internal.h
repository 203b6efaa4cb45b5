// Shared pieces of the decoders and encoders; not part of the module's interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "codec/codec.h"

namespace tb::codec::detail {

// Failures found by our own code (the libraries bring their own texts).
enum class Error {
  UnknownFormat,
  Truncated,
  BadHeader,
  ZeroSize,
  TooLarge,
  Unsupported,
  BadPalette,
  BadData,
  OutOfMemory,
  BadPixelBuffer,
};

// The plain-English wording of each error.
const char* describe(Error e);

// Decoders fill `out` and return "" or the reason (without the common prefix).
using Span = std::span<const uint8_t>;
std::string decode_png(Span in, Picture* out);
std::string decode_jpeg(Span in, Picture* out);
// decode_jpeg split into `bands` horizontal bands decoded on as many threads (0: the
// automatic choice by size and processors), for files whose layout allows it; any other
// file, and any failure, takes the single pass. *used (when given) gets the number of
// bands that made the picture, 1 for the single pass.
std::string decode_jpeg_in_bands(Span in, int bands, Picture* out, int* used);
std::string decode_gif(Span in, Picture* out);
std::string decode_bmp(Span in, Picture* out);
std::string decode_ico(Span in, Picture* out);
std::string decode_tiff(Span in, Picture* out);
std::string decode_webp(Span in, Picture* out);
std::string decode_pnm(Span in, Picture* out);
std::string decode_qoi(Span in, Picture* out);
std::string decode_tga(Span in, Picture* out);

// The DIB of an ICO entry: a BMP information header, pixels, then the 1-bit mask;
// its height field counts both halves.
std::string decode_dib(Span in, bool icon, Picture* out);

// The ceiling of decoded RGBA bytes for decodes running on this thread.
uint64_t max_decoded_bytes();
// Sets that ceiling for its lifetime (decode_picture with an explicit limit).
class ScopedDecodeLimit {
 public:
  explicit ScopedDecodeLimit(uint64_t max_bytes);
  ~ScopedDecodeLimit();
  ScopedDecodeLimit(const ScopedDecodeLimit&) = delete;
  ScopedDecodeLimit& operator=(const ScopedDecodeLimit&) = delete;

 private:
  uint64_t previous_;
};

// "" when a w x h picture may be decoded, else the reason (zero side, too large).
std::string check_picture_size(uint64_t w, uint64_t h);
// Allocates a w x h picture after checking the size against max_decoded_bytes().
// Returns "" or the reason; the pixels start transparent black.
std::string alloc_picture(uint64_t w, uint64_t h, Picture* out);

// Big- and little-endian reads; callers check bounds first.
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_be32(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 24));
  b.push_back(uint8_t(v >> 16));
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put_le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put_le32(Bytes& b, uint32_t v) {
  put_le16(b, v & 0xFFFF);
  put_le16(b, v >> 16);
}

// Scales a sample of 0..maxval to 0..255, rounding to nearest.
inline uint8_t scale_to_8(uint32_t v, uint32_t maxval) {
  if (v >= maxval) return 255;
  return uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
}

// Error result helper for encoders.
inline BytesResult fail(std::string text) { return BytesResult{{}, std::move(text)}; }

// The deflate implementations the fast PNG writer can use; all give the same file
// shape (one zlib stream with header 78 01 over Sub-filtered rows). encode_png uses
// Isal; the others are kept for the benchmark and the tests.
enum class Deflater { Zlib, Libdeflate, Isal };
BytesResult encode_png_using(Deflater d, uint32_t w, uint32_t h, std::span<const uint8_t> rgba);

// Appends one PNG chunk: length, type, data, CRC-32 of type and data.
void put_chunk(Bytes& out, const char type[4], const uint8_t* data, size_t n);
// Wraps a finished zlib stream into IDAT chunks of at most max_chunk bytes (every
// one but the last exactly that long), then appends IEND.
void put_idat_and_end(Bytes& out, const uint8_t* z, size_t n, size_t max_chunk);
// The 8-byte signature and the IHDR of an 8-bit picture: colour type 6 RGBA, 2 RGB.
void put_png_head(Bytes& out, uint32_t w, uint32_t h, uint8_t colour_type = 6);

}  // namespace tb::codec::detail
