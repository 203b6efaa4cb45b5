#include "scroll/cli_run.h"

#include <cstdio>
#include <limits>

#include "scroll/auto_scroll.h"
#include "scroll/worker.h"

namespace tb::scroll {

const char* default_direction() { return "down"; }

ScrollCfg scroll_cfg_from_args(const std::optional<std::string>& mode, const std::optional<std::string>& dir) {
  ScrollCfg cfg;
  cfg.auto_ = !mode || *mode == "auto";
  const std::string d = dir ? *dir : default_direction();
  cfg.up = d.find("up") != std::string::npos;
  cfg.down = d.find("down") != std::string::npos;
  cfg.left = d.find("left") != std::string::npos;
  cfg.right = d.find("right") != std::string::npos;
  cfg.settleMs = 450;
  cfg.stepFraction = 0.6f;
  cfg.maxSide = 30000;
  cfg.gridsOutput.clear();
  return cfg;
}

uint64_t parse_seconds(const std::optional<std::string>& text) {
  if (!text) return kDefaultManualSeconds;
  size_t i = 0;
  const std::string& t = *text;
  if (i < t.size() && t[i] == '+') ++i;
  if (i == t.size()) return kDefaultManualSeconds;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return kDefaultManualSeconds;
    const uint64_t digit = uint64_t(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return kDefaultManualSeconds;
    v = v * 10 + digit;
  }
  return v;
}

CliRunResult cli_scroll_run(ScrollIo& io, const MosaicFactory& make_mosaic, const Rect& rect, const ScrollCfg& cfg,
                            uint64_t seconds, const LineSink& lines) {
  Control control = std::make_shared<std::atomic<uint8_t>>(kControlRun);
  (void)io.key_hit(Key::Escape);  // presses from before the run must not stop it
  (void)io.key_hit(Key::Enter);
  const bool automatic = cfg.auto_;
  ScrollSession s = make_session(io, nullptr, cfg, make_mosaic(stitch_settings(automatic)), control, rect, lines);

  Grab first = io.grab(rect);
  if (!first.ok) return {false, {}, first.error};
  s.stitcher->push(std::move(first.picture), 0);

  if (!automatic) {
    // The timer outlives nothing it needs: it holds its own reference to the flag.
    Control flag = control;
    if (!io.start_timer(seconds, [flag] { flag->exchange(kControlFinish); }))
      return {false, {}, "failed to spawn thread"};
  }
  const uint64_t t0 = io.now_ms();
  const ScrollEnd end = automatic ? auto_scroll(s) : manual_scroll(s);
  if (end.kind == ScrollEnd::Kind::Failed) s.line("stopped with error: " + end.text);
  if (!automatic) s.stitcher->flush();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%zu frames in %.1f s", s.stitcher->tile_count(),
                double(io.now_ms() - t0) / 1000.0);
  s.line(buf);
  return {true, s.stitcher->compose(), {}};
}

}  // namespace tb::scroll
