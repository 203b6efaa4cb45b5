/*
 * Looks up request headers by a linear scan that ignores ASCII case, so with duplicate names the
 * earliest one wins.
 */
#include "ipc/request.h"

namespace tb::ipc {

// Folds only A-Z, independent of the locale; other bytes must match exactly.
static bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result views the string inside headers, so it is valid only while that vector stays alive
// and unchanged.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers)
    if (same_ascii_nocase(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

}  // namespace tb::ipc
