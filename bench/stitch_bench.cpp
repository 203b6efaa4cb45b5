// Stitching engine figures, each beside an anchor measured in the same run:
//   prepare at three screen sizes; fft2 512x512 against FFTW (fftwf, ESTIMATE);
//   register on 1920x1080 pairs (clean 400 px scroll, identical, noisy = second
//   pass, and the clean pair with both frames prepared in the loop) against OpenCV's
//   phaseCorrelate on the same full-size pair;
//   push throughput over a 30-frame scroll; compose of 50 tiles against memcpy.
// Run through scripts/bench.sh; single-threaded throughout.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "stitch2d/register.h"
#include "stitch2d/stitcher.h"
#include "synthetic_page.h"

#if TB_HAVE_FFTWF
#include <fftw3.h>
#endif
#if TB_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace stitch2d;
using stitch2d::testing::make_page;
using stitch2d::testing::view_of;
using stitch2d::testing::ViewSpec;

namespace {

// Built once, on the first call, and shared by every frame cut below. Its 12960 rows have to hold
// the deepest frame asked for: the last one of scroll_frames starts at row 10440 and ends at
// 11520.
const Picture& big_page() {
  static const Picture page = make_page({1920, 1080 * 12, 21, 1});
  return page;
}

const ViewSpec kScreen{64, 36, 14, 0, 0};

// Cuts a 1920x1080 view whose top is page row y, so two calls with y 400 apart give a pair
// scrolled by 400 px. A noise_seed of 0 means no noise; a noisy pair needs two different non-zero
// seeds, or both frames would be given the same one.
Picture frame_at(uint32_t y, uint32_t noise_seed = 0) {
  ViewSpec v = kScreen;
  if (noise_seed) {
    v.noise = 3;
    v.noise_seed = noise_seed;
  }
  return view_of(big_page(), 0, y, 1920, 1080, v);
}

// The page is made before the loop, so only prepare is timed. The two arguments are width and
// height, and they become part of the name that Finalize looks up.
void BM_Prepare(benchmark::State& st) {
  const Picture page = make_page({uint32_t(st.range(0)), uint32_t(st.range(1)), 3, 1});
  for (auto _ : st) benchmark::DoNotOptimize(prepare(page));
  st.SetLabel(std::to_string(st.range(0)) + "x" + std::to_string(st.range(1)));
}
BENCHMARK(BM_Prepare)->Args({1920, 1080})->Args({2560, 1440})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The generator has a fixed seed, so fft2 and the FFTW anchor transform the same 512 * 512 values
// in every run.
std::vector<Complex32> fft_input() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<Complex32> v(512 * 512);
  for (auto& c : v) c = {d(rng), d(rng)};
  return v;
}

