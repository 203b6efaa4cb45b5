// The windowless scrolling run of the command line (--scroll X Y W H OUT [MODE] [DIR] [SECONDS]).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scroll/session.h"

namespace tb::scroll {

inline constexpr uint64_t kDefaultManualSeconds = 15;

// "down": the direction of --scroll when DIR is not given.
const char* default_direction();

// Settings of --scroll from its optional MODE and DIR texts (absent = nullopt):
// automatic when MODE is absent or exactly "auto"; each direction on when DIR
// contains its word.
ScrollCfg scroll_cfg_from_args(const std::optional<std::string>& mode, const std::optional<std::string>& dir);

// SECONDS: an optional "+" then digits; anything else, or absent, gives 15.
uint64_t parse_seconds(const std::optional<std::string>& text);

struct CliRunResult {
  bool ok = false;
  Picture picture;
  std::string error;
};

// Grabs the first frame (its failure is the result), scrolls or samples until an
// end, and composes whatever was kept. Progress, step and summary lines go to lines.
// Starts a thread that calls fire after the given seconds; false when it cannot.
using TimerStart = std::function<bool(uint64_t seconds, std::function<void()> fire)>;
bool start_thread_timer(uint64_t seconds, std::function<void()> fire);

CliRunResult cli_scroll_run(Platform& io, const MosaicFactory& make_mosaic, const Rect& rect, const ScrollCfg& cfg,
                            uint64_t seconds, const LineSink& lines,
                            const TimerStart& start_timer = start_thread_timer);

}  // namespace tb::scroll
