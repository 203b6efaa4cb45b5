// System-wide shortcuts on X11: passive key grabs on the root window. Loop thread only.
// Each registered accelerator reports its presses and releases through `fire`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/accelerator.h"

namespace tb::gtk {

class Hotkeys {
 public:
  // text: the accelerator as registered; state: "Pressed" or "Released".
  using Fire = std::function<void(const std::string& text, const char* state)>;
  explicit Hotkeys(Fire fire) : fire_(std::move(fire)) {}
  ~Hotkeys();
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Empty on success, else the reason (not an accelerator, no such key, held by another
  // program, already registered).
  std::string add(const std::string& text);
  void remove(const std::string& text);
  void remove_all();
  bool has(const std::string& text) const;

  // The X event filter: takes the key events of our grabs (GdkFilterReturn as int).
  static int on_x_event(void* xevent, void* self);

 private:
  struct Grab {
    std::string text;
    Accelerator accel;
    int keycode;
  };
  bool filter_installed_ = false;
  std::vector<Grab> grabs_;
  Fire fire_;
};

}  // namespace tb::gtk
