#include "platform/gtk/drop.h"

#include <map>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include "platform/gtk/drop_forms.h"
#include "platform/gtk/events.h"
#include "platform/gtk/shell.h"

namespace tb::gtk {

namespace {

// Drops the page was told about and has not opened yet; older ones are let go (each may hold
// a large picture, and a page that has moved on never asks for them).
constexpr size_t kKeptDrops = 2;
// A dropped web address is fetched only as a picture: at most this many bytes, each read
// waiting at most kFetchReadSeconds, the whole fetch at most kFetchSeconds.
constexpr size_t kMaxFetchBytes = size_t(64) << 20;
constexpr guint kFetchReadSeconds = 20;
constexpr gint64 kFetchSeconds = 60;

struct KeptDrop {
  std::string bytes;
  std::string url;
};

std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}
std::map<uint64_t, KeptDrop>& kept() {
  static std::map<uint64_t, KeptDrop> k;
  return k;
}
uint64_t g_next_drop = 1;

uint64_t keep(KeptDrop d) {
  std::lock_guard lock(kept_mutex());
  uint64_t id = g_next_drop++;
  kept()[id] = std::move(d);
  while (kept().size() > kKeptDrops) kept().erase(kept().begin());
  return id;
}

std::string null_or(const std::string& s) { return s.empty() ? "null" : json_quote(s); }

std::string payload_of(const DropContent& c) {
  std::string files;
  for (const std::string& path : c.paths) {
    // The page and its commands speak UTF-8; a name in another encoding cannot reach them.
    if (!g_utf8_validate(path.data(), gssize(path.size()), nullptr)) continue;
    gchar* base = g_path_get_basename(path.c_str());
    // By name, as a browser types a dropped file.
    gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    files += std::string(files.empty() ? "" : ",") + "{\"path\":" + json_quote(path) + ",\"name\":" + json_quote(base) +
             ",\"type\":" + json_quote(mime ? mime : "") + "}";
    g_free(mime);
    g_free(guessed);
    g_free(base);
  }
  std::string drop = "null";
  if (c.paths.empty() && (!c.bytes.empty() || !c.url.empty())) {
    const bool data = !c.bytes.empty();
    uint64_t id = keep(data ? KeptDrop{c.bytes, {}} : KeptDrop{{}, c.url});
    drop = "{\"id\":" + std::to_string(id) + ",\"type\":" + (data ? null_or(c.type) : "null") +
           ",\"url\":" + (data ? "null" : json_quote(c.url)) + "}";
  }
  return "{\"files\":[" + files + "],\"drop\":" + drop + "}";
}

// ---- reading a drop ------------------------------------------------------------------

struct DropSite {
  std::function<void(const std::string&)> dropped;
  // Reads the source's data. Not the web view: GTK hands a drop target only the forms in its
  // target list, and WebKit's lists no pictures; WebKit also reads forms of its own meanwhile.
  GtkWidget* reader_widget = nullptr;
  // The drop being read: its context (our reference), time, reader and the form asked last.
  GdkDragContext* context = nullptr;
  guint time = 0;
  std::optional<DropReader> reader;
  GdkAtom asked = GDK_NONE;
};

void end_drop(DropSite* site) {
  if (site->context) g_object_unref(site->context);
  site->context = nullptr;
  site->reader.reset();
  site->asked = GDK_NONE;
}

void ask_next(DropSite* site) {
  while (std::optional<std::string> form = site->reader->next()) {
    site->asked = gdk_atom_intern(form->c_str(), FALSE);
    if (gtk_selection_convert(site->reader_widget, gdk_drag_get_selection(site->context), site->asked, site->time))
      return;
    site->reader->received({});
  }
  const DropContent content = site->reader->content();
  gtk_drag_finish(site->context, !content.empty(), FALSE, site->time);
  end_drop(site);
  site->dropped(payload_of(content));
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  auto* site = static_cast<DropSite*>(p);
  if (gtk_drag_get_source_widget(context)) return FALSE;  // dragged inside this program
  if (site->context) {
    // A new drop while the last is still being read: that source stopped answering.
    gtk_selection_remove_all(site->reader_widget);
    gtk_drag_finish(site->context, FALSE, FALSE, site->time);
    end_drop(site);
  }
  std::vector<std::string> offered;
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
    if (name) offered.emplace_back(name);
    g_free(name);
  }
  site->context = GDK_DRAG_CONTEXT(g_object_ref(context));
  site->time = time;
  site->reader.emplace(offered);
  ask_next(site);
  return TRUE;  // WebKit's own drop would hand the page nothing to open
}

