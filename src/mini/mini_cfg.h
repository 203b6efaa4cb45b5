// The small floating icon's settings (`MiniCfg`) and their file "mini.json".
//
// Written form (keys in this order, two-space indent, no line end after the brace):
//   {
//     "shown": true,
//     "startSmall": true,
//     "x": null,
//     "y": 345,
//     "seen": true
//   }
// Accepted when reading: that object with its keys in any order ("shown" and "startSmall"
// required, "x"/"y" i32 or null, "seen" optional, other keys skipped, no key twice), or an array
// [shown, startSmall, x, y(, seen)]; the whole text one JSON value followed by white space only.
// Anything else reads as the full defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tb::mini {

struct MiniCfg {
  bool shown = true;
  bool start_small = true;
  std::optional<int32_t> x;  // physical pixels of the virtual screen
  std::optional<int32_t> y;
  bool seen = false;
  friend bool operator==(const MiniCfg&, const MiniCfg&) = default;
};

// The file's text as read; defaults on any problem.
MiniCfg parse_mini_cfg(std::string_view text);
// The file's written form.
std::string mini_cfg_file_text(const MiniCfg& cfg);
// Compact JSON in the written key order: the answer of mini_get and mini_set.
std::string mini_cfg_to_json(const MiniCfg& cfg);

// The file, read afresh by every operation. Changes are read-modify-write under one lock and
// the file is replaced atomically, so a reader never sees a cut file and two changes from
// different threads never undo each other. Without a path (no configuration folder) reads
// give the defaults and writes do nothing.
class MiniStore {
 public:
  explicit MiniStore(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

  MiniCfg load() const;
  // Writes the whole record; a failure is ignored (the next read sees the old file).
  void save(const MiniCfg& cfg);
  // Reads, changes and writes as one step; answers the record as changed.
  MiniCfg update(const std::function<void(MiniCfg&)>& change);

  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  MiniCfg load_locked() const;
  void save_locked(const MiniCfg& cfg);

  std::optional<std::filesystem::path> path_;
  mutable std::mutex mu_;
};

}  // namespace tb::mini
