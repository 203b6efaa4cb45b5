// Strict Base64: every accepted text is the canonical encoding of what it decodes to.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/text_codecs.h"

// Packs up to three bytes into a 24-bit group from the top down. Bits without a byte stay zero, so
// the output is canonical: the single byte 0x41 gives v = 0x410000 and "QQ==".
static std::string encode(const std::vector<uint8_t>& b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t v = uint32_t(b[i]) << 16;
    if (i + 1 < b.size()) v |= uint32_t(b[i + 1]) << 8;
    if (i + 2 < b.size()) v |= b[i + 2];
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += i + 1 < b.size() ? a[v >> 6 & 63] : '=';
    out += i + 2 < b.size() ? a[v & 63] : '=';
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tb::ipc::Base64Result r = tb::ipc::base64_decode(text);
  // Comparing the re-encoded text catches non-canonical input: "QR==" taken as 0x41 would come
  // back as "QQ==" and abort.
  if (r.error.empty() && encode(r.bytes) != text) std::abort();
  // A failed decode must not hand back partial bytes.
  if (!r.error.empty() && !r.bytes.empty()) std::abort();
  return 0;
}
