#include "platform/gtk/resident.h"

#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <type_traits>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "platform/gtk/platform_commands.h"
#include "platform/gtk/window_drag.h"

namespace tb::gtk {

namespace {

void post(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs f on the loop thread and answers its result.
template <class F>
auto on_loop(F f) -> decltype(f()) {
  using T = decltype(f());
  if (g_main_context_is_owner(g_main_context_default())) return f();
  auto p = std::make_shared<std::promise<T>>();
  std::future<T> fut = p->get_future();
  post([p, f]() mutable {
    if constexpr (std::is_void_v<T>) {
      f();
      p->set_value();
    } else {
      p->set_value(f());
    }
  });
  return fut.get();
}

GtkWidget* window_widget(App& app, const std::string& label) {
  auto* host = dynamic_cast<PlatformHost*>(&app);
  GtkWindow* w = host ? host->window_of(label) : nullptr;
  return w ? GTK_WIDGET(w) : nullptr;
}

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

std::function<void(const std::string&)>& menu_handler() {
  static std::function<void(const std::string&)> h;
  return h;
}

// A choice runs after the menu has finished its own work: the handler may replace this very menu.
void on_item_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tb-id"));
  std::string chosen = id ? id : "";
  post([chosen] {
    if (menu_handler()) menu_handler()(chosen);
  });
}

// A floating menu built from the menu table; the caller sinks or hands it on.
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
      g_object_set_data_full(G_OBJECT(item), "tb-id", g_strdup(e.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

// ---- tray ----------------------------------------------------------------------------

struct Tray {
  std::string id;
  std::string tooltip;
  std::function<void()> on_left_click;
  std::string secondary_id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our reference
  GtkStatusIcon* icon = nullptr;
  GdkPixbuf* pixbuf = nullptr;
};

std::map<std::string, Tray*>& trays() {
  static std::map<std::string, Tray*> t;
  return t;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

gboolean on_icon_press(GtkStatusIcon*, GdkEventButton*, gpointer) {
  return TRUE;  // clicks act on release; the status icon's own press actions stay off
}

gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  if (e->button == 1) {
    if (tray->on_left_click) post(tray->on_left_click);
  } else if (e->button == 3 && tray->menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(e));
  }
  return TRUE;
}

// No StatusNotifier host: an XEmbed icon of our own, so that a left click brings the windows back
// and the menu opens on a right click (the library's own fallback opens the menu on both).
GtkStatusIcon* tray_fallback(AppIndicator* ind) {
  auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(ind), "tb-tray"));
  if (!tray) return nullptr;
  GtkStatusIcon* icon = tray->pixbuf ? gtk_status_icon_new_from_pixbuf(tray->pixbuf) : gtk_status_icon_new();
  gtk_status_icon_set_tooltip_text(icon, tray->tooltip.c_str());
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_icon_press), tray);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_icon_release), tray);
  gtk_status_icon_set_visible(icon, TRUE);
  tray->icon = icon;
  return icon;
}

void tray_unfallback(AppIndicator* ind, GtkStatusIcon* icon) {
  if (auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(ind), "tb-tray"))) tray->icon = nullptr;
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

struct TbIndicator {
  AppIndicator parent;
};
struct TbIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(TbIndicator, tb_indicator, APP_INDICATOR_TYPE)

void tb_indicator_class_init(TbIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = tray_fallback;
  APP_INDICATOR_CLASS(klass)->unfallback = tray_unfallback;
}
void tb_indicator_init(TbIndicator*) {}

// A middle click on a StatusNotifier icon activates this entry of the current menu.
void set_secondary_target(Tray* tray) {
  if (tray->secondary_id.empty() || !tray->menu) return;
  GList* items = gtk_container_get_children(GTK_CONTAINER(tray->menu));
  for (GList* i = items; i; i = i->next) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(i->data), "tb-id"));
    if (id && tray->secondary_id == id)
      app_indicator_set_secondary_activate_target(tray->indicator, GTK_WIDGET(i->data));
  }
  g_list_free(items);
}

