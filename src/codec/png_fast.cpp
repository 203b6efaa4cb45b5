// The fast PNG writer. File layout:
//   89 50 4E 47 0D 0A 1A 0A                      signature
//   IHDR  w, h (big-endian), 8, 6, 0, 0, 0        8-bit RGBA, no interlace
//   IDAT  zlib stream 78 01 ... Adler-32           split only past 2^31 - 1 bytes
//   IEND
// each chunk: data length (big-endian 32-bit), type, data, CRC-32 of type and data.
// Rows are Sub-filtered: filter byte 1, then each byte minus the byte 4 to its left.
// The deflate stream comes from ISA-L (igzip), streamed a strip of rows at a time, so
// memory beyond the caller's pixels is about the size of the file. libdeflate would
// need every filtered row in one buffer (a full copy of the picture); zlib level 1 is
// about 4x slower. Both stay available for the benchmark and the tests.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

// The largest chunk the PNG format allows.
constexpr size_t kMaxChunk = 0x7FFFFFFF;
constexpr size_t kHeadBytes = 8 + 12 + 13;  // signature, IHDR
constexpr size_t kChunkOverhead = 12;       // length, type, CRC
// ISA-L's fast modes are levels 0 and 1, both one greedy pass declared as the fastest
// level (header 78 01). Level 1 fits its Huffman tables to each block: on screenshots
// it runs as fast as level 0 (about 4x zlib level 1) and writes files 20 % smaller.
constexpr uint32_t kIsalLevel = 1;

// How ISA-L is set up: its level, its window (0 = the full 32 KiB) and the room for
// the symbols of one block, which sets how long a block (one set of Huffman tables) runs.
struct IsalSetup {
  uint32_t level = kIsalLevel;
  uint32_t hist_bits = 0;
  size_t level_buf = ISAL_DEF_LVL1_DEFAULT;
};

// Saving by name. The greedy matcher takes whatever match its hash offers; in noisy
// areas those are short matches from far back whose distance codes cost more than the
// literals they replace. A 4 KiB window keeps distances cheap, and blocks of 8 Ki
// symbols instead of 64 Ki let the tables follow a page's switches between text and
// photos. On png_bench's 1920 x 30000 page with photo blocks the file goes from 10 %
// above libpng level 6 to 5.4 %, in the same time; page screenshots come out between
// 10 % smaller and 2 % larger than before.
constexpr IsalSetup kCompactSetup{kIsalLevel, 12, ISAL_DEF_LVL1_REQ + ISAL_DEF_LVL1_TOKEN_SIZE * 8 * IGZIP_K};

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

void put_idat_and_end(Bytes& out, const uint8_t* z, size_t n) { detail::put_idat_and_end(out, z, n, kMaxChunk); }

// Filtered rows are handed to the compressor in strips of about this size: large
// enough that per-call overhead vanishes, small enough to stay in cache.
constexpr size_t kStripBytes = 256 << 10;
// Compressed bytes are collected in a buffer of this size, then appended to the file.
constexpr size_t kOutChunk = 256 << 10;

// The file up to the IDAT data, with the IDAT length left for later.
Bytes start_file(uint32_t w, uint32_t h, size_t expected, uint8_t colour_type = 6) {
  Bytes out;
  out.reserve(kHeadBytes + 8 + expected + 4 + kChunkOverhead);
  put_png_head(out, w, h, colour_type);
  put_be32(out, 0);
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  return out;
}

// Closes the IDAT written from kHeadBytes + 8 onwards and appends IEND; a stream
// longer than one chunk may hold is cut into several chunks.
void finish_file(Bytes& out, uint32_t w, uint32_t h, uint8_t colour_type = 6) {
  const size_t at = kHeadBytes + 8, zn = out.size() - at;
  if (zn > kMaxChunk) {
    Bytes z(out.begin() + long(at), out.end());
    out.clear();
    out.shrink_to_fit();
    put_png_head(out, w, h, colour_type);
    put_idat_and_end(out, z.data(), zn);
    return;
  }
  uint8_t* idat = out.data() + kHeadBytes;
  idat[0] = uint8_t(zn >> 24), idat[1] = uint8_t(zn >> 16), idat[2] = uint8_t(zn >> 8), idat[3] = uint8_t(zn);
  put_be32(out, crc_of("IDAT", idat + 8, zn));
  put_chunk(out, "IEND", nullptr, 0);
}

