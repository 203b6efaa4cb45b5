/*
 * Implements the codec seam without any codec: decoding answers a fixed error and encoding an
 * empty string, whatever the input.
 */
#include "runtime/codec_bridge.h"

namespace tb::runtime {

Decoded decode_picture(std::string_view) {
  return Decoded{std::nullopt, "could not read the picture: no picture decoder in this build"};
}

Decoded decode_picture(std::string_view bytes, stitch2d::Picture&&) { return decode_picture(bytes); }

std::string encode_png(const stitch2d::Picture&) { return {}; }

}  // namespace tb::runtime
