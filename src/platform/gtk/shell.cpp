/*
 * Runs the program's windows, web views and page requests on one GTK main loop. run_shell makes
 * the GtkApp; its start sets up the web context, settings and worker pool, opens the main window
 * through create_window and stays in gtk_main until quit. Work from other threads is posted to the
 * loop, so the window map and the router need no lock, while the staged window ids have one.
 * Requests come in by three URI schemes: app is answered on the loop, zcap by a thread per
 * request, ipc by run_platform_command or the pool, with replies finished on the loop.
 */
#include "platform/gtk/shell.h"

#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <csignal>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "config/config.h"
#include "config/permissions.h"
#include "platform/gtk/drop.h"
#include "platform/gtk/events.h"
#include "platform/gtk/file_input.h"
#include "platform/gtk/pixel_file.h"
#include "platform/gtk/pixel_pipe.h"
#include "platform/gtk/pixels_protocol.h"
#include "platform/gtk/platform_commands.h"
#include "platform/gtk/script_dialog.h"
#include "platform/gtk/shape_rows.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/view_windows.h"
#include "platform/gtk/window_drag.h"

namespace tb::gtk {

namespace {

constexpr const char* kAppOrigin = "app://localhost";
// The closing slash matters in the prefix tests: without it a host name that merely begins with
// localhost would count as our own page.
constexpr const char* kAppPrefix = "app://localhost/";
constexpr const char* kStartPage = "app://localhost/index.html";
// Program commands run on these; tasks of the dispatcher have their own pool.
constexpr int kCallWorkers = 8;
// A picture body larger than this is refused before it is copied: 512 MiB holds an
// RGBA picture of 134 megapixels, far above any screen or stitched page we make.
constexpr size_t kMaxBodyBytes = size_t(512) << 20;
// Size of a view window before its caller places it (hidden meanwhile).
constexpr int kViewDefaultWidth = 800;
constexpr int kViewDefaultHeight = 600;

// Writes to the descriptor itself after emptying stdio's buffer, so earlier buffered output keeps
// its place. A pipe may take part of the line at a time, hence the loop; an error gives up the
// rest.
void write_stdout(const std::string& line) {
  std::string s = line + "\n";
  std::fflush(stdout);
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
  }
}

// Makes one attempt, unlike write_stdout: what the descriptor does not take is not retried.
void write_stderr(const std::string& line) {
  std::string s = line + "\n";
  std::fflush(stderr);
  ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
  (void)n;
}

// substr stops at the end of s, so a text shorter than head compares unequal. A C string must not
// be null here, which is why callers test it first.
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// The folder of the running executable.
std::string own_folder() {
  // When the link cannot be read the current folder stands in, so the caller still gets a usable
  // path prefix.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return ".";
  gchar* dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

// The one way onto the main loop: the closure is freed by the destroy notify.
void post_to_loop(std::function<void()> fn, gint priority = G_PRIORITY_DEFAULT) {
  // May be called from any thread. Lower priority numbers run first, which cover_from_pixmap
  // relies on. std::function needs a copyable closure, so a promise travels in a shared_ptr.
  g_idle_add_full(
      priority,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Answers a scheme request with bytes and headers. Content-Type goes among the
// headers too: WebKit drops it otherwise once headers are set.
void finish_request(WebKitURISchemeRequest* req, int status, const std::string& content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  // The body is handed over, not copied: the frozen screen is tens of megabytes at 4K.
  const gint64 size = gint64(body.size());
  // WebKit reads the stream after this function has returned, so the text moves to the heap and is
  // deleted with the last reference to the bytes. The size is read before the move, which leaves
  // body without its content.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, just as the response below holds one to the
  // stream.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(resp, guint(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
    soup_message_headers_append(h, "Content-Type", content_type.c_str());
  }
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

// The page tells success from failure by the status, 200 or 400. It calls from the app scheme into
// another one, so without the allow-origin header it could not read the reply.
void finish_ipc(WebKitURISchemeRequest* req, const CallReply& r) {
  finish_request(req, r.ok ? 200 : 400, r.ok ? "application/json" : "text/plain; charset=utf-8", r.text,
                 {{"Access-Control-Allow-Origin", kAppOrigin}});
}

// Reads pieces of 64 KiB until one comes back short: a body of 150 KiB arrives as 64, 64 and 22. A
// request without a body gives an empty string, and too_large tells a refused body from an empty
// one.
std::string read_body(WebKitURISchemeRequest* req, bool& too_large) {
  too_large = false;
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (!in) return body;
  char buf[64 * 1024];
  for (;;) {
    gsize got = 0;
    if (!g_input_stream_read_all(in, buf, sizeof buf, &got, nullptr, nullptr) || got == 0) break;
    // Tested before the append, so the string never grows past the limit; a body of exactly
    // kMaxBodyBytes still passes.
    if (body.size() + got > kMaxBodyBytes) {
      too_large = true;
      body.clear();
      break;
    }
    body.append(buf, got);
    if (got < sizeof buf) break;
  }
  // The getter handed this reference over to us.
  g_object_unref(in);
  return body;
}

// One open window and its web view. Neither pointer carries a reference of ours: GTK keeps the
// toplevel until it is destroyed, the view lives as its child, and the destroy handler in
// create_window erases the entry.
struct Window {
  std::string label;
  GtkWidget* win = nullptr;
  WebKitWebView* view = nullptr;
  // Where a window-manager-placed window was when it was hidden: a window manager places a
  // window that maps again anew, so a capture would otherwise move the main window each time.
  std::optional<std::pair<int, int>> hidden_at;
  bool staged = false;  // kept mapped off the screen from its placement until shown
};

class GtkApp;

// Takes one program command from on_ipc_request to run_call, which deletes the job. The request's
// reference outlives the job and is dropped on the loop once the reply is finished.
struct CallJob {
  GtkApp* app;
  CallRequest req;
  WebKitURISchemeRequest* scheme_req;  // owned reference
};

// The App methods bring their work to the loop themselves, except staged_window_id, which takes a
// lock. The PlatformHost methods use windows_ and router_ directly, so they must be called on the
// loop thread.
class GtkApp final : public App, public PlatformHost {
 public:
  // Records the constructing thread as the loop thread, so the object has to be built on the
  // thread that later calls start.
  GtkApp(const config::Context& ctx, ShellCallbacks cb, const ShellOptions& opt)
      : ctx_(ctx), cb_(std::move(cb)), opt_(opt), loop_thread_(std::this_thread::get_id()) {}

  int start();

  // App -------------------------------------------------------------------------------
  void emit_all(const std::string& event, const std::string& payload) override {
    // The labels are read when the job runs, so a window closed since the call is skipped and a
    // new one included.
    on_loop([this, event, payload] {
      for (const std::string& label : router_.labels()) deliver(label, event, payload);
    });
  }
  void emit_to(const std::string& label, const std::string& event, const std::string& payload) override {
    on_loop([this, label, event, payload] { deliver(label, event, payload); });
  }
  bool has_window(const std::string& label) override {
    return on_loop_wait<bool>([this, label] { return find(label) != nullptr; });
  }
  bool page_answers(const std::string& label, int timeout_ms) override {
    // Finds out whether the page still reacts by having it evaluate a trivial script. Call it off
    // the loop thread: the loop has to deliver the answer, so waiting there would just use up the
    // timeout and give false.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> got = answer->get_future();
    post_to_loop([this, label, answer] {
      Window* w = find(label);
      if (!w) return answer->set_value(false);
      // The callback owns one reference of the promise; it runs once, whenever the page
      // answers or the view goes away.
      webkit_web_view_evaluate_javascript(
          w->view, "0", -1, nullptr, nullptr, nullptr,
          +[](GObject* src, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::shared_ptr<std::promise<bool>>> a(
                static_cast<std::shared_ptr<std::promise<bool>>*>(p));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (err) g_error_free(err);
            (*a)->set_value(v != nullptr);
            if (v) g_object_unref(v);
          },
          new std::shared_ptr<std::promise<bool>>(answer));
    });
    // An answer after the timeout still finds its promise alive, because the callback holds a
    // reference of its own.
    return got.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready && got.get();
  }
  bool is_covered(const std::string& label) override {
    return on_loop_wait<bool>([this, label] {
      Window* w = find(label);
      // The qualifier picks the free function, which the member of the same name would otherwise
      // hide.
      return w && gtk::is_covered(GTK_WINDOW(w->win));
    });
  }
  bool is_visible(const std::string& label) override {
    return on_loop_wait<bool>([this, label] {
      Window* w = find(label);
      return w && gtk_widget_get_visible(w->win);
    });
  }
  void show(const std::string& label) override {
    on_loop([this, label] {
      if (Window* w = find(label)) show_in_place(*w);
    });
  }
  void hide(const std::string& label) override {
    on_loop([this, label] {
      if (Window* w = find(label)) hide_keeping_place(*w);
    });
  }
  void focus(const std::string& label) override {
    on_loop([this, label] {
      if (Window* w = find(label)) present(*w);
    });
  }
  void unminimize(const std::string& label) override {
    on_loop([this, label] {
      if (Window* w = find(label)) gtk_window_deiconify(GTK_WINDOW(w->win));
    });
  }
  void close(const std::string& label) override {
    on_loop([this, label] {
      if (Window* w = find(label)) gtk_widget_destroy(w->win);
    });
  }
  void set_rect(const std::string& label, const Rect& r) override {
    on_loop([this, label, r] {
      Window* w = find(label);
      if (!w) return;
      // The rect is in physical pixels while GTK takes logical ones: at scale 2, 1001 x 600
      // becomes 500 x 300. A size that divides to 0 is raised to 1, since GTK refuses an empty
      // window size.
      int s = std::max(1, gtk_widget_get_scale_factor(w->win));
      // A window that is not resizable takes its size from what its content requests, so the
      // resize below would not change it alone.
      gtk_widget_set_size_request(GTK_WIDGET(w->view), std::max(1, r.w / s), std::max(1, r.h / s));
      // A popup window not yet shown takes its default size over a resize.
      gtk_window_set_default_size(GTK_WINDOW(w->win), std::max(1, r.w / s), std::max(1, r.h / s));
      gtk_window_resize(GTK_WINDOW(w->win), std::max(1, r.w / s), std::max(1, r.h / s));
      // An explicit placement replaces the position remembered at hiding; otherwise the next show
      // would move the window back.
      w->hidden_at.reset();
      // A staged window goes this way while it is hidden or still staged. Once it has been shown
      // for real, later calls move it like any other window.
      if (w->staged && (!gtk_widget_get_visible(w->win) || is_staged(GTK_WINDOW(w->win)))) {
        stage_window(GTK_WINDOW(w->win), r.x / s, r.y / s);
        std::lock_guard lock(staged_mu_);
        // Kept under the lock because staged_window_id reads it from other threads without waiting
        // for the loop.
        staged_ids_[label] = native_window(GTK_WINDOW(w->win));
        return;
      }
      gtk_window_move(GTK_WINDOW(w->win), r.x / s, r.y / s);
      // GTK sizes a window's content only once it is shown: a page in a window still hidden
      // is laid out and drawn at its final size now, so showing it needs only a paint.
      if (!gtk_widget_get_visible(w->win)) {
        GtkRequisition min, natural;
        // The two results are not needed, but GTK warns when a widget is allocated a size without
        // having been asked for its preferred one.
        gtk_widget_get_preferred_size(GTK_WIDGET(w->view), &min, &natural);
        GtkAllocation a{0, 0, std::max(1, r.w / s), std::max(1, r.h / s)};
        gtk_widget_size_allocate(GTK_WIDGET(w->view), &a);
      }
    });
  }
  void cover(const std::string& label, Pixels pixels, Tint tint) override {
    if (!pixels.rgba || pixels.width == 0 || pixels.height == 0) return;
    // Made ready here, off the loop, so the loop only uploads it.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(pixels.width), int(pixels.height));
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(image);
      return;
    }
    // Cairo needs a flush before its pixels are written directly and mark_dirty afterwards, or it
    // may go on with stale content.
    cairo_surface_flush(image);
    rgba_to_xrgb(pixels.rgba, pixels.width, pixels.height, cairo_image_surface_get_data(image),
                 cairo_image_surface_get_stride(image), tint);
    cairo_surface_mark_dirty(image);
    // From here the converted surface is enough, so the source picture is let go before the job
    // waits on the loop.
    pixels = {};
    std::shared_ptr<cairo_surface_t> kept(image, cairo_surface_destroy);  // also when the loop has ended
    on_loop([this, label, kept] {
      if (Window* w = find(label)) cover_window(GTK_WINDOW(w->win), kept.get());
    });
  }
  bool cover_from_pixmap(const std::string& label, uint64_t pixmap, uint32_t width, uint32_t height, Tint tint,
                         std::function<void()> released) override {
    // Released once: by the cover, at once when nothing could be covered, or when the loop
    // drops the work unrun.
    struct Release {
      std::function<void()> fn;
      ~Release() {
        if (fn) fn();
      }
    };
    // Every copy of the posted closure shares this one object, so its destructor runs once, after
    // the last copy is gone.
    auto release = std::make_shared<Release>();
    release->fn = std::move(released);
    // Ahead of the work already waiting on the loop: the user waits for this frame.
    post_to_loop(
        [this, label, pixmap, width, height, tint, release] {
          Window* w = find(label);
          // On true the cover has taken over the callback, and clearing ours prevents a second
          // call. On false it stays set and runs when the closure is freed.
          if (w && cover_window_from_pixmap(GTK_WINDOW(w->win), static_cast<unsigned long>(pixmap), int(width),
                                            int(height), tint, release->fn))
            release->fn = nullptr;  // the cover's now
        },
        G_PRIORITY_HIGH);
    // Says that the work was queued, not that anything was covered; the end of the pixmap's use is
    // told through released.
    return true;
  }
  // Answers at once, without the loop. 0 means that no id is recorded: the window was not staged
  // yet, or has been closed.
  uint64_t staged_window_id(const std::string& label) override {
    std::lock_guard lock(staged_mu_);
    const auto it = staged_ids_.find(label);
    return it == staged_ids_.end() ? 0 : it->second;
  }
  bool unmap_now(const std::string& label) override {
    return on_loop_wait<bool>([this, label] {
      Window* w = find(label);
      if (!w || !gtk_widget_get_visible(w->win)) return false;
      gtk_widget_hide(w->win);
      // Returns once the X server has handled the hide request, so the caller can count on the
      // window being unmapped there. Unlike hide, this path does not remember the window's
      // position.
      gdk_display_sync(gtk_widget_get_display(w->win));
      return true;
    });
  }
  std::optional<Rect> window_rect(const std::string& label) override {
    return on_loop_wait<std::optional<Rect>>([this, label]() -> std::optional<Rect> {
      Window* w = find(label);
      if (!w) return std::nullopt;
      // Turns logical pixels back into physical ones. What set_rect rounded off stays lost: an x
      // of 301 at scale 2 was moved to 150 and reads back as 300.
      const int s = std::max(1, gtk_widget_get_scale_factor(w->win));
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(GTK_WINDOW(w->win), &x, &y);
      gtk_window_get_size(GTK_WINDOW(w->win), &width, &height);
      return Rect{x * s, y * s, width * s, height * s};
    });
  }
  std::optional<int> scale_factor(const std::string& label) override {
    return on_loop_wait<std::optional<int>>([this, label]() -> std::optional<int> {
      Window* w = find(label);
      if (!w) return std::nullopt;
      return gtk_widget_get_scale_factor(w->win);
    });
  }
  void keep_above(const std::string& label) override {
    on_loop([this, label] {
      if (Window* w = find(label)) gtk_window_set_keep_above(GTK_WINDOW(w->win), TRUE);
    });
  }
  std::string open_window(const ViewSpec& spec) override {
    return on_loop_wait<std::string>([this, spec] { return create_window(spec, false); });
  }
  void hide_tooltip(const std::string& label) override {
    on_loop([this, label] {
      Window* w = find(label);
      if (!w) return;
      // With the flag cleared, the query that follows makes GTK reconsider a tooltip already on
      // the screen, without waiting for the pointer to move.
      gtk_widget_set_has_tooltip(GTK_WIDGET(w->view), FALSE);
      gtk_widget_trigger_tooltip_query(GTK_WIDGET(w->view));
    });
  }
  void eval(const std::string& label, const std::string& script) override {
    on_loop([this, label, script] { run_script(label, script); });
  }
  std::string set_clipboard_rgba(uint32_t width, uint32_t height, const uint8_t* rgba) override {
    // GdkPixbuf sizes are int; a stride of width*4 must fit too.
    if (width == 0 || height == 0 || width > uint32_t(G_MAXINT / 4) || height > uint32_t(G_MAXINT))
      return "the picture is too large for the clipboard";
    // The closure copies the pointer rgba, not the pixels. That holds because this call waits
    // until the loop has copied them into the pixbuf.
    return on_loop_wait<std::string>([=] {
      GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(width), int(height));
      if (!pb) return std::string("not enough memory for the clipboard picture");
      int stride = gdk_pixbuf_get_rowstride(pb);
      guchar* dst = gdk_pixbuf_get_pixels(pb);
      // Copied row by row because a pixbuf may pad its rows: the stride can be larger than width *
      // 4, while the source rows lie without gaps.
      for (uint32_t y = 0; y < height; ++y)
        std::memcpy(dst + size_t(y) * size_t(stride), rgba + size_t(y) * width * 4, size_t(width) * 4);
      gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pb);
      g_object_unref(pb);
      return std::string();
    });
  }
  void quit(int code) override {
    on_loop([this, code] {
      // Set before the loop is told to stop, as start returns this value after gtk_main.
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  // PlatformHost ---------------------------------------------------------------------
  GtkWindow* window_of(const std::string& label) override {
    Window* w = find(label);
    return w ? GTK_WINDOW(w->win) : nullptr;
  }
  // Repeats the rule of the delete-event handler in create_window, because gtk_widget_destroy does
  // not emit that signal. Keep the two in step.
  void request_close(const std::string& label) override {
    Window* w = find(label);
    if (!w) return;
    if (label == "main" && cb_.main_close_requested) {
      cb_.main_close_requested(*this);
    } else {
      gtk_widget_destroy(w->win);
    }
  }
  void emit_from_page(const std::optional<std::string>& target, const std::string& event,
                      const std::string& payload) override {
    if (target) {
      deliver(*target, event, payload);
    } else {
      for (const std::string& label : router_.labels()) deliver(label, event, payload);
    }
  }
  bool listen(const std::string& label, const std::string& event) override { return router_.listen(label, event); }
  void unlisten(const std::string& label, const std::string& event) override { router_.unlisten(label, event); }
  void flush_events(const std::string& label, const std::string& event) override {
    for (const std::string& s : router_.flush(label, event)) run_script(label, s);
  }
  const config::Context& context() const override { return ctx_; }
  Hotkeys& hotkeys() override {
    // Made at the first request and kept from then on. No lock guards this, so it belongs on the
    // loop thread.
    if (!hotkeys_) {
      hotkeys_ = std::make_unique<Hotkeys>([this](const std::string& text, const char* state) {
        deliver("main", kShortcutEvent, "{\"shortcut\":" + json_quote(text) + ",\"state\":" + json_quote(state) + "}");
      });
    }
    return *hotkeys_;
  }

 private:
  template <class F>
  void on_loop(F f) {
    // On the loop thread f has run when this returns; from another thread it is queued and the
    // caller goes on. Closures must therefore capture by value, as references to the caller's
    // locals could be gone by then.
    if (std::this_thread::get_id() == loop_thread_) {
      f();
    } else {
      post_to_loop(std::function<void()>(std::move(f)));
    }
  }
  template <class T, class F>
  T on_loop_wait(F f) {
    // The direct call is needed: waiting here for a job that this same thread has to run would
    // never end. For the same reason the loop must not wait on a thread that is inside this
    // function.
    if (std::this_thread::get_id() == loop_thread_) return f();
    auto p = std::make_shared<std::promise<T>>();
    std::future<T> fut = p->get_future();
    post_to_loop([p, f]() mutable { p->set_value(f()); });
    return fut.get();
  }

  // The pointer stays good while other windows come and go, as map entries do not move, but ends
  // with its own window. Look it up anew in each loop job.
  Window* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }
  Window* find(WebKitWebView* view) {
    for (auto& [label, w] : windows_)
      if (w.view == view) return &w;
    return nullptr;
  }

  // The position is read before hiding and from a visible window, so a second hide does not
  // overwrite it. Undecorated windows are hidden without a note of their place.
  void hide_keeping_place(Window& w) {
    if (gtk_widget_get_visible(w.win) && gtk_window_get_decorated(GTK_WINDOW(w.win))) {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(w.win), &x, &y);
      w.hidden_at = std::make_pair(x, y);
    }
    gtk_widget_hide(w.win);
  }
  // The order matters: the cover goes first, and a staged window brought back needs no further
  // step. Otherwise the remembered position is set before the window maps, so that it opens there,
  // and is then used up.
  void show_in_place(Window& w) {
    uncover_window(GTK_WINDOW(w.win));
    if (unstage_window(GTK_WINDOW(w.win))) return;
    if (!gtk_widget_get_visible(w.win) && w.hidden_at)
      gtk_window_move(GTK_WINDOW(w.win), w.hidden_at->first, w.hidden_at->second);
    w.hidden_at.reset();
    gtk_widget_show(w.win);
  }

  // Showing comes first because a hidden window cannot take the focus; the view then gets the
  // keyboard within its window.
  void present(Window& w) {
    show_in_place(w);
    gtk_window_present_with_time(GTK_WINDOW(w.win), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
  }

  void deliver(const std::string& label, const std::string& event, const std::string& payload) {
    for (const std::string& s : router_.emit(label, event, payload)) run_script(label, s);
  }

  void run_script(const std::string& label, const std::string& script) {
    Window* w = find(label);
    if (!w) return;
    // No callback is given, so the script's result and any error in it go unreported.
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  std::string create_window(const ViewSpec& spec, bool is_main);
  static void round_corners(GtkWidget* win, int radius);
  void register_schemes();
  void on_app_request(WebKitURISchemeRequest* req);
  void on_zcap_request(WebKitURISchemeRequest* req);
  void on_ipc_request(WebKitURISchemeRequest* req);
  void start_test_hook(WebKitWebView* view, bool is_main);
  void set_default_icon();

  static void run_call(gpointer data, gpointer);

  config::Context ctx_;
  ShellCallbacks cb_;
  ShellOptions opt_;
  std::thread::id loop_thread_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  // Carries a reference of ours, taken in create_window, so that it can still serve as the related
  // view after its window has closed.
  WebKitWebView* first_view_ = nullptr;  // later views are related to it: one web process
  std::map<std::string, Window> windows_;
  // X ids of staged windows by label, for other threads (staged_window_id).
  std::mutex staged_mu_;
  std::map<std::string, uint64_t> staged_ids_;
  EventRouter router_;
  GThreadPool* pool_ = nullptr;
  int exit_code_ = 0;
  // The main page can finish loading more than once, for example after its web process ended; this
  // keeps the main hook to one run.
  bool hook_started_ = false;
  std::unique_ptr<Hotkeys> hotkeys_;
  std::unique_ptr<HandOverServer> hand_overs_;
  // True from the moment another start is noticed until its job runs on the loop; starts arriving
  // meanwhile add no job.
  std::atomic<bool> second_instance_due_{false};
};

// A page's alert, confirm or prompt as our own modal dialog over its window. It is answered
// later, from the dialog's response: the web process waits for the answer, our main loop not.
struct PageDialog {
  WebKitScriptDialog* asked;  // our reference; closing it sends the answer
  ScriptDialogKind kind;
  GtkWidget* entry;  // prompts only
};

ScriptDialogKind script_dialog_kind(WebKitScriptDialogType t) {
  switch (t) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: return ScriptDialogKind::alert;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return ScriptDialogKind::confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return ScriptDialogKind::prompt;
    // A type unknown here is treated as before_unload, for which the plan is not ours, so WebKit
    // shows its own dialog.
    default: return ScriptDialogKind::before_unload;
  }
}

gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* asked, gpointer) {
  const ScriptDialogKind kind = script_dialog_kind(webkit_script_dialog_get_dialog_type(asked));
  const char* uri = webkit_web_view_get_uri(view);
  const ScriptDialogPlan plan = plan_script_dialog(kind, uri && starts_with(uri, kAppPrefix));
  // FALSE tells WebKit that the dialog was not handled here, and it shows its own.
  if (!plan.ours) return FALSE;

  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  const std::string title(config::kProductName);
  GtkWidget* dlg = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dlg), FALSE);
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(dlg), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dlg), TRUE);
    gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER_ON_PARENT);
    // A modal window blocks its window group: with one group for this window and its dialog
    // the capture overlays and the other views stay usable while the page waits.
    if (!gtk_window_has_group(parent)) {
      GtkWindowGroup* group = gtk_window_group_new();
      gtk_window_group_add_window(group, parent);
      // The group lives on through the window that was added to it.
      g_object_unref(group);
    }
    gtk_window_group_add_window(gtk_window_get_group(parent), GTK_WINDOW(dlg));
  }
  if (plan.cancel) gtk_dialog_add_button(GTK_DIALOG(dlg), "_Cancel", GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dlg), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);

  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dlg));
  gtk_box_set_spacing(GTK_BOX(area), 12);
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  GtkWidget* label = gtk_label_new(webkit_script_dialog_get_message(asked));
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  GtkWidget* entry = nullptr;
  if (plan.entry) {
    entry = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(asked);
    gtk_entry_set_text(GTK_ENTRY(entry), text ? text : "");
    // Enter in the field then triggers the default response, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(area);

  // The reference lets the answer come after this handler has returned: WebKit keeps the page
  // waiting until the dialog is closed. PageDialog is freed by the closure notify below, not by
  // the response handler.
  auto* pd = new PageDialog{webkit_script_dialog_ref(asked), kind, entry};
  // However the dialog goes (answered, or with its window), the page gets an answer once.
  g_signal_connect_data(
      dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
        auto* pd = static_cast<PageDialog*>(p);
        // Any response but OK counts as not accepted, including the one GTK sends when the user
        // closes the dialog window.
        const ScriptDialogAnswer a = answer_script_dialog(pd->kind, response == GTK_RESPONSE_OK,
                                                          pd->entry ? gtk_entry_get_text(GTK_ENTRY(pd->entry)) : "");
        if (pd->kind == ScriptDialogKind::confirm) webkit_script_dialog_confirm_set_confirmed(pd->asked, a.confirmed);
        if (a.text) webkit_script_dialog_prompt_set_text(pd->asked, a.text->c_str());
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pd,
      [](gpointer p, GClosure*) {
        // Runs when the handler goes away with the dialog. After a response it sends the answer
        // set there; when the parent window took the dialog along, no response came and the page
        // gets the unset answer.
        auto* pd = static_cast<PageDialog*>(p);
        webkit_script_dialog_close(pd->asked);
        webkit_script_dialog_unref(pd->asked);
        delete pd;
      },
      GConnectFlags(0));
  // The field's text comes selected, so typing replaces it; otherwise Enter takes OK.
  gtk_widget_grab_focus(entry ? entry : ok);
  gtk_window_present(GTK_WINDOW(dlg));
  return TRUE;
}

