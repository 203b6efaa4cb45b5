#include "platform/gtk/platform_commands.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gio/gio.h>
#include <json-glib/json-glib.h>

#include "config/permissions.h"
#include "platform/gtk/events.h"

namespace tb::gtk {

namespace {

// Arguments of one call: a JSON object (an empty body counts as {}).
class Args {
 public:
  explicit Args(const std::string& body) {
    parser_ = json_parser_new();
    if (body.empty()) return;
    GError* err = nullptr;
    if (!json_parser_load_from_data(parser_, body.data(), gssize(body.size()), &err)) {
      error_ = std::string("the arguments are not JSON: ") + (err ? err->message : "");
      if (err) g_error_free(err);
      return;
    }
    JsonNode* root = json_parser_get_root(parser_);
    if (root && JSON_NODE_HOLDS_OBJECT(root)) {
      obj_ = json_node_get_object(root);
    } else if (root && !JSON_NODE_HOLDS_NULL(root)) {
      error_ = "the arguments must be an object";
    }
  }
  ~Args() { g_object_unref(parser_); }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  const std::string& error() const { return error_; }

  JsonNode* node(const char* key) const {
    return obj_ && json_object_has_member(obj_, key) ? json_object_get_member(obj_, key) : nullptr;
  }
  JsonObject* object(const char* key) const {
    JsonNode* n = node(key);
    return n && JSON_NODE_HOLDS_OBJECT(n) ? json_node_get_object(n) : nullptr;
  }
  std::optional<std::string> str(const char* key) const { return str_in(obj_, key); }
  static std::optional<std::string> str_in(JsonObject* o, const char* key) {
    if (!o || !json_object_has_member(o, key)) return std::nullopt;
    JsonNode* n = json_object_get_member(o, key);
    if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_STRING) return std::nullopt;
    return std::string(json_node_get_string(n));
  }
  static bool bool_in(JsonObject* o, const char* key) {
    if (!o || !json_object_has_member(o, key)) return false;
    JsonNode* n = json_object_get_member(o, key);
    return JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_BOOLEAN && json_node_get_boolean(n);
  }
  // Dialog options come either wrapped as {"options": {...}} or bare.
  JsonObject* options() const {
    JsonObject* o = object("options");
    return o ? o : obj_;
  }

