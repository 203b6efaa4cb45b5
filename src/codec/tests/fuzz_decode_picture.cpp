// Fuzz entry for decode_picture: any bytes must give a picture that keeps the
// Picture invariant or an error text with the common prefix, and nothing else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tb::codec::PictureResult r = tb::codec::decode_picture({data, size});
  if (r.ok()) {
    if (r.picture.w == 0 || r.picture.h == 0 || r.picture.bytes.size() != size_t(r.picture.w) * r.picture.h * 4)
      std::abort();
  } else if (r.error.rfind("could not read the picture: ", 0) != 0 || !r.picture.bytes.empty()) {
    std::abort();
  }
  return 0;
}
