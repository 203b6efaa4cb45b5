// One picture to the bytes of one export file, in the format the options name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "codec/codec.h"
#include "export/options.h"
#include "stitch2d/picture.h"

namespace tb::exporting {

// The file bytes, or the text saying why there are none ("unknown format <name>", or the
// encoder's own text). The format comes from opts.format alone, never from a file name.
codec::BytesResult encode_export(const stitch2d::Picture& picture, const ExportOpts& opts);

// The size an icon is written at: the picture's own size, or shrunk (never below 1) so
// that the longer side is 256 when a side exceeds 256.
std::pair<uint32_t, uint32_t> icon_size(uint32_t w, uint32_t h);

// Separable three-lobe Lanczos to exactly w x h, each channel on its straight value.
stitch2d::Picture resize_lanczos3(const stitch2d::Picture& picture, uint32_t w, uint32_t h);

}  // namespace tb::exporting
