#include "codec/internal.h"

namespace tb::codec::detail {

const char* describe(Error e) {
  switch (e) {
    case Error::UnknownFormat: return "The image format could not be determined";
    case Error::Truncated: return "the file ends before the picture is complete";
    case Error::BadHeader: return "the file header is damaged";
    case Error::ZeroSize: return "the picture has no pixels (a side of 0)";
    case Error::TooLarge: return "the picture is too large (more than 512 MiB of pixels)";
    case Error::Unsupported: return "this variant of the format is not supported";
    case Error::BadPalette: return "a colour index lies outside the palette";
    case Error::BadData: return "the pixel data is damaged";
    case Error::OutOfMemory: return "not enough memory for the picture";
    case Error::BadPixelBuffer: return "the pixel buffer does not hold width x height x 4 bytes";
  }
  return "unknown error";
}

std::string alloc_picture(uint64_t w, uint64_t h, Picture* out) {
  if (w == 0 || h == 0) return describe(Error::ZeroSize);
  size_t n = 0;
  if (w > UINT32_MAX || h > UINT32_MAX || !stitch2d::rgba_size(w, h, &n) || n > kMaxDecodedBytes)
    return describe(Error::TooLarge);
  try {
    out->bytes.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return describe(Error::OutOfMemory);
  }
  out->w = uint32_t(w);
  out->h = uint32_t(h);
  return "";
}

}  // namespace tb::codec::detail