 private:
  JsonParser* parser_;
  JsonObject* obj_ = nullptr;
  std::string error_;
};

std::string node_json(JsonNode* n) {
  if (!n) return "null";
  char* s = json_to_string(n, FALSE);
  std::string out = s ? s : "null";
  g_free(s);
  return out;
}

CallReply ok(std::string json) { return {true, std::move(json)}; }
CallReply fail(std::string text) { return {false, std::move(text)}; }
std::string jbool(bool b) { return b ? "true" : "false"; }

using Handler = std::function<void(PlatformHost&, const std::string& name, const std::string& label, const Args&,
                                   ReplyFn&)>;

// The window a window command acts on: the "label" argument when given, else the caller.
std::string target_label(const Args& a, const std::string& caller) { return a.str("label").value_or(caller); }

void with_window(PlatformHost& h, const std::string& label, const Args& a, ReplyFn& done,
                 const std::function<CallReply(GtkWindow*)>& f) {
  std::string t = target_label(a, label);
  GtkWindow* w = h.window_of(t);
  if (!w) {
    done(fail("window not found: " + t));
    return;
  }
  done(f(w));
}

bool is_iconified(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
}

std::string size_json(int w, int h) { return "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}"; }
std::string pos_json(int x, int y) { return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}"; }

// ---- dialogs -------------------------------------------------------------------------

void add_filters(GtkFileChooser* chooser, JsonObject* opts) {
  if (!opts || !json_object_has_member(opts, "filters")) return;
  JsonNode* n = json_object_get_member(opts, "filters");
  if (!JSON_NODE_HOLDS_ARRAY(n)) return;
  JsonArray* arr = json_node_get_array(n);
  for (guint i = 0; i < json_array_get_length(arr); ++i) {
    JsonNode* fn = json_array_get_element(arr, i);
    if (!JSON_NODE_HOLDS_OBJECT(fn)) continue;
    JsonObject* fo = json_node_get_object(fn);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, Args::str_in(fo, "name").value_or("").c_str());
    if (json_object_has_member(fo, "extensions") && JSON_NODE_HOLDS_ARRAY(json_object_get_member(fo, "extensions"))) {
      JsonArray* ex = json_object_get_array_member(fo, "extensions");
      for (guint j = 0; j < json_array_get_length(ex); ++j) {
        JsonNode* e = json_array_get_element(ex, j);
        if (!JSON_NODE_HOLDS_VALUE(e) || json_node_get_value_type(e) != G_TYPE_STRING) continue;
        std::string ext = json_node_get_string(e);
        // Patterns are matched case-sensitively: add both cases of each extension.
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        char* up = g_ascii_strup(ext.c_str(), -1);
        gtk_file_filter_add_pattern(filter, (std::string("*.") + up).c_str());
        g_free(up);
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void file_dialog(PlatformHost& h, const std::string& label, const Args& a, ReplyFn& done, bool save) {
  JsonObject* o = a.options();
  bool directory = !save && Args::bool_in(o, "directory");
  bool multiple = !save && Args::bool_in(o, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = Args::str_in(o, "title").value_or(save ? "Save" : directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), h.window_of(label), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto def = Args::str_in(o, "defaultPath"); def && !def->empty()) {
    if (g_file_test(def->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, def->c_str());
    } else if (save) {
      char* dir = g_path_get_dirname(def->c_str());
      char* base = g_path_get_basename(def->c_str());
      if (g_path_is_absolute(def->c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, def->c_str());
    }
  }
  if (!directory) add_filters(chooser, o);

  struct Pending {
    ReplyFn done;
    bool multiple;
  };
  auto* p = new Pending{std::move(done), multiple};
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::string result = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
                       std::vector<std::string> paths;
                       for (GSList* it = files; it; it = it->next) {
                         paths.emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       if (p->multiple) {
                         result = "[";
                         for (size_t i = 0; i < paths.size(); ++i) result += (i ? "," : "") + json_quote(paths[i]);
                         result += "]";
                       } else if (!paths.empty()) {
                         result = json_quote(paths[0]);
                       }
                     }
                     p->done(ok(result));
                     g_object_unref(dlg);
                   }),
                   p);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void message_dialog(PlatformHost& h, const std::string& label, const Args& a, ReplyFn& done) {
  JsonObject* o = a.options();
  std::string text = a.str("message").value_or(Args::str_in(o, "message").value_or(""));
  std::string kind = Args::str_in(o, "kind").value_or("info");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* d = gtk_message_dialog_new(h.window_of(label), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  if (auto title = Args::str_in(o, "title")) gtk_window_set_title(GTK_WINDOW(d), title->c_str());
  auto* p = new ReplyFn(std::move(done));
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint, gpointer data) {
                     std::unique_ptr<ReplyFn> done(static_cast<ReplyFn*>(data));
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                     (*done)(ok("null"));
                   }),
                   p);
  gtk_widget_show(d);
}

// ---- opener --------------------------------------------------------------------------

void open_url(const Args& a, ReplyFn& done) {
  std::optional<std::string> url = a.str("url");
  if (!url) {
    done(fail("invalid args `url` for command open_url: missing or not a string"));
    return;
  }
  if (auto refused = config::check_open_url(*url)) {
    done(fail(*refused));
    return;
  }
  // Asynchronous: the default browser may take its time to start.
  auto* p = new ReplyFn(std::move(done));
  g_app_info_launch_default_for_uri_async(
      url->c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* res, gpointer data) {
        std::unique_ptr<ReplyFn> done(static_cast<ReplyFn*>(data));
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri_finish(res, &err)) {
          (*done)(ok("null"));
        } else {
          (*done)(fail(std::string("could not open the address: ") + (err ? err->message : "unknown error")));
          if (err) g_error_free(err);
        }
      },
      p);
}

