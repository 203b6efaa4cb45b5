#include "platform/gtk/view_windows.h"

#include <algorithm>
#include <utility>

namespace tb::gtk {

namespace {

// Object data of the GtkWindow: its place while staged, and whether it takes the keyboard.
constexpr const char* kStagedKey = "tb-staged-at";
constexpr const char* kKeyboardKey = "tb-takes-keyboard";
// Room between the screen's edge and a staged window.
constexpr int kStageGap = 64;
// A window that takes the keyboard tries for up to 50 x 20 ms while another client holds it.
constexpr int kKeyboardGrabTries = 50;
constexpr guint kKeyboardGrabRetryMs = 20;

struct KeyboardGrab {
  GtkWidget* win;
  int tries = 0;
};

gboolean try_keyboard_grab(gpointer p) {
  auto* g = static_cast<KeyboardGrab*>(p);
  GdkWindow* gw = gtk_widget_get_window(g->win);
  if (!gw || !gtk_widget_get_mapped(g->win)) return G_SOURCE_REMOVE;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(g->win));
  if (seat && gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr) ==
                  GDK_GRAB_SUCCESS)
    return G_SOURCE_REMOVE;
  return ++g->tries < kKeyboardGrabTries ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void take_keyboard_now(GtkWidget* w) {
  gtk_window_present_with_time(GTK_WINDOW(w), GDK_CURRENT_TIME);
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_grab_focus(child);
  // Another client (a window manager busy with the map) may hold the keyboard for a
  // moment: try again briefly rather than go without keys.
  g_object_ref(w);
  auto* g = new KeyboardGrab{w};
  auto done = [](gpointer p) {
    auto* g = static_cast<KeyboardGrab*>(p);
    g_object_unref(g->win);
    delete g;
  };
  if (try_keyboard_grab(g) == G_SOURCE_REMOVE) {
    done(g);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, kKeyboardGrabRetryMs, try_keyboard_grab, g, done);
  }
}

}  // namespace

void stage_window(GtkWindow* win, int x, int y) {
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  g_object_set_data_full(G_OBJECT(win), kStagedKey, new std::pair<int, int>(x, y),
                         [](gpointer p) { delete static_cast<std::pair<int, int>*>(p); });
  gtk_window_set_focus_on_map(win, FALSE);
  gtk_window_set_accept_focus(win, FALSE);
  gtk_window_move(win, x - width - kStageGap, y);
  gtk_widget_show(GTK_WIDGET(win));
}

bool is_staged(GtkWindow* win) { return g_object_get_data(G_OBJECT(win), kStagedKey) != nullptr; }

bool unstage_window(GtkWindow* win) {
  auto* at = static_cast<std::pair<int, int>*>(g_object_get_data(G_OBJECT(win), kStagedKey));
  if (!at) return false;
  const std::pair<int, int> place = *at;
  g_object_set_data(G_OBJECT(win), kStagedKey, nullptr);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, TRUE);
  gtk_window_move(win, place.first, place.second);
  gtk_widget_show(GTK_WIDGET(win));  // when it was hidden meanwhile
  if (g_object_get_data(G_OBJECT(win), kKeyboardKey)) take_keyboard_now(GTK_WIDGET(win));
  return true;
}

void take_keyboard_when_shown(GtkWindow* win) {
  g_object_set_data(G_OBJECT(win), kKeyboardKey, GINT_TO_POINTER(1));
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     // A staged window is not on the screen yet: it takes the keys when it moves there.
                     if (!is_staged(GTK_WINDOW(w))) take_keyboard_now(w);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(win, "unmap-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w))) gdk_seat_ungrab(seat);
                     return FALSE;
                   }),
                   nullptr);
}

}  // namespace tb::gtk
