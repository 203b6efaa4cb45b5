// VirtualScreen helpers of the C++ end-to-end tests: a private Xvfb (with openbox where asked), child
// processes in process groups of their own, Chromium windows and Chromium's headless renderings,
// and reads of the screen. No Xlib header here: its macros (None, Bool, Status) clash with names
// in other headers, so a test includes Xlib itself, last.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"

// Xlib's own declaration of the connection type.
typedef struct _XDisplay Display;

namespace tb::e2e {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p);

// A child process in a process group of its own, ended with its group.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // env: entries "NAME=value" replacing the inherited ones; "NAME=" alone removes NAME.
  // fd3: a descriptor handed to the child as its descriptor 3 (-1 for none).
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
             const fs::path& err, int fd3 = -1);
  // The exit code, or nothing when it is still running at the deadline.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop();

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;
};

// A temporary folder, named from `prefix`, removed at the end unless the test failed.
struct TempDir {
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};

// A private X server of the given geometry ("1280x800x24"), optionally with openbox running.
class VirtualScreen {
 public:
  VirtualScreen(const fs::path& dir, const std::string& geometry, bool window_manager = false);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  bool ok() const { return dpy_ && wm_ready_; }
  // For a child on this screen.
  std::vector<std::string> env() const { return {"DISPLAY=" + display_, "WAYLAND_DISPLAY="}; }
  Display* dpy() const { return dpy_; }

 private:
  Child xvfb_, openbox_;
  std::string display_;
  Display* dpy_ = nullptr;
  int displayfd_ = -1;
  bool wm_ready_ = true;
};

// The mapped client window titled `title`, in root coordinates.
std::optional<Area> find_window(Display* d, const std::string& title);
// The screen's bytes inside the area (BGRX rows as the server gives them).
std::string grab_bytes(Display* d, const Area& a);
// Waits until the window titled `title` shows, painted and still; says on stderr what it last saw
// when it never does.
std::optional<Area> wait_painted(Display* d, const std::string& title, std::chrono::seconds timeout);

// Chromium with the flags that make its rendering the same in a window and headless: no GPU,
// device scale 1, no scroll bars, nothing from the network.
std::vector<std::string> chromium_flags(const fs::path& profile);
// A Chromium application window at the screen's origin, its inside w x h, showing the file.
std::vector<std::string> app_window_argv(const fs::path& profile, const fs::path& html, int w, int h, bool smooth);

// Chromium's headless rendering of `dir`/<name>.html in a w x h viewport, started in the
// background; the picture lands in `png`.
struct Reference {
  Child render;
  fs::path png;
  void start(const fs::path& dir, const std::string& name, int w, int h);
  // Waits for the rendering and loads it.
  codec::PictureResult picture();
};

}  // namespace tb::e2e
