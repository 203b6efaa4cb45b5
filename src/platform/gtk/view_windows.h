// What view windows do beyond a plain window with a page: staging off the screen, and taking
// the keyboard when shown. Internal to the GTK shell; every function runs on the loop thread.
//
// Staging: WebKit draws a page only while its view is mapped, and a view that maps draws its
// first frame only then (tens of milliseconds at full-screen sizes, more under load). A staged
// window is mapped beside the screen, where nobody sees it and no grab of the screen holds it,
// without taking the focus; its page is drawn there as it changes. Showing it is a move onto
// the screen, which the X server exposes and GTK repaints from what is already drawn.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/gtk/pixel_file.h"

namespace tb::gtk {

// Maps the window off the screen (left of x by its own width) and remembers (x, y), in
// logical pixels, as its place. The window must already have its final size.
void stage_window(GtkWindow* win, int x, int y);
bool is_staged(GtkWindow* win);
// The X id of the window, or 0 when it has none (not realized, not on X11).
unsigned long native_window(GtkWindow* win);
// Moves a staged window to its place and lets it take the focus (and the keyboard, when it
// was made to take it); false when it was not staged.
bool unstage_window(GtkWindow* win);

// Covering: the window is shown at once (moved onto the screen when staged) with the picture
// in place of its page, until uncover_window; the page is then drawn again. `image` is an
// opaque image surface the size of the window in physical pixels; the window keeps a copy in
// the X server (a frame is then a copy there) until uncovered or destroyed.
void cover_window(GtkWindow* win, cairo_surface_t* image);
// The same drawn from an X pixmap of the screen's depth, width x height physical pixels (it
// may belong to another connection), with the tint laid over at each frame: nothing is
// copied before the window shows. False when it cannot (no X window); else `released` is
// called once, on the loop, when the pixmap is read no more (uncovered, or the window gone).
bool cover_window_from_pixmap(GtkWindow* win, unsigned long pixmap, int width, int height, Tint tint,
                              std::function<void()> released);
// False when the window was not covered.
bool uncover_window(GtkWindow* win);
bool is_covered(GtkWindow* win);

// The window takes the keyboard whenever it is shown on the screen, also where no window
// manager gives it the focus; the grab goes with the window.
void take_keyboard_when_shown(GtkWindow* win);

}  // namespace tb::gtk
