/*
 * Runs accelerator texts through parse_accelerator and compares the modifier mask and X keysym of
 * each accepted one, then checks that malformed texts give no result.
 */
#include "platform/gtk/accelerator.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

using namespace tb::gtk;

TEST(Accelerator, Forms) {
  struct Case {
    const char* text;
    unsigned mods;
    unsigned long sym;
  };
  const Case ok[] = {
      {"PrintScreen", 0, XK_Print},
      {"CommandOrControl+Shift+2", kModControl | kModShift, XK_2},
      {"CommandOrControl+Shift+3", kModControl | kModShift, XK_3},
      {"Alt+Shift+4", kModAlt | kModShift, XK_4},
      {"  CommandOrControl + S ", kModControl, XK_s},
      {"ctrl+KeyS", kModControl, XK_s},
      {"Shift+Digit9", kModShift, XK_9},
      {"F9", 0, XK_F9},
      {"F24", 0, XK_F24},
      {"Super+PageDown", kModSuper, XK_Page_Down},
      {"Control+Alt+Space", kModControl | kModAlt, XK_space},
      {"CmdOrCtrl+Minus", kModControl, XK_minus},
      {"Numpad5", 0, XK_KP_5},
      {"Pause", 0, XK_Pause},
      {"ScrollLock", 0, XK_Scroll_Lock},
  };
  for (const Case& c : ok) {
    auto a = parse_accelerator(c.text);
    // Stops the test here, since the next two lines read through the result.
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->mods, c.mods) << c.text;
    EXPECT_EQ(a->keysym, c.sym) << c.text;
  }
  // Function keys run from F1 to F24, so F0 and F25 fall just outside; a modifier alone, two keys
  // or an empty part also fail.
  const char* bad[] = {"", "Shift", "Ctrl+", "+S", "A+B", "F0", "F25", "F1x", "Hyper+S", "Ctrl++", "KeyÄ", "Numpad"};
  for (const char* t : bad) EXPECT_FALSE(parse_accelerator(t)) << t;
}
