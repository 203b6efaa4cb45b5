// TIFF through libtiff, reading from and writing to memory.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "codec/encoders.h"
#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

// libtiff's own allocations for one file (strip buffers, tables) are capped so a
// crafted header cannot make it reserve gigabytes: our largest picture plus room for
// tables and one strip of a picture that large.
constexpr tmsize_t kTiffAllocRoom = 64 << 20;
// Also the ceiling that read_direct puts on its own tile buffer, which libtiff does not allocate.
tmsize_t max_tiff_alloc() { return tmsize_t(max_decoded_bytes()) + kTiffAllocRoom; }

// A file in memory: read-only over `data`, or growing into `out` when writing.
struct MemFile {
  // Borrowed, not owned. When writing it points into `out`, and mem_write sets it again after each
  // write because growing the vector may move its storage.
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  // May lie past `size` after a seek: a read there yields nothing, while a write fills the gap.
  uint64_t pos = 0;
  Bytes* out = nullptr;
  std::string error;  // first error libtiff reported
};

// Gives a short count at the end instead of an error: with size 10 and pos 8, a request for 4
// bytes copies 2, and the next one returns 0.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  // The check above guarantees pos < size, so this subtraction cannot wrap.
  const uint64_t take = std::min<uint64_t>(uint64_t(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, size_t(take));
  f->pos += take;
  return tmsize_t(take);
}

// Writes at the current position, not just at the end, because libtiff goes back to fill in
// offsets it learns later. With 8 bytes stored and pos 4, writing 8 bytes grows the buffer to 12
// and overwrites the last 4 old ones; a write inside the buffer leaves its size alone.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (!f->out || n < 0) return -1;
  const uint64_t end = f->pos + uint64_t(n);
  try {
    // Grows but never shrinks; resize fills a gap left by a seek past the end with zeros.
    if (end > f->out->size()) f->out->resize(size_t(end));
  } catch (const std::bad_alloc&) {
    // Turned into libtiff's failure value so that the exception does not unwind through its C
    // code.
    return -1;
  }
  std::memcpy(f->out->data() + f->pos, buf, size_t(n));
  f->pos = end;
  f->data = f->out->data();
  f->size = f->out->size();
  return n;
}

// The offset is unsigned, so a step back arrives as a huge number and relies on wrap-around: pos
// 10 plus an offset of -4 gives 6. The result is not clamped to the size.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  f->pos = base + off;
  return f->pos;
}

// Nothing to release: the caller owns the bytes and the MemFile, which is why the error text can
// still be read after TIFFClose.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }

// Keeps only the first message, since later ones tend to be consequences of it. The text is cut to
// 299 characters by the fixed buffer.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* f = static_cast<MemFile*>(user);
  if (f->error.empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, fmt, ap);
    f->error = module && *module ? std::string(module) + ": " + text : text;
  }
  return 1;  // handled: nothing goes to stderr
}

// Warnings are dropped and leave `error` untouched, so they cannot show up as the cause of a later
// failure.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Opens `f` as a TIFF, or returns null with the reason in f->error if libtiff gave one. libtiff
// keeps the pointer for its callbacks and handlers, so `f` must stay at the same address until
// TIFFClose.
TIFF* open_mem(MemFile* f, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, max_tiff_alloc());
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, f);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, f);
  // "m": no memory mapping, reads go through mem_read.
  TIFF* t =
      TIFFClientOpenExt("picture", mode, f, mem_read, mem_write, mem_seek, mem_close, mem_size, nullptr, nullptr, opts);
  // libtiff takes over the settings while opening, so the options can go whether or not that
  // worked.
  TIFFOpenOptionsFree(opts);
  return t;
}

// Prefers libtiff's own message and uses the fallback only when none was reported.
std::string tiff_text(const MemFile& f, const char* fallback) {
  return std::string("TIFF: ") + (f.error.empty() ? fallback : f.error);
}

// Undoes premultiplied alpha.
void unpremultiply(Picture* p) {
  // Divides each colour by its alpha, with a / 2 added to round to nearest: colour 64 at alpha 128
  // gives (16320 + 64) / 128 = 128. A colour larger than its alpha, which valid premultiplied data
  // does not have, is held at 255.
  for (size_t i = 0; i < p->bytes.size(); i += 4) {
    const uint32_t a = p->bytes[i + 3];
    // Alpha 0 would divide by zero, and at 255 the colours are already right.
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c)
      p->bytes[i + c] = uint8_t(std::min<uint32_t>(255, (p->bytes[i + c] * 255u + a / 2) / a));
  }
}

