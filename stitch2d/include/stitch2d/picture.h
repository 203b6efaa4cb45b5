// RGBA picture, 8 bits a channel, rows top to bottom, 4 bytes a pixel (R, G, B, A).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace stitch2d {

// Thrown when a buffer does not hold exactly w * h * 4 bytes: a programming
// error, never a consequence of outside input (callers check sizes first).
struct BufferSizeError : std::logic_error {
  BufferSizeError() : std::logic_error("RGBA buffer size") {}
};

struct Picture {
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<uint8_t> bytes;

  // Takes the buffer over; throws BufferSizeError unless it holds w * h * 4 bytes.
  static Picture make(uint32_t w, uint32_t h, std::vector<uint8_t> bytes);
  // Opaque white, every byte 255.
  static Picture white(uint32_t w, uint32_t h);

  // Clamped into the picture; may be empty (0 wide or 0 high).
  Picture crop(uint32_t x, uint32_t y, uint32_t cw, uint32_t ch) const;

  bool empty() const { return w == 0 || h == 0; }
  size_t stride() const { return size_t(w) * 4; }
  const uint8_t* row(uint32_t y) const { return bytes.data() + size_t(y) * stride(); }
  uint8_t* row(uint32_t y) { return bytes.data() + size_t(y) * stride(); }
};

// Pictures are shared by reference count between the results store, writers and engines.
using PictureRef = std::shared_ptr<const Picture>;

// Byte count of a w x h RGBA picture, or nothing when it does not fit a size_t.
bool rgba_size(uint64_t w, uint64_t h, size_t* out);

}  // namespace stitch2d
