/*
 * Turns a shortcut text into a modifier mask and one X keysym. The text is cut at each plus sign,
 * and each trimmed part is tried first as a modifier, then as a key. Lookups work on a lowercased
 * copy, so case never matters. One part that is empty or unknown, or a second key, refuses the
 * whole text.
 */
#include "platform/gtk/accelerator.h"

#include <X11/keysym.h>

#include <cctype>
#include <vector>

namespace tb::gtk {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Highest function key X11 names.
constexpr int kMaxFunctionKey = 24;

std::optional<unsigned long> key_of(std::string_view name) {
  std::string k = lower(name);
  // The length tests leave a bare "key" or "digit" whole. The stripped rest goes through all the
  // tests below, so "KeyS" becomes "s" and matches as a letter.
  if (k.size() > 3 && k.rfind("key", 0) == 0) k = k.substr(3);    // KeyS
  if (k.size() > 5 && k.rfind("digit", 0) == 0) k = k.substr(5);  // Digit2
  // Letters give the lowercase keysym even when written as capitals; Shift is set only by its own
  // part.
  if (k.size() == 1 && k[0] >= 'a' && k[0] <= 'z') return XK_a + (k[0] - 'a');
  if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') return XK_0 + (k[0] - '0');
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' && std::isdigit(static_cast<unsigned char>(k[1]))) {
    // Cannot throw, since the first character is known to be a digit and at most two are read. It
    // stops at a non-digit, so "f5x" reads as 5 and the next line has to refuse it.
    int n = std::stoi(k.substr(1));
    if (k.size() == 3 && !std::isdigit(static_cast<unsigned char>(k[2]))) return std::nullopt;
    if (n >= 1 && n <= kMaxFunctionKey) return XK_F1 + (n - 1);
    return std::nullopt;
  }
  // Only names of exactly seven characters, such as "numpad5", are taken here; "numpadadd" and its
  // like go on to the table.
  if (k.size() == 7 && k.rfind("numpad", 0) == 0 && std::isdigit(static_cast<unsigned char>(k[6])))
    return XK_KP_0 + (k[6] - '0');
  struct Row {
    const char* name;
    unsigned long sym;
  };
  static constexpr Row kNames[] = {
      {"printscreen", XK_Print},
      {"print", XK_Print},
      {"pause", XK_Pause},
      {"scrolllock", XK_Scroll_Lock},
      {"insert", XK_Insert},
      {"home", XK_Home},
      {"end", XK_End},
      {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down},
      {"delete", XK_Delete},
      {"backspace", XK_BackSpace},
      {"enter", XK_Return},
      {"return", XK_Return},
      {"tab", XK_Tab},
      {"escape", XK_Escape},
      {"esc", XK_Escape},
      {"space", XK_space},
      {"minus", XK_minus},
      {"equal", XK_equal},
      {"comma", XK_comma},
      {"period", XK_period},
      {"slash", XK_slash},
      {"backslash", XK_backslash},
      {"semicolon", XK_semicolon},
      {"quote", XK_apostrophe},
      {"backquote", XK_grave},
      {"bracketleft", XK_bracketleft},
      {"bracketright", XK_bracketright},
      {"arrowup", XK_Up},
      {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},
      {"arrowright", XK_Right},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
      {"numpadadd", XK_KP_Add},
      {"numpadsubtract", XK_KP_Subtract},
      {"numpadmultiply", XK_KP_Multiply},
      {"numpaddivide", XK_KP_Divide},
      {"numpaddecimal", XK_KP_Decimal},
      {"numpadenter", XK_KP_Enter},
  };
  for (const Row& r : kNames)
    if (k == r.name) return r.sym;
  return std::nullopt;
}

std::optional<unsigned> mod_of(std::string_view name) {
  // The Command names give the Control bit, so "Cmd+S" and "Ctrl+S" read as the same accelerator.
  std::string m = lower(name);
  if (m == "commandorcontrol" || m == "cmdorctrl" || m == "control" || m == "ctrl" || m == "command" || m == "cmd")
    return kModControl;
  if (m == "alt" || m == "option") return kModAlt;
  if (m == "shift") return kModShift;
  if (m == "super" || m == "meta") return kModSuper;
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator a;
  bool have_key = false;
  for (std::string_view p : parts) {
    // Also refuses a plus sign meant as the key: "Ctrl++" splits into "Ctrl" and two empty parts.
    if (p.empty()) return std::nullopt;
    if (auto m = mod_of(p)) {
      // A repeated modifier changes nothing. "CommandOrControl+Shift+2" gathers 4 | 1 = 5 here,
      // then takes XK_2 as its key.
      a.mods |= *m;
      continue;
    }
    if (have_key) return std::nullopt;  // one key only
    auto k = key_of(p);
    if (!k) return std::nullopt;
    a.keysym = *k;
    have_key = true;
  }
  // Modifiers alone, such as "Ctrl+Shift", are no accelerator.
  if (!have_key) return std::nullopt;
  return a;
}

}  // namespace tb::gtk
