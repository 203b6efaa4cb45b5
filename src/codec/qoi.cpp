// QOI through the reference implementation packaged by Debian (libqoi-dev).
#include "codec/encoders.h"
#include "codec/internal.h"

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace tb::codec::detail {

namespace {
// Header: "qoif", width and height (big-endian 32-bit), channels (3 or 4), colour
// space (0 or 1); 14 bytes. The stream ends with seven 0 bytes and a 1.
constexpr size_t kHeader = 14;
constexpr uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint64_t kMaxRun = 62;
}  // namespace

std::string decode_qoi(Span in, Picture* out) {
  if (in.size() < kHeader + sizeof kEnd) return std::string("QOI: ") + describe(Error::Truncated);
  if (in.size() > size_t(INT32_MAX))
    return std::string("QOI: ") + describe(Error::TooLarge);  // the library counts in int
  const uint32_t w = be32(&in[4]), h = be32(&in[8]);
  if (in[12] < 3 || in[12] > 4 || in[13] > 1) return std::string("QOI: ") + describe(Error::BadHeader);
  // The reference decoder pads a short stream with its last pixel; a missing end
  // marker means the file was cut.
  if (std::memcmp(in.data() + in.size() - sizeof kEnd, kEnd, sizeof kEnd) != 0)
    return std::string("QOI: ") + describe(Error::Truncated);
  std::string err = check_picture_size(w, h);
  if (!err.empty()) return "QOI: " + err;
  // Every op yields at most 62 pixels (a run): shorter data cannot hold the picture,
  // and the reference decoder would pad it with copies of the last pixel.
  if ((in.size() - kHeader - sizeof kEnd) * kMaxRun < uint64_t(w) * h)
    return std::string("QOI: ") + describe(Error::Truncated);
  Picture probe;
  err = alloc_picture(w, h, &probe);
  if (!err.empty()) return "QOI: " + err;
  qoi_desc desc;
  void* px = qoi_decode(in.data(), int(in.size()), &desc, 4);
  if (!px) return std::string("QOI: ") + describe(Error::BadData);
  std::memcpy(probe.bytes.data(), px, probe.bytes.size());
  QOI_FREE(px);
  *out = std::move(probe);
  return "";
}

}  // namespace tb::codec::detail

namespace tb::codec {

BytesResult encode_qoi(const Picture& p) {
  const uint64_t pixels = uint64_t(p.w) * p.h;
  if (pixels == 0 || pixels >= QOI_PIXELS_MAX)
    return detail::fail("QOI: the picture must have 1 to " + std::to_string(QOI_PIXELS_MAX - 1) + " pixels");
  qoi_desc desc{p.w, p.h, 4, QOI_SRGB};
  int len = 0;
  void* data = qoi_encode(p.bytes.data(), &desc, &len);
  if (!data) return detail::fail("QOI: encoding failed");
  BytesResult r;
  r.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  QOI_FREE(data);
  return r;
}

}  // namespace tb::codec
