/*
 * Converts between encoded bytes and pictures for the ipc code, through the codec library.
 */
#include "ipc/codec_bridge.h"

#include <span>

#include "codec/codec.h"

namespace tb::ipc {

Decoded decode_picture(std::string_view bytes) {
  codec::PictureResult r =
      codec::decode_picture(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  Decoded out;
  if (r.ok())
    out.picture = std::move(r.picture);
  else
    out.error = std::move(r.error);
  return out;
}

// An encoding failure gives an empty string and its reason is dropped, so callers must test for
// empty.
std::string encode_png(const stitch2d::Picture& picture) {
  codec::BytesResult r = codec::encode_png(picture);
  if (!r.ok()) return {};
  return std::string(r.bytes.begin(), r.bytes.end());
}

}  // namespace tb::ipc
