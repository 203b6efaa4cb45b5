// The picture library's speed goals: lib_list over 10,000 items under 150 ms with a warm
// cache (and the figures with a cold one and for the first listing of a process), make_thumbnail at 1920x1080,
// 3840x2160 and 1920x30000 (the tall one costing no more than 1920x3840), and add_item returning in under 5 ms whatever
// the picture's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "library/library.h"
#include "library/thumbnail.h"

namespace {

using tb::library::Item;
using tb::library::Library;
using tb::library::Path;

constexpr int kItems = 10000;

const Path& bench_root() {
  static const Path root = [] {
    const Path r = std::filesystem::temp_directory_path() / ("tb-library-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(r);
    for (int i = 0; i < kItems; ++i) {
      Item it;
      it.id = std::to_string(1'700'000'000'000ull + uint64_t(i) * 1000) + "-" + std::to_string(i % 1000);
      it.name = i % 3 ? "" : "Meeting notes " + std::to_string(i);
      it.source = "region";
      it.created = it.modified = 1'700'000'000'000ull + uint64_t(i) * 1000;
      it.w = 1920;
      it.h = 1080;
      if (i % 5 == 0) it.tags = {"work", "q3"};
      const Path dir = r / "items" / it.id;
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "item.json") << tb::library::item_file_text(it);
      // Only items with their picture are listed; the bytes play no part in a listing.
      std::ofstream(dir / "original.png") << "png";
      std::ofstream(dir / "thumb.jpg") << "jpg";
    }
    return r;
  }();
  return root;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() / ("tb-library-bench-" + std::to_string(::getpid())), ec);
  }
} cleanup;

// Drops the page cache (root only); otherwise asks the kernel to forget each record's pages.
bool drop_caches(const Path& root) {
  ::sync();
  if (std::ofstream f{"/proc/sys/vm/drop_caches"}; f && (f << "3").flush()) return true;
  for (auto& e : std::filesystem::directory_iterator(root / "items")) {
    const int fd = ::open((e.path() / "item.json").c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  return false;
}

void BM_LibListWarm(benchmark::State& state) {
  Library lib([] { return uint64_t(1'800'000'000'000); });
  const Path& root = bench_root();
  size_t bytes = lib.list_json(root).size();
  for (auto _ : state) benchmark::DoNotOptimize(bytes = lib.list_json(root).size());
  state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_LibListWarm)->Unit(benchmark::kMillisecond)->Iterations(10);

// The first listing of a process also looks into every item folder once (temporaries of
// killed writers, whether the picture is there); later listings do not.
void BM_LibListFirstOfProcess(benchmark::State& state) {
  const Path& root = bench_root();
  for (auto _ : state) {
    Library lib([] { return uint64_t(1'800'000'000'000); });
    benchmark::DoNotOptimize(lib.list_json(root));
  }
}
BENCHMARK(BM_LibListFirstOfProcess)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LibListCold(benchmark::State& state) {
  Library lib([] { return uint64_t(1'800'000'000'000); });
  const Path& root = bench_root();
  bool dropped = false;
  for (auto _ : state) {
    state.PauseTiming();
    dropped = drop_caches(root);
    state.ResumeTiming();
    benchmark::DoNotOptimize(lib.list_json(root));
  }
  state.SetLabel(dropped ? "page cache dropped" : "record pages evicted (not root)");
}
BENCHMARK(BM_LibListCold)->Unit(benchmark::kMillisecond)->Iterations(3);

tb::codec::Picture screen(uint32_t w, uint32_t h) {
  tb::codec::Picture p = tb::codec::Picture::white(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; x += 3) p.row(y)[x * 4 + (y % 3)] = uint8_t(x ^ y);
  return p;
}

void BM_MakeThumbnail(benchmark::State& state) {
  const tb::codec::Picture p = screen(uint32_t(state.range(0)), uint32_t(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(tb::library::thumbnail_jpeg(p));
}
BENCHMARK(BM_MakeThumbnail)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({1920, 3840})
    ->Args({1920, 30000})
    ->Unit(benchmark::kMillisecond);

void BM_AddItemReturn(benchmark::State& state) {
  const Path root = bench_root().parent_path() / ("tb-library-add-" + std::to_string(::getpid()));
  auto pic = std::make_shared<const tb::codec::Picture>(screen(uint32_t(state.range(0)), uint32_t(state.range(1))));
  Library lib;
  for (auto _ : state) {
    tb::ipc::LibraryService::Added a = lib.add_item(root, pic, "region");
    state.PauseTiming();
    if (!a.error.empty()) state.SkipWithError(a.error.c_str());
    lib.wait_writers_idle();  // the next call starts with idle writers
    state.ResumeTiming();
  }
  lib.finish_writers();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_AddItemReturn)->Args({1920, 1080})->Args({1920, 30000})->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