void BM_Fft2_512(benchmark::State& st) {
  const std::vector<Complex32> in = fft_input();
  std::vector<Complex32> v = in;
  for (auto _ : st) {
    // The transform overwrites v, so each iteration starts again from the same input. The copy is
    // timed, here and in the FFTW anchor alike, so it weighs on both sides of the ratio.
    std::memcpy(v.data(), in.data(), in.size() * sizeof(Complex32));
    fft2(v, 512, 512, false);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Fft2_512)->Unit(benchmark::kMicrosecond);

#if TB_HAVE_FFTWF
void BM_Anchor_Fftwf_512(benchmark::State& st) {
  const std::vector<Complex32> in = fft_input();
  fftwf_complex* buf = fftwf_alloc_complex(512 * 512);
  // The same buffer is input and output, which makes this an in-place transform like fft2.
  // FFTW_MEASURE overwrites the buffer while planning, so the plan is made before the data is
  // copied in, and outside the timed loop.
  fftwf_plan plan = fftwf_plan_dft_2d(512, 512, buf, buf, FFTW_FORWARD, st.range(0) ? FFTW_MEASURE : FFTW_ESTIMATE);
  for (auto _ : st) {
    // Relies on Complex32 having the layout of fftwf_complex, two floats in a row.
    std::memcpy(buf, in.data(), in.size() * sizeof(Complex32));
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(buf);
}
// 0: FFTW_ESTIMATE (the anchor asked for); 1: FFTW_MEASURE, a planned transform, for scale.
BENCHMARK(BM_Anchor_Fftwf_512)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
#endif

struct Pair {
  Prepared a, b;
};

// The first call prepares all three pairs, whichever kind is asked for; BM_Register calls this
// before its loop, so that cost stays out of the figure. Kinds other than 0 and 1 give the noisy
// pair.
const Pair& pair(int kind) {
  static const Pair clean{prepare(frame_at(2000)), prepare(frame_at(2400))};
  static const Pair same{prepare(frame_at(2000)), prepare(frame_at(2000))};
  static const Pair noisy{prepare(frame_at(2000, 1)), prepare(frame_at(2400, 2))};
  return kind == 0 ? clean : kind == 1 ? same : noisy;
}

void BM_Register(benchmark::State& st) {
  const Pair& p = pair(int(st.range(0)));
  const Opts o{12.0f, 0.08f, false};
  std::optional<std::pair<Match, Margins>> r;
  // Assigning to r inside the call keeps the last result for the label, which shows "None" if no
  // match was found.
  for (auto _ : st) benchmark::DoNotOptimize(r = register_frames(p.a, p.b, kDirAny, o));
  st.SetLabel(std::string(st.range(0) == 0   ? "clean 400 px"
                          : st.range(0) == 1 ? "identical"
                                             : "noisy, 2nd pass") +
              " -> " + (r ? to_string(r->first) : "None"));
}
BENCHMARK(BM_Register)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The whole work on a new pair, as the anchor does it: both frames prepared (the
// anchor transforms both of its inputs in every call), then registered.
void BM_PrepareAndRegister(benchmark::State& st) {
  // Static because the library may call this function several times while it looks for an
  // iteration count; the pictures are then made only once.
  static const Picture a = frame_at(2000), b = frame_at(2400);
  const Opts o{12.0f, 0.08f, false};
  std::optional<std::pair<Match, Margins>> r;
  for (auto _ : st) benchmark::DoNotOptimize(r = register_frames(prepare(a), prepare(b), kDirAny, o));
  st.SetLabel(std::string("clean 400 px -> ") + (r ? to_string(r->first) : "None"));
}
BENCHMARK(BM_PrepareAndRegister)->Unit(benchmark::kMillisecond);

#if TB_HAVE_OPENCV
void BM_Anchor_PhaseCorrelate(benchmark::State& st) {
  auto to_mat = [](const Picture& p) {
    // phaseCorrelate takes single-channel floating-point input, so the gray values are converted
    // to doubles here, before timing starts.
    cv::Mat m(int(p.h), int(p.w), CV_64F);
    const Gray g = gray_of(p);
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < m.cols; ++x) m.at<double>(y, x) = g.at(size_t(x), size_t(y));
    return m;
  };
  cv::setNumThreads(0);  // one core, as our side
  const cv::Mat a = to_mat(frame_at(2000)), b = to_mat(frame_at(2400));
  cv::Point2d shift;
  for (auto _ : st) benchmark::DoNotOptimize(shift = cv::phaseCorrelate(a, b));
  st.SetLabel("shift " + std::to_string(shift.x) + ", " + std::to_string(shift.y));
}
BENCHMARK(BM_Anchor_PhaseCorrelate)->Unit(benchmark::kMillisecond);
#endif

// Steps of 360 rows leave neighbouring frames 720 of their 1080 rows in common.
std::vector<Picture> scroll_frames() {
  std::vector<Picture> f;
  for (uint32_t i = 0; i < 30; ++i) f.push_back(frame_at(i * 360));
  return f;
}

void BM_PushScroll30(benchmark::State& st) {
  const std::vector<Picture> frames = scroll_frames();
  size_t tiles = 0;
  for (auto _ : st) {
    st.PauseTiming();
    std::vector<Picture> copies = frames;  // push takes its frames over
    Stitcher s(0.0f, Opts{12.0f, 0.08f, false});
    st.ResumeTiming();
    for (Picture& f : copies) s.push(std::move(f), kDirDown);
    tiles = s.tiles.size();
    st.PauseTiming();
    // Replacing the stitcher with an empty one frees its tiles while the clock is stopped; left to
    // the end of the scope, that would be timed. The clock must run again before the iteration
    // ends.
    s = Stitcher(0.0f, Opts{});
    copies.clear();
    st.ResumeTiming();
  }
  // The library multiplies by the iterations and divides by CPU time: 30 frames in 0.3 s give 100
  // fps. Finalize works out its own figure from real time, so the two can differ.
  st.counters["fps"] = benchmark::Counter(double(frames.size()), benchmark::Counter::kIsIterationInvariantRate);
  st.SetLabel(std::to_string(tiles) + " tiles");
}
// The fixed count adds "/iterations:3" to the name, and Finalize searches for that text; change
// both together.
BENCHMARK(BM_PushScroll30)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each tile lies at the page row it was cut from, so overlapping parts agree. The last starts at
// 9800, so together they cover 9800 + 1080 = 10880 rows.
std::vector<Tile> fifty_tiles() {
  std::vector<Tile> t;
  for (int64_t i = 0; i < 50; ++i) t.push_back({frame_at(uint32_t(i) * 200), 0, i * 200});
  return t;
}

void BM_ComposeTiles50(benchmark::State& st) {
  const std::vector<Tile> tiles = fifty_tiles();
  for (auto _ : st) benchmark::DoNotOptimize(compose_tiles(tiles));
}
BENCHMARK(BM_ComposeTiles50)->Unit(benchmark::kMillisecond);

// Sets the tiles directly instead of pushing frames, so that the layout is the one
// BM_ComposeTiles50 uses. 64 and 36 repeat the first two values of kScreen.
void BM_StitcherCompose50(benchmark::State& st) {
  Stitcher s(0.0f, Opts{});
  s.tiles = fifty_tiles();
  s.top = 64;
  s.bottom = 36;
  for (auto _ : st) benchmark::DoNotOptimize(s.compose());
}
BENCHMARK(BM_StitcherCompose50)->Unit(benchmark::kMillisecond);

void BM_Anchor_MemcpyOutput(benchmark::State& st) {
  uint64_t w = 0, h = 0;
  const std::vector<Tile> tiles = fifty_tiles();
  union_size(tiles, &w, &h);
  const std::vector<uint8_t> src(w * h * 4, 7);
  // Filled with zeros here, so its pages are already touched before the timed copy.
  std::vector<uint8_t> dst(src.size());
  for (auto _ : st) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  st.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}
BENCHMARK(BM_Anchor_MemcpyOutput)->Unit(benchmark::kMillisecond);

void BM_Anchor_MemcpyFrame(benchmark::State& st) {
  const size_t n = size_t(st.range(0)) * size_t(st.range(1)) * 4;
  const std::vector<uint8_t> src(n, 7);
  std::vector<uint8_t> dst(n);
  for (auto _ : st) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
}
// These sizes must match those of BM_Prepare and the sizes list in Finalize, or a ratio loses its
// anchor.
BENCHMARK(BM_Anchor_MemcpyFrame)
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

// Prints each figure's ratio to its anchor after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Times are per iteration and stored in milliseconds, since benchmarks report in different
    // units: 2500 us becomes 2.5. A later run of the same name replaces the earlier one.
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime() * unit_ms(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios to anchors (real time, same run):\n");
    const char* sizes[] = {"1920/1080", "2560/1440", "3840/2160"};
    for (const char* s : sizes)
      ratio(std::string("BM_Prepare/") + s, std::string("BM_Anchor_MemcpyFrame/") + s,
            "prepare vs memcpy of the frame");
    ratio("BM_Fft2_512", "BM_Anchor_Fftwf_512/0", "fft2 512x512 vs fftwf ESTIMATE (goal <= 3)");
    ratio("BM_Fft2_512", "BM_Anchor_Fftwf_512/1", "fft2 512x512 vs fftwf MEASURE");
    ratio("BM_PrepareAndRegister", "BM_Anchor_PhaseCorrelate",
          "prepare both + register clean pair vs phaseCorrelate (like for like; goal < 1)");
    ratio("BM_Register/0", "BM_Anchor_PhaseCorrelate",
          "register only, frames prepared before (clean pair) vs phaseCorrelate");
    ratio("BM_Register/1", "BM_Anchor_PhaseCorrelate", "register identical vs phaseCorrelate");
    ratio("BM_Register/2", "BM_Anchor_PhaseCorrelate", "register second pass vs phaseCorrelate");
    ratio("BM_ComposeTiles50", "BM_Anchor_MemcpyOutput", "compose_tiles of 50 tiles vs memcpy of the output");
    ratio("BM_StitcherCompose50", "BM_Anchor_MemcpyOutput", "Stitcher::compose of 50 tiles vs memcpy of the output");
    const auto push = find("BM_PushScroll30/iterations:3");
    // One iteration pushes 30 frames, hence 30 * 1000 / ms: 600 ms gives 50 fps and 20 ms a frame.
    if (push)
      std::printf("  push over a 30-frame 1920x1080 scroll: %.1f fps (%.1f ms a frame)\n", 30000.0 / *push, *push / 30);
  }

 private:
  static double unit_ms(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1;
      case benchmark::kSecond: return 1e3;
    }
    return 1;
  }
  // Matches by prefix, so a name still fits if the library appends a suffix. The map is sorted, so
  // an exact name comes before longer ones that begin with it.
  std::optional<double> find(const std::string& name) const {
    for (const auto& [k, v] : times_)
      if (k.rfind(name, 0) == 0) return v;
    return std::nullopt;
  }
  // Prints nothing if the benchmark itself did not run, for example when filtered out, and the
  // time alone if only the anchor is absent, as in a build without FFTW or OpenCV.
  void ratio(const std::string& a, const std::string& b, const char* what) {
    const auto x = find(a), y = find(b);
    if (!x) return;
    if (!y) {
      std::printf("  %-58s %10.3f ms (anchor not measured)\n", what, *x);
      return;
    }
    std::printf("  %-58s %10.3f ms / %10.3f ms = %.2f\n", what, *x, *y, *x / *y);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process: on the virtual machines these figures come
  // from, every fresh page costs tens of microseconds (an 8 MB buffer ~100 ms), which
  // would otherwise swamp what is measured. Printed so that readers know.
  const bool kept = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
  // A 3840x2160 RGBA frame, 33177600 bytes, just fits under the 33554432-byte threshold; the
  // 1920x10880 composed output, about 83.6 MB, does not.
  std::printf("malloc keeps freed memory: %s (blocks up to 32 MiB from the heap, no trimming)\n", kept ? "yes" : "no");
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistyped option and ends
  // the run before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
