// The tray icon: a StatusNotifierItem served over D-Bus by ourselves, so that a left click
// (Activate) and the tooltip reach us, with the menu exported through dbusmenu; and an XEmbed
// icon where no StatusNotifier host runs.
//
// StatusNotifier in short: the item owns the name org.kde.StatusNotifierItem-<pid>-<n>, serves
// the interface org.kde.StatusNotifierItem at /StatusNotifierItem and registers that name with
// org.kde.StatusNotifierWatcher (/StatusNotifierWatcher). Hosts (panels) learn of items from the
// watcher, read the item's properties, call Activate, SecondaryActivate, ContextMenu and Scroll
// with screen coordinates, and show the menu found at the item's Menu path
// (com.canonical.dbusmenu).
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

#include "platform/gtk/menu_build.h"
#include "platform/gtk/resident.h"

namespace tb::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherIface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// This path is used twice, by the dbusmenu server and as the item's Menu property. The two must
// agree, or a host looks for the menu where nothing is served.
constexpr const char* kMenuPath = "/MenuBar";
// Icon sizes handed to hosts as pixels; a host scales the nearest one.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

// GDBus checks incoming calls and property reads against this description before they reach
// item_call and item_property. A name or type changed here must change there too: item_property
// has to return exactly the type declared, for example (sa(iiay)ss) for ToolTip.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// One tray icon and what it holds on the bus and in GTK. Its address is the user data of the D-Bus
// and status icon callbacks below, so the object must stay alive and in place while any of them is
// connected or a call is pending.
struct Tray {
  std::string id;
  std::string tooltip;
  std::function<void()> on_left_click;
  std::function<void()> on_middle_click;
  GtkWidget* menu = nullptr;  // our reference; also the one exported through dbusmenu
  GdkPixbuf* pixbuf = nullptr;
  std::string icon_dir;         // where the icon file for IconName lies, or empty
  GVariant* pixmaps = nullptr;  // IconPixmap, sunk

  // StatusNotifier
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  guint registration = 0, owner = 0, watch = 0;
  DbusmenuServer* menu_server = nullptr;
  GCancellable* cancel = nullptr;  // calls to the watcher, cancelled when it goes
  // Set when the bus name is first had and not reset afterwards. It keeps on_name_acquired from
  // subscribing twice and tells on_name_lost whether the name was ever ours.
  bool name_acquired = false;
  bool shown_by_host = false;

  // XEmbed
  GtkStatusIcon* icon = nullptr;
};

// The icons by id. The map has no lock; create_tray, has_tray and set_tray_menu reach it from
// inside on_loop, and new callers should do the same.
std::map<std::string, Tray*>& trays() {
  static std::map<std::string, Tray*> t;
  return t;
}

void run_later(const std::function<void()>& fn) {
  // A click without a handler leaves the std::function empty, and calling an empty one would
  // throw, so it is dropped here.
  if (fn) post_to_menu_loop(fn);
}

// ---- XEmbed fallback ------------------------------------------------------------------

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

gboolean on_icon_press(GtkStatusIcon*, GdkEventButton*, gpointer) {
  return TRUE;  // clicks act on release; the status icon's own press actions stay off
}

// The XEmbed counterpart of item_call: button 1 matches Activate, 2 matches SecondaryActivate and
// 3 matches ContextMenu. Here GTK supplies a real event, so the menu can open at the pointer
// without a made-up trigger. The menu is read from the tray at each click, so one swapped by
// set_tray_menu is used from the next click on.
gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  if (e->button == 1) {
    run_later(tray->on_left_click);
  } else if (e->button == 2) {
    run_later(tray->on_middle_click);
  } else if (e->button == 3 && tray->menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(e));
  }
  return TRUE;
}

void show_fallback(Tray* tray) {
  // Several paths may report the absence of a host one after another; an icon already up is kept
  // rather than joined by a second.
  if (tray->icon) return;
  GtkStatusIcon* icon = tray->pixbuf ? gtk_status_icon_new_from_pixbuf(tray->pixbuf) : gtk_status_icon_new();
  gtk_status_icon_set_tooltip_text(icon, tray->tooltip.c_str());
  gtk_status_icon_set_title(icon, tray->tooltip.c_str());
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_icon_press), tray);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_icon_release), tray);
  gtk_status_icon_set_visible(icon, TRUE);
  tray->icon = icon;
}

