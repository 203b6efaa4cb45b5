// Decoders for what the page sends beside a picture: standard Base64 (RFC 4648, padded,
// canonical) and the percent-encoded x-zephran header. Their failure texts are the ones
// the page shows, so they are fixed here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tb::ipc {

struct Base64Result {
  std::vector<uint8_t> bytes;
  std::string error;  // empty on success
};

// Strict standard Base64: alphabet A-Z a-z 0-9 + /, "=" padding exactly where RFC 4648 puts
// it, no other characters, zero bits after the last data bit. Failure texts:
// "Invalid symbol <byte>, offset <n>.", "Invalid input length: <n>",
// "Invalid last symbol <byte>, offset <n>.", "Invalid padding" (bytes in decimal, offsets from 0).
Base64Result base64_decode(std::string_view text);

// "%" and two hex digits (either case) become that byte; anything else, a stray "%" included,
// is copied; "+" stays "+". The bytes are then read as UTF-8, each maximal invalid part
// becoming U+FFFD.
std::string percent_decode_header(std::string_view value);

// Bytes read as UTF-8 with each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when every byte is visible ASCII (32 to 126) or a tab: the only header values read as text.
bool header_is_text(std::string_view value);

}  // namespace tb::ipc
