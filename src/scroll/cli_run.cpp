#include "scroll/cli_run.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>

#include "scroll/auto_scroll.h"
#include "scroll/worker.h"

namespace tb::scroll {

namespace {
// std::this_thread::sleep_for overflows its clock on absurd counts; a century is forever enough.
constexpr uint64_t kLongestTimerSeconds = 100ull * 365 * 24 * 3600;
}  // namespace

const char* default_direction() { return "down"; }

ScrollCfg scroll_cfg_from_args(const std::optional<std::string>& mode, const std::optional<std::string>& dir) {
  ScrollCfg cfg;
  cfg.auto_scroll = !mode || *mode == "auto";
  const std::string d = dir ? *dir : default_direction();
  cfg.up = d.find("up") != std::string::npos;
  cfg.down = d.find("down") != std::string::npos;
  cfg.left = d.find("left") != std::string::npos;
  cfg.right = d.find("right") != std::string::npos;
  cfg.settle_ms = 450;
  cfg.step_fraction = 0.6f;
  cfg.max_side = 30000;
  cfg.grids_output.clear();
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

bool start_thread_timer(uint64_t seconds, std::function<void()> fire) {
  try {
    // Never joined: when the run ends first, the process ends with it.
    std::thread([seconds, fire = std::move(fire)] {
      std::this_thread::sleep_for(std::chrono::seconds(std::min<uint64_t>(seconds, kLongestTimerSeconds)));
      fire();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

CliRunResult cli_scroll_run(Platform& io, const MosaicFactory& make_mosaic, const Rect& rect, const ScrollCfg& cfg,
                            uint64_t seconds, const LineSink& lines, const TimerStart& start_timer) {
  Control control = std::make_shared<std::atomic<uint8_t>>(kControlRun);
  (void)io.key_pressed(Key::Escape);  // presses from before the run must not stop it
  (void)io.key_pressed(Key::Enter);
  const bool automatic = cfg.auto_scroll;
  ScrollSession s = make_session(io, nullptr, cfg, make_mosaic(stitch_settings(automatic)), control, rect, lines);

  platform::GrabResult first = io.grab_rect(rect);
  if (!first.ok()) return {false, {}, std::string(first.error_text())};
  s.stitcher->push(std::move(first.picture), 0);

  if (!automatic && seconds == 0) {
    // No thread for no time: a timer thread would usually fire after the first stop test.
    control->exchange(kControlFinish);
  } else if (!automatic) {
    // The timer outlives nothing it needs: it holds its own reference to the flag.
    if (!start_timer(seconds, [flag = control] { flag->exchange(kControlFinish); }))
      return {false, {}, "failed to spawn thread"};
  }
  const uint64_t t0 = now_ms(io);
  const ScrollEnd end = automatic ? auto_scroll(s) : manual_scroll(s);
  if (end.kind == ScrollEnd::Kind::Failed) s.line("stopped with error: " + end.text);
  // A run cut short keeps its exit status, but never without a word.
  if (end.kind == ScrollEnd::Kind::Done && !end.text.empty() && end.text != kNoteEndOfPage) {
    std::string where;
    // A run that lost the page says where its picture ends.
    if ((end.text == kMsgLost || end.text == kNoteManualLost) && s.stitcher->tile_count()) {
      const TileBox t = s.stitcher->tile(s.stitcher->tile_count() - 1);
      where = " (last frame placed at " + std::to_string(t.x) + "," + std::to_string(t.y) + ")";
    }
    s.line("stopped: " + end.text + where);
  }
  if (!automatic) flush_manual(*s.stitcher);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%zu frames in %.1f s", s.stitcher->tile_count(), double(now_ms(io) - t0) / 1000.0);
  s.line(buf);
  io.release_grab_memory();
  Composed joined = compose_what_fits(*s.stitcher, s.cfg.max_side);
  if (!joined.ok()) return {false, {}, stitch2d::describe(joined.error)};
  return {true, std::move(joined.picture), {}};
}

}  // namespace tb::scroll
