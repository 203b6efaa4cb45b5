// The desktop shell on GTK3 + WebKitGTK: windows with one web view each, the app://
// page scheme (the compiled asset table), the zcap:// picture scheme, the ipc://
// command channel, events to the pages, the per-window permission check, native
// dialogs, the URL opener and the single-instance guard. No GTK type appears here.
//
// Threads: run_shell() owns the main thread and its event loop. Every App method may
// be called from any thread: window work is posted to the loop and its failures are
// ignored (callers never act on them); the few that answer something wait for it,
// so never call those from the loop thread while it waits on you.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/pixel_file.h"

#include "config/config.h"

namespace tb::gtk {

// One command call from a page, as the dispatcher needs it.
struct CallRequest {
  std::string name;                      // "platform_info", percent-decoded from the address
  std::string label;                     // the calling window
  std::string body;                      // JSON text or raw picture bytes
  std::string content_type;              // of the body
  std::optional<std::string> x_zephran;  // the metadata header, as sent
};

struct CallReply {
  bool ok = true;
  std::string text = "null";  // JSON of the result, or the failure message
};
// Answers one call; may be invoked from any thread, exactly once.
using ReplyFn = std::function<void(CallReply)>;

// A zcap:// answer.
struct SchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// A picture's pixels as the pixel pipe hands them to a page (pixels_protocol.h).
struct Pixels {
  uint32_t width = 0, height = 0;
  const uint8_t* rgba = nullptr;     // width * height * 4 bytes, rows top first
  std::shared_ptr<const void> keep;  // keeps rgba alive
};

class App;

struct ShellCallbacks {
  // Program commands, on a worker thread of the shell (never the loop's).
  std::function<void(CallRequest, ReplyFn)> dispatch;
  // zcap:// requests, on a thread of its own per request; path without the query.
  std::function<SchemeResponse(const std::string& path)> serve_picture;
  // The pixel pipe: the picture at a picture address's path for the asking window, or none;
  // on a thread of its own per request.
  std::function<std::optional<Pixels>(const std::string& label, const std::string& path)> serve_pixels;
  // Once, on the loop thread, when the loop is first ready and the hidden main
  // window exists.
  std::function<void(App&)> setup;
  // A second start of the program was handed over (loop thread).
  std::function<void(App&)> second_instance;
  // A close request of the main window (loop thread). Unset: the window closes.
  std::function<void(App&)> main_close_requested;
};

// A view window as open_view_window makes it.
struct ViewSpec {
  std::string label;
  std::string title;
  std::string init_script;  // run before the page's scripts, main frame only
  bool decorations = false, resizable = false, shadow = false, visible = false;
  bool always_on_top = true, skip_taskbar = true, transparent = false;
  // Override-redirect: the window manager neither places, decorates nor focuses it, so it
  // stays exactly where it is put, also across hiding and showing.
  bool popup = false;
  // Takes the keyboard while shown, also without a window manager to give it the focus.
  bool grab_keyboard = false;
  // Once placed (set_rect), kept mapped off the screen until shown, so that its page is drawn
  // ahead and showing it is only a move (see view_windows.h).
  bool staged = false;
  // Logical pixels: the window is cut to a rectangle with corners rounded this much (0: square),
  // so that a rounded page shows no corners of its own where no compositor blends them away.
  int corner_radius = 0;
  std::optional<std::pair<int, int>> size;  // logical pixels
};

class App {
 public:
  virtual ~App() = default;

  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, const std::string& payload_json) = 0;

