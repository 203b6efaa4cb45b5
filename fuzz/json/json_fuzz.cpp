// Fuzz target for the JSON reader: the text is parsed, read as a small record through the
// streaming-order walk, and every value that parses must write and parse back to itself.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace {
struct Probe {
  std::string id;
  std::optional<std::uint64_t> when;
  std::vector<std::string> tags;
  std::uint32_t w = 0;
  bool flag = false;
  std::array<std::uint8_t, 3> rgb{};
  float f = 0;
  tb::json::Value rest;
};
tb::json::Fields json_record(Probe& p) {
  return tb::json::Fields("Probe")
      .req("id", p.id)
      .req("when", p.when)
      .opt("tags", p.tags)
      .opt("w", p.w)
      .opt("flag", p.flag)
      .opt("rgb", p.rgb)
      .opt("f", p.f)
      .opt("rest", p.rest);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto probe = tb::json::read_text<Probe>(text);
  if (!probe && probe.error().message.empty()) std::abort();
  auto parsed = tb::json::parse(text);
  if (!parsed) return 0;
  for (auto style : {tb::json::Style::Compact, tb::json::Style::Pretty}) {
    const std::string out = tb::json::write(*parsed, style);
    auto again = tb::json::parse(out);
    if (!again) std::abort();
    // Generic objects are written sorted and without repeated keys, so compare the rewrite.
    if (tb::json::write(*again, style) != out) std::abort();
  }
  (void)tb::json::read_value<Probe>(*parsed);
  return 0;
}