// The web view hands a busy page its keys ahead of the pointer events it still queues, so
// Enter right after a drag could reach the page before the release that ends the drag. The
// page learns at each left-button press and release how many the shell has handed on, by a
// script sent before WebKit takes the event (and so before any later key), and holds a key
// until it has handled as many.
void count_buttons_for_page(WebKitWebView* view) {
  static const char* const kCount = "tb-buttons-sent";
  auto on_button = +[](GtkWidget* w, GdkEventButton* e, gpointer) -> gboolean {
    // GDK adds an event of its own type for a double click beside the ordinary presses. Counting
    // these two types alone gives 4 for a double click: two presses and two releases.
    if (e->button != 1 || (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)) return FALSE;
    const guint n = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kCount)) + 1;
    // The number is stored in the pointer value itself, so nothing is allocated, and a missing
    // entry reads as 0.
    g_object_set_data(G_OBJECT(w), kCount, GUINT_TO_POINTER(n));
    const std::string script = "window.__zephranButtons = " + std::to_string(n) + ";";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(w), script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return FALSE;
  };
  // These signals run the class handler last, so a handler connected this way comes before the
  // view's own. Connected with the after flag, it would send the count too late.
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), nullptr);
  // A new page counts from nothing.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(v), kCount, nullptr);
                   }),
                   nullptr);
}

