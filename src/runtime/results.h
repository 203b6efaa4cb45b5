// The results store: every picture handed to the pages lives under a result id until
// the page drops it. keep_result is the one way a fresh picture becomes a result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/env.h"
#include "stitch2d/picture.h"

namespace tb::runtime {

// Announces a new result; the payload of "capture-ready" and the answer of the opening commands.
struct CaptureReady {
  uint32_t id = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  std::string source;              // "region", "full", "all", "scroll", "grids", "camera", "photos", "file", ...
  std::optional<std::string> lib;  // the library item, when one was made
  friend bool operator==(const CaptureReady&, const CaptureReady&) = default;
};

// Compact JSON, keys in declared order; "lib" left out (never null) when there is no item.
std::string to_json(const CaptureReady& r);

// Files the picture under a new id, starts its library item, emits "library-changed" and
// answers the record. Never fails: a library failure only leaves lib out (and writes one
// "library: <message>" line to standard error).
CaptureReady keep_result(ipc::Env& env, stitch2d::Picture picture, const std::string& source);

// Files a picture under a new id without a library item or event (reopening a library item).
uint32_t file_result(ipc::Env& env, stitch2d::PictureRef picture);

// Removes the entry if there is one.
void drop_result(ipc::Env& env, uint32_t id);

// The end of a capture: keep_result, "capture-ready" to every window, then the windows back.
void finish_capture(ipc::Env& env, stitch2d::Picture picture, const std::string& source);

}  // namespace tb::runtime