// Runs `feed(strip, bytes, last)` over the Sub-filtered rows, a strip at a time.
template <class Feed>
void for_each_strip(uint32_t w, uint32_t h, std::span<const uint8_t> rgba, Feed feed) {
  const size_t row = size_t(w) * 4, line = row + 1;
  const size_t rows_per_strip = std::max<size_t>(1, kStripBytes / line);
  Bytes strip(rows_per_strip * line);
  for (uint32_t y = 0; y < h;) {
    const size_t n = std::min<size_t>(rows_per_strip, h - y);
    for (size_t k = 0; k < n; ++k) sub_filter(rgba.data() + size_t(y + k) * row, strip.data() + k * line, row);
    y += uint32_t(n);
    feed(strip.data(), n * line, y == h);
  }
}

BytesResult with_zlib(uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
  z_stream zs{};
  // Level 1 is zlib's fastest: one greedy pass; its header reads 78 01.
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("PNG: the compressor could not start");
  BytesResult r;
  try {
    r.bytes = start_file(w, h, rgba.size() / 16);
    Bytes chunk(kOutChunk);
    for_each_strip(w, h, rgba, [&](const uint8_t* in, size_t n, bool last) {
      zs.next_in = const_cast<uint8_t*>(in);
      zs.avail_in = uInt(n);
      int rc = Z_OK;
      do {
        zs.next_out = chunk.data();
        zs.avail_out = uInt(chunk.size());
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        r.bytes.insert(r.bytes.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
      } while (last ? rc != Z_STREAM_END : zs.avail_out == 0);
    });
  } catch (const std::bad_alloc&) {
    deflateEnd(&zs);
    return fail(std::string("PNG: ") + describe(Error::OutOfMemory));
  }
  deflateEnd(&zs);
  finish_file(r.bytes, w, h);
  return r;
}

// Streams the rows that `strips` produces through ISA-L set up as `setup` into a PNG
// of the given colour type (6 RGBA, 2 RGB).
template <class Strips>
BytesResult with_isal_using(uint32_t w, uint32_t h, size_t raw_bytes, const IsalSetup& setup, uint8_t colour_type,
                            Strips strips) {
  isal_zstream zs;
  isal_deflate_init(&zs);
  Bytes level_buf(setup.level == 0 ? 0 : setup.level_buf);
  zs.level = setup.level;
  zs.level_buf = level_buf.data();
  zs.level_buf_size = uint32_t(level_buf.size());
  zs.hist_bits = setup.hist_bits;
  zs.gzip_flag = IGZIP_ZLIB;  // zlib wrapper; header 78 01 (32 KiB window, fastest level) whatever hist_bits
  BytesResult r;
  bool ok = true;
  try {
    r.bytes = start_file(w, h, raw_bytes / 16, colour_type);
    Bytes chunk(kOutChunk);
    strips([&](const uint8_t* in, size_t n, bool last) {
      zs.next_in = const_cast<uint8_t*>(in);
      zs.avail_in = uint32_t(n);
      zs.end_of_stream = last;
      zs.flush = NO_FLUSH;
      do {
        zs.next_out = chunk.data();
        zs.avail_out = uint32_t(chunk.size());
        if (isal_deflate(&zs) != COMP_OK) ok = false;
        r.bytes.insert(r.bytes.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
      } while (ok && (zs.avail_in > 0 || zs.avail_out == 0 || (last && zs.internal_state.state != ZSTATE_END)));
    });
  } catch (const std::bad_alloc&) {
    return fail(std::string("PNG: ") + describe(Error::OutOfMemory));
  }
  if (!ok) return fail("PNG: compression failed");
  finish_file(r.bytes, w, h, colour_type);
  return r;
}

inline uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t((pa <= pb && pa <= pc) ? a : pb <= pc ? b : c);
}

inline unsigned sabs(uint8_t v) { return unsigned(std::abs(int(int8_t(v)))); }

#if defined(__SSE2__)
// The same Paeth predictor for 8 pixels' bytes widened to 16 bits: |p - a| = |b - c|,
// |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|, ties going to a, then b.
inline __m128i paeth_epi16(__m128i a, __m128i b, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  const __m128i da = _mm_sub_epi16(b, c), db = _mm_sub_epi16(a, c), dc = _mm_add_epi16(da, db);
  const __m128i pa = _mm_max_epi16(da, _mm_sub_epi16(z, da)), pb = _mm_max_epi16(db, _mm_sub_epi16(z, db)),
                pc = _mm_max_epi16(dc, _mm_sub_epi16(z, dc));
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
  const __m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c), _mm_andnot_si128(not_b, b));
  return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

