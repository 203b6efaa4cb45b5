#include "camera/service.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>

#include "camera/fit.h"
#include "runtime/codec_bridge.h"
#include "runtime/files.h"
#include "runtime/results.h"
#include "ipc/shell.h"
#include "json/json.h"
#include "stitch2d/compose.h"

namespace tb::camera {

using stitch2d::Outcome;
using stitch2d::Picture;
using stitch2d::Stitcher;
using stitch2d::Tile;

Box union_box(const std::vector<Tile>& tiles) {
  if (tiles.empty()) return {};
  Box b{tiles[0].x, tiles[0].y, tiles[0].x, tiles[0].y};
  for (const Tile& t : tiles) {
    b.x0 = std::min(b.x0, t.x);
    b.y0 = std::min(b.y0, t.y);
    b.x1 = std::max(b.x1, t.x + int64_t(t.picture.w));
    b.y1 = std::max(b.y1, t.y + int64_t(t.picture.h));
  }
  return b;
}

bool box_fits(const Box& b) {
  return std::max(b.w(), b.h()) <= kMaxSide && b.w() * b.h() * 4 <= stitch2d::kMaxCanvasBytes;
}

namespace {

uint64_t frame_bytes(const std::vector<Tile>& tiles) {
  uint64_t n = 0;
  for (const Tile& t : tiles) n += uint64_t(t.picture.w) * t.picture.h * 4;
  return n;
}

// The stitched area with the stitcher's pending small move placed as flush would place it.
Box box_with_pending(const Stitcher& st) {
  Box b = union_box(st.tiles);
  if (!st.pending || st.tiles.empty()) return b;
  const Tile& last = st.tiles.back();
  const int64_t x = last.x + st.pending->dx, y = last.y + st.pending->dy;
  b.x0 = std::min(b.x0, x);
  b.y0 = std::min(b.y0, y);
  b.x1 = std::max(b.x1, x + int64_t(st.pending->picture.w));
  b.y1 = std::max(b.y1, y + int64_t(st.pending->picture.h));
  return b;
}

const char* name_of(Outcome::Kind k) {
  switch (k) {
    case Outcome::Kind::First: return "first";
    case Outcome::Kind::Kept: return "kept";
    case Outcome::Kind::Small: return "small";
    case Outcome::Kind::Still: return "still";
    case Outcome::Kind::Lost: return "lost";
  }
  return "lost";
}

Stitcher& stitcher_of(state::CamSession& s) {
  if (!s.stitch) s.stitch = std::make_unique<CamStitcher>(s.params);
  return static_cast<CamStitcher&>(*s.stitch).stitcher;
}

}  // namespace

std::string to_json(const Report& r) {
  json::Value::Object o;
  o.reserve(8);
  o.emplace_back("push", r.push);
  o.emplace_back("x", r.x);
  o.emplace_back("y", r.y);
  o.emplace_back("dx", r.dx);
  o.emplace_back("dy", r.dy);
  o.emplace_back("frames", r.frames);
  o.emplace_back("w", r.w);
  o.emplace_back("h", r.h);
  return json::write(json::Value::record(std::move(o)));
}

ipc::Reply Service::push_frame(ipc::Env&, state::CamSession& s, stitch2d::Picture frame) {
  if (!s.frame_size) {
    if (std::max<uint64_t>(frame.w, frame.h) > kMaxSide) return ipc::Reply::error(kTooLarge);
    s.frame_size = std::make_pair(frame.w, frame.h);
  }
  const auto [fw, fh] = *s.frame_size;
  Stitcher& st = stitcher_of(s);
  Outcome o;
  try {
    o = st.push(to_frame_scale(std::move(frame), fw, fh), stitch2d::kDirAny);
  } catch (const std::bad_alloc&) {
    // What the stitcher holds after a failed allocation is in doubt: start over cleanly.
    s.stitch.reset();
    s.frame_size.reset();
    return ipc::Reply::error("The camera session ran out of memory; its frames were dropped. Start again.");
  }
  if (o.kind == Outcome::Kind::Kept) {
    if (!box_fits(union_box(st.tiles))) {
      st.pop_last();
      return ipc::Reply::error(kTooLarge);
    }
    if (frame_bytes(st.tiles) > kMaxFrameBytes) {
      st.pop_last();
      return ipc::Reply::error(kTooManyFrames);
    }
  } else if (o.kind == Outcome::Kind::Small) {
    // The pending move becomes a tile when the session ends: it must fit as well, at its own size.
    if (!box_fits(box_with_pending(st))) {
      st.pending.reset();
      return ipc::Reply::error(kTooLarge);
    }
  }
  Report r;
  r.push = name_of(o.kind);
  if (o.kind == Outcome::Kind::Kept || o.kind == Outcome::Kind::Small) {
    r.dx = o.dx;
    r.dy = o.dy;
  }
  r.frames = st.tiles.size();
  if (!st.tiles.empty()) {
    r.x = st.tiles.back().x;
    r.y = st.tiles.back().y;
    const Box b = union_box(st.tiles);
    r.w = b.w();
    r.h = b.h();
  }
  return ipc::Reply::json(to_json(r));
}

stitch2d::Picture Service::spare_frame(state::CamSession& s) {
  return s.stitch ? stitcher_of(s).take_spare_frame() : stitch2d::Picture{};
}

ipc::CameraService::Finished Service::finish(ipc::Env&, state::CamSession session) {
  if (!session.stitch) return {std::nullopt, "nothing was captured"};
  Stitcher& st = stitcher_of(session);
  st.flush();
  st.release_spares();  // composing needs the memory more
  if (st.tiles.empty()) return {std::nullopt, "nothing was captured"};
  stitch2d::Composed c = stitch2d::compose_tiles(st.tiles);
  if (!c.ok()) return {std::nullopt, std::string("could not join the frames: ") + stitch2d::describe(c.error)};
  return {std::move(c.picture), ""};
}

namespace {

// Why a file's picture is not in the joined picture.
enum class LeftOut { Unreadable, NoOverlap, TooLarge, PastTheLimit };

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// One sentence a reason, in the order of the reasons: "Left out, no overlap found: b.png."
std::string left_out_note(const std::vector<std::pair<size_t, LeftOut>>& left, const std::vector<std::string>& paths) {
  std::string note;
  auto names = [&](LeftOut why) {
    std::string out;
    for (const auto& [i, w] : left)
      if (w == why) out += (out.empty() ? "" : ", ") + file_name(paths[i]);
    return out;
  };
  auto sentence = [&](const std::string& text) { note += (note.empty() ? "" : " ") + text; };
  if (std::string n = names(LeftOut::NoOverlap); !n.empty()) sentence("Left out, no overlap found: " + n + ".");
  if (std::string n = names(LeftOut::Unreadable); !n.empty())
    sentence("Left out, not a picture that could be read: " + n + ".");
  if (std::string n = names(LeftOut::TooLarge); !n.empty())
    sentence("Left out, larger than the largest picture (29,999 pixels on the longer side): " + n + ".");
  for (const auto& [i, w] : left)
    if (w == LeftOut::PastTheLimit) {
      const size_t after = paths.size() - i - 1;
      sentence("Stopped at the size limit (29,999 pixels on the longer side): " + file_name(paths[i]) +
               (after == 0 ? std::string(" was") : " and the " + std::to_string(after) + " after it were") +
               " not joined.");
      break;
    }
  return note;
}

bool within_limits(const Stitcher& st) {
  return box_fits(union_box(st.tiles)) && frame_bytes(st.tiles) <= kMaxFrameBytes;
}

}  // namespace

ipc::Reply Service::stitch_files(ipc::Env& env, const std::vector<std::string>& paths, const std::string& mode) {
  const bool scroll = mode == "scroll";
  Stitcher st =
      scroll ? Stitcher(0.15f, stitch2d::Opts{5.0f, 0.12f, false}) : Stitcher(0.0f, stitch2d::Opts{40.0f, 0.08f, true});
  std::optional<std::pair<uint32_t, uint32_t>> ref;
  std::vector<std::pair<size_t, LeftOut>> left;
  // In mode "scroll" the stitcher holds each picture back until the next arrives: the
  // outcome of a push belongs to the file held before, `held`.
  std::optional<size_t> held;
  // A tile that takes the joined picture past a limit is withdrawn, and the job stops there.
  auto past_limit = [&](size_t i) {
    if (within_limits(st)) return false;
    st.pop_last();
    left.emplace_back(i, LeftOut::PastTheLimit);
    return true;
  };
  bool stopped = false;
  for (size_t i = 0; i < paths.size() && !stopped; ++i) {
    json::Value::Object progress;
    progress.emplace_back("done", uint64_t(i));
    progress.emplace_back("total", uint64_t(paths.size()));
    env.shell.emit_all("stitch-progress", json::write(json::Value::record(std::move(progress))));
    runtime::FileBytes file = runtime::read_picture_file(paths[i]);
    std::optional<Picture> decoded;
    if (file.error.empty()) decoded = std::move(runtime::decode_picture(file.bytes).picture);
    file.bytes = std::string();
    if (!decoded) {
      left.emplace_back(i, LeftOut::Unreadable);
      continue;
    }
    Picture pic = std::move(*decoded);
    if (!box_fits({0, 0, pic.w, pic.h})) {
      left.emplace_back(i, LeftOut::TooLarge);
      continue;
    }
    if (!ref) {
      ref = std::make_pair(pic.w, pic.h);
    } else if (!scroll) {
      pic = to_frame_scale(std::move(pic), ref->first, ref->second);
    }
    if (scroll) {
      const uint8_t* mine = pic.bytes.data();
      const Outcome o = st.push_buffered(std::move(pic));
      const bool parked_mine = st.parked && st.parked->bytes.data() == mine;
      // Otherwise this picture was dropped as a flat-tone variant of the held one.
      if (!parked_mine) continue;
      if (held && o.kind == Outcome::Kind::Lost) left.emplace_back(*held, LeftOut::NoOverlap);
      if (held && o.kind == Outcome::Kind::Kept && past_limit(*held)) {
        st.parked.reset();
        stopped = true;
        continue;
      }
      held = i;
    } else {
      const Outcome o = st.push(std::move(pic), stitch2d::kDirAny);
      if (o.kind == Outcome::Kind::Lost) left.emplace_back(i, LeftOut::NoOverlap);
      stopped = o.kind == Outcome::Kind::Kept && past_limit(i);
    }
  }
  // The picture held back last, then the pending small move, within the limits too.
  if (st.parked) {
    Picture last = std::move(*st.parked);
    st.parked.reset();
    const Outcome o = st.push(std::move(last), stitch2d::kDirAny);
    if (o.kind == Outcome::Kind::Lost) left.emplace_back(*held, LeftOut::NoOverlap);
    if (o.kind == Outcome::Kind::Kept) past_limit(*held);
  }
  if (st.pending && !box_fits(box_with_pending(st))) st.pending.reset();
  st.flush();
  // Only files of our own temporary folder are ours to remove: a page could name any file.
  if (const std::optional<std::filesystem::path> temp = env.shell.known_folder(ipc::KnownFolder::Temp)) {
    for (const std::string& p : paths) {
      if (!runtime::lies_inside(p, *temp)) continue;
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  }
  if (st.tiles.empty()) {
    const bool too_large =
        std::any_of(left.begin(), left.end(), [](const auto& l) { return l.second == LeftOut::TooLarge; });
    return ipc::Reply::error(too_large ? kTooLarge : "none of the pictures could be read");
  }
  stitch2d::Composed c = scroll ? st.compose() : stitch2d::compose_tiles(st.tiles);
  if (!c.ok()) return ipc::Reply::error(std::string("could not join the pictures: ") + stitch2d::describe(c.error));
  st = Stitcher(0.0f, {});  // the tiles are no longer needed
  runtime::CaptureReady ready = runtime::keep_result(env, std::move(c.picture), scroll ? "scroll" : "photos");
  // The answer is the result's record, and what was left out of it and why.
  json::Value::Object o;
  o.emplace_back("id", ready.id);
  o.emplace_back("w", ready.w);
  o.emplace_back("h", ready.h);
  o.emplace_back("source", ready.source);
  if (ready.lib) o.emplace_back("lib", *ready.lib);
  if (!left.empty()) {
    std::sort(left.begin(), left.end());
    json::Value::Array names;
    for (const auto& [i, why] : left) names.emplace_back(paths[i]);
    // Every path past the limit was left out too, read or not.
    if (stopped)
      for (size_t i = left.back().first + 1; i < paths.size(); ++i) names.emplace_back(paths[i]);
    o.emplace_back("leftOut", std::move(names));
    o.emplace_back("note", left_out_note(left, paths));
  }
  return ipc::Reply::json(json::write(json::Value::record(std::move(o))));
}

}  // namespace tb::camera
