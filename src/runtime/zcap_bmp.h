// Pieces of the picture scheme exposed for tests and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stitch2d/picture.h"

namespace tb::runtime {

inline constexpr uint32_t kBmpHeaderSize = 54;  // file header 14 + information header 40
// The file-size field is 32-bit: a larger bitmap could not describe itself.
inline constexpr uint64_t kMaxBmpFileSize = UINT32_MAX;

// The frozen screen as a 24-bit top-down bitmap file: rows of blue, green, red padded to a
// multiple of 4 bytes. Empty when the picture is too large for the format.
std::string frozen_bitmap(const stitch2d::Picture& picture);

// The number of a /result/<n> path: an optional "+", then decimal digits, at most 4294967295.
std::optional<uint32_t> parse_result_id(std::string_view text);

}  // namespace tb::runtime
