/*
 * Runs the window, event, dialog, opener, app and shortcut commands that a page calls by name.
 * run_platform_command finds the name in a fixed table, parses the JSON body into Args and calls
 * the handler, which replies with JSON text or a failure text. Quick commands reply before they
 * return; dialogs and the opener can move the reply function to the heap and call it from a later
 * GTK or GIO callback. Paths accepted in a save dialog are also noted in a process-wide list, from
 * which take_save_choice removes them one at a time.
 */
#include "platform/gtk/platform_commands.h"

#include "platform/gtk/view_windows.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <gio/gio.h>

#include "config/permissions.h"
#include "json/json.h"
#include "platform/gtk/dialog_start.h"
#include "platform/gtk/events.h"
#include "platform/gtk/window_drag.h"

namespace tb::gtk {

namespace {

// "invalid args `<key>` for command `<command>`: <reason>", as the dispatcher words it.
std::string arg_failure(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Arguments of one call: a JSON object (an empty body counts as {}).
class Args {
 public:
  // Blank text is parsed as {}, so a command without arguments needs no body. A parse failure only
  // fills error_ and leaves root_ as constructed; run_platform_command checks for it before it
  // calls a handler.
  Args(const std::string& body, std::string command) : command_(std::move(command)) {
    bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
    json::Result<json::Value> r = json::parse(blank ? std::string_view("{}") : std::string_view(body));
    if (!r) {
      error_ = "invalid args for command `" + command_ + "`: " + r.error().text();
      return;
    }
    root_ = std::move(*r);
  }

  // Empty after a successful parse.
  const std::string& error() const { return error_; }

  // Members of the arguments object; nothing when absent or when the arguments are no object.
  const json::Value* node(std::string_view key) const { return root_.find(key); }
  // A member of another kind gives null as well, so the result can go straight to str_in, which
  // takes null as an absent object. The pointer leads into root_ and holds only while this Args
  // lives.
  const json::Value* object(std::string_view key) const {
    const json::Value* v = node(key);
    return v && v->kind() == json::Kind::Object ? v : nullptr;
  }
  // An absent member and one that is no string look alike here. Where the page must be told which
  // it was, use required_str.
  std::optional<std::string> str(std::string_view key) const { return str_in(&root_, key); }
  static std::optional<std::string> str_in(const json::Value* o, std::string_view key) {
    const json::Value* v = o ? o->find(key) : nullptr;
    if (!v || v->kind() != json::Kind::String) return std::nullopt;
    return v->as_string();
  }
  // True only for a real JSON true: an absent member, the text "true" and the number 1 all give
  // false.
  static bool bool_in(const json::Value* o, std::string_view key) {
    const json::Value* v = o ? o->find(key) : nullptr;
    return v && v->kind() == json::Kind::Bool && v->as_bool();
  }
  // Dialog options come either wrapped as {"options": {...}} or bare.
  const json::Value* options() const {
    // An "options" member that is no object is passed over and the arguments themselves serve, so
    // the result is never null.
    const json::Value* o = object("options");
    return o ? o : &root_;
  }
  // A required text argument; the failure text otherwise.
  std::optional<std::string> required_str(std::string_view key, std::string& failure) const {
    // Keeps two failures apart: a missing key gets a fixed text, a value that cannot be read as a
    // string gets the JSON reader's own error. The failure text is written only when nothing is
    // returned.
    const json::Value* v = node(key);
    if (!v) {
      failure = arg_failure(command_, key, "command " + command_ + " missing required key " + std::string(key));
      return std::nullopt;
    }
    std::string out;
    if (std::optional<json::Error> e = json::read_value_into(*v, out)) {
      failure = arg_failure(command_, key, e->text());
      return std::nullopt;
    }
    return out;
  }

 private:
  // The name as failure texts show it, without the plugin part when there is one.
  std::string command_;
  json::Value root_;
  std::string error_;
};

// An absent value becomes the JSON text null, so an event emitted without a payload still carries
// valid JSON.
std::string node_json(const json::Value* v) { return v ? json::write(*v) : "null"; }

// The text becomes the reply as it stands, so it must already be JSON; plain strings go through
// json_quote first. The text given to fail is plain.
CallReply ok(std::string json) { return {true, std::move(json)}; }
CallReply fail(std::string text) { return {false, std::move(text)}; }
std::string jbool(bool b) { return b ? "true" : "false"; }

using Handler =
    std::function<void(PlatformHost&, const std::string& name, const std::string& label, const Args&, ReplyFn&)>;

// The window a window command acts on: the "label" argument when given, else the caller.
std::string target_label(const Args& a, const std::string& caller) { return a.str("label").value_or(caller); }

// Calls done exactly once, with f's reply or the failure. f has finished when this returns, so a
// handler may pass a lambda that refers to its own locals, as set_title does.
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

// A window that is not realized has no GdkWindow yet and counts as not minimized.
bool is_iconified(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
}

std::string size_json(int w, int h) {
  return "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}";
}
std::string pos_json(int x, int y) { return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}"; }

// ---- dialogs -------------------------------------------------------------------------

struct SaveChoices {
  std::mutex mutex;
  // A multiset, because the same path can be chosen in two dialogs before either choice is taken.
  std::multiset<std::string> paths;
};

SaveChoices& save_choices() {
  static SaveChoices s;
  return s;
}

void add_filters(GtkFileChooser* chooser, const json::Value* opts) {
  const json::Value* filters = opts ? opts->find("filters") : nullptr;
  if (!filters || filters->kind() != json::Kind::Array) return;
  for (const json::Value& f : filters->items()) {
    if (f.kind() != json::Kind::Object) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, Args::str_in(&f, "name").value_or("").c_str());
    const json::Value* exts = f.find("extensions");
    if (exts && exts->kind() == json::Kind::Array) {
      for (const json::Value& e : exts->items()) {
        if (e.kind() != json::Kind::String) continue;
        const std::string& ext = e.as_string();
        // Patterns are matched case-sensitively: add both cases of each extension.
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        // Changes ASCII letters only, whatever the locale, and returns a new string that has to be
        // freed.
        char* up = g_ascii_strup(ext.c_str(), -1);
        gtk_file_filter_add_pattern(filter, (std::string("*.") + up).c_str());
        g_free(up);
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Describes a path for dialog_start: "dir", "file" for whatever else exists, or an empty text when
// nothing is there.
std::string path_kind(const std::string& path) {
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return "dir";
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ? "file" : "";
}

// Where a dialog starts when the page names no folder that exists.
std::string home_pictures() {
  // GLib gives null when no pictures folder is configured, and a configured one may have been
  // deleted, so both are tested before falling back on the home folder.
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR)) return pictures;
  return g_get_home_dir();
}

// Shows a native chooser and returns at once; the response handler replies. A cancelled dialog
// gives null and a single choice gives one JSON string. An open dialog with "multiple" gives an
// array even for one file, such as ["/a/x.png"]. "directory" and "multiple" count for open dialogs
// only.
void file_dialog(PlatformHost& h, const std::string& label, const Args& a, ReplyFn& done, bool save) {
  const json::Value* o = a.options();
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
  // An absent defaultPath is passed on as an empty text. The name in the result may be empty, and
  // then only the folder is set.
  const DialogStart start = dialog_start(Args::str_in(o, "defaultPath").value_or(""), save, path_kind, home_pictures());
  gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (!start.name.empty()) {
    // A name to save under need not exist yet, so it is just put into the name field; an open
    // dialog selects the file by its full path.
    if (save) {
      gtk_file_chooser_set_current_name(chooser, start.name.c_str());
    } else {
      gtk_file_chooser_select_filename(chooser, (start.folder + "/" + start.name).c_str());
    }
  }
  // Filters choose among files, so a folder chooser gets none.
  if (!directory) add_filters(chooser, o);

  struct Pending {
    ReplyFn done;
    bool multiple;
    bool save;
  };
  // The caller's reply function ends with the caller, long before the user responds, so it is
  // moved to the heap. The response handler owns the record from here and frees it.
  auto* p = new Pending{std::move(done), multiple, save};
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::string result = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
                       std::vector<std::string> paths;
                       for (GSList* it = files; it; it = it->next) {
                         // GTK hands over the strings as well as the list: each string is copied
                         // and freed here, the list's nodes after the loop.
                         paths.emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // The form of the result follows the request, not the number of files: with
                       // "multiple" two files give ["/a","/b"] and one gives ["/a"].
                       if (p->multiple) {
                         result = "[";
                         for (size_t i = 0; i < paths.size(); ++i) result += (i ? "," : "") + json_quote(paths[i]);
                         result += "]";
                       } else if (!paths.empty()) {
                         result = json_quote(paths[0]);
                         // Noted before the reply is sent, so a page that acts on the reply at
                         // once finds its choice already recorded.
                         if (p->save) remember_save_choice(paths[0]);
                       }
                     }
                     p->done(ok(result));
                     // Drops the reference that creating the chooser gave; no parent window
                     // destroys a native dialog for us.
                     g_object_unref(dlg);
                   }),
                   p);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void message_dialog(PlatformHost& h, const std::string& label, const Args& a, ReplyFn& done) {
  const json::Value* o = a.options();
  // The text may stand beside an "options" object or inside it, and the outer one wins. With
  // neither, the dialog opens with an empty text.
  std::string text = a.str("message").value_or(Args::str_in(o, "message").value_or(""));
  std::string kind = Args::str_in(o, "kind").value_or("info");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // The text goes in through "%s", so that a percent sign in it is shown and not read as a format
  // directive.
  GtkWidget* d = gtk_message_dialog_new(h.window_of(label), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  if (auto title = Args::str_in(o, "title")) gtk_window_set_title(GTK_WINDOW(d), title->c_str());
  auto* p = new ReplyFn(std::move(done));
  // Closing the dialog's window is a response too, so the page gets its null however the dialog
  // ends. The response code is not looked at.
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
  std::string failure;
  std::optional<std::string> url = a.required_str("url", failure);
  if (!url) {
    done(fail(failure));
    return;
  }
  // Yields a refusal text, or nothing when the address may be opened. It has to come before the
  // launch, because the page chooses the address.
  if (auto refused = config::check_open_url(*url)) {
    done(fail(*refused));
    return;
  }
  // Asynchronous: the default browser may take its time to start.
  auto* p = new ReplyFn(std::move(done));
  // The callback takes over p and frees it. The arguments may be gone when it runs, so it works
  // from p and the launch result alone.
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

// Carries the reply across the D-Bus call, with the folder to open should that call fail. Whoever
// replies also deletes it: open_folder or the D-Bus callback.
struct RevealPending {
  ReplyFn done;
  std::string folder;  // URI of the item's folder
};

// Opens the item's folder in the default file manager; answers and frees p.
void open_folder(RevealPending* p) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(p->folder.c_str(), nullptr, &err)) {
    p->done(ok("null"));
  } else {
    p->done(fail(std::string("could not show the file: ") + (err ? err->message : "unknown error")));
    if (err) g_error_free(err);
  }
  delete p;
}

void reveal_item(const Args& a, ReplyFn& done) {
  // One path, or the first of a list of them.
  std::optional<std::string> path;
  // "path" wins when both are given. A list that is empty or starts with something other than a
  // string is passed over, and required_str then reports "path" as the missing key.
  const json::Value* paths = a.node("paths");
  if (!a.node("path") && paths && paths->kind() == json::Kind::Array && !paths->items().empty() &&
      paths->items()[0].kind() == json::Kind::String) {
    path = paths->items()[0].as_string();
  }
  std::string failure;
  if (!path) path = a.required_str("path", failure);
  if (!path) {
    done(fail(failure));
    return;
  }
  // A relative path would be looked up from the program's working directory, which the page does
  // not know, so it is refused with the same text as a missing file.
  if (!g_path_is_absolute(path->c_str()) || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
    done(fail("the file " + *path + " does not exist"));
    return;
  }
  // The file manager's own interface selects the item; without one, open its folder.
  GFile* file = g_file_new_for_path(path->c_str());
  char* uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  // The root folder has no parent; its own URI is used then, so that there is still a folder to
  // open.
  char* parent_uri = parent ? g_file_get_uri(parent) : g_file_get_uri(file);
  auto* p = new RevealPending{std::move(done), parent_uri};
  g_free(parent_uri);
  if (parent) g_object_unref(parent);
  g_object_unref(file);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  // ShowItems takes a list of URIs; this builds a list of one. The builder makes its own copy, so
  // the string can be freed right after.
  g_variant_builder_add(&b, "s", uri);
  g_free(uri);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    // Building the call's parameters would use up the builder. On this path that never happens, so
    // its memory is released by hand.
    g_variant_builder_clear(&b);
    open_folder(p);
    return;
  }
  // Gives up after 5000 ms, so a file manager that never answers also ends in open_folder.
  // Building the parameters consumes the builder, and the call takes the floating parameters.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<RevealPending*>(data);
        GError* err = nullptr;
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        if (err) g_error_free(err);
        // No value means that the call failed: the service is not there, it returned an error, or
        // the time ran out. open_folder replies and deletes p, so p must not be touched after it.
        if (!v) {
          open_folder(p);
          return;
        }
        g_variant_unref(v);
        p->done(ok("null"));
        delete p;
      },
      p);
  // The pending call keeps its own reference to the connection, so this one can go before the
  // answer arrives.
  g_object_unref(bus);
}

