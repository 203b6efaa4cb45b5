// Dispatcher round trips, measured from the Request to the Reply as the shell sees them.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "codec/codec.h"
#include "commands/dispatcher.h"
#include "runtime/zcap_bmp.h"

namespace {

using namespace tb;

// A shell with no windows, no folders (so no library) and no clipboard.
struct NullShell : ipc::Shell {
  // Events are dropped here, so the timings below stop at the Reply and hold no cost of delivering
  // anything to a page.
  void emit_all(std::string_view, const std::string&) override {}
  void emit_to(std::string_view, std::string_view, const std::string&) override {}
  void close_window(const std::string&) override {}
  void set_window_rect(const std::string&, const state::Rect&) override {}
  void exclude_from_capture(const std::string&) override {}
  void hide_window(const std::string&) override {}
  void show_window(const std::string&) override {}
  bool unmap_now(const std::string&) override { return false; }
  bool has_window(const std::string&) override { return false; }
  std::optional<state::Rect> window_rect(const std::string&) override { return std::nullopt; }
  std::optional<double> scale_factor(const std::string&) override { return std::nullopt; }
  void restore_windows() override {}
  void set_mini_visible(bool) override {}
  ViewWindow open_view_window(const std::string&, const std::string&) override { return {"", "no windows"}; }
  std::optional<std::filesystem::path> known_folder(ipc::KnownFolder) override { return std::nullopt; }
  std::string set_clipboard_image(const stitch2d::Picture&) override { return "no clipboard"; }
  void open_keyboard_settings() override {}
  ipc::Reply mini_get() override { return ipc::Reply::null(); }
  ipc::Reply mini_set(std::optional<bool>, std::optional<bool>) override { return ipc::Reply::null(); }
  ipc::Reply mini_menu(const std::string&) override { return ipc::Reply::null(); }
};

// A screenshot-like 1920 x 1080 picture: flat panels, text-like stripes and a gradient.
std::string screenshot_png() {
  // The loops below write three bytes of each pixel; the fourth keeps what white() put there.
  stitch2d::Picture p = stitch2d::Picture::white(1920, 1080);
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x) {
      // Four bytes per pixel; the cast to size_t keeps the offset from being computed in 32 bits.
      uint8_t* px = p.row(y) + size_t(x) * 4;
      if (y < 60) {
        px[0] = 40, px[1] = 44, px[2] = 52;
      } else if (x < 300) {
        px[0] = 240, px[1] = 240, px[2] = uint8_t(200 + y % 40);
      } else if ((y / 18) % 2 == 0 && (x * 7 + y * 3) % 11 < 4) {
        // Bands of 18 rows take turns: rows 72 to 89 (band 4) get marks, 90 to 107 stay white.
        // Within a band about 4 pixels in 11 are dark: at y = 72, x = 300 gives 2316 % 11 = 6 and
        // stays white, x = 301 gives 2323 % 11 = 2 and turns dark.
        px[0] = px[1] = px[2] = 30;
      }
    }
  codec::BytesResult r = codec::encode_png(p);
  return std::string(r.bytes.begin(), r.bytes.end());
}

void BM_PlatformInfo(benchmark::State& s) {
  // The state and dispatcher live across all iterations, so only building the request, the call
  // and the reply are timed.
  state::AppState state;
  NullShell shell;
  commands::Dispatcher d(state, shell);
  for (auto _ : s) {
    ipc::Request r;
    r.command = "platform_info";
    ipc::Reply reply = d.call(std::move(r));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PlatformInfo);

void BM_OpenBytesFullHdPng(benchmark::State& s) {
  state::AppState state;
  NullShell shell;
  commands::Dispatcher d(state, shell);
  const std::string png = screenshot_png();
  // The id is counted here, not read from the reply. It relies on a fresh state numbering its
  // results 1, 2, 3 and so on, with one successful open per count.
  uint32_t id = 0;
  for (auto _ : s) {
    ipc::Request r;
    r.command = "open_bytes";
    r.body_kind = ipc::Request::BodyKind::Bytes;
    // The PNG is copied afresh for each request, because the call takes the request by move; that
    // copy is part of the measured time.
    r.body = png;
    ipc::Reply reply = d.call(std::move(r));
    if (!reply.ok()) {
      // SkipWithError does not leave the loop by itself, so the break must follow it.
      s.SkipWithError(reply.text.c_str());
      break;
    }
    ++id;
    // Dropping the result is kept out of the timing. It is there so that decoded pictures of about
    // 8 MB each don't pile up over the iterations.
    s.PauseTiming();
    ipc::Request drop;
    drop.command = "drop_result";
    drop.body = "{\"id\":" + std::to_string(id) + "}";
    d.call(std::move(drop));
    s.ResumeTiming();
  }
  s.counters["png_bytes"] = double(png.size());
  // Throughput is counted in decoded pixels, 1920 * 1080 * 4 = 8294400 bytes per iteration; the
  // compressed size is shown apart as png_bytes.
  s.SetBytesProcessed(int64_t(s.iterations()) * 1920 * 1080 * 4);
}
BENCHMARK(BM_OpenBytesFullHdPng)->Unit(benchmark::kMillisecond);

// The frozen screen's bitmap file, which the selection overlay waits for: 1920 x 1080 and 3840 x 2160.
void BM_FrozenBitmap(benchmark::State& s) {
  stitch2d::Picture p = stitch2d::Picture::white(uint32_t(s.range(0)), uint32_t(s.range(1)));
  // i * 7 alone repeats every 256 bytes, and both row lengths (7680 and 15360) are multiples of
  // 256, so all rows would be alike. The i / 4093 term shifts the values by one every 4093 bytes
  // and breaks that up.
  for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = uint8_t(i * 7 + i / 4093);
  for (auto _ : s) benchmark::DoNotOptimize(runtime::frozen_bitmap(p));
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(p.bytes.size()));
}
BENCHMARK(BM_FrozenBitmap)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
