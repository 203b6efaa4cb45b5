// Thumbnails: the top of a picture, at most twice as tall as wide, scaled so its
// longer side is 320, laid on white and stored as JPEG of quality 82.
#pragma once

#include <cstdint>
#include <string>

#include "codec/codec.h"
#include "library/store.h"

namespace tb::library {

inline constexpr uint32_t kThumbSide = 320;
inline constexpr uint32_t kThumbHeightLimit = 2;  // kept rows at most 2 x width
inline constexpr int kThumbQuality = 82;

struct ThumbSize {
  uint32_t kept_rows = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  friend bool operator==(const ThumbSize&, const ThumbSize&) = default;
};
ThumbSize thumbnail_size(uint32_t w, uint32_t h);

// Resamples the top `rows` rows of p to w x h with a triangle filter (vertical pass first).
codec::Picture resize_triangle(const codec::Picture& p, uint32_t rows, uint32_t w, uint32_t h);

// The thumbnail's JPEG bytes; "bad picture" when p holds too few bytes for its size.
codec::BytesResult thumbnail_jpeg(const codec::Picture& p);

// thumbnail_jpeg written to path with write_atomic; "" or the message.
std::string make_thumbnail(const codec::Picture& p, const Path& path);

}  // namespace tb::library
