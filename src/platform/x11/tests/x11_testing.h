// Test support for X11 tests: child processes with a line-reading pipe, and a private
// Xvfb (its display number chosen by the server through -displayfd) for tests that need a
// screen of their own (a window manager, several monitors, an empty desktop).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tb::platform::x11::test {

class Child {
 public:
  // Starts argv[0] (a path) with stdin and stdout piped; env entries are added or replaced.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  // The next line of its stdout, without the line feed; nothing after the timeout or at the end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Closes stdin and waits (SIGTERM after a second); returns the exit status or -1.
  int finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// Runs a program to the end; returns its exit status (-1 when it could not start) and
// fills *out and *err with what it printed.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr,
        const std::map<std::string, std::string>& env = {});

class Xvfb {
 public:
  // "1920x1080x24"; -noreset keeps monitors set with xrandr after their client leaves.
  explicit Xvfb(const std::string& screen = "1920x1080x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Starts openbox on the display and waits until it manages the screen; null on failure.
class Openbox {
 public:
  explicit Openbox(const std::string& display);
  ~Openbox();
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string home_;
};

// The path of a program built beside the test (TB_BINARY_DIR-relative), or of the app.
std::string helper_path();
std::string app_path();

}  // namespace tb::platform::x11::test
