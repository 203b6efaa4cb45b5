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

  // Copies the w x h block at (sx, sy) of src to (dx, dy) here, whole pixels, nothing
  // blended. Pixels whose source or destination lies outside its picture are skipped, so
  // any numbers are safe; w or h of 0 or less copies nothing. src must not be *this.
  void blit(const Picture& src, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx, int64_t dy);

  // Fine structure: summed luma steps to the right and down neighbour over every
  // second pixel of every second row. A sharper frame of one content scores higher.
  uint64_t detail() const;
  // True when `other` differs from this picture only inside flat areas of about
  // one tone of this picture (judged here, so the call is not symmetric).
  bool flat_change_only(const Picture& other) const;

  bool empty() const { return w == 0 || h == 0; }
  size_t stride() const { return size_t(w) * 4; }
  const uint8_t* row(uint32_t y) const { return bytes.data() + size_t(y) * stride(); }
  uint8_t* row(uint32_t y) { return bytes.data() + size_t(y) * stride(); }
};

// Grey value of one RGBA pixel; the weights add up to 256, so 0..255. Alpha ignored.
inline uint32_t luma(const uint8_t* px) { return (77u * px[0] + 150u * px[1] + 29u * px[2]) >> 8; }

// 8-bit grey image, rows top first, pixels.size() == w * h.
struct Gray {
  std::vector<uint8_t> pixels;
  size_t w = 0;
  size_t h = 0;

  uint8_t at(size_t x, size_t y) const { return pixels[y * w + x]; }
  const uint8_t* row(size_t y) const { return pixels.data() + y * w; }

  // Box mean over k x k blocks (truncated); the last partial block is dropped
  // unless the source is smaller than k in that direction. k < 2 copies.
  Gray downsample(size_t k) const;
};

// Luma of every pixel.
Gray gray_of(const Picture& p);

// Pictures are shared by reference count between the results store, writers and engines.
using PictureRef = std::shared_ptr<const Picture>;

// Byte count of a w x h RGBA picture, or nothing when it does not fit a size_t.
bool rgba_size(uint64_t w, uint64_t h, size_t* out);

}  // namespace stitch2d