void hide_fallback(Tray* tray) {
  if (!tray->icon) return;
  // Hidden before our reference is dropped, so the icon leaves the panel even if something else
  // still holds the object. The cleared pointer lets show_fallback build a new one when the host
  // goes again.
  gtk_status_icon_set_visible(tray->icon, FALSE);
  g_object_unref(tray->icon);
  tray->icon = nullptr;
}

G_GNUC_END_IGNORE_DEPRECATIONS

// A StatusNotifier host shows the item; without one the XEmbed icon does.
void set_host(Tray* tray, bool host) {
  tray->shown_by_host = host;
  // Both branches do nothing when the icon is already in the wanted state, so callers may report
  // the same answer repeatedly.
  if (host) {
    hide_fallback(tray);
  } else {
    show_fallback(tray);
  }
}

// ---- icon -----------------------------------------------------------------------------

// A StatusNotifier host shows an icon by name from a folder: the window icon saved there.
std::string save_icon(GdkPixbuf* pixbuf, const std::string& id) {
  // The file is named after the tray's id because item_property gives that id as IconName and this
  // folder as IconThemePath. On any failure the result is empty, IconName is then empty too, and
  // IconPixmap remains as the source of the icon.
  gchar* dir = g_build_filename(g_get_user_cache_dir(), "tamberlyn-tray", nullptr);
  std::string folder = dir;
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
  std::string file = folder + "/" + id + ".png";
  if (!gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr)) return {};
  return folder;
}

