/*
 * Adapts the codec library's results to the runtime's own types: byte strings go in as spans, and
 * a decode comes back as a picture or an error text, never both.
 */
#include "runtime/codec_bridge.h"

#include <span>

#include "codec/codec.h"

namespace tb::runtime {

namespace {

Decoded decoded(codec::PictureResult&& r) {
  Decoded out;
  if (r.ok())
    out.picture = std::move(r.picture);
  else
    out.error = std::move(r.error);
  return out;
}

// A view only, nothing is copied: the bytes behind s must outlive the span.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

Decoded decode_picture(std::string_view bytes) { return decoded(codec::decode_picture(as_bytes(bytes))); }

Decoded decode_picture(std::string_view bytes, stitch2d::Picture&& buffer) {
  return decoded(codec::decode_picture(as_bytes(bytes), std::move(buffer)));
}

std::string encode_png(const stitch2d::Picture& picture) {
  codec::BytesResult r = codec::encode_png(picture);
  if (!r.ok()) return {};
  return std::string(r.bytes.begin(), r.bytes.end());
}

}  // namespace tb::runtime