void reveal_item(const Args& a, ReplyFn& done) {
  std::optional<std::string> path = a.str("path");
  if (!path) {
    JsonNode* n = a.node("paths");
    if (n && JSON_NODE_HOLDS_ARRAY(n) && json_array_get_length(json_node_get_array(n)) > 0) {
      JsonNode* e = json_array_get_element(json_node_get_array(n), 0);
      if (JSON_NODE_HOLDS_VALUE(e) && json_node_get_value_type(e) == G_TYPE_STRING) path = json_node_get_string(e);
    }
  }
  if (!path) {
    done(fail("invalid args `path` for command reveal_item_in_dir: missing or not a string"));
    return;
  }
  if (!g_path_is_absolute(path->c_str()) || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
    done(fail("the file " + *path + " does not exist"));
    return;
  }
  // The file manager's own interface selects the item; without one, open its folder.
  GFile* file = g_file_new_for_path(path->c_str());
  char* uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  char* parent_uri = parent ? g_file_get_uri(parent) : g_file_get_uri(file);
  struct Pending {
    ReplyFn done;
    std::string folder;
  };
  auto* p = new Pending{std::move(done), parent_uri};
  g_free(parent_uri);
  if (parent) g_object_unref(parent);
  g_object_unref(file);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&b, "s", uri);
  g_free(uri);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto open_folder = [](Pending* p) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(p->folder.c_str(), nullptr, &err)) {
      p->done(ok("null"));
    } else {
      p->done(fail(std::string("could not show the file: ") + (err ? err->message : "unknown error")));
      if (err) g_error_free(err);
    }
    delete p;
  };
  if (!bus) {
    g_variant_builder_clear(&b);
    open_folder(p);
    return;
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* err = nullptr;
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        if (v) {
          g_variant_unref(v);
          p->done(ok("null"));
          delete p;
          return;
        }
        if (err) g_error_free(err);
        GError* e2 = nullptr;
        if (g_app_info_launch_default_for_uri(p->folder.c_str(), nullptr, &e2)) {
          p->done(ok("null"));
        } else {
          p->done(fail(std::string("could not show the file: ") + (e2 ? e2->message : "unknown error")));
          if (e2) g_error_free(e2);
        }
        delete p;
      },
      p);
  g_object_unref(bus);
}

// ---- shortcuts -----------------------------------------------------------------------

// "shortcuts" as a list of texts or one text (also under "shortcut").
std::vector<std::string> shortcut_list(const Args& a) {
  std::vector<std::string> out;
  for (const char* key : {"shortcuts", "shortcut"}) {
    JsonNode* n = a.node(key);
    if (!n) continue;
    if (JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_STRING) {
      out.emplace_back(json_node_get_string(n));
    } else if (JSON_NODE_HOLDS_ARRAY(n)) {
      JsonArray* arr = json_node_get_array(n);
      for (guint i = 0; i < json_array_get_length(arr); ++i) {
        JsonNode* e = json_array_get_element(arr, i);
        if (JSON_NODE_HOLDS_VALUE(e) && json_node_get_value_type(e) == G_TYPE_STRING)
          out.emplace_back(json_node_get_string(e));
      }
    }
    break;
  }
  return out;
}

// ---- the table -----------------------------------------------------------------------

