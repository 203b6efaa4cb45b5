// What the library's tests share: a library under a temporary Pictures folder with a clock
// the test sets, a recording shell, small pictures and file helpers, a small disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../../ipc/tests/fake_shell.h"
#include "codec/codec.h"
#include "commands/dispatcher.h"
#include "runtime/library_paths.h"
#include "library/library.h"

namespace tb::ipc {
// Gives each test a fresh library under its own temporary folder, and the means to feed it and
// look at the result. The stored and put helpers lay files down without going through the
// library's commands, raw sends a command through a dispatcher, and slurp, reread and events read
// back what happened. The first function here lets googletest print a reply in a failed
// comparison.
inline void PrintTo(const Reply& r, std::ostream* os) { *os << (r.ok() ? "json " : "error ") << r.text; }
}  // namespace tb::ipc

namespace tb::library::fixture {

using ipc::testing::FakeShell;
using ipc::testing::TempDir;

inline constexpr uint64_t kT0 = 1'700'000'000'000;

inline std::string slurp(const Path& p) {
  std::optional<std::string> s = read_whole(p);
  // A missing file gives a visible text instead of an error, so a comparison fails with a readable
  // message.
  return s ? *s : std::string("<missing>");
}

inline void put(const Path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline codec::Picture gradient(uint32_t w, uint32_t h) {
  codec::Picture p;
  p.w = w;
  p.h = h;
  p.bytes.resize(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.bytes[(size_t(y) * w + x) * 4];
      // Colours depend on the position, so pictures of different sizes differ: pixel (2, 1) is 14,
      // 3, 3, 255. Values wrap at 256, as 37 * 7 = 259 becomes 3.
      px[0] = uint8_t(x * 7), px[1] = uint8_t(y * 3), px[2] = uint8_t(x + y), px[3] = 255;
    }
  return p;
}

// Pixels that no compressor shrinks: its PNG is about 4 bytes a pixel.
inline codec::Picture noise(uint32_t w, uint32_t h, uint32_t seed = 1) {
  codec::Picture p;
  p.w = w;
  p.h = h;
  p.bytes.resize(size_t(w) * h * 4);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint8_t& b : p.bytes) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the top byte, since the low bits of such a generator repeat after short cycles.
    b = uint8_t(s >> 56);
  }
  return p;
}

inline std::string png_of(const codec::Picture& p) {
  codec::BytesResult r = codec::encode_png(p);
  return std::string(r.bytes.begin(), r.bytes.end());
}

inline std::string png_bytes(uint32_t w, uint32_t h) { return png_of(gradient(w, h)); }

inline std::string percent(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum must not be given a negative value and the shift below needs 0 to
  // 255: '{' is 0x7B and becomes %7B.
  for (unsigned char c : s) {
    if (std::isalnum(c))
      out += char(c);
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// A tmpfs of the given size mounted on `at` for the life of the object (root only).
struct SmallDisk {
  Path at;
  bool mounted = false;
  SmallDisk(const Path& where, const std::string& size) : at(where) {
    std::filesystem::create_directories(at);
    // Without root the mount is not even tried, and tests skip when mounted stays false.
    mounted = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    // Detaching works even while something still has a file open on the disk.
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

struct LibraryTest : ::testing::Test {
  TempDir tmp;
  FakeShell shell;
  state::AppState state;
  // Atomic because writer threads may read it while a test sets it. Declared before lib, it also
  // outlives it.
  std::atomic<uint64_t> clock{kT0};
  Library lib{[this] { return clock.load(); }};
  ipc::Env env = ipc::make_env(state, shell, {nullptr, &lib, nullptr, nullptr});

  LibraryTest() { shell.folders[ipc::KnownFolder::Pictures] = tmp.path / "Pictures"; }
  Path root() { return *runtime::library_root(env); }
  Path dir(const std::string& id) { return root() / "items" / id; }

  // An item record on disk, folder made by hand.
  Item stored(const std::string& id, uint64_t created, std::optional<uint64_t> deleted = std::nullopt) {
    Item it;
    it.id = id;
    it.source = "region";
    it.created = it.modified = created;
    // Only what the record claims; no picture is stored, so tests add their own.
    it.w = 4;
    it.h = 3;
    it.deleted = deleted;
    std::filesystem::create_directories(dir(id));
    EXPECT_EQ(write_item(root(), id, it), "");
    return it;
  }
  ItemRead reread(const std::string& id) { return read_item(root(), id); }

  ipc::Reply raw(const std::string& command, const std::string& meta, const std::string& body) {
    commands::Dispatcher d(state, shell, {nullptr, &lib, nullptr, nullptr}, 1);
    ipc::Request r;
    r.command = command;
    r.body_kind = ipc::Request::BodyKind::Bytes;
    r.body = body;
    r.headers.push_back({"x-zephran", percent(meta)});
    return d.call(std::move(r));
  }
  std::vector<std::string> events() {
    std::vector<std::string> names;
    // Joined as "name payload", the form that has_event's prefixes expect.
    for (auto& e : shell.take_events()) names.push_back(e.name + " " + e.payload);
    return names;
  }
};

}  // namespace tb::library::fixture
