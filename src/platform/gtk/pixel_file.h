// The memory file that carries a picture's pixels to a page (pixels_protocol.h).
#pragma once

#include <cstdint>
#include <string>

namespace tb::gtk {

// The web process takes no more than this: 512 MiB, the bound of picture bodies too.
inline constexpr uint64_t kMaxPixelBytes = uint64_t(512) << 20;

// `bytes` bytes from `data` in a new memory file, sealed so that it can no longer change or
// shrink under whoever maps it; the descriptor, or -1 with the reason in `error`.
int pixels_file(const uint8_t* data, uint64_t bytes, std::string& error);

}  // namespace tb::gtk
