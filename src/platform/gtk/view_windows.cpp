#include "platform/gtk/view_windows.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

namespace tb::gtk {

namespace {

// Object data of the GtkWindow: its place while staged, and whether it takes the keyboard.
constexpr const char* kStagedKey = "tb-staged-at";
constexpr const char* kKeyboardKey = "tb-takes-keyboard";
constexpr const char* kCoverKey = "tb-cover";
constexpr const char* kCoverDrawKey = "tb-cover-drawn";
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

// What a covered window shows: a surface of its size in physical pixels, with a tint laid
// over at each frame. One read from a pixmap of another connection says when it is read no
// more, once the server has done every request that read it.
struct Cover {
  cairo_surface_t* surface = nullptr;
  Tint tint;
  GdkDisplay* display = nullptr;
  std::function<void()> released;
  Cover() = default;
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;
  ~Cover() {
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    if (!released) return;
    gdk_display_sync(display);
    released();
  }
};

// A covered window's frame is its cover alone: what the page drew before is not shown.
gboolean draw_cover(GtkWidget* w, cairo_t* cr, gpointer) {
  auto* cover = static_cast<Cover*>(g_object_get_data(G_OBJECT(w), kCoverKey));
  if (!cover) return FALSE;
  // A pixmap of another connection that has gone fails this frame, never the program.
  GdkDisplay* display = gtk_widget_get_display(w);
  const bool x11 = GDK_IS_X11_DISPLAY(display);
  if (x11) gdk_x11_display_error_trap_push(display);
  cairo_save(cr);
  const int scale = std::max(1, gtk_widget_get_scale_factor(w));
  cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  cairo_set_source_surface(cr, cover->surface, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  if (cover->tint.a) {
    const Tint t = cover->tint;
    cairo_set_source_rgba(cr, t.r / 255.0, t.g / 255.0, t.b / 255.0, t.a / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
  }
  cairo_restore(cr);
  if (x11) gdk_x11_display_error_trap_pop_ignored(display);
  return TRUE;
}

// Takes `cover` as the window's frame and shows the window.
void set_cover(GtkWindow* win, Cover* cover) {
  if (!g_object_get_data(G_OBJECT(win), kCoverDrawKey)) {
    g_object_set_data(G_OBJECT(win), kCoverDrawKey, GINT_TO_POINTER(1));
    g_signal_connect(win, "draw", G_CALLBACK(draw_cover), nullptr);
  }
  g_object_set_data_full(G_OBJECT(win), kCoverKey, cover, [](gpointer c) { delete static_cast<Cover*>(c); });
  gtk_widget_queue_draw(GTK_WIDGET(win));
  if (!unstage_window(win)) gtk_widget_show(GTK_WIDGET(win));
}

}  // namespace

void cover_window(GtkWindow* win, cairo_surface_t* image) {
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
  // Kept in the X server: a frame is then a copy there.
  cairo_surface_t* kept = gw ? gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR, width, height) : nullptr;
  if (kept && cairo_surface_status(kept) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(kept);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
  } else {
    if (kept) cairo_surface_destroy(kept);
    kept = cairo_surface_reference(image);
  }
  auto* cover = new Cover;
  cover->surface = kept;
  set_cover(win, cover);
}

bool cover_window_from_pixmap(GtkWindow* win, unsigned long pixmap, int width, int height, Tint tint,
                              std::function<void()> released) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
  if (!gw || !GDK_IS_X11_WINDOW(gw) || !pixmap || width <= 0 || height <= 0) return false;
  GdkDisplay* display = gdk_window_get_display(gw);
  // The pixmap has the screen's depth, so the screen's own visual describes it.
  Visual* visual = DefaultVisualOfScreen(GDK_SCREEN_XSCREEN(gdk_window_get_screen(gw)));
  cairo_surface_t* source =
      cairo_xlib_surface_create(GDK_DISPLAY_XDISPLAY(display), Drawable(pixmap), visual, width, height);
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    return false;
  }
  auto* cover = new Cover;
  cover->surface = source;
  cover->tint = tint;
  cover->display = display;
  cover->released = std::move(released);
  set_cover(win, cover);
  return true;
}

bool uncover_window(GtkWindow* win) {
  if (!g_object_get_data(G_OBJECT(win), kCoverKey)) return false;
  g_object_set_data(G_OBJECT(win), kCoverKey, nullptr);  // frees it
  gtk_widget_queue_draw(GTK_WIDGET(win));
  return true;
}

bool is_covered(GtkWindow* win) { return g_object_get_data(G_OBJECT(win), kCoverKey) != nullptr; }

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

unsigned long native_window(GtkWindow* win) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
  return gw && GDK_IS_X11_WINDOW(gw) ? GDK_WINDOW_XID(gw) : 0;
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
