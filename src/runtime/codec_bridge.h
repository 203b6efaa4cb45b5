// The picture codecs the command surface uses, behind one small seam.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stitch2d/picture.h"

namespace tb::runtime {

struct Decoded {
  std::optional<stitch2d::Picture> picture;
  std::string error;  // "could not read the picture: <reason>"
};

// The format is recognised from the content, never from a file name.
Decoded decode_picture(std::string_view bytes);
// The same into buffer's memory when it is large enough (frame after frame of one size).
Decoded decode_picture(std::string_view bytes, stitch2d::Picture&& buffer);

// PNG file bytes of the picture; empty when it cannot be encoded (a zero side).
std::string encode_png(const stitch2d::Picture& picture);

}  // namespace tb::runtime