// IconPixmap: each size as (width, height, ARGB32 pixels in network byte order).
GVariant* icon_pixmaps(GdkPixbuf* pixbuf) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : kPixmapSizes) {
    // Without a pixbuf the loop ends at once and the result is an empty array. It still has the
    // type a(iiay), because the builder was given it, and it is never null, which item_property
    // relies on.
    if (!pixbuf) break;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
    if (!scaled) continue;
    const int n = gdk_pixbuf_get_n_channels(scaled), stride = gdk_pixbuf_get_rowstride(scaled);
    const bool alpha = gdk_pixbuf_get_has_alpha(scaled);
    const guchar* px = gdk_pixbuf_read_pixels(scaled);
    std::vector<guchar> argb(size_t(size) * size_t(size) * 4);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // Rows are stepped by the rowstride, since a pixbuf may pad them: a 22-pixel RGB row holds
        // 66 bytes of pixels but can take 68. The target has no padding, so its row is 22 * 4 = 88
        // bytes.
        const guchar* s = px + ptrdiff_t(y) * stride + ptrdiff_t(x) * n;
        guchar* d = argb.data() + (size_t(y) * size_t(size) + size_t(x)) * 4;
        // The pixbuf stores R, G, B and perhaps A; the host wants A first. Half-transparent red
        // (255, 0, 0, 128) becomes 128, 255, 0, 0. Without an alpha channel s[3] would belong to
        // the next pixel, so 255 is written instead.
        d[0] = alpha ? s[3] : 255;
        d[1] = s[0];
        d[2] = s[1];
        d[3] = s[2];
      }
    }
    g_object_unref(scaled);
    g_variant_builder_add(&b, "(ii@ay)", size, size,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  // Sinking the floating value makes it ours for the life of the tray, since it is handed out
  // again at each read of IconPixmap.
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

// ---- the StatusNotifierItem -------------------------------------------------------------

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  const std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(tray->id.c_str());
  if (n == "Title") return g_variant_new_string(tray->tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconThemePath") return g_variant_new_string(tray->icon_dir.c_str());
  if (n == "IconName") return g_variant_new_string(tray->icon_dir.empty() ? "" : tray->id.c_str());
  // GDBus takes over the value a getter returns. The other branches return new floating values,
  // but this one is kept by the tray, so an extra reference is given away; without it the first
  // read would use up ours.
  if (n == "IconPixmap") return g_variant_ref(tray->pixmaps);
  if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") return g_variant_new_string("");
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
  // The fields are icon name, icon pixels, title and text. The tooltip goes in as the title, with
  // no icon and no further text.
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray->tooltip.c_str(), "");
  // False tells hosts that the item is more than a menu, so that a left click arrives as Activate
  // instead of opening the menu.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// The menu at the host's pointer, for hosts that ask the item to show its own. The host's
// click is not ours to see: a right-button press stands in as the menu's trigger.
void popup_menu_at(Tray* tray, int x, int y) {
  if (!tray->menu) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops the event's reference to its window, so the event needs one of its own;
  // the root window is only borrowed here.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_event_set_device(trigger, pointer);
  // A rectangle of one pixel at the host's coordinates, relative to the root window. With both
  // anchors north-west, the menu's top left corner goes to that point: for (300, 40) it opens at
  // 300, 40, unless GTK has to shift it to fit the screen.
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(tray->menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* call, gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  const std::string m = method;
  if (m == "Activate") {
    run_later(tray->on_left_click);
  } else if (m == "SecondaryActivate") {
    run_later(tray->on_middle_click);
  } else if (m == "ContextMenu") {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    popup_menu_at(tray, x, y);
  }  // Scroll: nothing to scroll through
  // Each method is answered, Scroll included; a caller left without a reply would wait until its
  // call timed out. None of the methods returns a value, hence the null. This call also takes over
  // the invocation, so it must not be used afterwards.
  g_dbus_method_invocation_return_value(call, nullptr);
}

// The null entry is the property setter: the properties are all read-only.
const GDBusInterfaceVTable kItemVTable = {item_call, item_property, nullptr, {}};

GDBusInterfaceInfo* item_info() {
  // Parsed once and kept, because the interface info returned is a part of the node and does not
  // outlive it. If the XML does not parse, the result is null and start_item gives up with "no
  // interface".
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, kItemIface) : nullptr;
}

// Ends the question put by ask_for_host. Cancellation is tested before p is touched. Any other
// error, or a reply that is not a boolean, counts as no host, so the XEmbed icon shows: a reply of
// (<true>,) hides it, (<false>,) or a timeout shows it.
void on_host_answer(GObject* src, GAsyncResult* res, gpointer p) {
  GError* err = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  if (!v && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(err);
    return;  // the watcher went, and the tray with it may be gone
  }
  auto* tray = static_cast<Tray*>(p);
  bool host = false;
  if (v) {
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    // The variant inside the reply can hold any type; reading a boolean from something else would
    // be a GLib critical error.
    host = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    if (inner) g_variant_unref(inner);
    g_variant_unref(v);
  }
  if (err) g_error_free(err);
  set_host(tray, host);
}

// Asked once the item is registered and again when a host leaves. The answer comes later in
// on_host_answer, which decides between the host's icon and the XEmbed one.
void ask_for_host(Tray* tray) {
  g_dbus_connection_call(tray->bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherIface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, tray->cancel, on_host_answer, tray);
}

void on_registered(GObject* src, GAsyncResult* res, gpointer p) {
  GError* err = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  if (!v && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(err);
    return;
  }
  auto* tray = static_cast<Tray*>(p);
  if (!v) {
    // A watcher that refuses the item shows nothing: the XEmbed icon stays.
    g_printerr("tray icon: the StatusNotifier watcher refused the icon: %s\n", err ? err->message : "no reason");
    if (err) g_error_free(err);
    set_host(tray, false);
    return;
  }
  g_variant_unref(v);
  // Registration only means that the watcher knows the item. Whether a panel is there to draw it
  // is a separate question.
  ask_for_host(tray);
}

// Runs for a watcher already present when the watch starts and for each one that appears later, so
// a restarted panel gets the item registered again. Calls begun with an earlier watcher are
// cancelled first, or their late answers could override the new one's. A cancelled GCancellable
// stays cancelled, hence a new one.
void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  if (tray->cancel) {
    g_cancellable_cancel(tray->cancel);
    g_object_unref(tray->cancel);
  }
  tray->cancel = g_cancellable_new();
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherIface, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         tray->cancel, on_registered, tray);
}

// GDBus also calls this when the watch starts and nobody owns the watcher's name. That is how the
// XEmbed icon comes up on a desktop without StatusNotifier.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  if (tray->cancel) {
    g_cancellable_cancel(tray->cancel);
    g_object_unref(tray->cancel);
    tray->cancel = nullptr;
  }
  set_host(tray, false);
}

void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                    gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  if (std::string(signal) == "StatusNotifierHostRegistered") {
    set_host(tray, true);
  } else {
    ask_for_host(tray);  // one host of several may have gone
  }
}

void on_name_acquired(GDBusConnection* bus, const gchar*, gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  if (tray->name_acquired) return;
  tray->name_acquired = true;
  // Subscribed before the watch starts, so a host that comes or goes while the item is being
  // registered is noticed.
  for (const char* sig : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
    g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherIface, sig, kWatcherPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, tray, nullptr);
  // The watch waits for our own bus name because on_watcher_appeared registers the item under that
  // name; hosts then look the item up through it.
  tray->watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                               on_watcher_vanished, tray, nullptr);
}