// ---- shortcuts -----------------------------------------------------------------------

// "shortcuts" as a list of texts or one text (also under "shortcut").
std::vector<std::string> shortcut_list(const Args& a) {
  std::vector<std::string> out;
  // The first key that is present decides, even if its value is of no use:
  // {"shortcuts":5,"shortcut":"F1"} gives an empty list. Array entries that are no strings are
  // left out.
  for (const char* key : {"shortcuts", "shortcut"}) {
    const json::Value* v = a.node(key);
    if (!v) continue;
    if (v->kind() == json::Kind::String) {
      out.push_back(v->as_string());
    } else if (v->kind() == json::Kind::Array) {
      for (const json::Value& e : v->items())
        if (e.kind() == json::Kind::String) out.push_back(e.as_string());
    }
    break;
  }
  return out;
}

// ---- the table -----------------------------------------------------------------------

const std::map<std::string, Handler>& handlers() {
  // Built on the first command and read-only after that. Handlers get the host, the full command
  // name, the caller's window label, the arguments and the reply function. Each must see that the
  // reply is sent, now or later, because run_platform_command sends nothing after calling one.
  static const std::map<std::string, Handler> table = {
      // window
      {"plugin:window|show",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           uncover_window(w);  // the page's own frames from now on
           // The plain GTK show is needed only when unstage_window reports that it did not bring
           // the window out itself.
           if (!unstage_window(w)) gtk_widget_show(GTK_WIDGET(w));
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
         // Not done through with_window, which replies only after its function has run; here the
         // reply has to leave first.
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
           // No input event comes with this call, so there is no real timestamp to pass.
           gtk_window_present_with_time(w, GDK_CURRENT_TIME);
           // Raising the window alone does not say which widget gets the keys, so its child takes
           // the focus as well.
           if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_grab_focus(child);
           return ok("null");
         });
       }},
      {"plugin:window|set_title",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         std::string failure;
         // "value" is tried first. Only "title" goes through required_str, so a failure names that
         // key.
         std::optional<std::string> title = a.str("value");
         if (!title) title = a.required_str("title", failure);
         if (!title) {
           d(fail(failure));
           return;
         }
         with_window(h, l, a, d, [&](GtkWindow* w) {
           gtk_window_set_title(w, title->c_str());
           return ok("null");
         });
       }},
      {"plugin:window|start_dragging",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) { return start_window_drag(w); });
       }},
      {"plugin:window|internal_toggle_maximize",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           // A window that cannot be resized is left as it is, yet the reply is null all the same;
           // a page learns the outcome from is_maximized.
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
         with_window(h, l, a, d, [](GtkWindow* w) {
           // GTK can count a staged window as visible, but the page is told false until the window
           // is unstaged.
           return ok(jbool(gtk_widget_get_visible(GTK_WIDGET(w)) && !is_staged(w)));
         });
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
           // GTK gives null for a window without a title; the page gets an empty string.
           const char* t = gtk_window_get_title(w);
           return ok(json_quote(t ? t : ""));
         });
       }},
      {"plugin:window|scale_factor",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           // GTK's scale factor is a whole number here; the added ".0" turns 2 into the JSON
           // number 2.0.
           return ok(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(w))) + ".0");
         });
       }},
      {"plugin:window|inner_size",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           // GTK measures in logical pixels, while the reply is in device pixels: 800 by 600 at
           // scale 2 is reported as 1600 by 1200.
           int s = gtk_widget_get_scale_factor(GTK_WIDGET(w)), width = 0, height = 0;
           gtk_window_get_size(w, &width, &height);
           return ok(size_json(width * s, height * s));
         });
       }},
      {"plugin:window|outer_position",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         with_window(h, l, a, d, [](GtkWindow* w) {
           // Scaled in the same way as inner_size: position (100, 50) at scale 2 is reported as
           // (200, 100).
           int s = gtk_widget_get_scale_factor(GTK_WIDGET(w)), x = 0, y = 0;
           gtk_window_get_position(w, &x, &y);
           return ok(pos_json(x * s, y * s));
         });
       }},
      // event
      {"plugin:event|listen",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         std::string failure;
         std::optional<std::string> event = a.required_str("event", failure);
         if (!event) {
           d(fail(failure));
           return;
         }
         // One counter serves all windows and the first id is 1. The id goes to the page only: the
         // host is told the window label and the event name, and unlisten passes it those same
         // two.
         static unsigned next_id = 0;
         h.listen(l, *event);
         d(ok(std::to_string(++next_id)));
         // Events queued before the page was ready follow the answer of the listen
         // that wants them, whichever of the page's start-up listens that is.
         h.flush_events(l, *event);
       }},
      {"plugin:event|unlisten",
       [](PlatformHost& h, auto&, const std::string& l, const Args& a, ReplyFn& d) {
         std::string failure;
         std::optional<std::string> event = a.required_str("event", failure);
         if (!event) {
           d(fail(failure));
           return;
         }
         h.unlisten(l, *event);
         d(ok("null"));
       }},
      {"plugin:event|emit",
       [](PlatformHost& h, auto&, const std::string&, const Args& a, ReplyFn& d) {
         std::string failure;
         std::optional<std::string> event = a.required_str("event", failure);
         if (!event) {
           d(fail(failure));
           return;
         }
         std::string payload = node_json(a.node("payload"));
         d(ok("null"));
         // Passes no target label, where emit_to names one.
         h.emit_from_page(std::nullopt, *event, payload);
       }},
      {"plugin:event|emit_to",
       [](PlatformHost& h, auto&, const std::string&, const Args& a, ReplyFn& d) {
         std::string failure;
         std::optional<std::string> event = a.required_str("event", failure);
         if (!event) {
           d(fail(failure));
           return;
         }
         // The target is a window label, or an object holding one.
         std::optional<std::string> target = a.str("target");
         // object() gives null for a target that is no object, and str_in then finds nothing. The
         // required_str call after it supplies the failure text, for a missing target as for an
         // object without a label.
         if (!target) target = Args::str_in(a.object("target"), "label");
         if (!target) target = a.required_str("target", failure);
         if (!target) {
           d(fail(failure));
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
         // An empty list is a failure here, whereas unregister does nothing with one and answers
         // null.
         if (keys.empty()) {
           d(fail(arg_failure("register", "shortcuts", "expected a shortcut or a list of them")));
           return;
         }
         for (const std::string& k : keys) {
           // add returns an error text, empty on success. The first failure ends the loop and
           // becomes the reply; shortcuts added before it stay registered.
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
         std::string failure;
         // Reads a single text under "shortcut"; the list form that register takes is not accepted
         // here.
         std::optional<std::string> k = a.required_str("shortcut", failure);
         if (!k) {
           d(fail(failure));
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
  // An unknown name is answered before its body is parsed, so the page hears of the name even when
  // the body is malformed too.
  if (it == handlers().end()) {
    done(fail(not_available_text(name)));
    return;
  }
  // Failure texts show only the command part of a plugin name; a name that does not split is shown
  // whole.
  auto parts = config::split_plugin_name(name);
  Args args(body, std::string(parts ? parts->command : name));
  if (!args.error().empty()) {
    done(fail(args.error()));
    return;
  }
  // args and done are locals that end with this function. A handler that replies later must move
  // done away and copy what it needs from args before it returns.
  it->second(host, name, label, args, done);
}

void remember_save_choice(const std::string& path) {
  SaveChoices& s = save_choices();
  std::lock_guard<std::mutex> l(s.mutex);
  s.paths.insert(path);
}

// Uses up one remembered choice and tells whether there was one. Paths are compared as plain text:
// /a/./x does not match a remembered /a/x.
bool take_save_choice(const std::string& path) {
  SaveChoices& s = save_choices();
  // Held over both the search and the erase, so that two callers cannot take the same entry.
  std::lock_guard<std::mutex> l(s.mutex);
  auto it = s.paths.find(path);
  if (it == s.paths.end()) return false;
  // Erasing by iterator removes a single entry; erasing by path would drop all equal ones. A path
  // remembered twice can be taken twice, and the third try gives false.
  s.paths.erase(it);
  return true;
}

}  // namespace tb::gtk
