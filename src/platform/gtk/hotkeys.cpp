/*
 * Claims key combinations on the X root window and reports their presses and releases. add()
 * parses the text, finds the keycode, hooks a GDK event filter once, grabs the key and only then
 * records it in grabs_; the filter leads to on_x_event, which looks incoming keys up in that list.
 * remove() and remove_all() release the grabs and drop the records. Shortcuts are compared in
 * parsed form, so two spellings of one combination count as the same.
 */
#include "platform/gtk/hotkeys.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace tb::gtk {

namespace {

// Num Lock and Caps Lock must not stop a shortcut: each is grabbed with and without them.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Masking drops the lock and mouse button bits: Control with Num Lock on has state 4 | 16 = 20,
// and 20 masked is 4, plain Control again.
constexpr unsigned kModsThatCount = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Null without a display or on one that is not X11, such as Wayland; callers must test for it.
Display* x_display() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(d);
}

void ungrab(Display* dpy, int keycode, unsigned mods) {
  Window root = DefaultRootWindow(dpy);
  GdkDisplay* gd = gdk_display_get_default();
  // An X error outside a trap would end the program through GDK's handler; here errors are ignored
  // without waiting for the server.
  gdk_x11_display_error_trap_push(gd);
  for (unsigned lock : kLockVariants) XUngrabKey(dpy, keycode, mods | lock, root);
  gdk_x11_display_error_trap_pop_ignored(gd);
}

GdkFilterReturn gdk_filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  return GdkFilterReturn(Hotkeys::on_x_event(xevent, self));
}

}  // namespace

int Hotkeys::on_x_event(void* xevent, void* self) {
  auto* hk = static_cast<Hotkeys*>(self);
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  unsigned mods = e->xkey.state & kModsThatCount;
  for (const Grab& g : hk->grabs_) {
    if (int(e->xkey.keycode) == g.keycode && mods == g.accel.mods) {
      std::string text = g.text;  // fire may change the list
      hk->fire_(text, e->type == KeyPress ? "Pressed" : "Released");
      // Leaves at once, because fire_ may have changed grabs_ and made the loop's iterator
      // invalid.
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

Hotkeys::~Hotkeys() { remove_all(); }

std::string Hotkeys::add(const std::string& text) {
  std::optional<Accelerator> a = parse_accelerator(text);
  if (!a) return "invalid shortcut " + text;
  for (const Grab& g : grabs_)
    if (g.accel == *a) return "shortcut " + text + " is already registered";
  Display* dpy = x_display();
  if (!dpy) return "system-wide shortcuts need an X11 display";
  int keycode = XKeysymToKeycode(dpy, KeySym(a->keysym));
  if (keycode == 0) return "the key of " + text + " is not on this keyboard";
  if (!filter_installed_) {
    gdk_window_add_filter(gdk_get_default_root_window(), gdk_filter, this);
    filter_installed_ = true;
  }
  GdkDisplay* gd = gdk_display_get_default();
  Window root = DefaultRootWindow(dpy);
  gdk_x11_display_error_trap_push(gd);
  // Not owner_events: with it a press while one of our own windows has the focus would go to
  // that window instead of the root, past the filter.
  for (unsigned lock : kLockVariants) XGrabKey(dpy, keycode, a->mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  // The server reports a refused grab later, not from XGrabKey itself; this waits for its replies
  // while the trap is still set.
  XSync(dpy, False);
  // One refusal among the four lock variants gives up the whole combination, so the variants that
  // did go through are released again.
  if (gdk_x11_display_error_trap_pop(gd) != 0) {
    // BadAccess: another client grabbed the combination first.
    ungrab(dpy, keycode, a->mods);
    return "shortcut " + text + " is held by another program";
  }
  grabs_.push_back({text, *a, keycode});
  return {};
}

void Hotkeys::remove(const std::string& text) {
  std::optional<Accelerator> a = parse_accelerator(text);
  if (!a) return;
  Display* dpy = x_display();
  for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
    if (it->accel == *a) {
      // Uses the keycode stored at grab time, so the right key is released even if the keyboard
      // layout has changed since.
      if (dpy) ungrab(dpy, it->keycode, it->accel.mods);
      grabs_.erase(it);
      return;
    }
  }
}

void Hotkeys::remove_all() {
  Display* dpy = x_display();
  for (const Grab& g : grabs_)
    if (dpy) ungrab(dpy, g.keycode, g.accel.mods);
  grabs_.clear();
}

bool Hotkeys::has(const std::string& text) const {
  std::optional<Accelerator> a = parse_accelerator(text);
  if (!a) return false;
  for (const Grab& g : grabs_)
    if (g.accel == *a) return true;
  return false;
}

}  // namespace tb::gtk
