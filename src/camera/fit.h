// Bringing a picture to a session's frame scale.
#pragma once

#include <cstdint>

#include "stitch2d/picture.h"

namespace tb::camera {

// A picture of the frame's shape (within a pixel of rounding) is a larger or smaller copy
// of a frame: it is scaled (triangle filter) to exactly w x h. One of another shape is
// kept as it is: it is most likely at the frame's scale already (a crop, a turned photo),
// and the stitcher places it by the part it shares with the frames. Nothing is ever
// filled in around a picture: filler would cover what the frames around it show.
stitch2d::Picture to_frame_scale(const stitch2d::Picture& p, uint32_t w, uint32_t h);
// The same for a picture handed over: one that needs no scaling is taken as it is, not copied.
stitch2d::Picture to_frame_scale(stitch2d::Picture&& p, uint32_t w, uint32_t h);

}  // namespace tb::camera