// Builds a window around a web view and enters it in windows_ and router_ before the page loads,
// because request and load handlers look the view up there. Answers an error text, or an empty
// string on success. Call it on the loop thread.
std::string GtkApp::create_window(const ViewSpec& spec, bool is_main) {
  if (find(spec.label)) return "a window labelled " + spec.label + " already exists";
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Injected at the start of each document in the top frame, so the label is set before the page's
  // own scripts run. Quoting keeps a label with quotes or backslashes a proper string literal.
  std::string init = "window.__ZEPHRAN_LABEL = " + json_quote(spec.label) + ";\n" + spec.init_script;
  WebKitUserScript* script = webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  if (!(is_main ? opt_.test_hook_file : opt_.test_view_hook_file).empty()) {
    g_signal_connect(ucm, "script-message-received::tbtest",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                       JSCValue* v = webkit_javascript_result_get_js_value(r);
                       char* s = jsc_value_to_string(v);
                       write_stdout(std::string("test-hook: ") + (s ? s : "null"));
                       g_free(s);
                     }),
                     nullptr);
    // Registered after the signal is connected, so no message can arrive without a listener.
    webkit_user_content_manager_register_script_message_handler(ucm, "tbtest");
    const char* report =
        "window.__tbReport = (x) => window.webkit.messageHandlers.tbtest.postMessage(JSON.stringify(x));";
    WebKitUserScript* rs = webkit_user_script_new(report, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, rs);
    webkit_user_script_unref(rs);
  }

  WebKitWebView* view;
  // A related view takes its web context from the first one, so only the first view is given
  // web_context_.
  if (first_view_) {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_, "settings", settings_,
                                        "user-content-manager", ucm, nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings_,
                                        "user-content-manager", ucm, nullptr));
    first_view_ = view;
    // A real reference beside the floating one the view was created with; the window takes that
    // one when the view is added to it.
    g_object_ref(first_view_);
  }
  g_object_unref(ucm);

  // A popup window is override-redirect on X11: the window manager neither places nor decorates
  // it, so its position comes from the caller.
  GtkWidget* win = gtk_window_new(spec.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), spec.skip_taskbar);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    // The visual has to be set before the window is realized. A screen without an RGBA visual
    // leaves the window opaque. GTK's own background and that of the view must both be out of the
    // way for the alpha to show.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!spec.size && !is_main) gtk_window_set_default_size(GTK_WINDOW(win), kViewDefaultWidth, kViewDefaultHeight);
  if (spec.size) {
    gtk_window_set_default_size(GTK_WINDOW(win), spec.size->first, spec.size->second);
    // As in set_rect, a fixed-size window follows its content's request, so the default size alone
    // would not hold.
    if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), spec.size->first, spec.size->second);
  }
  if (is_main) {
    const config::WindowDef& d = ctx_.main_window;
    gtk_window_set_default_size(GTK_WINDOW(win), int(d.width), int(d.height));
    GdkGeometry g{};
    g.min_width = int(d.min_width);
    g.min_height = int(d.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  // Showing a window does not show its child, so the view is made visible now while the window
  // itself may stay hidden.
  gtk_widget_show(GTK_WIDGET(view));
  track_presses(GTK_WINDOW(win), GTK_WIDGET(view));

  windows_[spec.label] = Window{spec.label, win, view, std::nullopt, spec.staged};
  router_.add_view(spec.label);

  struct Ctx {
    GtkApp* app;
    std::string label;
  };
  // The handler outlives this call and needs its own copy of the label; the closure notify deletes
  // it when the window goes.
  auto* c = new Ctx{this, spec.label};
  g_signal_connect_data(
      win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
        auto* c = static_cast<Ctx*>(p);
        if (c->label == "main" && c->app->cb_.main_close_requested) {
          c->app->cb_.main_close_requested(*c->app);
          return TRUE;  // the main window is hidden, never closed
        }
        return FALSE;
      }),
      c, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags(0));
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                     auto* app = static_cast<GtkApp*>(p);
                     // Searches by widget and erases the map entry last, since its key is still
                     // needed for the router and the staged ids. The iterator is invalid after the
                     // erase, hence the break.
                     for (auto it = app->windows_.begin(); it != app->windows_.end(); ++it) {
                       if (it->second.win == w) {
                         app->router_.remove_view(it->first);
                         {
                           std::lock_guard lock(app->staged_mu_);
                           app->staged_ids_.erase(it->first);
                         }
                         app->windows_.erase(it);
                         break;
                       }
                     }
                   }),
                   this);
  if (spec.grab_keyboard) take_keyboard_when_shown(GTK_WINDOW(win));
  if (spec.corner_radius > 0) round_corners(win, spec.corner_radius);
  if (is_main) {
    take_drops(GTK_WIDGET(view),
               [this, label = spec.label](const std::string& payload) { deliver(label, kDropEvent, payload); });
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer p) {
                     auto* app = static_cast<GtkApp*>(p);
                     // The view may have no entry any more while its window is being destroyed.
                     // Otherwise a starting load resets the router's state for this view, as the
                     // old page's listeners end with it.
                     Window* w = app->find(v);
                     if (!w) return;
                     if (e == WEBKIT_LOAD_STARTED) app->router_.page_reset(w->label);
                     if (e == WEBKIT_LOAD_FINISHED) app->start_test_hook(v, w->label == "main");
                   }),
                   this);
  // Windows that take the keyboard over pointer work (the overlays) keep keys in order.
  if (spec.grab_keyboard) count_buttons_for_page(view);
  // Navigation stays on our own pages; nothing opens new windows.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) {
                     // TRUE tells WebKit that the decision was taken here. FALSE leaves it to the
                     // default, as for our own pages and for decisions about responses.
                     if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(d);
                       // In C++ TRUE is a bool and FALSE an int; the casts give the returns the
                       // single type that the lambda's deduction needs.
                       return gboolean(TRUE);
                     }
                     if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return gboolean(FALSE);
                     WebKitNavigationAction* a =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
                     if (uri && starts_with(uri, kAppPrefix)) return gboolean(FALSE);
                     webkit_policy_decision_ignore(d);
                     return gboolean(TRUE);
                   }),
                   nullptr);
  // The camera for our own pages only; any other page, or a request for the microphone, is refused.
  g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* r, gpointer) {
                     const char* uri = webkit_web_view_get_uri(v);
                     // The camera list's names, for the camera choice.
                     if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(r)) {
                       if (uri && starts_with(uri, kAppPrefix)) {
                         webkit_permission_request_allow(r);
                       } else {
                         webkit_permission_request_deny(r);
                       }
                       return gboolean(TRUE);
                     }
                     if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) return gboolean(FALSE);
                     auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
                     // A request for camera and microphone together is refused as a whole, because
                     // the audio test fails for it.
                     if (uri && starts_with(uri, kAppPrefix) &&
                         webkit_user_media_permission_is_for_video_device(media) &&
                         !webkit_user_media_permission_is_for_audio_device(media)) {
                       webkit_permission_request_allow(r);
                     } else {
                       webkit_permission_request_deny(r);
                     }
                     return gboolean(TRUE);
                   }),
                   nullptr);
  // A crashed web process would leave a blank window for good: load the page again.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     // Goes to the start page, not to the address the view last had. The
                     // load-changed handler then resets the router for the new page.
                     webkit_web_view_load_uri(v, kStartPage);
                   }),
                   nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(show_script_dialog), nullptr);
  choose_files_natively(view);
  // The pixel pipe, for our own pages only (the extension defines it for nothing else).
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitUserMessage* m, gpointer p) -> gboolean {
                     auto* app = static_cast<GtkApp*>(p);
                     Window* w = app->find(v);
                     const char* page = webkit_web_view_get_uri(v);
                     // Returning FALSE leaves a message from an unknown view or another page
                     // unhandled.
                     if (!w || !page || !starts_with(page, kAppPrefix)) return FALSE;
                     return take_pixels_request(m, w->label, app->cb_.serve_pixels,
                                                [](std::function<void()> f) { post_to_loop(std::move(f)); });
                   }),
                   this);
  // Page zoom stays at 100 %.
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     // Setting the level emits this signal again; the test ends that second round,
                     // as the level is 1.0 by then.
                     if (webkit_web_view_get_zoom_level(v) != 1.0) webkit_web_view_set_zoom_level(v, 1.0);
                   }),
                   nullptr);

  // The handlers above are connected first, so none of them misses a signal of the first load. A
  // hidden window loads its page too.
  webkit_web_view_load_uri(view, kStartPage);
  if (spec.visible) gtk_widget_show(win);
  return {};
}