void on_selection_received(GtkWidget*, GtkSelectionData* sel, guint, gpointer p) {
  auto* site = static_cast<DropSite*>(p);
  if (!site->context || gtk_selection_data_get_target(sel) != site->asked) return;
  const gint len = gtk_selection_data_get_length(sel);
  const guchar* data = gtk_selection_data_get_data(sel);
  site->reader->received(len > 0 && data ? std::string_view(reinterpret_cast<const char*>(data), size_t(len))
                                         : std::string_view());
  ask_next(site);
}

// ---- fetching a dropped web address ---------------------------------------------------

DroppedPicture fetch_picture(const std::string& url) {
  DroppedPicture out;
  auto fail = [&](const std::string& why) {
    out.bytes.clear();
    out.error = "could not fetch the picture " + url + ": " + why;
    return out;
  };
  if (!is_web_url(url)) return fail("only http and https addresses are fetched");
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  if (!msg) return fail("the address is not valid");
  // A session of its own: no cookies, no stored passwords, nothing kept after the fetch.
  SoupSession* session =
      soup_session_new_with_options("timeout", kFetchReadSeconds, "user-agent", "Tamberlyn", nullptr);
  soup_message_headers_replace(soup_message_get_request_headers(msg), "Accept", "image/*");
  GError* err = nullptr;
  const gint64 deadline = g_get_monotonic_time() + kFetchSeconds * G_USEC_PER_SEC;
  GInputStream* in = soup_session_send(session, msg, nullptr, &err);
  auto done = [&] {
    if (in) g_object_unref(in);
    g_object_unref(msg);
    g_object_unref(session);
  };
  if (!in) {
    std::string why = err ? err->message : "no answer";
    if (err) g_error_free(err);
    done();
    return fail(why);
  }
  const guint status = soup_message_get_status(msg);
  if (status < 200 || status > 299) {
    const char* reason = soup_message_get_reason_phrase(msg);
    std::string why =
        "the server answered " + std::to_string(status) + (reason && *reason ? " " + std::string(reason) : "");
    done();
    return fail(why);
  }
  const goffset announced = soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
  const std::string too_large = "it is larger than " + std::to_string(kMaxFetchBytes >> 20) + " MiB";
  if (announced > goffset(kMaxFetchBytes)) {
    done();
    return fail(too_large);
  }
  char buf[64 * 1024];
  for (;;) {
    if (g_get_monotonic_time() > deadline) {
      done();
      return fail("it took longer than " + std::to_string(kFetchSeconds) + " seconds");
    }
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &err);
    if (n < 0) {
      std::string why = err ? err->message : "the transfer broke off";
      if (err) g_error_free(err);
      done();
      return fail(why);
    }
    if (n == 0) break;
    if (out.bytes.size() + size_t(n) > kMaxFetchBytes) {
      done();
      return fail(too_large);
    }
    out.bytes.append(buf, size_t(n));
  }
  done();
  return out;
}

}  // namespace

void take_drops(GtkWidget* view, std::function<void(const std::string&)> dropped) {
  auto* site = new DropSite();
  site->dropped = std::move(dropped);
  site->reader_widget = gtk_invisible_new();
  g_object_ref_sink(site->reader_widget);
  g_signal_connect(site->reader_widget, "selection-received", G_CALLBACK(on_selection_received), site);
  // Connected ahead of WebKit's own handler, which runs last.
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), site);
  g_object_weak_ref(
      G_OBJECT(view),
      +[](gpointer p, GObject*) {
        auto* site = static_cast<DropSite*>(p);
        end_drop(site);
        gtk_widget_destroy(site->reader_widget);
        g_object_unref(site->reader_widget);
        delete site;
      },
      site);
}

DroppedPicture take_dropped_picture(uint64_t id) {
  KeptDrop d;
  {
    std::lock_guard lock(kept_mutex());
    auto it = kept().find(id);
    if (it == kept().end()) return {{}, "the dropped picture is no longer here: drop it again"};
    d = std::move(it->second);
    kept().erase(it);
  }
  if (!d.url.empty()) return fetch_picture(d.url);
  return {std::move(d.bytes), {}};
}

}  // namespace tb::gtk
