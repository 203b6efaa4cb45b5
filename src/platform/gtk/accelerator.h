// Accelerator texts of the system-wide shortcuts ("CommandOrControl+Shift+2",
// "PrintScreen") read into modifiers and an X keysym. No X11 type appears here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tb::gtk {

enum AccelMod : unsigned {
  kModShift = 1u << 0,
  kModControl = 1u << 2,  // the X11 mask values, so they pass to XGrabKey unchanged
  kModAlt = 1u << 3,      // Mod1
  kModSuper = 1u << 6,    // Mod4
};

struct Accelerator {
  unsigned mods = 0;
  unsigned long keysym = 0;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Modifiers (any order, case-insensitive): CommandOrControl, CmdOrCtrl, Control, Ctrl,
// Command, Cmd, Alt, Option, Shift, Super, Meta. Exactly one key: a letter, a digit,
// F1-F24, a code name as the web view reports it (KeyS, Digit2, Space, Minus, PageUp,
// ArrowLeft, Numpad5 ...). Parts are trimmed. Nothing for any other text.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tb::gtk
