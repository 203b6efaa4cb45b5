/*
 * Does small window, monitor and menu jobs on GTK and X11 for callers that know a window only by
 * its label. A function that takes a label finds the widget inside an on_loop job and stops or
 * answers without a value or with an error text when there is none. Menu choices take a longer
 * way: an item's activate signal reads the id stored on the item, posts it to the loop, and the
 * one handler kept by set_menu_handler receives it there.
 */
#include "platform/gtk/resident.h"

#include <cmath>
#include <map>
#include <memory>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "platform/gtk/menu_build.h"
#include "platform/gtk/platform_commands.h"
#include "platform/gtk/window_drag.h"

namespace tb::gtk {

namespace {

// Queues the call even when the caller is already on the loop thread, so it runs in a later turn.
// The source removes itself after one run and the destroy notify then deletes the closure.
void post(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Gives null for an App that is not a PlatformHost and for an unknown label. The pointer carries
// no reference, so use it within the same loop job.
GtkWidget* window_widget(App& app, const std::string& label) {
  auto* host = dynamic_cast<PlatformHost*>(&app);
  GtkWindow* w = host ? host->window_of(label) : nullptr;
  return w ? GTK_WIDGET(w) : nullptr;
}

// At least 1, so move_window can divide by it.
int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

// Shared by every menu and without a lock: it is written and read in loop jobs.
std::function<void(const std::string&)>& menu_handler() {
  static std::function<void(const std::string&)> h;
  return h;
}

// A choice runs after the menu has finished its own work: the handler may replace this very menu.
void on_item_activate(GtkMenuItem* item, gpointer) {
  // The string belongs to the item, which may be gone when the posted job runs, so the id is
  // copied.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tb-id"));
  std::string chosen = id ? id : "";
  post([chosen] {
    if (menu_handler()) menu_handler()(chosen);
  });
}

}  // namespace

// The menu comes back with a floating reference: the caller has to sink it, as popup_menu does, or
// hand it to an owner.
GtkWidget* build_menu(const MenuSpec& spec) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItemSpec& e : spec) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuItemSpec::Kind::Separator: item = gtk_separator_menu_item_new(); break;
      case MenuItemSpec::Kind::Check:
        item = gtk_check_menu_item_new_with_label(e.text.c_str());
        // Before the handler is connected: setting the state activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        break;
      case MenuItemSpec::Kind::Item: item = gtk_menu_item_new_with_label(e.text.c_str()); break;
    }
    if (e.kind != MenuItemSpec::Kind::Separator) {
      // The item owns this copy of the id, so the spec may go once the menu is built.
      g_object_set_data_full(G_OBJECT(item), "tb-id", g_strdup(e.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

void post_to_menu_loop(std::function<void()> fn) { post(std::move(fn)); }

std::optional<double> window_scale(App& app, const std::string& label) {
  return on_loop([&]() -> std::optional<double> {
    GtkWidget* w = window_widget(app, label);
    if (!w) return std::nullopt;
    return double(scale_of(w));
  });
}

void shape_round(App& app, const std::string& label, int32_t d) {
  on_loop([&] {
    GtkWidget* w = window_widget(app, label);
    if (!w || d <= 0) return;
    // Creates the GdkWindow of a window not yet shown; the shape request needs its X id.
    gtk_widget_realize(w);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
    // One row of pixels per rectangle: the pixels whose centres lie inside the circle.
    std::vector<XRectangle> rows;
    // With d = 4, r is 2: row 0 has dy -1.5 and half 1.32, which gives pixels 1 to 2; row 1 has
    // half 1.94 and gives pixels 0 to 3.
    const double r = d / 2.0;
    for (int32_t y = 0; y < d && y <= INT16_MAX; ++y) {
      double dy = y + 0.5 - r;
      double half = std::sqrt(std::max(0.0, r * r - dy * dy));
      int32_t x0 = int32_t(std::ceil(r - half - 0.5));
      int32_t x1 = int32_t(std::floor(r + half - 0.5));
      // XRectangle stores 16-bit coordinates, so a start beyond INT16_MAX is left out instead of
      // wrapping round.
      if (x1 < x0 || x0 > INT16_MAX) continue;
      rows.push_back(XRectangle{short(x0), short(y), static_cast<unsigned short>(std::min(x1 - x0 + 1, 65535)), 1});
    }
    GdkDisplay* gd = gdk_window_get_display(gw);
    // An X error of the shape request is ignored here; GDK's default handler would end the
    // program.
    gdk_x11_display_error_trap_push(gd);
    // YXBanded promises the server rectangles sorted by row, which the loop above keeps. ShapeSet
    // replaces any earlier shape.
    XShapeCombineRectangles(GDK_DISPLAY_XDISPLAY(gd), GDK_WINDOW_XID(gw), ShapeBounding, 0, 0, rows.data(),
                            int(rows.size()), ShapeSet, YXBanded);
    gdk_x11_display_error_trap_pop_ignored(gd);
  });
}

void move_window(App& app, const std::string& label, int32_t x, int32_t y) {
  on_loop([&] {
    GtkWidget* w = window_widget(app, label);
    if (!w) return;
    // At scale 2 the physical position (301, 200) becomes the logical (150, 100): the division
    // drops the remainder.
    int s = scale_of(w);
    gtk_window_move(GTK_WINDOW(w), x / s, y / s);
  });
}

void no_focus_on_map(App& app, const std::string& label) {
  on_loop([&] {
    if (GtkWidget* w = window_widget(app, label)) gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
  });
}

Screens list_screens(App&) {
  return on_loop([]() {
    Screens out;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return out;
    // GDK reports logical pixels: a width of 1920 at scale 2 becomes 3840.
    auto info = [](GdkMonitor* m) {
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      int s = std::max(1, gdk_monitor_get_scale_factor(m));
      return MonitorInfo{g.x * s, g.y * s, g.width * s, g.height * s, double(s)};
    };
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.monitors.push_back(info(m));
    if (GdkMonitor* p = gdk_display_get_primary_monitor(d)) out.primary = info(p);
    return out;
  });
}

void on_window_moves_ended(App& app, const std::string& label, std::function<void(int32_t, int32_t)> ended) {
  on_loop([&] {
    if (GtkWidget* w = window_widget(app, label)) gtk::on_window_moves_ended(GTK_WINDOW(w), std::move(ended));
  });
}

void set_menu_handler(std::function<void(const std::string& id)> handler) {
  on_loop([&] { menu_handler() = std::move(handler); });
}

std::string popup_menu(App& app, const std::string& label, const MenuSpec& spec) {
  return on_loop([&]() -> std::string {
    GtkWidget* w = window_widget(app, label);
    if (!w) return "the window " + label + " does not exist";
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw || !gtk_widget_get_visible(w)) return "the window " + label + " is not shown";
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return "there is no pointer to open the menu at";
    GdkRectangle at{0, 0, 1, 1};
    gdk_window_get_device_position(gw, pointer, &at.x, &at.y, nullptr);
    GtkWidget* menu = build_menu(spec);
    // Turns the floating reference into ours, to be released once the menu has closed or failed to
    // open.
    g_object_ref_sink(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), w, nullptr);
    // Each popup has its own menu: gone once it closes (the choice itself is already posted).
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       // GTK is still working with the menu while it emits this signal, so
                       // destroying it waits for a later turn of the loop.
                       post([m] {
                         gtk_widget_destroy(GTK_WIDGET(m));
                         g_object_unref(m);
                       });
                     }),
                     nullptr);
    gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    // The popup call returns nothing, so a menu still hidden is the sign that it failed.
    if (!gtk_widget_get_visible(menu)) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      return "the menu could not be shown";
    }
    return {};
  });
}

}  // namespace tb::gtk
