// Reader and writer throughput on the two shapes that matter: a picture sent as a JSON array of
// bytes (one value per byte) and item records read from their files.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

// For n = 4 the text is [0,7,14,21], for n = 0 it is []. As 7 is odd, each run of 256 values holds
// every byte value once, so the numbers mix one, two and three digits as evenly spread picture
// bytes would.
std::string byte_array(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += std::to_string((i * 7) & 255);
  }
  s += ']';
  return s;
}

void BM_ParseByteArray(benchmark::State& state) {
  const std::string text = byte_array(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto v = tb::json::parse(text);
    benchmark::DoNotOptimize(v.ok());
  }
  // The rate is per byte of JSON text, not per array value: 256 values with their commas take 914
  // characters, about 3.6 each.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseByteArray)->Arg(1 << 20);

struct Item {
  std::string id, name, source;
  std::uint64_t created = 0, modified = 0;
  std::uint32_t w = 0, h = 0;
  std::vector<std::string> tags;
  bool edited = false, inProgress = false;
  std::optional<std::uint64_t> deleted;
  bool writing = false;
};
// The keys of the record and the members they belong to. A new member of Item needs a line here as
// well, or it has no key.
tb::json::Fields json_record(Item& i) {
  return tb::json::Fields("Item")
      .req("id", i.id)
      .opt("name", i.name)
      .req("source", i.source)
      .req("created", i.created)
      .req("modified", i.modified)
      .req("w", i.w)
      .req("h", i.h)
      .opt("tags", i.tags)
      .opt("edited", i.edited)
      .opt("inProgress", i.inProgress)
      .opt("deleted", i.deleted)
      .opt("writing", i.writing);
}

void BM_ReadItem(benchmark::State& state) {
  // The record covers both kinds of gap among the keys given with opt: "deleted" is present but
  // null, and "writing" is left out altogether.
  const std::string text =
      "{\n  \"id\": \"1700000000000-0\",\n  \"name\": \"Some page\",\n  \"source\": \"scroll\",\n  \"created\": "
      "1700000000000,\n  \"modified\": 1700000000001,\n  \"w\": 1920,\n  \"h\": 24000,\n  \"tags\": [\n    \"work\",\n"
      "    \"docs\"\n  ],\n  \"edited\": false,\n  \"inProgress\": true,\n  \"deleted\": null\n}";
  for (auto _ : state) {
    auto r = tb::json::read_text<Item>(text);
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadItem);

void BM_WriteByteArray(benchmark::State& state) {
  // Parsed once before the loop, so that only writing is timed. The text from byte_array is
  // well-formed JSON, which is what lets *v be used directly.
  auto v = tb::json::parse(byte_array(static_cast<std::size_t>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = tb::json::write(*v);
    // Output sizes are added up, since how long the text gets is up to the writer.
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteByteArray)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
