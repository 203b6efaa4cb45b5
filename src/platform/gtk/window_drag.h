// Window drags on GTK: the presses a window's page receives, the move drag a page asks for
// (the start_dragging window command), and the end of a window's moves. Internal to the
// GTK shell; everything here runs on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "platform/gtk/shell.h"

namespace tb::gtk {

// Remembers the last primary-button press on the page of `window` (shown by `view`) and its
// release: a drag the page asks for later is measured from there.
void track_presses(GtkWindow* window, GtkWidget* view);

// Begins the move drag of the window that its page asks for: the window follows the pointer
// from the press it saw while the button is held, or goes at once where a quick flick ended.
// A window manager moves a managed window; an override-redirect one follows by itself.
CallReply start_window_drag(GtkWindow* window);

// Calls `ended` with the window's physical top-left each time it has moved and no mouse
// button is held any more: once per drag, however many steps it took, and once for a move
// made without the pointer.
void on_window_moves_ended(GtkWindow* window, std::function<void(int32_t x, int32_t y)> ended);

}  // namespace tb::gtk