// Called both when the name is refused at the start and when it is lost later, for example with
// the connection. Only the first case prints a message; in both the XEmbed icon takes over.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer p) {
  auto* tray = static_cast<Tray*>(p);
  if (!tray->name_acquired) g_printerr("tray icon: the bus name %s could not be had\n", name);
  set_host(tray, false);
}

// Serves the item on the session bus. False when there is no bus to serve it on.
bool start_item(Tray* tray) {
  GError* err = nullptr;
  tray->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!tray->bus) {
    if (err) g_error_free(err);
    return false;
  }
  GDBusInterfaceInfo* info = item_info();
  tray->registration =
      info ? g_dbus_connection_register_object(tray->bus, kItemPath, info, &kItemVTable, tray, nullptr, &err) : 0;
  // A registration id of 0 means failure. The bus is released again and false returned, so the
  // caller falls back just as it does without a bus.
  if (!tray->registration) {
    g_printerr("tray icon: the StatusNotifier item could not be served: %s\n", err ? err->message : "no interface");
    if (err) g_error_free(err);
    g_clear_object(&tray->bus);
    return false;
  }
  // The object and its menu are in place before the name is requested, so whoever finds the item
  // by its name can read it at once. The server keeps its own reference to the root, and ours is
  // dropped.
  tray->menu_server = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(tray->menu);
  dbusmenu_server_set_root(tray->menu_server, root);
  g_object_unref(root);
  static int count = 0;
  // For process 4321 the first name is org.kde.StatusNotifierItem-4321-1.
  tray->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  tray->owner = g_bus_own_name_on_connection(tray->bus, tray->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             on_name_acquired, on_name_lost, tray, nullptr);
  // True means that the item is served, not that it is visible: the name is granted
  // asynchronously, and the callbacks from on_name_acquired onwards settle which icon shows.
  return true;
}

}  // namespace

// Returns an empty string on success and a message when the id is taken. A missing session bus is
// no error, since the XEmbed icon then stands in.
std::string create_tray(App&, const TraySpec& spec) {
  return on_loop([&]() -> std::string {
    if (trays().count(spec.id)) return "a tray icon " + spec.id + " already exists";
    auto* tray = new Tray();
    tray->id = spec.id;
    tray->tooltip = spec.tooltip;
    tray->on_left_click = spec.on_left_click;
    tray->on_middle_click = spec.on_middle_click;
    if (GList* icons = gtk_window_get_default_icon_list()) {
      // The list is ours but the pixbufs in it are not, so the first one gets a reference of its
      // own and only the list is freed.
      tray->pixbuf = GDK_PIXBUF(g_object_ref(icons->data));
      tray->icon_dir = save_icon(tray->pixbuf, spec.id);
      g_list_free(icons);
    }
    // Done even without a pixbuf, so that pixmaps is set before start_item lets hosts read
    // IconPixmap.
    tray->pixmaps = icon_pixmaps(tray->pixbuf);
    tray->menu = build_menu(spec.menu);
    // A new widget's reference is floating; sinking it makes the menu ours. It has to exist before
    // start_item, which parses it for dbusmenu.
    g_object_ref_sink(tray->menu);
    trays()[spec.id] = tray;
    // Without a bus the XEmbed icon shows at once; with one, once the watcher says no host runs
    // (an XEmbed icon beside the host's own would show the program twice).
    if (!start_item(tray)) set_host(tray, false);
    return {};
  });
}

bool has_tray(const std::string& id) {
  return on_loop([&] { return trays().count(id) > 0; });
}

// Returns false for an unknown id. The new menu is built and exported before the old one is
// destroyed, so dbusmenu is not left with entries made from widgets that are gone.
bool set_tray_menu(const std::string& id, const MenuSpec& spec) {
  return on_loop([&] {
    auto it = trays().find(id);
    if (it == trays().end()) return false;
    Tray* tray = it->second;
    GtkWidget* menu = build_menu(spec);
    g_object_ref_sink(menu);
    // Null when the item could not be served; then only the GTK menu is exchanged, which the
    // XEmbed icon opens.
    if (tray->menu_server) {
      DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(menu);
      dbusmenu_server_set_root(tray->menu_server, root);
      g_object_unref(root);
    }
    if (tray->menu) {
      // Destroying takes the menu apart and makes GTK let go of it; the unref then gives up the
      // reference taken when it was built.
      gtk_widget_destroy(tray->menu);
      g_object_unref(tray->menu);
    }
    tray->menu = menu;
    return true;
  });
}

}  // namespace tb::gtk