// The shape follows the window's size, which its caller sets after it is made.
void reshape_rounded(GtkWidget* w, GdkRectangle* a, gpointer radius) {
  cairo_region_t* region = cairo_region_create();
  // For 100 x 40 with radius 8, row 0 lies 7.5 from the corner circle's centre row, half is 2.78
  // and the inset 5, leaving pixels 5 to 94. From row 8 to row 31 the rows are full width.
  for (const PixelRow& row : rounded_rect_rows(a->width, a->height, GPOINTER_TO_INT(radius))) {
    const cairo_rectangle_int_t rect = {row.x, row.y, row.w, 1};
    cairo_region_union_rectangle(region, &rect);
  }
  gtk_widget_shape_combine_region(w, region);
  cairo_region_destroy(region);
}

void GtkApp::round_corners(GtkWidget* win, int radius) {
  // The radius travels inside the user-data pointer, so there is nothing to free. Each new size
  // allocation cuts the shape afresh.
  g_signal_connect(win, "size-allocate", G_CALLBACK(reshape_rounded), GINT_TO_POINTER(radius));
}

void GtkApp::register_schemes() {
  // Has to happen before create_window, which hands this context to the first view; the later
  // views share it through that one.
  web_context_ = webkit_web_context_new();
  // The extension beside the executable gives our pages the pixel pipe; without it they load
  // pictures through the picture scheme.
  const std::string extensions = own_folder() + "/" + kWebExtensionFolder;
  if (g_file_test(extensions.c_str(), G_FILE_TEST_IS_DIR))
    webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());
  // Pages come from memory (the asset table, the picture scheme): no page cache needed.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
  for (const char* s : {"app", "zcap", "ipc"}) {
    // Secure makes WebKit treat these pages like https ones, which the camera interface requires.
    // The CORS mark lets a page of the app scheme fetch from the other two.
    webkit_security_manager_register_uri_scheme_as_secure(sec, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s);
  }
  webkit_web_context_register_uri_scheme(
      web_context_, "app", +[](WebKitURISchemeRequest* r, gpointer p) { static_cast<GtkApp*>(p)->on_app_request(r); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, "zcap", +[](WebKitURISchemeRequest* r, gpointer p) { static_cast<GtkApp*>(p)->on_zcap_request(r); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, "ipc", +[](WebKitURISchemeRequest* r, gpointer p) { static_cast<GtkApp*>(p)->on_ipc_request(r); },
      this, nullptr);
}

void GtkApp::on_app_request(WebKitURISchemeRequest* req) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  std::optional<config::AssetHit> hit;
  if (uri && std::string_view(uri) == kAppOrigin) uri = kAppPrefix;  // the empty path is the start page
  if (uri && starts_with(uri, kAppPrefix)) {
    // Stepping one character less than the prefix keeps its slash: an address ending in /a.js?v=2
    // gives "/a.js?v=2", and the cut below leaves "/a.js".
    std::string path = uri + std::string_view(kAppPrefix).size() - 1;  // keeps the leading '/'
    size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.resize(cut);
    hit = config::asset_for_request(*ctx_.assets, path);
  }
  if (!hit) {
    finish_request(req, 404, "text/plain; charset=utf-8", "not found", {});
    return;
  }
  finish_request(req, 200, std::string(hit->content_type), std::move(hit->bytes), {});
}

