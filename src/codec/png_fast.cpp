// The fast PNG writer. File layout:
//   89 50 4E 47 0D 0A 1A 0A                      signature
//   IHDR  w, h (big-endian), 8, 6, 0, 0, 0        8-bit RGBA, no interlace
//   IDAT  zlib stream 78 01 ... Adler-32           split only past 2^31 - 1 bytes
//   IEND
// each chunk: data length (big-endian 32-bit), type, data, CRC-32 of type and data.
// Rows are Sub-filtered: filter byte 1, then each byte minus the byte 4 to its left.
#include <libdeflate.h>
#include <zlib.h>

#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

// The largest chunk the PNG format allows.
constexpr size_t kMaxChunk = 0x7FFFFFFF;
constexpr size_t kHeadBytes = 8 + 12 + 13;  // signature, IHDR
constexpr size_t kChunkOverhead = 12;       // length, type, CRC

void sub_filter(const uint8_t* __restrict in, uint8_t* __restrict out, size_t n) {
  out[0] = 1;
  ++out;
  const size_t first = n < 4 ? n : 4;
  for (size_t i = 0; i < first; ++i) out[i] = in[i];
  for (size_t i = 4; i < n; ++i) out[i] = uint8_t(in[i] - in[i - 4]);
}

uint32_t crc_of(const char type[4], const uint8_t* data, size_t n) {
  const uint32_t c = libdeflate_crc32(0, type, 4);
  return n ? libdeflate_crc32(c, data, n) : c;  // a null buffer would ask for the initial value
}

// Wraps a finished zlib stream into IDAT chunks, then IEND.
void put_idat_and_end(Bytes& out, const uint8_t* z, size_t n) {
  do {
    const size_t part = n < kMaxChunk ? n : kMaxChunk;
    put_chunk(out, "IDAT", z, part);
    z += part;
    n -= part;
  } while (n > 0);
  put_chunk(out, "IEND", nullptr, 0);
}

BytesResult with_zlib(uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
  const size_t row = size_t(w) * 4;
  if (row + 1 > UINT32_MAX) return fail(std::string("PNG: ") + describe(Error::TooLarge));  // zlib counts in 32 bits
  z_stream zs{};
  // Level 1 is zlib's fastest: one greedy pass; its header reads 78 01.
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return fail("PNG: the compressor could not start");
  Bytes z, line(row + 1);
  try {
    z.resize(std::max<size_t>(1 << 16, rgba.size() / 8));
    for (uint32_t y = 0; y <= h; ++y) {
      const bool last = y == h;
      if (!last) sub_filter(rgba.data() + size_t(y) * row, line.data(), row);
      zs.next_in = last ? nullptr : line.data();
      zs.avail_in = last ? 0 : uInt(row + 1);
      for (;;) {
        if (zs.total_out == z.size()) z.resize(z.size() * 2);
        zs.next_out = z.data() + zs.total_out;
        const size_t room = z.size() - zs.total_out;
        zs.avail_out = uInt(room > 0x40000000 ? 0x40000000 : room);
        const int rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::bad_alloc();
        if (!last && zs.avail_in == 0 && zs.avail_out > 0) break;
      }
    }
  } catch (const std::bad_alloc&) {
    deflateEnd(&zs);
    return fail(std::string("PNG: ") + describe(Error::OutOfMemory));
  }
  const size_t zn = zs.total_out;
  deflateEnd(&zs);
  BytesResult r;
  r.bytes.reserve(kHeadBytes + zn + (zn / kMaxChunk + 2) * kChunkOverhead);
  put_png_head(r.bytes, w, h);
  put_idat_and_end(r.bytes, z.data(), zn);
  return r;
}

BytesResult with_libdeflate(uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
  const size_t row = size_t(w) * 4;
  size_t n = 0;
  if (__builtin_mul_overflow(row + 1, size_t(h), &n)) return fail(std::string("PNG: ") + describe(Error::TooLarge));
  // Level 1: libdeflate's fastest greedy pass; its zlib header reads 78 01.
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  if (!c) return fail(std::string("PNG: ") + describe(Error::OutOfMemory));
  BytesResult r;
  try {
    Bytes filtered(n);
    for (uint32_t y = 0; y < h; ++y) sub_filter(rgba.data() + size_t(y) * row, filtered.data() + size_t(y) * (row + 1), row);
    // Compress straight behind the IDAT header; fix its length and CRC afterwards.
    const size_t bound = libdeflate_zlib_compress_bound(c, n);
    r.bytes.resize(kHeadBytes + 8 + bound + 4 + kChunkOverhead);
    const size_t at = kHeadBytes + 8;
    const size_t zn = libdeflate_zlib_compress(c, filtered.data(), n, r.bytes.data() + at, bound);
    libdeflate_free_compressor(c);
    c = nullptr;
    if (zn == 0) return fail("PNG: compression failed");
    filtered = Bytes();
    if (zn > kMaxChunk) {
      // Longer than one chunk can hold: rebuild with the stream cut into chunks.
      Bytes z(r.bytes.begin() + at, r.bytes.begin() + at + zn);
      r.bytes.clear();
      r.bytes.shrink_to_fit();
      put_png_head(r.bytes, w, h);
      put_idat_and_end(r.bytes, z.data(), zn);
      return r;
    }
    Bytes head;
    put_png_head(head, w, h);
    std::memcpy(r.bytes.data(), head.data(), kHeadBytes);
    uint8_t* idat = r.bytes.data() + kHeadBytes;
    idat[0] = uint8_t(zn >> 24), idat[1] = uint8_t(zn >> 16), idat[2] = uint8_t(zn >> 8), idat[3] = uint8_t(zn);
    std::memcpy(idat + 4, "IDAT", 4);
    const uint32_t crc = crc_of("IDAT", idat + 8, zn);
    r.bytes.resize(at + zn);
    put_be32(r.bytes, crc);
    put_chunk(r.bytes, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    if (c) libdeflate_free_compressor(c);
    return fail(std::string("PNG: ") + describe(Error::OutOfMemory));
  }
  return r;
}

}  // namespace

void put_chunk(Bytes& out, const char type[4], const uint8_t* data, size_t n) {
  put_be32(out, uint32_t(n));
  out.insert(out.end(), type, type + 4);
  if (n) out.insert(out.end(), data, data + n);
  put_be32(out, crc_of(type, data, n));
}

void put_png_head(Bytes& out, uint32_t w, uint32_t h) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);
  Bytes ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  const uint8_t rest[5] = {8, 6, 0, 0, 0};  // depth 8, RGBA, deflate, filter set 0, no interlace
  ihdr.insert(ihdr.end(), rest, rest + 5);
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
}

BytesResult encode_png_using(Deflater d, uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
  // No PNG can describe a side of 0 (nor one above 2^31 - 1).
  if (w == 0 || h == 0) return fail(std::string("PNG: ") + describe(Error::ZeroSize));
  if (w > kMaxChunk || h > kMaxChunk) return fail(std::string("PNG: ") + describe(Error::TooLarge));
  size_t n = 0;
  if (!stitch2d::rgba_size(w, h, &n) || n != rgba.size()) return fail(std::string("PNG: ") + describe(Error::BadPixelBuffer));
  return d == Deflater::Zlib ? with_zlib(w, h, rgba) : with_libdeflate(w, h, rgba);
}

}  // namespace tb::codec::detail

namespace tb::codec {

BytesResult encode_png(uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
  return detail::encode_png_using(detail::Deflater::Libdeflate, w, h, rgba);
}

}  // namespace tb::codec
