// Cost of one accepted full-HD frame of an automatic scroll: the grab of the area,
// then Stitcher::push (prepare, register against the previous frame, place), and the
// change hash the stable-grab wait computes. Single-threaded; run under taskset -c 0
// for a one-core figure. The goal is under 25 ms for grab + push.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/sim/sim_platform.h"
#include "scroll/mosaic.h"
#include "scroll/session.h"

namespace {

using namespace tb;
using platform::sim::SimConfig;
using platform::sim::SimPlatform;
using stitch2d::Picture;

constexpr platform::Rect kArea{0, 0, 1920, 1080};
constexpr int32_t kNotches = 3;  // 360 px a step: the usual step at 0.6 of 1080 rows after adapting

SimConfig full_hd_page() {
  SimConfig c;
  c.document = platform::sim::make_test_page(1920, 1080 * 8, 11);
  c.viewport = kArea;
  c.px_per_notch_v = 120;
  return c;
}

// One stitching run down the page; starts over at the top when the page ends.
struct Run {
  SimPlatform sim{full_hd_page()};
  std::unique_ptr<scroll::Mosaic> m;

  Run() {
    sim.move_pointer({960, 540});
    restart();
  }
  void restart() {
    sim.set_scroll(0, 0);
    m = scroll::make_stitcher(scroll::StitchSettings{});
    m->push(sim.grab_rect(kArea).picture, 0);
  }
  bool at_end() {
    const auto st = sim.state();
    return st.scroll_y >= st.max_y;
  }
};

void BM_AcceptedFrame(benchmark::State& state) {
  Run r;
  double grab_s = 0, push_s = 0;
  for (auto _ : state) {
    if (r.at_end()) {
      state.PauseTiming();
      r.restart();
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    r.sim.send_wheel(-kNotches, 0);
    platform::GrabResult g = r.sim.grab_rect(kArea);
    benchmark::DoNotOptimize(scroll::frame_hash(g.picture));
    const auto t1 = std::chrono::steady_clock::now();
    const stitch2d::Outcome o = r.m->push(std::move(g.picture), 1);
    const auto t2 = std::chrono::steady_clock::now();
    grab_s += std::chrono::duration<double>(t1 - t0).count();
    push_s += std::chrono::duration<double>(t2 - t1).count();
    if (o.kind != stitch2d::Outcome::Kind::Kept) state.SkipWithError("frame not accepted");
  }
  state.counters["grab_ms"] = benchmark::Counter(grab_s * 1000, benchmark::Counter::kAvgIterations);
  state.counters["push_ms"] = benchmark::Counter(push_s * 1000, benchmark::Counter::kAvgIterations);
  state.SetLabel("grab + hash + push");
}
BENCHMARK(BM_AcceptedFrame)->Unit(benchmark::kMillisecond);

void BM_PushOnly(benchmark::State& state) {
  Run r;
  for (auto _ : state) {
    state.PauseTiming();
    if (r.at_end()) r.restart();
    r.sim.send_wheel(-kNotches, 0);
    Picture f = r.sim.grab_rect(kArea).picture;
    state.ResumeTiming();
    const stitch2d::Outcome o = r.m->push(std::move(f), 1);
    if (o.kind != stitch2d::Outcome::Kind::Kept) state.SkipWithError("frame not accepted");
  }
  state.SetLabel("prepare + register + place");
}
BENCHMARK(BM_PushOnly)->Unit(benchmark::kMillisecond);

void BM_SimGrab(benchmark::State& state) {
  SimPlatform sim(full_hd_page());
  for (auto _ : state) benchmark::DoNotOptimize(sim.grab_rect(kArea));
  state.SetLabel("simulated screen; the X11 grab is measured by the platform bench");
}
BENCHMARK(BM_SimGrab)->Unit(benchmark::kMillisecond);

void BM_FrameHash(benchmark::State& state) {
  SimPlatform sim(full_hd_page());
  const Picture p = sim.grab_rect(kArea).picture;
  for (auto _ : state) benchmark::DoNotOptimize(scroll::frame_hash(p));
}
BENCHMARK(BM_FrameHash)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