// Paeth predictions of 16 bytes from their left (a), upper (b) and upper-left (c) bytes.
inline __m128i paeth_16(__m128i a, __m128i b, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = paeth_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
  const __m128i hi = paeth_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
  return _mm_packus_epi16(lo, hi);
}

// Adds the 16 bytes read as signed, by magnitude (the smaller of v and -v), to two
// 64-bit lanes.
inline __m128i add_magnitudes(__m128i sum, __m128i v) {
  const __m128i z = _mm_setzero_si128();
  return _mm_add_epi64(sum, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(z, v)), z));
}

inline unsigned lanes_sum(__m128i v) {
  return unsigned(_mm_cvtsi128_si32(v)) + unsigned(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}
#endif

// Filters one row of `bpp`-byte pixels into out (filter byte first), choosing among
// None, Sub, Up and Paeth the one whose bytes, read as signed, sum smallest: the usual
// heuristic, which favours runs the compressor matches well. Costs are summed in one
// pass, 16 bytes at a time where SSE2 is there (the compiler's own vectors of this loop
// run at a third of the speed); only the chosen filter is then written.
void adaptive_filter(const uint8_t* __restrict cur, const uint8_t* __restrict prev, size_t n, unsigned bpp,
                     uint8_t* __restrict out) {
  unsigned c_none = 0, c_sub = 0, c_up = 0, c_paeth = 0;
  for (size_t i = 0; i < bpp && i < n; ++i) {
    c_none += sabs(cur[i]);
    c_sub += sabs(cur[i]);
    c_up += sabs(uint8_t(cur[i] - prev[i]));
    c_paeth += sabs(uint8_t(cur[i] - paeth(0, prev[i], 0)));
  }
  size_t i = bpp;
#if defined(__SSE2__)
  {
    __m128i s_none = _mm_setzero_si128(), s_sub = s_none, s_up = s_none, s_paeth = s_none;
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
      s_none = add_magnitudes(s_none, x);
      s_sub = add_magnitudes(s_sub, _mm_sub_epi8(x, a));
      s_up = add_magnitudes(s_up, _mm_sub_epi8(x, b));
      s_paeth = add_magnitudes(s_paeth, _mm_sub_epi8(x, paeth_16(a, b, c)));
    }
    c_none += lanes_sum(s_none), c_sub += lanes_sum(s_sub), c_up += lanes_sum(s_up), c_paeth += lanes_sum(s_paeth);
  }
#endif
  for (; i < n; ++i) {
    const uint8_t x = cur[i], a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
    c_none += sabs(x);
    c_sub += sabs(uint8_t(x - a));
    c_up += sabs(uint8_t(x - b));
    c_paeth += sabs(uint8_t(x - paeth(a, b, c)));
  }
  uint8_t* o = out + 1;
  if (c_sub <= c_none && c_sub <= c_up && c_sub <= c_paeth) {
    out[0] = 1;
    for (size_t k = 0; k < n; ++k) o[k] = uint8_t(cur[k] - (k >= bpp ? cur[k - bpp] : 0));
  } else if (c_up <= c_none && c_up <= c_paeth) {
    out[0] = 2;
    for (size_t k = 0; k < n; ++k) o[k] = uint8_t(cur[k] - prev[k]);
  } else if (c_paeth < c_none) {
    out[0] = 4;
    size_t k = 0;
    for (; k < bpp && k < n; ++k) o[k] = uint8_t(cur[k] - paeth(0, prev[k], 0));
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + k));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + k - bpp));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + k));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + k - bpp));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_sub_epi8(x, paeth_16(a, b, c)));
    }
#endif
    for (; k < n; ++k) o[k] = uint8_t(cur[k] - paeth(cur[k - bpp], prev[k], prev[k - bpp]));
  } else {
    out[0] = 0;
    std::memcpy(o, cur, n);
  }
}

