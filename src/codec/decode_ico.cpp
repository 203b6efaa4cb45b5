// ICO: our own reader. Layout: ICONDIR (reserved 0, type 1, entry count, 2 bytes
// each), then 16-byte entries (width, height with 0 meaning 256, colour count,
// reserved, planes, bit count, data size, data offset), each pointing at a PNG file
// or at a DIB whose height counts the colour rows and the 1-bit mask rows.
// The largest image is read (ties: the deeper one).
#include "codec/internal.h"

namespace tb::codec::detail {

std::string decode_ico(Span in, Picture* out) {
  auto fail = [](Error e) { return std::string("ICO: ") + describe(e); };
  if (in.size() < 6) return fail(Error::Truncated);
  const uint32_t count = le16(&in[4]);
  if (count == 0) return "ICO: the file holds no image";
  if ((in.size() - 6) / 16 < count) return fail(Error::Truncated);
  uint32_t best = 0;
  uint64_t best_area = 0, best_depth = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &in[6 + size_t(i) * 16];
    const uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256, depth = le16(e + 6);
    if (i == 0 || w * h > best_area || (w * h == best_area && depth > best_depth)) {
      best = i;
      best_area = w * h;
      best_depth = depth;
    }
  }
  const uint8_t* e = &in[6 + size_t(best) * 16];
  const uint64_t size = le32(e + 8), offset = le32(e + 12);
  if (offset > in.size() || size > in.size() - offset) return fail(Error::Truncated);
  const Span data = in.subspan(size_t(offset), size_t(size));
  if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(data, out);
  std::string err = decode_dib(data, true, out);
  if (err.rfind("BMP: ", 0) == 0) err = "ICO: " + err.substr(5);
  return err;
}

}  // namespace tb::codec::detail
