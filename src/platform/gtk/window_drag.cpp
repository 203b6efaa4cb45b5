#include "platform/gtk/window_drag.h"

#include <algorithm>
#include <optional>

#include "platform/gtk/drag_plan.h"

namespace tb::gtk {

namespace {

constexpr const char* kPressKey = "tb-press";
// How often the end of a window's moves is looked for while a button is held.
constexpr guint kMoveEndPollMs = 50;

GdkSeat* seat_of(GtkWidget* w) { return gdk_display_get_default_seat(gtk_widget_get_display(w)); }

bool primary_held(GdkSeat* seat) {
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask = GdkModifierType(0);
  if (pointer) gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

bool any_button_held(GdkSeat* seat) {
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask = GdkModifierType(0);
  if (pointer) gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
}

// The window's last press: none before the first, and none again once a drag took it.
using PressSlot = std::optional<PressRecord>;
PressSlot* press_of(GtkWindow* w) { return static_cast<PressSlot*>(g_object_get_data(G_OBJECT(w), kPressKey)); }

CallReply ok() { return {true, "null"}; }
CallReply fail(std::string text) { return {false, std::move(text)}; }

// A window manager does not move an override-redirect window, so a move drag of one asked of
// it does nothing: the window follows the pointer itself until the button is released.
struct PopupDrag {
  GtkWindow* window;
  GdkSeat* seat;
  DragPlan plan;
  gulong motion = 0, release = 0, broken = 0, mapped = 0, gone = 0;
};

void end_popup_drag(PopupDrag* d) {
  for (gulong id : {d->motion, d->release, d->broken, d->mapped, d->gone}) g_signal_handler_disconnect(d->window, id);
  gdk_seat_ungrab(d->seat);
  g_object_unref(d->window);
  delete d;
}

bool grab_for_drag(PopupDrag* d) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(d->window));
  return gw && gdk_seat_grab(d->seat, gw, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr,
                             nullptr) == GDK_GRAB_SUCCESS;
}

void follow(PopupDrag* d, double x_root, double y_root) {
  gtk_window_move(d->window, d->plan.window.x + int(x_root - d->plan.from.x),
                  d->plan.window.y + int(y_root - d->plan.from.y));
}

CallReply begin_popup_drag(GtkWindow* w, GdkSeat* seat, const DragPlan& plan, ScreenPoint pointer) {
  auto* d = new PopupDrag{w, seat, plan};
  gtk_widget_add_events(GTK_WIDGET(w), GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
  if (!grab_for_drag(d)) {
    delete d;
    return fail("the pointer could not be taken for the drag");
  }
  g_object_ref(w);
  // The pointer may already be away from the press: catch up at once.
  follow(d, pointer.x, pointer.y);
  d->motion = g_signal_connect(w, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer p) {
                                 follow(static_cast<PopupDrag*>(p), e->x_root, e->y_root);
                                 return gboolean(TRUE);
                               }),
                               d);
  d->release = g_signal_connect(w, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) {
                                  auto* d = static_cast<PopupDrag*>(p);
                                  follow(d, e->x_root, e->y_root);
                                  end_popup_drag(d);
                                  return gboolean(TRUE);
                                }),
                                d);
  // The scrolling bar leaves the screen for each grab that would see it, which ends the pointer
  // grab: the drag goes on when the window is back and the button is still held.
  d->broken = g_signal_connect(w, "grab-broken-event", G_CALLBACK(+[](GtkWidget* wid, GdkEvent*, gpointer p) {
                                 if (gtk_widget_get_mapped(wid)) end_popup_drag(static_cast<PopupDrag*>(p));
                                 return gboolean(FALSE);
                               }),
                               d);
  d->mapped = g_signal_connect(w, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                                 auto* d = static_cast<PopupDrag*>(p);
                                 if (!primary_held(d->seat) || !grab_for_drag(d)) end_popup_drag(d);
                                 return gboolean(FALSE);
                               }),
                               d);
  d->gone = g_signal_connect(
      w, "unrealize", G_CALLBACK(+[](GtkWidget*, gpointer p) { end_popup_drag(static_cast<PopupDrag*>(p)); }), d);
  return ok();
}