void GtkApp::on_zcap_request(WebKitURISchemeRequest* req) {
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::string path = p && *p ? p : "/";
  // Keeps the request alive after this handler returns. The thread just carries the pointer;
  // finishing and dropping the reference happen on the loop.
  g_object_ref(req);
  // Encoding and file reads never hold up the loop: one thread per request.
  std::thread([this, req, path] {
    // Several pictures can be asked for at once, so serve_picture has to stand calls from several
    // threads. The detached thread may use this freely, as run_shell never deletes the GtkApp.
    SchemeResponse r = cb_.serve_picture ? cb_.serve_picture(path) : SchemeResponse{};
    post_to_loop([req, r = std::move(r)]() mutable {
      std::string type;
      std::vector<std::pair<std::string, std::string>> headers;
      for (const auto& [k, v] : r.headers) {
        // Taken out of the list because finish_request adds the type to the headers itself; left
        // in, it would appear twice. Header names are compared without regard to case.
        if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) {
          type = v;
        } else {
          headers.emplace_back(k, v);
        }
      }
      finish_request(req, r.status, type, std::move(r.body), headers);
      g_object_unref(req);
    });
  }).detach();
}

void GtkApp::on_ipc_request(WebKitURISchemeRequest* req) {
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // The browser engine asks this way before a cross-origin POST with a JSON type or an extra
  // header, and sends the real call if the answer allows it. The question itself runs no command.
  if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    finish_request(req, 204, "", "",
                   {{"Access-Control-Allow-Origin", kAppOrigin},
                    {"Access-Control-Allow-Methods", "POST"},
                    {"Access-Control-Allow-Headers", "content-type, x-zephran"}});
    return;
  }
  // Commands are calls, never loads: an image or link address cannot run one.
  if (!method || g_ascii_strcasecmp(method, "POST") != 0) {
    finish_ipc(req, {false, "commands are called with POST"});
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  // The permission check needs the label of the calling window, so a request that belongs to no
  // known view is refused.
  Window* w = view ? find(view) : nullptr;
  const char* p = webkit_uri_scheme_request_get_path(req);
  // Drops the leading slash and decodes the rest: "/plugin%3Aevent%7Clisten" becomes
  // "plugin:event|listen". A missing path gives an empty name.
  std::string name = config::percent_decode(p && *p == '/' ? p + 1 : (p ? p : ""));
  if (!w) {
    finish_ipc(req, {false, config::not_allowed_text(name)});
    return;
  }
  const char* page = webkit_web_view_get_uri(view);
  bool own_page = page && starts_with(page, kAppPrefix);
  // Checks the decoded name, the same text that picks the command below, so both steps speak of
  // one command.
  if (auto refused = config::check_call(name, w->label, own_page)) {
    finish_ipc(req, {false, *refused});
    return;
  }
  bool too_large = false;
  // Read after the permission check, so a refused call never costs the memory of its body.
  std::string body = read_body(req, too_large);
  if (too_large) {
    finish_ipc(req, {false, "request body too large"});
    return;
  }
  if (config::split_plugin_name(name)) {
    g_object_ref(req);
    // Copied because the command may close this very window, which erases the entry that w points
    // to.
    std::string label = w->label;
    run_platform_command(*this, name, label, body, [req](const CallReply& r) {
      finish_ipc(req, r);
      g_object_unref(req);
    });
    return;
  }
  // Everything the worker needs is copied out here, on the loop thread, so that the pool thread
  // handles plain data and never reads the WebKit request.
  CallRequest call;
  call.name = name;
  call.label = w->label;
  call.body = std::move(body);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    if (const char* ct = soup_message_headers_get_one(h, "content-type")) call.content_type = ct;
    if (const char* xz = soup_message_headers_get_one(h, "x-zephran")) call.x_zephran = xz;
  }
  g_object_ref(req);
  // With all workers busy the job waits in the pool's queue; the loop goes on either way. run_call
  // takes over the job and the reference.
  g_thread_pool_push(pool_, new CallJob{this, std::move(call), req}, nullptr);
}

