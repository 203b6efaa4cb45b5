// Readers of command-line arguments shared by the test modes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace tb::platform {

// A signed 32-bit decimal number: an optional "+" or "-", then one or more digits, nothing
// else (no white space). Anything else, or a value outside 32 bits, gives nothing.
bool parse_int(std::string_view s, int32_t* out);

// Entry `index` of args read by parse_int; 0 when missing or invalid.
int32_t parse_int_arg(const std::vector<std::string>& args, size_t index);

// Groups separated by ";", each four numbers separated by ",": "40,200,600,300;700,200,500,300".
// Each piece is trimmed of white space and read by parse_int; pieces that do not read are
// passed over; a group that gives exactly four numbers is the rectangle x, y, w, h; other
// groups are skipped.
std::vector<Rect> parse_rect_list(std::string_view text);

}  // namespace tb::platform
