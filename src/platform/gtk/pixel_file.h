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

// A colour laid over pixels: each channel c becomes (c * (255 - a) + v * a + 127) / 255.
struct Tint {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// RGBA rows (top first, width * 4 bytes each), tinted, as 32-bit 0xffRRGGBB words in native
// byte order, the form of an opaque cairo image surface; each output row starts `stride` bytes
// after the last.
void rgba_to_xrgb(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out, int stride, Tint tint = {});

}  // namespace tb::gtk