// Plain 8- or 16-bit grey or RGB, with or without alpha, in strips or tiles: read
// as stored (the RGBA interface of libtiff would premultiply alpha).
struct Direct {
  // Samples per pixel, alpha or other extra sample included, and bits per sample.
  uint16_t spp = 0, bps = 0;
  // 3 for RGB, 1 for grey; direct_layout leaves 0 for anything else and refuses it.
  int colours = 0;
  int alpha = 0;  // 0 none, 1 unassociated, 2 associated (premultiplied)
  // Grey stored with 0 as white, so convert has to invert it.
  bool white_zero = false;
};

// Fills `d` and returns true only for layouts that convert understands. False is not an error:
// read_tiff then falls back to libtiff's RGBA interface, so `d` may be left half filled.
bool direct_layout(TIFF* t, Direct* d) {
  uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &d->spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &d->bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  if (planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT || (d->bps != 8 && d->bps != 16)) return false;
  d->colours = photometric == PHOTOMETRIC_RGB                                                     ? 3
               : (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) ? 1
                                                                                                  : 0;
  // Allows at most one sample beyond the colours: 1 or 2 for grey, 3 or 4 for RGB. This also keeps
  // convert within its four-element sample array.
  if (!d->colours || d->spp < d->colours || d->spp > d->colours + 1) return false;
  d->white_zero = photometric == PHOTOMETRIC_MINISWHITE;
  if (d->spp == d->colours + 1) {
    uint16_t n = 0;
    uint16_t* kinds = nullptr;
    // An extra sample of unspecified kind leaves alpha at 0, so it is skipped and the picture
    // comes out opaque.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &kinds) && n == 1)
      d->alpha = kinds[0] == EXTRASAMPLE_ASSOCALPHA ? 2 : kinds[0] == EXTRASAMPLE_UNASSALPHA ? 1 : 0;
  }
  return true;
}

// n pixels of samples to RGBA.
void convert(const Direct& d, const uint8_t* src, uint32_t n, uint8_t* dst) {
  const size_t bytes = d.bps / 8;
  for (uint32_t x = 0; x < n; ++x) {
    uint8_t s[4] = {0, 0, 0, 255};
    for (int c = 0; c < d.spp; ++c) {
      const uint8_t* v = src + (size_t(x) * d.spp + c) * bytes;
      // 16-bit samples are in the machine's byte order once libtiff has read them.
      uint16_t wide = 0;
      // Copied rather than read through a cast pointer, because a byte buffer promises no
      // alignment for uint16_t.
      if (bytes == 2) std::memcpy(&wide, v, 2);
      s[c] = bytes == 1 ? v[0] : scale_to_8(wide, 65535);
    }
    uint8_t* px = dst + size_t(x) * 4;
    if (d.colours == 1) {
      // Only the grey value is inverted (a stored 0 becomes 255); alpha keeps its meaning.
      px[0] = px[1] = px[2] = d.white_zero ? uint8_t(255 - s[0]) : s[0];
      px[3] = d.alpha ? s[1] : 255;
    } else {
      px[0] = s[0], px[1] = s[1], px[2] = s[2];
      px[3] = d.alpha ? s[3] : 255;
    }
  }
}

// Fills `out`, which must already have the picture's size, and returns an empty string on success.
// Both branches decode into a small buffer, one tile or one row, and let convert write the RGBA
// pixels.
std::string read_direct(TIFF* t, const MemFile& f, const Direct& d, Picture* out) {
  const uint64_t pixel = uint64_t(d.spp) * (d.bps / 8);
  if (TIFFIsTiled(t)) {
    uint32_t tw = 0, th = 0;
    // A zero tile side is refused because the loops below advance by these values and would never
    // end.
    if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th) || !tw || !th)
      return tiff_text(f, describe(Error::BadHeader));
    // The buffer and the row offsets are computed from our own pixel size, so libtiff must agree
    // on it before it writes a tile: 256 x 256 at 4 bytes is 262144. A layout that packs its
    // samples differently is refused here.
    if (uint64_t(TIFFTileSize64(t)) != uint64_t(tw) * th * pixel) return tiff_text(f, describe(Error::Unsupported));
    // The tile size comes from the header and can be far larger than the picture, so it is checked
    // before anything is allocated.
    if (uint64_t(tw) * th * pixel > uint64_t(max_tiff_alloc()))
      return "TIFF: " + std::string(describe(Error::TooLarge));
    std::vector<uint8_t> tile(static_cast<size_t>(uint64_t(tw) * th * pixel));
    for (uint32_t ty = 0; ty < out->h; ty += th) {
      for (uint32_t tx = 0; tx < out->w; tx += tw) {
        if (TIFFReadTile(t, tile.data(), tx, ty, 0, 0) < 0) return tiff_text(f, describe(Error::BadData));
        // Tiles at the right and bottom edges are stored full size with padding. In a picture 300
        // wide with tiles of 256, the second tile contributes 300 - 256 = 44 columns; its rows
        // still lie a full tile width apart.
        const uint32_t cols = std::min(tw, out->w - tx);
        for (uint32_t r = 0; r < th && ty + r < out->h; ++r)
          convert(d, tile.data() + size_t(r) * tw * pixel, cols, out->row(ty + r) + size_t(tx) * 4);
      }
      // Adding th would wrap past 32 bits and send the loop back to an early row.
      if (ty > UINT32_MAX - th) break;
    }
  } else {
    const uint64_t line = uint64_t(out->w) * pixel;
    // The same agreement as for tiles: the row buffer holds exactly what libtiff will write.
    if (uint64_t(TIFFScanlineSize64(t)) != line) return tiff_text(f, describe(Error::Unsupported));
    std::vector<uint8_t> buf(static_cast<size_t>(line));
    for (uint32_t y = 0; y < out->h; ++y) {
      // Rows are read from the top down, since compressed strips can only be decoded in sequence.
      if (TIFFReadScanline(t, buf.data(), y, 0) < 0) return tiff_text(f, describe(Error::BadData));
      convert(d, buf.data(), out->w, out->row(y));
    }
  }
  // Runs once the whole picture is in 8 bits, so 16-bit samples are also divided after scaling.
  if (d.alpha == 2) unpremultiply(out);
  return "";
}