struct MoveEnd {
  std::function<void(int32_t, int32_t)> ended;
  GtkWidget* window;
  int32_t x = 0, y = 0;  // last known place, physical pixels
  guint poll = 0;        // the timer looking for the end of the moves, 0 when none runs
};

gboolean poll_move_end(gpointer p) {
  auto* m = static_cast<MoveEnd*>(p);
  if (any_button_held(seat_of(m->window))) return G_SOURCE_CONTINUE;
  m->poll = 0;
  m->ended(m->x, m->y);
  return G_SOURCE_REMOVE;
}

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer w) {
  if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
  PressRecord r;
  r.at = {e->x_root, e->y_root};
  gtk_window_get_position(GTK_WINDOW(w), &r.window.x, &r.window.y);
  *press_of(GTK_WINDOW(w)) = r;
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer w) {
  PressSlot* slot = press_of(GTK_WINDOW(w));
  if (e->button == 1 && *slot) (*slot)->released = ScreenPoint{e->x_root, e->y_root};
  return FALSE;
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure* e, gpointer p) {
  auto* m = static_cast<MoveEnd*>(p);
  const int s = std::max(1, gtk_widget_get_scale_factor(w));
  const int32_t x = e->x * s, y = e->y * s;
  if (x == m->x && y == m->y) return FALSE;
  m->x = x;
  m->y = y;
  // Looked at on a timer rather than at once: while a drag goes on the window moves with
  // every step of the pointer, and only where it ends counts.
  if (m->poll == 0) m->poll = g_timeout_add(kMoveEndPollMs, poll_move_end, m);
  return FALSE;
}

}  // namespace

void track_presses(GtkWindow* window, GtkWidget* view) {
  g_object_set_data_full(G_OBJECT(window), kPressKey, new PressSlot,
                         [](gpointer p) { delete static_cast<PressSlot*>(p); });
  // Watched before the page handles them; the page still gets every event.
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), window);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), window);
}

CallReply start_window_drag(GtkWindow* w) {
  GdkSeat* seat = seat_of(GTK_WIDGET(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer to drag with");
  int px = 0, py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  WindowOrigin now;
  gtk_window_get_position(w, &now.x, &now.y);
  PressSlot press;
  if (PressSlot* slot = press_of(w)) {
    // Each press starts at most one drag.
    press = *slot;
    slot->reset();
  }
  const ScreenPoint at{double(px), double(py)};
  const DragPlan plan = plan_drag(press, primary_held(seat), at, now);
  if (plan.kind == DragPlan::Kind::MoveTo) {
    gtk_window_move(w, plan.to.x, plan.to.y);
    return ok();
  }
  if (gtk_window_get_window_type(w) == GTK_WINDOW_POPUP) return begin_popup_drag(w, seat, plan, at);
  // The window manager (or GTK itself, without one) moves the window by the pointer's travel
  // from `from`, the press: the part travelled before the drag began is caught up at once.
  gtk_window_begin_move_drag(w, 1, int(plan.from.x), int(plan.from.y), GDK_CURRENT_TIME);
  return ok();
}

void on_window_moves_ended(GtkWindow* window, std::function<void(int32_t, int32_t)> ended) {
  auto* m = new MoveEnd{std::move(ended), GTK_WIDGET(window)};
  const int s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  int x = 0, y = 0;
  // Where the window was put counts as known, so showing it there is no move.
  gtk_window_get_position(window, &x, &y);
  m->x = x * s;
  m->y = y * s;
  g_signal_connect_data(
      window, "configure-event", G_CALLBACK(on_configure), m,
      [](gpointer p, GClosure*) {
        auto* m = static_cast<MoveEnd*>(p);
        if (m->poll) g_source_remove(m->poll);
        delete m;
      },
      GConnectFlags(0));
}

}  // namespace tb::gtk
