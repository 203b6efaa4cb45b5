/*
 * Chooses a decoder from the leading bytes of the input and turns its outcome into a
 * PictureResult. The public overloads all end in decode_into, which lets the chosen decoder fill
 * r.picture and takes an empty string as success. They differ in what they set up first: a new
 * picture, a moved-in buffer or a scoped size limit.
 */
#include <cstring>

#include "codec/internal.h"

namespace tb::codec {

namespace {

using detail::Span;

enum class Format { Unknown, Png, Jpeg, Gif, Bmp, Ico, Tiff, Webp, Pnm, Qoi };

// The size test comes first so memcmp stays inside a short input; n is explicit because some
// signatures contain zero bytes.
bool starts(Span in, const char* sig, size_t n) { return in.size() >= n && std::memcmp(in.data(), sig, n) == 0; }

Format sniff(Span in) {
  if (starts(in, "\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (starts(in, "\xff\xd8\xff", 3)) return Format::Jpeg;
  if (starts(in, "GIF87a", 6) || starts(in, "GIF89a", 6)) return Format::Gif;
  if (starts(in, "BM", 2)) return Format::Bmp;
  if (starts(in, "\0\0\1\0", 4)) return Format::Ico;
  if (starts(in, "II*\0", 4) || starts(in, "MM\0*", 4) || starts(in, "II+\0", 4) || starts(in, "MM\0+", 4))
    return Format::Tiff;
  // RIFF also wraps WAV and AVI, so the tag at bytes 8 to 11 decides; bytes 4 to 7 hold a length.
  if (in.size() >= 12 && starts(in, "RIFF", 4) && std::memcmp(in.data() + 8, "WEBP", 4) == 0) return Format::Webp;
  if (in.size() >= 2 && in[0] == 'P' && in[1] >= '1' && in[1] <= '7') return Format::Pnm;
  if (starts(in, "qoif", 4)) return Format::Qoi;
  return Format::Unknown;
}

// Decodes into r.picture, whose buffer every decoder reuses through alloc_picture.
void decode_into(std::span<const uint8_t> bytes, PictureResult& r) {
  std::string err;
  switch (sniff(bytes)) {
    case Format::Png: err = detail::decode_png(bytes, &r.picture); break;
    case Format::Jpeg: err = detail::decode_jpeg(bytes, &r.picture); break;
    case Format::Gif: err = detail::decode_gif(bytes, &r.picture); break;
    case Format::Bmp: err = detail::decode_bmp(bytes, &r.picture); break;
    case Format::Ico: err = detail::decode_ico(bytes, &r.picture); break;
    case Format::Tiff: err = detail::decode_tiff(bytes, &r.picture); break;
    case Format::Webp: err = detail::decode_webp(bytes, &r.picture); break;
    case Format::Pnm: err = detail::decode_pnm(bytes, &r.picture); break;
    case Format::Qoi: err = detail::decode_qoi(bytes, &r.picture); break;
    case Format::Unknown: err = detail::describe(detail::Error::UnknownFormat); break;
  }
  // An error is paired with an empty picture, so the memory of a moved-in buffer is given up here
  // too.
  if (!err.empty()) {
    r.picture = Picture{};
    r.error = "could not read the picture: " + err;
  }
}

}  // namespace

PictureResult decode_picture(std::span<const uint8_t> bytes) {
  PictureResult r;
  decode_into(bytes, r);
  return r;
}

PictureResult decode_picture(std::span<const uint8_t> bytes, Picture&& buffer) {
  PictureResult r;
  r.picture = std::move(buffer);
  decode_into(bytes, r);
  return r;
}

PictureResult decode_picture(std::span<const uint8_t> bytes, uint64_t max_decoded_bytes) {
  // Must be a named local: an unnamed temporary would end before the decoding began.
  detail::ScopedDecodeLimit limit(max_decoded_bytes);
  return decode_picture(bytes);
}

}  // namespace tb::codec
