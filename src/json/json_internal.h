// Shared between the reader, the record walker and the writer; not part of the API.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace tb::json::detail {

struct Ctx {
  std::string_view text;
  std::optional<Error> syntax;  // where parsing stopped, when it did
};

// Line (from 1) and column (bytes consumed on that line) of a byte offset.
Error error_at(std::string_view text, std::size_t offset, std::string message);

// Parses as far as the text allows: on a fault `syntax` is set and the values on the path to
// it are marked incomplete, so a record walker meets the fault where a streaming reader would.
Value parse_partial(std::string_view text, std::optional<Error>& syntax);

// Shortest round-trip digits of a finite non-zero value and the power of ten of the first:
// value = 0.d1d2d3... x 10^point (so "point" is the position of the decimal point).
struct Digits {
  std::string digits;
  int point = 0;
  bool negative = false;
};
Digits shortest(double v);
Digits shortest(float v);
// Plain decimal with at least one digit after the point ("1000.0", "0.00012").
std::string plain_decimal(const Digits& d);

}  // namespace tb::json::detail