// A StatusNotifier host shows an icon by name from a folder: the window icon saved there.
std::string save_icon(GdkPixbuf* pixbuf, const std::string& id) {
  gchar* dir = g_build_filename(g_get_user_cache_dir(), "tamberlyn-tray", nullptr);
  std::string folder = dir;
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
  std::string file = folder + "/" + id + ".png";
  if (!gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr)) return {};
  return folder;
}

}  // namespace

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
    gtk_widget_realize(w);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
    // One row of pixels per rectangle: the pixels whose centres lie inside the circle.
    std::vector<XRectangle> rows;
    const double r = d / 2.0;
    for (int32_t y = 0; y < d && y <= INT16_MAX; ++y) {
      double dy = y + 0.5 - r;
      double half = std::sqrt(std::max(0.0, r * r - dy * dy));
      int32_t x0 = int32_t(std::ceil(r - half - 0.5));
      int32_t x1 = int32_t(std::floor(r + half - 0.5));
      if (x1 < x0 || x0 > INT16_MAX) continue;
      rows.push_back(XRectangle{short(x0), short(y), static_cast<unsigned short>(std::min(x1 - x0 + 1, 65535)), 1});
    }
    GdkDisplay* gd = gdk_window_get_display(gw);
    gdk_x11_display_error_trap_push(gd);
    XShapeCombineRectangles(GDK_DISPLAY_XDISPLAY(gd), GDK_WINDOW_XID(gw), ShapeBounding, 0, 0, rows.data(),
                            int(rows.size()), ShapeSet, YXBanded);
    gdk_x11_display_error_trap_pop_ignored(gd);
  });
}

void move_window(App& app, const std::string& label, int32_t x, int32_t y) {
  on_loop([&] {
    GtkWidget* w = window_widget(app, label);
    if (!w) return;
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
    g_object_ref_sink(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), w, nullptr);
    // Each popup has its own menu: gone once it closes (the choice itself is already posted).
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       post([m] {
                         gtk_widget_destroy(GTK_WIDGET(m));
                         g_object_unref(m);
                       });
                     }),
                     nullptr);
    gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    if (!gtk_widget_get_visible(menu)) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
      return "the menu could not be shown";
    }
    return {};
  });
}

std::string create_tray(App&, const TraySpec& spec) {
  return on_loop([&]() -> std::string {
    if (trays().count(spec.id)) return "a tray icon " + spec.id + " already exists";
    auto* tray = new Tray{spec.id, spec.tooltip, spec.on_left_click, spec.secondary_id};
    std::string icon_dir;
    if (GList* icons = gtk_window_get_default_icon_list()) {
      tray->pixbuf = GDK_PIXBUF(g_object_ref(icons->data));
      icon_dir = save_icon(tray->pixbuf, spec.id);
      g_list_free(icons);
    }
    GObject* obj = G_OBJECT(
        g_object_new(tb_indicator_get_type(), "id", spec.id.c_str(), "category", "ApplicationStatus", nullptr));
    if (!obj) {
      if (tray->pixbuf) g_object_unref(tray->pixbuf);
      delete tray;
      return "the tray icon could not be created";
    }
    tray->indicator = APP_INDICATOR(obj);
    g_object_set_data(obj, "tb-tray", tray);
    if (!icon_dir.empty()) {
      app_indicator_set_icon_theme_path(tray->indicator, icon_dir.c_str());
      app_indicator_set_icon_full(tray->indicator, spec.id.c_str(), spec.tooltip.c_str());
    }
    tray->menu = build_menu(spec.menu);
    g_object_ref_sink(tray->menu);
    app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
    set_secondary_target(tray);
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    trays()[spec.id] = tray;
    return {};
  });
}

bool has_tray(const std::string& id) {
  return on_loop([&] { return trays().count(id) > 0; });
}

bool set_tray_menu(const std::string& id, const MenuSpec& spec) {
  return on_loop([&] {
    auto it = trays().find(id);
    if (it == trays().end()) return false;
    Tray* tray = it->second;
    GtkWidget* menu = build_menu(spec);
    g_object_ref_sink(menu);
    // The middle-click target is an item of the old menu: let go of it before the menu goes.
    app_indicator_set_secondary_activate_target(tray->indicator, nullptr);
    app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
    if (tray->menu) {
      gtk_widget_destroy(tray->menu);
      g_object_unref(tray->menu);
    }
    tray->menu = menu;
    set_secondary_target(tray);
    return true;
  });
}

}  // namespace tb::gtk
