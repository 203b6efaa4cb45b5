// Fast PNG writing on a 1920 x 30000 screenshot-like picture (a long scrolling
// capture): encode_png (ISA-L, the one in use; zlib and libdeflate variants) against libpng set to the same
// shape (Sub filter on every row, compression level 1). Reports MB/s of RGBA input,
// the compressed size, and at the end the speed ratio of each variant to libpng.
// encode_png_compact (saving by name) is set against libpng at level 6 for size, on
// that picture and on a real 1920 x 1080 screenshot: the export encoder (zlib's default
// strategy) and libpng's own choice for filtered rows (the "filtered" strategy).
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/encoders.h"
#include "codec/internal.h"

namespace {

using tb::codec::Bytes;
using tb::codec::Picture;

constexpr uint32_t kW = 1920, kH = 30000;

// White page, dark "text" lines of word-like runs, coloured panels, a gradient
// band and a noisy photo-like block every few screens.
const Picture& screenshot() {
  static const Picture p = [] {
    Picture s = Picture::white(kW, kH);
    uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (uint32_t y = 0; y < kH; ++y) {
      uint8_t* row = s.row(y);
      const uint32_t block = y / 1080, in_block = y % 1080;
      if (block % 4 == 3 && in_block >= 200 && in_block < 600) {  // photo
        for (uint32_t x = 300; x < 1300; ++x) {
          uint8_t* px = row + x * 4;
          const uint32_t r = rnd() >> 24;
          px[0] = uint8_t((x + y) / 8 + r % 16), px[1] = uint8_t(y / 5 + r % 8), px[2] = uint8_t(x / 9 + r % 12);
        }
        continue;
      }
      if (in_block < 60) {  // toolbar gradient
        for (uint32_t x = 0; x < kW; ++x)
          row[x * 4] = uint8_t(230 - in_block), row[x * 4 + 1] = uint8_t(232 - in_block);
        continue;
      }
      const uint32_t line = (in_block - 60) % 24;
      if (line < 4 || line > 17) continue;  // gap between lines
      uint32_t x = 80;
      uint32_t word_seed = (y / 24) * 7919u;
      while (x < 1700) {
        word_seed = word_seed * 1103515245u + 12345u;
        const uint32_t len = 20 + (word_seed >> 16) % 90;
        for (uint32_t k = 0; k < len && x + k < kW; ++k)
          if (((x + k) * 5 + line * 3 + (word_seed >> 8)) % 7 < 3) {
            uint8_t* px = row + (x + k) * 4;
            px[0] = px[1] = px[2] = uint8_t(30 + line * 4);
          }
        x += len + 12;
      }
      if (block % 3 == 1) {  // a coloured side panel
        for (uint32_t x2 = 1750; x2 < 1900; ++x2) row[x2 * 4] = 40, row[x2 * 4 + 1] = 120, row[x2 * 4 + 2] = 200;
      }
    }
    return s;
  }();
  return p;
}

struct Sink {
  Bytes* out;
};

void on_write(png_structp png, png_bytep data, size_t n) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  s->out->insert(s->out->end(), data, data + n);
}
void on_flush(png_structp) {}

// libpng with the same file shape: RGBA 8, Sub on every row, zlib level 1; or, with
// `level6`, libpng left to its defaults at level 6 (adaptive filters, "filtered" strategy).
Bytes libpng_encode(const Picture& p, bool level6 = false) {
  Bytes out;
  out.reserve(p.bytes.size() / 4);
  Sink sink{&out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &sink, on_write, on_flush);
  png_set_IHDR(png, info, p.w, p.h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (level6) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    png_set_compression_level(png, 6);
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < p.h; ++y) png_write_row(png, p.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The program's home view on Xvfb.
const Picture& real_screenshot() {
  static const Picture p = [] {
    tb::codec::PictureResult r = tb::codec::load_picture_file(TB_BENCH_SCREENSHOT);
    if (!r.ok()) {
      std::fprintf(stderr, "%s: %s\n", TB_BENCH_SCREENSHOT, r.error.c_str());
      std::exit(1);
    }
    return r.picture;
  }();
  return p;
}

template <class F>
void run(benchmark::State& state, F encode, const Picture& p = screenshot()) {
  size_t out = 0;
  for (auto _ : state) {
    Bytes b = encode(p);
    out = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size()));
  state.counters["png_MB"] = double(out) / 1e6;
  state.counters["size_ratio"] = double(out) / double(p.bytes.size());
}

void BM_encode_png(benchmark::State& s) {
  run(s, [](const Picture& p) { return tb::codec::encode_png(p).bytes; });
}
void BM_encode_png_zlib(benchmark::State& s) {
  run(s, [](const Picture& p) {
    return tb::codec::detail::encode_png_using(tb::codec::detail::Deflater::Zlib, p.w, p.h, p.bytes).bytes;
  });
}
void BM_encode_png_libdeflate(benchmark::State& s) {
  run(s, [](const Picture& p) {
    return tb::codec::detail::encode_png_using(tb::codec::detail::Deflater::Libdeflate, p.w, p.h, p.bytes).bytes;
  });
}
void BM_libpng_sub_level1(benchmark::State& s) {
  run(s, [](const Picture& p) { return libpng_encode(p); });
}
// Saving by name (the command-line modes) against libpng's defaults (level 6, adaptive
// filters), the size goal's anchor: at most 10 % larger.
void BM_encode_png_compact(benchmark::State& s) {
  run(s, [](const Picture& p) { return tb::codec::encode_png_compact(p).bytes; });
}
void BM_libpng_default(benchmark::State& s) {
  run(s, [](const Picture& p) { return tb::codec::encode_png_export(p).bytes; });
}
void BM_libpng_own_defaults(benchmark::State& s) {
  run(s, [](const Picture& p) { return libpng_encode(p, true); });
}
void BM_encode_png_compact_screenshot(benchmark::State& s) {
  run(
      s, [](const Picture& p) { return tb::codec::encode_png_compact(p).bytes; }, real_screenshot());
}
void BM_libpng_default_screenshot(benchmark::State& s) {
  run(
      s, [](const Picture& p) { return tb::codec::encode_png_export(p).bytes; }, real_screenshot());
}
void BM_libpng_own_defaults_screenshot(benchmark::State& s) {
  run(
      s, [](const Picture& p) { return libpng_encode(p, true); }, real_screenshot());
}

BENCHMARK(BM_encode_png)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_encode_png_zlib)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_encode_png_libdeflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_libpng_sub_level1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_encode_png_compact)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_libpng_default)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_libpng_own_defaults)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_encode_png_compact_screenshot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_libpng_default_screenshot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_libpng_own_defaults_screenshot)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Console output plus, at the end, each variant's speed relative to libpng.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) speed_[r.benchmark_name()] = r.counters.at("bytes_per_second");
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = speed_.find("BM_libpng_sub_level1/min_time:2.000");
    if (base == speed_.end()) return;
    for (const auto& [name, bps] : speed_)
      std::printf("%-40s %8.1f MB/s  %.2fx libpng\n", name.c_str(), bps / 1e6, bps / base->second);
  }

 private:
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  screenshot();  // build the picture before timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