void GtkApp::run_call(gpointer data, gpointer) {
  // Frees the job when this function returns, which may be before the reply; hence the request
  // pointer is copied out for the closure.
  std::unique_ptr<CallJob> job(static_cast<CallJob*>(data));
  WebKitURISchemeRequest* req = job->scheme_req;
  // Shared by every copy of reply, and atomic because answers may come from different threads. The
  // first one wins; a second would finish the request and drop its reference twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ReplyFn reply = [req, answered](CallReply r) {
    if (answered->exchange(true)) return;  // exactly once
    post_to_loop([req, r = std::move(r)] {
      finish_ipc(req, r);
      g_object_unref(req);
    });
  };
  if (!job->app->cb_.dispatch) {
    reply({false, "Command " + job->req.name + " not found"});
    return;
  }
  // dispatch may keep reply and answer after it has returned, which frees this worker. It must
  // answer on every path, as nothing else finishes the request or drops its reference.
  job->app->cb_.dispatch(std::move(job->req), reply);
}

void GtkApp::start_test_hook(WebKitWebView* view, bool is_main) {
  const std::string& file = is_main ? opt_.test_hook_file : opt_.test_view_hook_file;
  // The main hook runs once for the whole program, while the view hook runs at each finished load
  // of a view.
  if (file.empty() || (is_main && hook_started_)) return;
  if (is_main) hook_started_ = true;
  std::ifstream f(file);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string body = ss.str();
  // A missing file and an empty one look the same here and give the same message.
  if (body.empty()) {
    write_stdout("test-hook: {\"error\":\"cannot read the hook file\"}");
    return;
  }
  // The file's text becomes the body of an async function, so it can use await and return. What it
  // returns is printed as one line of JSON; an exception arrives below as an error.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          write_stdout("test-hook: {\"error\":" + json_quote(err ? err->message : "unknown") + "}");
          if (err) g_error_free(err);
          return;
        }
        char* s = jsc_value_to_json(v, 0);
        write_stdout(std::string("test-hook: ") + (s ? s : "null"));
        g_free(s);
        g_object_unref(v);
      },
      nullptr);
}

