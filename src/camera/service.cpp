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
    o = st.push(fit_to(std::move(frame), fw, fh), stitch2d::kDirAny);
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
  } else if (o.kind == Outcome::Kind::Small && st.pending && !st.tiles.empty()) {
    // The pending move becomes a tile when the session ends: it must fit as well.
    const Tile& last = st.tiles.back();
    Box b = union_box(st.tiles);
    const int64_t x = last.x + o.dx, y = last.y + o.dy;
    b.x0 = std::min(b.x0, x);
    b.y0 = std::min(b.y0, y);
    b.x1 = std::max(b.x1, x + int64_t(fw));
    b.y1 = std::max(b.y1, y + int64_t(fh));
    if (!box_fits(b)) {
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

ipc::Reply Service::stitch_files(ipc::Env& env, const std::vector<std::string>& paths, const std::string& mode) {
  const bool scroll = mode == "scroll";
  Stitcher st =
      scroll ? Stitcher(0.15f, stitch2d::Opts{5.0f, 0.12f, false}) : Stitcher(0.0f, stitch2d::Opts{40.0f, 0.08f, true});
  std::optional<std::pair<uint32_t, uint32_t>> ref;
  std::optional<Picture> fallback;
  for (size_t i = 0; i < paths.size(); ++i) {
    json::Value::Object progress;
    progress.emplace_back("done", uint64_t(i));
    progress.emplace_back("total", uint64_t(paths.size()));
    env.shell.emit_all("stitch-progress", json::write(json::Value::record(std::move(progress))));
    runtime::FileBytes file = runtime::read_picture_file(paths[i]);
    if (!file.error.empty()) continue;
    runtime::Decoded d = runtime::decode_picture(file.bytes);
    file.bytes = std::string();
    if (!d.picture) continue;
    Picture pic = std::move(*d.picture);
    if (!ref) {
      ref = std::make_pair(pic.w, pic.h);
      fallback = pic;
    } else if (pic.w != ref->first || pic.h != ref->second) {
      if (scroll) continue;
      pic = fit_to(pic, ref->first, ref->second);
    }
    if (scroll) {
      st.push_buffered(std::move(pic));
    } else {
      st.push(std::move(pic), stitch2d::kDirAny);
    }
    if (!st.tiles.empty()) {
      const Box b = union_box(st.tiles);
      // The picture that crossed the limit stays; a canvas the composer could not hold stops it too.
      if (!box_fits(b) || frame_bytes(st.tiles) > kMaxFrameBytes) break;
    }
  }
  // Only files of our own temporary folder are ours to remove: a page could name any file.
  if (const std::optional<std::filesystem::path> temp = env.shell.known_folder(ipc::KnownFolder::Temp)) {
    for (const std::string& p : paths) {
      if (!runtime::lies_inside(p, *temp)) continue;
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  }
  st.flush();
  Picture result;
  if (!st.tiles.empty()) {
    stitch2d::Composed c = scroll ? st.compose() : stitch2d::compose_tiles(st.tiles);
    if (!c.ok()) return ipc::Reply::error(std::string("could not join the pictures: ") + stitch2d::describe(c.error));
    result = std::move(c.picture);
  } else if (fallback) {
    result = std::move(*fallback);
  } else {
    return ipc::Reply::error("none of the pictures could be read");
  }
  fallback.reset();
  runtime::CaptureReady ready = runtime::keep_result(env, std::move(result), scroll ? "scroll" : "photos");
  return ipc::Reply::json(runtime::to_json(ready));
}

}  // namespace tb::camera
