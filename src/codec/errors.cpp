/*
 * Turns failures into message texts and guards the size of a picture before its pixels are
 * allocated. The ceiling lives per thread: a ScopedDecodeLimit replaces it for its lifetime,
 * check_picture_size reads it, and alloc_picture runs that check before touching the output. Both
 * functions return an empty string for success.
 */
#include <algorithm>

#include "codec/internal.h"

namespace tb::codec::detail {

const char* describe(Error e) {
  switch (e) {
    case Error::UnknownFormat: return "The image format could not be determined";
    case Error::Truncated: return "the file ends before the picture is complete";
    case Error::BadHeader: return "the file header is damaged";
    case Error::ZeroSize: return "the picture has no pixels (a side of 0)";
    case Error::TooLarge: return "the picture is too large (more than 512 MiB of pixels, or the limit set)";
    case Error::Unsupported: return "this variant of the format is not supported";
    case Error::BadPalette: return "a colour index lies outside the palette";
    case Error::BadData: return "the pixel data is damaged";
    case Error::OutOfMemory: return "not enough memory for the picture";
    case Error::BadPixelBuffer: return "the pixel buffer does not hold width x height x 4 bytes";
  }
  return "unknown error";
}

namespace {
// Thread-local so that concurrent decodes with different ceilings do not meet.
thread_local uint64_t t_max_decoded_bytes = kMaxDecodedBytes;
}  // namespace

uint64_t max_decoded_bytes() { return t_max_decoded_bytes; }

// An inner scope can raise what an outer one lowered, but not beyond kMaxDecodedBytes.
ScopedDecodeLimit::ScopedDecodeLimit(uint64_t max_bytes) : previous_(t_max_decoded_bytes) {
  t_max_decoded_bytes = std::min(max_bytes, kMaxDecodedBytes);
}

// Puts back the saved value, so nested limits must end in reverse order, on the thread that made
// them.
ScopedDecodeLimit::~ScopedDecodeLimit() { t_max_decoded_bytes = previous_; }

std::string check_picture_size(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) return describe(Error::ZeroSize);
  size_t n = 0;
  // Bounding both sides to 32 bits here is what makes the narrowing casts in alloc_picture
  // lossless.
  if (w > UINT32_MAX || h > UINT32_MAX || !stitch2d::rgba_size(w, h, &n) || n > max_decoded_bytes())
    return describe(Error::TooLarge);
  return "";
}

std::string alloc_picture(uint64_t w, uint64_t h, Picture* out) {
  std::string err = check_picture_size(w, h);
  if (!err.empty()) return err;
  const size_t n = size_t(w) * size_t(h) * 4;
  try {
    out->bytes.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return describe(Error::OutOfMemory);
  }
  // Sides are set only once the zeroed pixels exist.
  out->w = uint32_t(w);
  out->h = uint32_t(h);
  return "";
}

}  // namespace tb::codec::detail