// The page icon of the asset table doubles as the windows' icon; without one the
// windows simply have none.
void GtkApp::set_default_icon() {
  std::optional<std::string> png = config::asset_get(*ctx_.assets, "/favicon.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The loader must be closed before its picture is complete, and also after a failed write, since
  // it may not be released unclosed. The picture belongs to the loader, so it is not released
  // here.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

int GtkApp::start() {
  // Reports a missing display instead of ending the program as gtk_init would, so the message and
  // the exit code are ours.
  if (!gtk_init_check(nullptr, nullptr)) {
    write_stderr("error while running " + std::string(ctx_.product_name) + ": cannot open the display");
    return 101;
  }
  if (opt_.instance_fd >= 0) {
    // Served off the loop: a start that is slow to send cannot hold the windows. A burst of
    // starts brings the windows back once, not once per start.
    hand_overs_ = std::make_unique<HandOverServer>(opt_.instance_fd, [this] {
      if (second_instance_due_.exchange(true)) return;
      post_to_loop([this] {
        // Cleared before the callback: a start that arrives while the callback runs then queues
        // another round and is not lost.
        second_instance_due_ = false;
        if (cb_.second_instance) cb_.second_instance(*this);
      });
    });
    // A failure here is reported and start carries on.
    if (!hand_overs_->running()) write_stderr("single instance: " + hand_overs_->error());
  }

  // Without a tray (or with a broken one) a termination request still ends cleanly.
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(
        sig,
        +[](gpointer p) -> gboolean {
          // GLib calls this from the main loop, not inside the signal handler, so it may use GTK.
          // The source is kept, so a repeated signal is handled in the same way.
          static_cast<GtkApp*>(p)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        this);

  register_schemes();
  settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings_, TRUE);
  // Without a GPU (Xvfb, remote desktops) compositing costs memory and start-up time.
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The camera view films documents; its permission is answered per request (see create_window).
  webkit_settings_set_enable_media_stream(settings_, TRUE);
  // End-to-end tests run under Xvfb without a camera: WebKit's mock camera stands in.
  if (!opt_.test_hook_file.empty()) webkit_settings_set_enable_mock_capture_devices(settings_, TRUE);

  set_default_icon();
  // Has to exist before the loop runs, because the page's first program command is pushed to it.
  // Jobs beyond kCallWorkers wait their turn.
  pool_ = g_thread_pool_new(&GtkApp::run_call, nullptr, kCallWorkers, FALSE, nullptr);

  ViewSpec main;
  const config::WindowDef& d = ctx_.main_window;
  // Closing, shortcut events and the test hook compare labels with the literal "main", so the
  // configured label has to be that word. The size stays unset here, as create_window reads it
  // from ctx_.
  main.label = std::string(d.label);
  main.title = std::string(d.title);
  main.decorations = d.decorations;
  main.resizable = d.resizable;
  main.shadow = d.shadow;
  main.visible = d.visible;
  main.always_on_top = d.always_on_top;
  main.skip_taskbar = d.skip_taskbar;
  main.transparent = d.transparent;
  if (std::string err = create_window(main, true); !err.empty()) {
    write_stderr("error while running " + std::string(ctx_.product_name) + ": " + err);
    return 101;
  }
  // The setup step runs once the loop is ready, before any other event.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer p) -> gboolean {
        auto* app = static_cast<GtkApp*>(p);
        if (app->cb_.setup) app->cb_.setup(*app);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // Blocks until quit has stored the exit code and stopped the loop.
  gtk_main();
  return exit_code_;
}

}  // namespace

void spawn_keyboard_settings() {
  // Desktops differ and none is required; the one common entry is the GNOME panel.
  gchar* argv[] = {const_cast<gchar*>("gnome-control-center"), const_cast<gchar*>("keyboard"), nullptr};
  // Returns without waiting for the program. No error is collected, so on a desktop without that
  // program nothing happens.
  g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

int run_shell(const config::Context& ctx, ShellCallbacks callbacks, const ShellOptions& options) {
  // Lives until the process ends: worker threads may still hold it after the loop stops.
  auto* app = new GtkApp(ctx, std::move(callbacks), options);
  return app->start();
}

}  // namespace tb::gtk
