// X11 and GTK helper for the tray end-to-end test, independent of the program:
//   xprobe shape <window>          the window's bounding shape rectangles, one "x y w h" a line
//   xprobe xembed                  windows carrying _XEMBED_INFO: "<id> <x> <y> <w> <h> <parent-chain names>"
//   xprobe popups                  mapped override-redirect children of the root: "<id> <x> <y> <w> <h>"
//   xprobe grab <keysym> <mods>    holds a key grab (mods: ctrl,shift,alt) until killed; prints "grabbed"
//   xprobe menu <ticked 0|1>       pops up a GtkMenu with the tray menu's entries at (300, 300); prints its window id
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Xlib's default handler ends the process on a protocol error. Windows may vanish between being
// listed and being queried, so errors are swallowed here and the callers go by the status each
// call returns.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// XGetGeometry gives a position relative to the parent, so rx and ry are dropped. Translating the
// window's own (0, 0) into root coordinates gives the screen position at any nesting depth.
void abs_geometry(Display* d, Window w, int& x, int& y, unsigned& width, unsigned& height) {
  Window root, child;
  int rx, ry;
  unsigned bw, depth;
  XGetGeometry(d, w, &root, &rx, &ry, &width, &height, &bw, &depth);
  XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
}

// Climbs from w towards the root and joins the ancestors' names with commas, nearest first.
// Neither w itself nor the root is included, and unnamed ancestors are skipped: an icon in
// "socket" inside "panel" gives "socket,panel".
std::string names_up(Display* d, Window w) {
  std::string out;
  for (;;) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    if (parent == root || parent == 0) break;
    w = parent;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      out += std::string(out.empty() ? "" : ",") + name;
      XFree(name);
    }
  }
  return out;
}

void walk_xembed(Display* d, Window w, Atom info) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // A missing property still returns Success, with type None, so both tests are needed. The length
  // 2 counts 32-bit units.
  if (XGetWindowProperty(d, w, info, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      type != None) {
    int x, y;
    unsigned ww, hh;
    abs_geometry(d, w, x, y, ww, hh);
    std::printf("%lu %d %d %u %u %s\n", w, x, y, ww, hh, names_up(d, w).c_str());
  }
  if (data) XFree(data);
  Window root, parent, *kids = nullptr;
  unsigned nk = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &nk)) {
    // Depth first, so a window's line comes before those of its descendants.
    for (unsigned i = 0; i < nk; ++i) walk_xembed(d, kids[i], info);
    if (kids) XFree(kids);
  }
}

int menu_mode(int argc, char** argv, bool ticked) {
  gtk_init(&argc, &argv);
  // A 1x1 window that gives the menu a GdkWindow to be positioned against.
  GtkWidget* anchor = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(anchor), 300, 300);
  gtk_window_resize(GTK_WINDOW(anchor), 1, 1);
  gtk_widget_show(anchor);
  GtkWidget* menu = gtk_menu_new();
  const char* rows[] = {"Open Tamberlyn", nullptr, "Region Or Window",     "Scrolling Page", "Scrolling Grids",
                        "Full Screen",    nullptr, "*Show The Small Icon", "Quit Tamberlyn"};
  // A null row becomes a separator. A leading '*' marks a check item and is cut from its label by
  // r + 1.
  for (const char* r : rows) {
    GtkWidget* item;
    if (!r) {
      item = gtk_separator_menu_item_new();
    } else if (r[0] == '*') {
      item = gtk_check_menu_item_new_with_label(r + 1);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), ticked);
    } else {
      item = gtk_menu_item_new_with_label(r);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // The XID belongs to the menu's own toplevel, not the anchor. The flush matters because gtk_main
  // keeps running and piped stdout would hold the line back.
  g_signal_connect(menu, "map-event", G_CALLBACK(+[](GtkWidget* m, GdkEvent*, gpointer) -> gboolean {
                     GtkWidget* top = gtk_widget_get_toplevel(m);
                     std::printf("%lu\n", GDK_WINDOW_XID(gtk_widget_get_window(top)));
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  // The callback can only run inside gtk_main, so "a" is already set by then although it is
  // attached below. It fires once.
  g_timeout_add(
      300,
      +[](gpointer m) -> gboolean {
        GdkRectangle r{0, 0, 1, 1};
        // The rectangle is relative to the anchor, and matching north-west corners put the menu's
        // top left at the anchor's, 300 + 0 on both axes, if it fits the screen there.
        gtk_menu_popup_at_rect(GTK_MENU(m), gtk_widget_get_window(GTK_WIDGET(g_object_get_data(G_OBJECT(m), "a"))), &r,
                               GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
        return G_SOURCE_REMOVE;
      },
      menu);
  g_object_set_data(G_OBJECT(menu), "a", anchor);
  // Dismissing the menu ends the main loop, and with it the process.
  g_signal_connect(menu, "deactivate", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  // Handled before XOpenDisplay because GTK opens its own connection.
  if (cmd == "menu") return menu_mode(argc, argv, argc > 2 && std::strcmp(argv[2], "1") == 0);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  if (cmd == "shape" && argc > 2) {
    int n = 0, order = 0;
    // Base 0 accepts both 0x hex and the decimal ids the other modes print.
    XRectangle* r = XShapeGetRectangles(d, Window(std::strtoul(argv[2], nullptr, 0)), ShapeBounding, &n, &order);
    for (int i = 0; i < n; ++i) std::printf("%d %d %u %u\n", r[i].x, r[i].y, r[i].width, r[i].height);
    if (r) XFree(r);
  } else if (cmd == "xembed") {
    walk_xembed(d, root, XInternAtom(d, "_XEMBED_INFO", False));
  } else if (cmd == "popups") {
    Window r, p, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, root, &r, &p, &kids, &n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, kids[i], &a)) continue;
      // These are direct children of the root, so a.x and a.y are already screen coordinates. The
      // size test drops 1x1 helpers such as menu_mode's anchor.
      if (a.override_redirect && a.map_state == IsViewable && a.width > 1 && a.height > 1)
        std::printf("%lu %d %d %d %d\n", kids[i], a.x, a.y, a.width, a.height);
    }
    if (kids) XFree(kids);
  } else if (cmd == "grab" && argc > 3) {
    unsigned mods = 0;
    std::string m = argv[3];
    // Substring matching makes order and separator irrelevant: "shift,ctrl" gives ControlMask |
    // ShiftMask.
    if (m.find("ctrl") != std::string::npos) mods |= ControlMask;
    if (m.find("shift") != std::string::npos) mods |= ShiftMask;
    if (m.find("alt") != std::string::npos) mods |= Mod1Mask;
    KeyCode kc = XKeysymToKeycode(d, XStringToKeysym(argv[2]));
    XGrabKey(d, kc, mods, root, True, GrabModeAsync, GrabModeAsync);
    // Waits until the server has processed the grab request, so "grabbed" can't be printed ahead
    // of it.
    XSync(d, False);
    std::printf("grabbed\n");
    std::fflush(stdout);
    // The grab lasts only as long as this connection, so the process must stay alive. pause
    // returns after a handled signal, hence the loop.
    for (;;) pause();
  } else {
    // Also reached when a known mode lacks its arguments.
    return 2;
  }
  XCloseDisplay(d);
  return 0;
}
