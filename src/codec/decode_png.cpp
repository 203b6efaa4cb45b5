// PNG through libpng's low-level reader, with the transforms that make any PNG
// 8-bit RGBA and no colour management (no gamma), so pixels come back as stored.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

// Decompressed ancillary chunks (iCCP, zTXt, iTXt) larger than this are dropped:
// a few bytes of deflate can expand to gigabytes. No pixel data lives there.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// Everything the libpng callbacks touch; plain data, because libpng leaves
// through longjmp and would skip destructors.
struct PngState {
  const uint8_t* data;
  size_t size;
  size_t pos;
  char msg[200];
};

void on_error(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->msg, sizeof st->msg, "%s", msg);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, size_t n) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  if (n > st->size - st->pos) png_error(png, describe(Error::Truncated));
  std::memcpy(out, st->data + st->pos, n);
  st->pos += n;
}

// Sizes the picture and the row table; a plain C++ function called between libpng
// calls, so nothing it builds is alive when libpng jumps.
bool prepare(PngState* st, png_uint_32 w, png_uint_32 h, Picture* out, std::vector<png_bytep>* rows) {
  std::string err = alloc_picture(w, h, out);
  if (err.empty()) {
    try {
      rows->resize(h);
    } catch (const std::bad_alloc&) {
      err = describe(Error::OutOfMemory);
    }
  }
  if (!err.empty()) {
    std::snprintf(st->msg, sizeof st->msg, "%s", err.c_str());
    return false;
  }
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = out->row(y);
  return true;
}

// A plain C++ function like prepare(): its strings are gone before any jump.
bool size_allowed(PngState* st, png_uint_32 w, png_uint_32 h) {
  const std::string err = check_picture_size(w, h);
  if (err.empty()) return true;
  std::snprintf(st->msg, sizeof st->msg, "%s", err.c_str());
  return false;
}

// Only C objects in this frame: a longjmp lands in the setjmp below.
bool run(png_structp png, png_infop info, PngState* st, Picture* out, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, st, on_read);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  // libpng's own default stops at a million pixels a side; the byte limit decides.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  // libpng sizes its row buffers in png_read_update_info: refuse before it does.
  if (!size_allowed(st, w, h)) return false;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, describe(Error::Unsupported));
  if (!prepare(st, w, h, out, rows)) return false;
  png_read_image(png, rows->data());
  return true;
}

}  // namespace

std::string decode_png(Span in, Picture* out) {
  PngState st{in.data(), in.size(), 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
  if (!png) return describe(Error::OutOfMemory);
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return describe(Error::OutOfMemory);
  }
  std::vector<png_bytep> rows;
  const bool ok = run(png, info, &st, out, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (ok) return "";
  *out = Picture{};
  return std::string("PNG: ") + st.msg;
}

}  // namespace tb::codec::detail
