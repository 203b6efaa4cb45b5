// Fuzz entry for the picture readers: any bytes must give a picture that keeps the
// Picture invariant or an error text with the common prefix, and nothing else. A
// picture that comes back is also written with encode_png and read again, which
// must give the same pixels. The same bytes go to the TGA reader (used by name only).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/codec.h"
#include "codec/internal.h"

namespace {

// Pictures up to 64 MiB: enough for every path of every decoder, while inputs that
// announce the full 512 MiB would spend the fuzzer's time zero-filling memory.
constexpr uint64_t kFuzzMaxBytes = 64 << 20;
// Round trips through encode_png only for small pictures, to keep the pace up.
constexpr size_t kMaxRoundTripBytes = 1 << 20;

bool valid(const tb::codec::Picture& p) { return p.w > 0 && p.h > 0 && p.bytes.size() == size_t(p.w) * p.h * 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tb::codec;
  const PictureResult r = decode_picture({data, size}, kFuzzMaxBytes);
  if (r.ok()) {
    if (!valid(r.picture)) std::abort();
    if (r.picture.bytes.size() <= kMaxRoundTripBytes) {
      const BytesResult png = encode_png(r.picture);
      if (!png.ok()) std::abort();
      const PictureResult back = decode_picture(png.bytes);
      if (!back.ok() || back.picture.bytes != r.picture.bytes) std::abort();
    }
  } else if (r.error.rfind("could not read the picture: ", 0) != 0 || !r.picture.bytes.empty()) {
    std::abort();
  }
  detail::ScopedDecodeLimit limit(kFuzzMaxBytes);
  Picture tga;
  if (detail::decode_tga({data, size}, &tga).empty() && !valid(tga)) std::abort();
  return 0;
}