BytesResult with_isal(uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
  return with_isal_using(w, h, rgba.size(), IsalSetup{}, 6, [&](auto feed) { for_each_strip(w, h, rgba, feed); });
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
    for (uint32_t y = 0; y < h; ++y)
      sub_filter(rgba.data() + size_t(y) * row, filtered.data() + size_t(y) * (row + 1), row);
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
    std::copy_n("IDAT", 4, idat + 4);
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

void put_idat_and_end(Bytes& out, const uint8_t* z, size_t n, size_t max_chunk) {
  do {
    const size_t part = n < max_chunk ? n : max_chunk;
    put_chunk(out, "IDAT", z, part);
    z += part;
    n -= part;
  } while (n > 0);
  put_chunk(out, "IEND", nullptr, 0);
}

void put_chunk(Bytes& out, const char type[4], const uint8_t* data, size_t n) {
  put_be32(out, uint32_t(n));
  out.insert(out.end(), type, type + 4);
  if (n) out.insert(out.end(), data, data + n);
  put_be32(out, crc_of(type, data, n));
}

void put_png_head(Bytes& out, uint32_t w, uint32_t h, uint8_t colour_type) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);
  Bytes ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  const uint8_t rest[5] = {8, colour_type, 0, 0, 0};  // depth 8, the colour type, deflate, filter set 0, no interlace
  ihdr.insert(ihdr.end(), rest, rest + 5);
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
}

BytesResult encode_png_using(Deflater d, uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
  // No PNG can describe a side of 0 (nor one above 2^31 - 1).
  if (w == 0 || h == 0) return fail(std::string("PNG: ") + describe(Error::ZeroSize));
  // Rows go to the compressors whole, which count in 32 bits.
  if (w > (UINT32_MAX - 1) / 4 || h > kMaxChunk) return fail(std::string("PNG: ") + describe(Error::TooLarge));
  size_t n = 0;
  if (!stitch2d::rgba_size(w, h, &n) || n != rgba.size())
    return fail(std::string("PNG: ") + describe(Error::BadPixelBuffer));
  switch (d) {
    case Deflater::Zlib: return with_zlib(w, h, rgba);
    case Deflater::Libdeflate: return with_libdeflate(w, h, rgba);
    case Deflater::Isal: return with_isal(w, h, rgba);
  }
  return fail("PNG: unknown compressor");
}

}  // namespace tb::codec::detail

namespace tb::codec {

BytesResult encode_png(uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
  return detail::encode_png_using(detail::Deflater::Isal, w, h, rgba);
}

BytesResult encode_png_compact(const Picture& p) {
  using namespace detail;
  const uint32_t w = p.w, h = p.h;
  if (w == 0 || h == 0) return fail(std::string("PNG: ") + describe(Error::ZeroSize));
  if (w > (UINT32_MAX - 1) / 4 || h > kMaxChunk) return fail(std::string("PNG: ") + describe(Error::TooLarge));
  size_t bytes = 0;
  if (!stitch2d::rgba_size(w, h, &bytes) || bytes != p.bytes.size())
    return fail(std::string("PNG: ") + describe(Error::BadPixelBuffer));
  // Screen pictures are opaque: RGB is a quarter less to filter and compress.
  bool opaque = true;
  for (size_t i = 3; opaque && i < p.bytes.size(); i += 4) opaque = p.bytes[i] == 255;
  const unsigned bpp = opaque ? 3 : 4;
  const size_t row = size_t(w) * bpp, line = row + 1;
  return with_isal_using(w, h, size_t(w) * h * bpp, kCompactSetup, opaque ? 2 : 6, [&](auto feed) {
    const size_t rows_per_strip = std::max<size_t>(1, kStripBytes / line);
    Bytes strip(rows_per_strip * line), cur(row), prev(row, 0);  // above the first row: zeros
    for (uint32_t y = 0; y < h;) {
      const size_t n = std::min<size_t>(rows_per_strip, h - y);
      for (size_t k = 0; k < n; ++k) {
        const uint8_t* src = p.row(uint32_t(y + k));
        if (opaque) {
          for (uint32_t x = 0; x < w; ++x) std::memcpy(cur.data() + size_t(x) * 3, src + size_t(x) * 4, 3);
        } else {
          std::memcpy(cur.data(), src, row);
        }
        uint8_t* out = strip.data() + k * line;
        adaptive_filter(cur.data(), prev.data(), row, bpp, out);
        std::swap(cur, prev);
      }
      y += uint32_t(n);
      feed(strip.data(), n * line, y == h);
    }
  });
}

}  // namespace tb::codec