// Reads the first picture of the file, as no other directory is selected. The caller closes `t`
// and clears `out` on failure.
std::string read_tiff(TIFF* t, MemFile& f, Picture* out) {
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
    return tiff_text(f, describe(Error::BadHeader));
  // The pixels are allocated up front, because both ways of reading write straight into `out`.
  std::string err = alloc_picture(w, h, out);
  if (!err.empty()) return "TIFF: " + err;
  Direct d;
  if (direct_layout(t, &d)) return read_direct(t, f, d, out);
  // libtiff expects a message buffer of 1024 bytes here.
  char why[1024] = "";
  if (!TIFFRGBAImageOK(t, why)) return "TIFF: " + std::string(why[0] ? why : describe(Error::Unsupported));
  // Top-left orientation puts the first row at the top, where the plain call would start at the
  // bottom. The final 1 stops at the first error instead of returning a partly read picture.
  if (!TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<uint32_t*>(out->bytes.data()), ORIENTATION_TOPLEFT, 1))
    return tiff_text(f, describe(Error::BadData));
  // The RGBA interface hands back premultiplied alpha, packed as R, G, B, A bytes.
  unpremultiply(out);
  return "";
}

}  // namespace

// Returns an empty string on success, otherwise the message. The input is not copied, so it must
// stay alive during the call.
std::string decode_tiff(Span in, Picture* out) {
  MemFile f;
  f.data = in.data();
  f.size = in.size();
  TIFF* t = open_mem(&f, "rm");
  if (!t) return tiff_text(f, describe(Error::BadHeader));
  std::string err = read_tiff(t, f, out);
  TIFFClose(t);
  // Rows decoded before the failure are thrown away, so a caller never sees half a picture.
  if (!err.empty()) *out = Picture{};
  return err;
}

}  // namespace tb::codec::detail

namespace tb::codec {

// Writes uncompressed 8-bit RGBA, a layout that decode_tiff reads back through its direct path
// without touching the values.
BytesResult encode_tiff(const Picture& p) {
  using namespace detail;
  if (p.empty()) return fail("TIFF: " + std::string(describe(Error::ZeroSize)));
  BytesResult r;
  MemFile f;
  // mem_write grows the result itself, so there is no second copy at the end.
  f.out = &r.bytes;
  TIFF* t = open_mem(&f, "wl");  // little-endian
  if (!t) return fail(tiff_text(f, "could not start the file"));
  // Declares the alpha as straight; marked as associated, it would make readers divide the colours
  // by it.
  const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  // Strips of about 64 KiB, as libtiff suggests for a row size.
  const uint32_t rows_per_strip = TIFFDefaultStripSize(t, 0);
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.w) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.h) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4) &&
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  // The first row that fails ends the loop and skips the directory.
  for (uint32_t y = 0; ok && y < p.h; ++y) ok = TIFFWriteScanline(t, const_cast<uint8_t*>(p.row(y)), y, 0) >= 0;
  // Written explicitly because TIFFClose returns nothing and could not report a failure here.
  ok = ok && TIFFWriteDirectory(t);
  // Closing may still flush through mem_write, so it comes before the result is returned, on
  // failure too.
  TIFFClose(t);
  if (!ok) return fail(tiff_text(f, "writing failed"));
  return r;
}

}  // namespace tb::codec
