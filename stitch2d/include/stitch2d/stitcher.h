// The stitcher: frames of one run are pushed one by one; each is registered
// against the reference frame (the last tile's) and classified as First, Kept,
// Small (held as the pending move), Still or Lost. Near-identical frames keep the
// sharper one. Single-threaded state owned by its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stitch2d/compose.h"
#include "stitch2d/follow.h"
#include "stitch2d/picture.h"
#include "stitch2d/prepare.h"
#include "stitch2d/register.h"

namespace stitch2d {

struct Outcome {
  enum class Kind { First, Kept, Small, Still, Lost };
  Kind kind = Kind::Still;
  int64_t x = 0;   // Kept only
  int64_t y = 0;   // Kept only
  int32_t dx = 0;  // Kept and Small
  int32_t dy = 0;  // Kept and Small

  static Outcome first() { return {Kind::First}; }
  static Outcome still() { return {Kind::Still}; }
  static Outcome lost() { return {Kind::Lost}; }
  static Outcome kept(int64_t x, int64_t y, int32_t dx, int32_t dy) { return {Kind::Kept, x, y, dx, dy}; }
  static Outcome small(int32_t dx, int32_t dy) { return {Kind::Small, 0, 0, dx, dy}; }
  bool operator==(const Outcome&) const = default;
};

// "First", "Kept { x: 0, y: 540, dx: 0, dy: 540 }", "Small { dx: 0, dy: 12 }", "Still", "Lost"
std::string to_string(const Outcome& o);

struct Pending {
  Picture picture;
  int32_t dx = 0;
  int32_t dy = 0;
  std::optional<Prepared> prepared;  // kept in a run that follows the page: it registers against it
};

struct Stitcher {
  std::vector<Tile> tiles;
  std::optional<Prepared> prev;  // the reference frame; present exactly when tiles is not empty
  std::optional<Pending> pending;
  std::optional<Picture> parked;                    // lookahead slot of push_buffered
  std::optional<int32_t> top, bottom, left, right;  // smallest static margins seen
  float small_move = 0;                             // a relative move below this is Small; 0 turns Small off
  Opts opts;
  float last_err = 0;
  // Placed frames are kept LZ4-compressed, which bounds the memory of long screen
  // scrolls; a run that needs every push fast (a live camera) keeps them as they are.
  bool pack_tiles = true;
  // A caller that decodes its frames itself may take the buffer of the last frame a
  // push let go (take_spare_frame) and decode the next one into it; off, none is kept.
  bool keep_spare_frame = false;
  // Set for a run that a hand scrolls: a move it does not believe places nothing and
  // gives Lost (last_err keeps the match's error). A frame that registration fits only
  // roughly is looked for exactly along the way the page went, from the reference and
  // from the held small move, nearer to where the page is. A held small move is then also
  // placed, not let go, when the frame after it leaves uncovered what it added to the
  // picture: the page turned back before it was passed.
  std::optional<Follow> follow;

  Stitcher(float small_move, Opts opts) : small_move(small_move), opts(opts) {}

  // A frame of another size than the reference is registered by the part the two can
  // share (both cut to their common size around their centres) and placed at its own
  // size; it leaves the margins as they are.
  Outcome push(Picture frame, uint8_t dir);
  // Pushes the frame held from the previous call (its outcome is returned) and
  // holds this one, unless one of the two is only a flat-tone variant of the other.
  Outcome push_buffered(Picture frame);
  // Pushes the parked frame, then places the pending small move.
  void flush();
  // Withdraws the last tile (never the first) and drops a pending move.
  void pop_last();
  // The page was seen standing still as the newest frame shows it (a run that follows
  // it starts its next move from rest, once that frame has been placed).
  void at_rest();
  // The run has ended: the newest tile is packed like the others, so that composing
  // holds one unpacked frame at a time beside the canvas. Pushing goes on working.
  void settle();
  // The pixel buffer of the last frame let go (a Still, Lost or replaced frame, a
  // dropped pending move), empty when there is none; see keep_spare_frame.
  Picture take_spare_frame();
  // Frees what is kept for the next push: the spare frame and prepared buffers.
  void release_spares();
  // Static margins and a scroll-bar strip cut away, then compose_tiles.
  Composed compose() const;

 private:
  // The last prepared frame let go (a replaced reference, or a frame not kept): the
  // next push prepares into its buffers instead of fresh pages.
  std::optional<Prepared> spare;
  bool parked_at_rest = false;  // the parked frame shows the page standing still
  Picture spare_frame;
  Prepared take_spare();
  Outcome push_other_size(Picture frame, uint8_t dir);
  void let_go(Picture&& frame);
  // Registers against the reference, or in a run that follows the page against the held
  // move as well; the shift is always from the reference.
  std::optional<std::pair<Match, Margins>> register_followed(const Prepared& p, uint8_t dir);
  double fit_share = 1.0;  // of the frame that the last registration's fit rests on
  // p becomes the reference; the one it replaces becomes the spare.
  void make_reference(Prepared&& p);
  // The pending move as a tile before the reference, when a run that follows the page
  // would otherwise lose what it adds: next (at dx, dy from the reference) does not show it.
  void keep_pending_at_turn(int32_t dx, int32_t dy, uint32_t w, uint32_t h);
};

}  // namespace stitch2d
