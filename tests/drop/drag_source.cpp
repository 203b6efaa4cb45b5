// A GTK drag source for the drop end-to-end test (tests/drop/e2e.py), independent of the program. It shows a
// 160 x 160 window at (x, y); a left-button drag started in it offers the forms of one kind of
// source, as a file manager or a browser offers them:
//   drag_source <x> <y> files <path>...        text/uri-list (file URIs), text/plain (the paths)
//   drag_source <x> <y> browser <url> [<png>]  text/uri-list, text/x-moz-url (UTF-16), _NETSCAPE_URL,
//                                              text/html (an <img>), text/plain; image/png with <png>
//   drag_source <x> <y> text <words>           text/plain only
// Prints "ready" once the window is on the screen, "asked <target>" for each form the drop
// target reads, and "ended <ok|failed>" when the drag is over.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Form : guint { kUriList, kMozUrl, kNetscapeUrl, kHtml, kPlain, kPng };

std::string g_kind;
std::vector<std::string> g_args;
std::string g_png;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string read_file(const char* path) {
  gchar* data = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path, &data, &len, nullptr)) return {};
  std::string out(data, len);
  g_free(data);
  return out;
}

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint info, guint, gpointer) {
  GdkAtom target = gtk_selection_data_get_target(sel);
  gchar* name = gdk_atom_name(target);
  say(std::string("asked ") + name);
  g_free(name);
  auto set = [&](const std::string& bytes, int format = 8) {
    gtk_selection_data_set(sel, target, format, reinterpret_cast<const guchar*>(bytes.data()),
                           gint(bytes.size() / size_t(format / 8)));
  };
  if (g_kind == "files") {
    std::string uris, plain;
    for (const std::string& p : g_args) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      uris += std::string(uri ? uri : "") + "\r\n";
      plain += (plain.empty() ? "" : "\n") + p;
      g_free(uri);
    }
    set(info == kUriList ? uris : plain);
    return;
  }
  if (g_kind == "text") {
    set(g_args.empty() ? "" : g_args[0]);
    return;
  }
  const std::string url = g_args.empty() ? "" : g_args[0];
  switch (info) {
    case kUriList: set(url + "\r\n"); break;
    case kNetscapeUrl: set(url + "\nA picture"); break;
    case kHtml: set("<meta charset='utf-8'><img src=\"" + url + "\" alt=\"A picture\">"); break;
    case kPlain: set(url); break;
    case kPng: set(g_png); break;
    case kMozUrl: {
      // UTF-16 in host order, "url\ntitle", as a browser writes it.
      gunichar2* w = g_utf8_to_utf16((url + "\nA picture").c_str(), -1, nullptr, nullptr, nullptr);
      glong n = 0;
      while (w && w[n]) ++n;
      set(std::string(reinterpret_cast<const char*>(w), size_t(n) * 2), 16);
      g_free(w);
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: drag_source <x> <y> files|browser|text <args>...\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  g_kind = argv[3];
  for (int i = 4; i < argc; ++i) g_args.push_back(argv[i]);

  std::vector<GtkTargetEntry> targets;
  auto add = [&](const char* name, Form f) { targets.push_back({const_cast<gchar*>(name), 0, f}); };
  if (g_kind == "files") {
    add("text/uri-list", kUriList);
    add("text/plain", kPlain);
  } else if (g_kind == "browser") {
    add("text/uri-list", kUriList);
    add("text/x-moz-url", kMozUrl);
    add("_NETSCAPE_URL", kNetscapeUrl);
    add("text/html", kHtml);
    if (g_args.size() > 1) {
      g_png = read_file(g_args[1].c_str());
      add("image/png", kPng);
    }
    add("text/plain", kPlain);
  } else if (g_kind == "text") {
    add("text/plain", kPlain);
  } else {
    std::fprintf(stderr, "unknown kind %s\n", g_kind.c_str());
    return 2;
  }

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(win), 160, 160);
  gtk_window_move(GTK_WINDOW(win), x, y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets.data(), gint(targets.size()), GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gpointer) {
                     // drag-failed comes first for a refused drop; drag-end ends every drag.
                     say(std::string("ended ") + (gdk_drag_drop_succeeded(c) ? "ok" : "failed"));
                   }),
                   nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     g_timeout_add(
                         200,
                         [](gpointer) -> gboolean {
                           say("ready");
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
