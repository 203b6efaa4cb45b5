// Following a page that a hand scrolls: which registered moves to believe.
//
// Frames of a hand-scrolled run come as fast as the program can grab them, so a page
// turned faster than that moves further than the frame between two of them. The frames
// then share nothing, and registration still finds its best shift: on a page of
// look-alike sections it lays the new frame onto a section that reads almost alike,
// with an error of a few grey levels at most, and often at a shift that looks like a
// plausible move. Placing it repeats or misplaces rows.
//
// A screen shows a still page pixel for pixel, so a true move of such a page fits
// exactly (up to a caret or a small spinner); a look-alike section seldom does, unless
// the frames share only a thin strip of lines that every section holds. A move that fits
// exactly on a good share of the frame is believed wherever it goes, the turn of the
// hand included; one that fits exactly on a thin strip only as the way onward; one
// that fits only roughly is not. A page that changes by itself (an animation, a
// highlight under the pointer) shows it while it stands still: frames that fit where
// the page was, but only roughly. On such a page a rough fit is believed as the hand's
// way onward, when the page was followed up to it and it is no jump away from where the
// page was (back against its way, across it, far faster or far slower, or more than a
// quarter of the frame from rest). Once the page has been lost, where it went is
// unknown, also when it comes to rest: only an exact fit finds it again, and rough fits
// count again once the page found that way has been seen at rest. Nothing is kept but
// where the page was, its last move and what the page was seen to do by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "stitch2d/prepare.h"
#include "stitch2d/register.h"

namespace stitch2d {

// A shift error at or below this is a still page seen again: a caret or a small spinner
// differs by less; look-alike documentation sections seen on screen differed by 0.3 to 6.
inline constexpr float kExactErr = 0.1f;
// A shift error above this is never believed in a hand-scrolled run.
inline constexpr float kFollowMaxErr = 6.0f;

// An exact fit on less of the frame than this may be a look-alike stretch (on a
// manual's entries a third of a frame may hold only lines that every entry shares): it
// is believed only on the way the page was going, and not to find a lost page again.
inline constexpr double kThinShare = 1.0 / 3.0;

// A registered move and where it places the frame in the mosaic.
struct Move {
  Match m;
  int64_t x = 0, y = 0;
  double share = 1.0;  // of the frame that the fit rests on: the overlap with the frame it was registered against
};

struct Step {
  int64_t dx = 0, dy = 0;
  bool operator==(const Step&) const = default;
};

struct Follow {
  int64_t x = 0, y = 0;      // where the page was: the last frame believed
  std::optional<Step> last;  // how it got there; none when the page was last seen at rest
  uint32_t w = 0, h = 0;     // the frame size
  bool lost = false;         // a move was not believed, or none was found, ...
  bool found = false;        // ... and an exact fit has found the page again since
  bool lively = false;       // the page was seen changing by itself
  int changes = 0;           // rough fits where the page was, in a row

  // Whether the move is believed; a believed move becomes where the page was. A frame
  // that shows the page where it was places nothing and loses nothing: it is believed
  // when it fits exactly, or roughly on a page that changes by itself.
  bool believe(const Move& mv);
  // No move fitted the frame at all.
  void not_found() { lose(); }
  // The page was seen standing still where the last move left it: the next move starts
  // from rest.
  void at_rest() {
    last.reset();
    if (found) lost = found = false;
  }

 private:
  void lose() {
    lost = true;
    found = false;
  }
};

// The best exact fit (error at or below kExactErr) of next on prev by a shift along one
// axis, with the pair's margins; nothing when no shift along it fits exactly. Every shift
// on the axis is scored on the small images and the best few refined at half and full
// size. On a page of look-alike sections registration may settle for a rough fit on the
// wrong section before it tries the true move, when the two frames share little.
std::optional<std::pair<Match, Margins>> exact_along(const Prepared& prev, const Prepared& next, bool vertical,
                                                     const Opts& opts);

// Whether a step is a jump away from the way the page was going: from rest, more than a
// quarter of the frame or along both axes; after a move, across its axis, back against
// it, or more than twice or less than half as far, give or take a tenth of the frame.
bool is_jump(const std::optional<Step>& last, const Step& s, uint32_t w, uint32_t h);

}  // namespace stitch2d