const std::map<std::string, Handler>& handlers() {
  static const std::map<std::string, Handler> table = {
      // window
      {"plugin:window|show",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           gtk_widget_show(GTK_WIDGET(w));
           return ok("null");
         });
       }},
      {"plugin:window|hide",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           gtk_widget_hide(GTK_WIDGET(w));
           return ok("null");
         });
       }},
      {"plugin:window|close",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         std::string t = target_label(a, l);
         if (!h.window_of(t)) {
           d(fail("window not found: " + t));
           return;
         }
         // Answer first: closing may destroy the calling view.
         d(ok("null"));
         h.request_close(t);
       }},
      {"plugin:window|set_focus",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           gtk_window_present_with_time(w, GDK_CURRENT_TIME);
           if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_grab_focus(child);
           return ok("null");
         });
       }},
      {"plugin:window|set_title",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         std::optional<std::string> title = a.str("value");
         if (!title) title = a.str("title");
         if (!title) {
           d(fail("invalid args `value` for command set_title: missing or not a string"));
           return;
         }
         with_window(h, l, a, d, [&](GtkWindow* w) {
           gtk_window_set_title(w, title->c_str());
           return ok("null");
         });
       }},
      {"plugin:window|start_dragging",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
           GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
           if (!pointer) return fail("no pointer to drag with");
           int x = 0, y = 0;
           gdk_device_get_position(pointer, nullptr, &x, &y);
           gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
           return ok("null");
         });
       }},
      {"plugin:window|internal_toggle_maximize",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           if (gtk_window_is_maximized(w)) {
             gtk_window_unmaximize(w);
           } else if (gtk_window_get_resizable(w)) {
             gtk_window_maximize(w);
           }
           return ok("null");
         });
       }},
      {"plugin:window|is_visible",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) { return ok(jbool(gtk_widget_get_visible(GTK_WIDGET(w)))); });
       }},
      {"plugin:window|is_focused",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) { return ok(jbool(gtk_window_is_active(w))); });
       }},
      {"plugin:window|is_maximized",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) { return ok(jbool(gtk_window_is_maximized(w))); });
       }},
      {"plugin:window|is_minimized",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) { return ok(jbool(is_iconified(w))); });
       }},
      {"plugin:window|is_decorated",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) { return ok(jbool(gtk_window_get_decorated(w))); });
       }},
      {"plugin:window|is_resizable",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) { return ok(jbool(gtk_window_get_resizable(w))); });
       }},
      {"plugin:window|title",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           const char* t = gtk_window_get_title(w);
           return ok(json_quote(t ? t : ""));
         });
       }},
      {"plugin:window|scale_factor",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           return ok(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(w))) + ".0");
         });
       }},
      {"plugin:window|inner_size",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           int s = gtk_widget_get_scale_factor(GTK_WIDGET(w)), width = 0, height = 0;
           gtk_window_get_size(w, &width, &height);
           return ok(size_json(width * s, height * s));
         });
       }},
      {"plugin:window|outer_position",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           int s = gtk_widget_get_scale_factor(GTK_WIDGET(w)), x = 0, y = 0;
           gtk_window_get_position(w, &x, &y);
           return ok(pos_json(x * s, y * s));
         });
       }},
      // event
      {"plugin:event|listen",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         std::optional<std::string> event = a.str("event");
         if (!event) {
           d(fail("invalid args `event` for command listen: missing or not a string"));
           return;
         }
         static unsigned next_id = 0;
         bool first = h.listen(l, *event);
         d(ok(std::to_string(++next_id)));
         // Queued events follow the answer of the page's first listen.
         if (first) h.flush_events(l);
       }},
      {"plugin:event|unlisten",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         std::optional<std::string> event = a.str("event");
         if (!event) {
           d(fail("invalid args `event` for command unlisten: missing or not a string"));
           return;
         }
         h.unlisten(l, *event);
         d(ok("null"));
       }},
      {"plugin:event|emit",
       [](PlatformHost& h, auto&, const std::string&, const Args& a, ReplyFn& d) {
         std::optional<std::string> event = a.str("event");
         if (!event) {
           d(fail("invalid args `event` for command emit: missing or not a string"));
           return;
         }
         std::string payload = node_json(a.node("payload"));
         d(ok("null"));
         h.emit_from_page(std::nullopt, *event, payload);
       }},
      {"plugin:event|emit_to",
       [](PlatformHost& h, auto&, const std::string&, const Args& a, ReplyFn& d) {
         std::optional<std::string> event = a.str("event");
         std::optional<std::string> target = a.str("target");
         if (!target) target = Args::str_in(a.object("target"), "label");
         if (!event || !target) {
           d(fail("invalid args for command emit_to: `event` and `target` must be strings"));
           return;
         }
         std::string payload = node_json(a.node("payload"));
         d(ok("null"));
         h.emit_from_page(target, *event, payload);
       }},
      // dialog
      {"plugin:dialog|open",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) { file_dialog(h, l, a, d, false); }},
      {"plugin:dialog|save",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) { file_dialog(h, l, a, d, true); }},
      {"plugin:dialog|message",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) { message_dialog(h, l, a, d); }},
      // opener
      {"plugin:opener|open_url",
       [](PlatformHost&, auto&, const std::string&, const Args& a, ReplyFn& d) { open_url(a, d); }},
      {"plugin:opener|reveal_item_in_dir",
       [](PlatformHost&, auto&, const std::string&, const Args& a, ReplyFn& d) { reveal_item(a, d); }},
      // app
      {"plugin:app|version",
       [](PlatformHost& h, auto&, const std::string&, const Args&, ReplyFn& d) {
         d(ok(json_quote(h.context().version)));
       }},
      {"plugin:app|name",
       [](PlatformHost& h, auto&, const std::string&, const Args&, ReplyFn& d) {
         d(ok(json_quote(h.context().product_name)));
       }},
      {"plugin:app|identifier",
       [](PlatformHost& h, auto&, const std::string&, const Args&, ReplyFn& d) {
         d(ok(json_quote(h.context().identifier)));
       }},
      {"plugin:app|shell_version",
       [](PlatformHost& h, auto&, const std::string&, const Args&, ReplyFn& d) {
         d(ok(json_quote(h.context().version)));
       }},
      {"plugin:app|supports_multiple_windows",
       [](PlatformHost&, auto&, const std::string&, const Args&, ReplyFn& d) { d(ok("true")); }},
      {"plugin:app|bundle_type",
       [](PlatformHost&, auto&, const std::string&, const Args&, ReplyFn& d) { d(ok("null")); }},
      // global shortcuts
      {"plugin:global-shortcut|register",
       [](PlatformHost& h, auto&, const std::string&, const Args& a, ReplyFn& d) {
         std::vector<std::string> keys = shortcut_list(a);
         if (keys.empty()) {
           d(fail("invalid args `shortcuts` for command register: expected a shortcut or a list of them"));
           return;
         }
         for (const std::string& k : keys) {
           if (std::string err = h.hotkeys().add(k); !err.empty()) {
             d(fail(err));
             return;
           }
         }
         d(ok("null"));
       }},
      {"plugin:global-shortcut|unregister",
       [](PlatformHost& h, auto&, const std::string&, const Args& a, ReplyFn& d) {
         for (const std::string& k : shortcut_list(a)) h.hotkeys().remove(k);
         d(ok("null"));
       }},
      {"plugin:global-shortcut|unregister_all",
       [](PlatformHost& h, auto&, const std::string&, const Args&, ReplyFn& d) {
         h.hotkeys().remove_all();
         d(ok("null"));
       }},
      {"plugin:global-shortcut|is_registered",
       [](PlatformHost& h, auto&, const std::string&, const Args& a, ReplyFn& d) {
         std::optional<std::string> k = a.str("shortcut");
         if (!k) {
           d(fail("invalid args `shortcut` for command is_registered: missing or not a string"));
           return;
         }
         d(ok(jbool(h.hotkeys().has(*k))));
       }},
  };
  return table;
}

}  // namespace

std::string not_available_text(const std::string& name) {
  return "Command " + name + " is not available in this build";
}

void run_platform_command(PlatformHost& host, const std::string& name, const std::string& label,
                          const std::string& body, ReplyFn done) {
  auto it = handlers().find(name);
  if (it == handlers().end()) {
    done(fail(not_available_text(name)));
    return;
  }
  Args args(body);
  if (!args.error().empty()) {
    auto short_name = config::split_plugin_name(name);
    done(fail("invalid args for command " + std::string(short_name ? short_name->command : name) + ": " +
              args.error()));
    return;
  }
  it->second(host, name, label, args, done);
}

}  // namespace tb::gtk
