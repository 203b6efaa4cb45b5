// The memory file that carries a picture's pixels to a page (pixels_protocol.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tb::gtk {

// The web process takes no more than this: 512 MiB, the bound of picture bodies too.
inline constexpr uint64_t kMaxPixelBytes = uint64_t(512) << 20;

// `bytes` bytes from `data` in a new memory file, sealed so that it can no longer change or
// shrink under whoever maps it; the descriptor, or -1 with the reason in `error`.
int pixels_file(const uint8_t* data, uint64_t bytes, std::string& error);

// What a page asks the pipe for: a picture's path, whole ("/result/7") or a band of its rows
// ("/result/7?rows=0-1600", rows [from, to); a `to` past the last row means to the end), so
// that a long picture's top can be shown before the rest has come.
struct PixelAsk {
  std::string path;
  uint32_t from = 0;
  uint32_t to = UINT32_MAX;
};
// Nothing when the request is not of that form.
std::optional<PixelAsk> read_pixel_ask(std::string_view request);

// The rows of `ask` that a picture of `height` rows has: the first and how many; nothing when
// none (a band that starts past the end, or is empty).
struct RowBand {
  uint32_t first = 0, count = 0;
};
std::optional<RowBand> rows_asked(const PixelAsk& ask, uint32_t height);

// A colour laid over pixels: each channel c becomes (c * (255 - a) + v * a + 127) / 255.
struct Tint {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// RGBA rows (top first, width * 4 bytes each), tinted, as 32-bit 0xffRRGGBB words in native
// byte order, the form of an opaque cairo image surface; each output row starts `stride` bytes
// after the last.
void rgba_to_xrgb(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out, int stride, Tint tint = {});

}  // namespace tb::gtk
