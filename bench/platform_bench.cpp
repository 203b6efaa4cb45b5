// Grab of a whole 1920x1080 screen into an RGBA Picture: MIT-SHM against XGetImage in the
// same run, on a private Xvfb started here. Goal: under 8 ms a grab with MIT-SHM.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/x11/tests/x11_testing.h"
#include "platform/x11/x11_platform.h"

namespace {

using tb::platform::Platform;
using tb::platform::Rect;

std::string g_display;

void grab(benchmark::State& state, bool shm) {
  std::string err;
  std::unique_ptr<Platform> p = tb::platform::x11::open_x11_platform({g_display, shm}, &err);
  if (!p) {
    state.SkipWithError(err.c_str());
    return;
  }
  const Rect screen{0, 0, 1920, 1080};
  for (auto _ : state) {
    auto g = p->grab_rect(screen);
    if (!g.ok()) {
      state.SkipWithError(std::string(g.error_text()).c_str());
      return;
    }
    benchmark::DoNotOptimize(g.picture.bytes.data());
  }
  if (shm != tb::platform::x11::last_grab_used_shm(*p)) state.SkipWithError("shared memory not as asked");
  state.SetBytesProcessed(int64_t(state.iterations()) * 1920 * 1080 * 4);
}

void BM_GrabFullScreenShm(benchmark::State& s) { grab(s, true); }
void BM_GrabFullScreenXGetImage(benchmark::State& s) { grab(s, false); }
BENCHMARK(BM_GrabFullScreenShm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabFullScreenXGetImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tb::platform::x11::test::Xvfb x("1920x1080x24");
  if (!x.ok()) {
    std::fprintf(stderr, "bench_platform: Xvfb did not start\n");
    return 1;
  }
  g_display = x.display();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