  virtual bool has_window(const std::string& label) = 0;
  // Whether the window is shown (mapped or about to be); false when there is no such window.
  virtual bool is_visible(const std::string& label) = 0;
  // Whether the window's page runs a script within timeout_ms (a hung or crashed web process
  // does not); false at once when there is no such window. Never call it from the loop.
  virtual bool page_answers(const std::string& label, int timeout_ms) = 0;
  // Whether the window still shows the picture it was covered with: its page has not shown it.
  virtual bool is_covered(const std::string& label) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void close(const std::string& label) = 0;  // destroys the window (main included)
  virtual void set_rect(const std::string& label, const Rect& physical) = 0;
  // Hides a shown window and answers once the X server has unmapped it; false when the
  // window was not shown or does not exist.
  virtual bool unmap_now(const std::string& label) = 0;
  // The window's integer scale factor, or none when there is no such window.
  virtual std::optional<int> scale_factor(const std::string& label) = 0;
  // The window's place and size in physical pixels, or none when there is no such window.
  virtual std::optional<Rect> window_rect(const std::string& label) = 0;
  virtual void keep_above(const std::string& label) = 0;
  // Shows the window at once with the picture, tinted, in place of its page, until the window
  // is shown (show, or its page's show command); see view_windows.h. Any thread.
  virtual void cover(const std::string& label, Pixels pixels, Tint tint) = 0;
  // The same drawn from an X pixmap of the screen's depth, width x height, that another
  // connection keeps (view_windows.h). False when this shell cannot; else `released` is called
  // once, on any thread, when the pixmap is read no more.
  virtual bool cover_from_pixmap(const std::string& label, uint64_t pixmap, uint32_t width, uint32_t height, Tint tint,
                                 std::function<void()> released) {
    (void)label;
    (void)pixmap;
    (void)width;
    (void)height;
    (void)tint;
    released = nullptr;  // not taken, never called
    return false;
  }
  // The X id of a staged window (view_windows.h) once it waits off the screen, answered at
  // once without the loop (which may be busy drawing for a while); 0 when there is none.
  virtual uint64_t staged_window_id(const std::string& label) {
    (void)label;
    return 0;
  }
  // Creates a hidden view window on the loop; answers an error text, empty on success.
  virtual std::string open_window(const ViewSpec& spec) = 0;
  // Takes the window's tooltip off the screen: it stays while the pointer rests, also when the
  // page has changed under it. The page's next tooltip comes with the pointer's next move.
  virtual void hide_tooltip(const std::string& label) { (void)label; }
  // Evaluates a script in the window's page (test hooks use it).
  virtual void eval(const std::string& label, const std::string& script) = 0;
  // Puts an RGBA picture (rows top first, width*4 bytes each) on the clipboard.
  // Answers an error text, empty on success.
  virtual std::string set_clipboard_rgba(uint32_t width, uint32_t height, const uint8_t* rgba) = 0;

  // Ends the event loop; run_shell then returns the code.
  virtual void quit(int code) = 0;
};

struct ShellOptions {
  // The listening socket of the single-instance guard (acquire_instance), served while the
  // shell runs: each later start handed over calls ShellCallbacks::second_instance. -1: none.
  int instance_fd = -1;
  // A file with a page-side script for end-to-end tests: run in the main window as
  // the body of an async function once its page has loaded; its window.__tbReport(x)
  // and its result are written to stdout as "test-hook: <JSON>". Empty: off.
  std::string test_hook_file;
  // The same for every view window (overlay, bar), on each load of its page.
  std::string test_view_hook_file;
};

// The picture of a drop the shell kept for the page (event "picture-dropped", drop.h), taken
// once: its bytes, or the message for the page. A dropped web address is fetched now, so this
// may take seconds: never call it on the loop thread.
struct DroppedPicture {
  std::string bytes;
  std::string error;  // empty when there are bytes
};
DroppedPicture take_dropped_picture(uint64_t id);

// Opens the desktop's keyboard settings when it has a known panel; never waits.
void spawn_keyboard_settings();

// Paths the save dialog ("plugin:dialog|save") answered: take_save_choice is true once for
// each answer, so a page can write only where the user chose to.
void remember_save_choice(const std::string& path);
bool take_save_choice(const std::string& path);

// Starts the shell with the context (window definition, asset table) and runs the
// loop. Returns the exit code: 0 after quit(0), 101 when the shell cannot start (message
// on stderr).
int run_shell(const config::Context& ctx, ShellCallbacks callbacks, const ShellOptions& options);

}  // namespace tb::gtk
