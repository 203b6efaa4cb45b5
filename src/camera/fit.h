// Bringing a picture to a session's frame size.
#pragma once

#include <cstdint>

#include "stitch2d/picture.h"

namespace tb::camera {

// The picture scaled (triangle filter) to fit inside w x h with its aspect kept, centred on
// opaque white when its shape differs; a picture of the same shape is scaled to exactly w x h.
// Stretching a portrait photo to a landscape frame would distort its text and spoil the match.
stitch2d::Picture fit_to(const stitch2d::Picture& p, uint32_t w, uint32_t h);
// The same for a picture handed over: one of exactly w x h is taken as it is, not copied.
stitch2d::Picture fit_to(stitch2d::Picture&& p, uint32_t w, uint32_t h);

}  // namespace tb::camera
