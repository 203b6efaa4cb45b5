// Grey images built into an existing one: its pixel buffer is kept when it is large
// enough, so that a run of frames of one size allocates (and faults in) no new pages.
// The pixels are those of gray_of and Gray::downsample.
#pragma once

#include "stitch2d/picture.h"

namespace stitch2d {

void gray_into(const Picture& p, Gray& out);
void downsample_into(const Gray& src, size_t k, Gray& out);

}  // namespace stitch2d
