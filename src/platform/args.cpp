/*
 * Reads numbers and rectangles from argument text without throwing on bad input. The list reader
 * cuts text at semicolons, then commas, and passes each trimmed piece to the strict number reader,
 * whose refusal drops that piece alone.
 */
#include "platform/args.h"

namespace tb::platform {

bool parse_int(std::string_view s, int32_t* out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // Refuses both empty text and a lone sign.
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // The limit is one above INT32_MAX so that "-2147483648" gets through; the range check after
    // the sign is applied refuses the same digits without a minus.
    if (v > int64_t(INT32_MAX) + 1) return false;  // stop before any overflow
  }
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

int32_t parse_int_arg(const std::vector<std::string>& args, size_t index) {
  int32_t v = 0;
  if (index >= args.size() || !parse_int(args[index], &v)) return 0;
  return v;
}

namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls f on each piece of s between separators, empty pieces included.
template <class F>
void split(std::string_view s, char sep, F f) {
  for (;;) {
    const size_t k = s.find(sep);
    f(s.substr(0, k));
    // The last piece has no separator after it, so the call above has already taken the whole
    // rest.
    if (k == std::string_view::npos) return;
    s.remove_prefix(k + 1);
  }
}

}  // namespace

std::vector<Rect> parse_rect_list(std::string_view text) {
  std::vector<Rect> out;
  split(text, ';', [&](std::string_view group) {
    std::vector<int32_t> nums;
    split(group, ',', [&](std::string_view piece) {
      int32_t v = 0;
      if (parse_int(trim(piece), &v)) nums.push_back(v);
    });
    // Counts only the pieces that read: "1,x,2,3,4" still gives the rectangle 1, 2, 3, 4.
    if (nums.size() == 4) out.push_back({nums[0], nums[1], nums[2], nums[3]});
  });
  return out;
}

}  // namespace tb::platform
