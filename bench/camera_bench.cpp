// Latency of one camera frame as cam_frame handles it: the page's JPEG decoded, fitted to
// the session's frame size (the triangle resize) and pushed into a stitcher with the
// camera's settings, at three frame sizes, each frame 4 % further down a long document.
// Goal: under 30 ms at 1920x1080, so a sweep runs at the camera's own pace. Allocation
// as in the program (see main).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "camera/fit.h"
#include "camera/service.h"
#include "codec/codec.h"
#include "codec/encoders.h"
#include "stitch2d/stitcher.h"

namespace {

using stitch2d::Picture;

// A long document: text-like dark runs on white, coloured blocks every few hundred rows.
Picture document(uint32_t w, uint32_t h) {
  Picture p = Picture::white(w, h);
  uint32_t seed = 17;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = p.row(y);
    if ((y / 24) % 9 == 8) {
      for (uint32_t x = 0; x < w; ++x) row[x * 4] = uint8_t(40 + y / 97), row[x * 4 + 1] = uint8_t(120 + x / 29);
      continue;
    }
    if (y % 24 > 15) continue;
    for (uint32_t x = w / 20; x < w - w / 20;) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t run = 3 + (seed >> 27), gap = 2 + ((seed >> 22) & 7);
      for (uint32_t k = 0; k < run && x < w; ++k, ++x) row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 30;
      x += gap;
    }
  }
  return p;
}

void BM_CamFrame(benchmark::State& st) {
  const uint32_t w = uint32_t(st.range(0)), h = uint32_t(st.range(1));
  const Picture doc = document(w, h * 8);
  // The frames as the page sends them: JPEG at the view's quality.
  std::vector<tb::codec::Bytes> jpegs;
  for (uint32_t i = 0; i * h / 25 + h <= doc.h && jpegs.size() < 40; ++i)
    jpegs.push_back(tb::codec::encode_jpeg(doc.crop(0, i * h / 25, w, h), tb::codec::Rgb{}, 85).bytes);
  // The camera session's own stitcher, with the settings of the "camera" mode.
  const tb::state::CamParams params{0.22f, 28.0f, 0.15f, true};
  auto session = std::make_unique<tb::camera::CamStitcher>(params);
  size_t i = 0;
  for (auto _ : st) {
    if (i == jpegs.size()) {
      st.PauseTiming();
      session = std::make_unique<tb::camera::CamStitcher>(params);
      i = 0;
      st.ResumeTiming();
    }
    // Into the buffer of a frame the session let go, as cam_frame decodes.
    tb::codec::PictureResult r = tb::codec::decode_picture(jpegs[i++], session->stitcher.take_spare_frame());
    Picture frame = tb::camera::to_frame_scale(std::move(r.picture), w, h);
    benchmark::DoNotOptimize(session->stitcher.push(std::move(frame), stitch2d::kDirAny));
  }
  st.SetLabel(std::to_string(session->stitcher.tiles.size()) + " tiles");
}
BENCHMARK(BM_CamFrame)->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// Where a frame's time goes: the decode alone, and the push alone (frames decoded beforehand).
void BM_CamDecode(benchmark::State& st) {
  const uint32_t w = uint32_t(st.range(0)), h = uint32_t(st.range(1));
  const tb::codec::Bytes jpeg = tb::codec::encode_jpeg(document(w, h), tb::codec::Rgb{}, 85).bytes;
  for (auto _ : st) benchmark::DoNotOptimize(tb::codec::decode_picture(jpeg));
}
BENCHMARK(BM_CamDecode)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_CamPush(benchmark::State& st) {
  const uint32_t w = uint32_t(st.range(0)), h = uint32_t(st.range(1));
  const Picture doc = document(w, h * 8);
  std::vector<Picture> frames;
  for (uint32_t i = 0; i * h / 25 + h <= doc.h && frames.size() < 40; ++i)
    frames.push_back(doc.crop(0, i * h / 25, w, h));
  const tb::state::CamParams params{0.22f, 28.0f, 0.15f, true};
  auto session = std::make_unique<tb::camera::CamStitcher>(params);
  size_t i = 0;
  for (auto _ : st) {
    st.PauseTiming();
    if (i == frames.size()) {
      session = std::make_unique<tb::camera::CamStitcher>(params);
      i = 0;
    }
    Picture frame = frames[i++];
    st.ResumeTiming();
    benchmark::DoNotOptimize(session->stitcher.push(std::move(frame), stitch2d::kDirAny));
  }
}
BENCHMARK(BM_CamPush)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The program's own allocation setting (every buffer of 1 MB or more goes back to the
  // system when freed), so that fresh pages cost here what they cost in cam_frame.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
