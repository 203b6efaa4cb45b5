// Percent decoding always yields valid UTF-8, never longer than its input plus replacements.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/text_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::string out = tb::ipc::percent_decode_header(value);
  if (tb::ipc::utf8_lossy(out) != out) std::abort();  // already valid: unchanged
  if (out.size() > 3 * size) std::abort();            // one U+FFFD (3 bytes) per input byte at most
  (void)tb::ipc::header_is_text(value);
  return 0;
}
