// WebP through libwebp: reading (still pictures; animations are refused) and the
// lossless writer.
#include <webp/decode.h>
#include <webp/encode.h>

#include "codec/encoders.h"
#include "codec/internal.h"

namespace tb::codec::detail {

namespace {

// The switch has no default; the return after it covers values outside the enum, such as those of
// a newer library.
const char* status_text(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OK: return "no error";
    case VP8_STATUS_OUT_OF_MEMORY: return describe(Error::OutOfMemory);
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "the bitstream is damaged";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return describe(Error::Unsupported);
    case VP8_STATUS_SUSPENDED: return "decoding was suspended";
    case VP8_STATUS_USER_ABORT: return "decoding was aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return describe(Error::Truncated);
  }
  return "decoding failed";
}

}  // namespace

// Decodes straight into the pixels of `out` and returns an empty string on success.
std::string decode_webp(Span in, Picture* out) {
  WebPBitstreamFeatures features;
  // Parses only the headers, so animations and sizes that alloc_picture refuses are turned away
  // before any pixel is decoded.
  VP8StatusCode s = WebPGetFeatures(in.data(), in.size(), &features);
  if (s != VP8_STATUS_OK) return std::string("WebP: ") + status_text(s);
  if (features.has_animation) return "WebP: animated pictures are not supported";
  std::string err = alloc_picture(uint64_t(features.width), uint64_t(features.height), out);
  if (!err.empty()) return "WebP: " + err;
  WebPDecoderConfig config;
  // Also resets the whole configuration, so the output fields must be set after it.
  if (!WebPInitDecoderConfig(&config)) return "WebP: the library version does not match";
  config.output.colorspace = MODE_RGBA;  // straight (not premultiplied) alpha
  // Makes libwebp write into our buffer, bounded by the stride and size below, and keeps
  // WebPFreeDecBuffer from freeing it.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out->bytes.data();
  config.output.u.RGBA.stride = int(out->stride());
  config.output.u.RGBA.size = out->bytes.size();
  s = WebPDecode(in.data(), in.size(), &config);
  WebPFreeDecBuffer(&config.output);
  // A failed decode may have filled some rows already, so the picture is emptied.
  if (s != VP8_STATUS_OK) {
    *out = Picture{};
    return std::string("WebP: ") + status_text(s);
  }
  return "";
}

}  // namespace tb::codec::detail

namespace tb::codec {

BytesResult encode_webp_lossless(const Picture& p) {
  // Checked here to name the actual size in the message. The format's limit is 16383 a side, so
  // 16384 x 10 is refused.
  if (p.empty() || p.w > WEBP_MAX_DIMENSION || p.h > WEBP_MAX_DIMENSION)
    return detail::fail("WebP: the picture's sides must be 1 to " + std::to_string(WEBP_MAX_DIMENSION) + " pixels (" +
                        std::to_string(p.w) + " x " + std::to_string(p.h) + ")");
  // cwebp -lossless's effort (quality 75, method 4): the one-call form works at method 6,
  // several times slower for a few per cent. Colours under alpha 0 are kept: lossless is exact.
  WebPConfig config;
  WebPPicture pic;
  // Both calls fill in defaults, so they must precede the settings below.
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return detail::fail("WebP: encoding failed");
  config.lossless = 1;
  config.quality = 75;
  config.method = 4;
  config.exact = 1;
  // Has the import keep ARGB pixels; converting to YUV would lose colour before the lossless coder
  // runs.
  pic.use_argb = 1;
  pic.width = int(p.w);
  pic.height = int(p.h);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const bool ok = WebPPictureImportRGBA(&pic, p.bytes.data(), int(p.stride())) && WebPEncode(&config, &pic);
  // Releases the imported pixels, not the output, which the memory writer holds.
  WebPPictureFree(&pic);
  if (!ok) {
    // A failed encode may have left partial output behind.
    WebPMemoryWriterClear(&writer);
    return detail::fail("WebP: encoding failed");
  }
  BytesResult r;
  // Copied because libwebp allocated the block and has to free it itself.
  r.bytes.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return r;
}

}  // namespace tb::codec
