// What the command bodies need of the window system. The GTK shell implements it;
// tests pass a fake that records events and window calls. Every method may be
// called from any thread: window operations are requests to the event loop and
// their failures are ignored, as the callers never act on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "state/state.h"
#include "ipc/reply.h"
#include "stitch2d/picture.h"

namespace tb::ipc {

enum class KnownFolder {
  Pictures,   // XDG_PICTURES_DIR
  Documents,  // XDG_DOCUMENTS_DIR
  Config,     // the program's configuration folder (XDG_CONFIG_HOME joined with the app id)
  Temp,       // the program's own temporary folder: open_temp deletes only files inside it
};

// A colour laid over a picture: each channel c becomes (c * (255 - a) + v * a + 127) / 255.
struct Tint {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Pixels kept in the display server (an X pixmap of the screen's depth), by their name there.
struct ServerPicture {
  uint64_t id = 0;
  uint32_t w = 0, h = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Events. payload_json is the JSON text of the payload ("null", "true", a record...).
  virtual void emit_all(std::string_view event, const std::string& payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const std::string& payload_json) = 0;

  // Window operations by label; a label that names no window is skipped.
  virtual void close_window(const std::string& label) = 0;
  virtual void set_window_rect(const std::string& label, const state::Rect& r) = 0;
  virtual void exclude_from_capture(const std::string& label) = 0;
  // Hides the window without closing it (the main window while the screen is grabbed).
  virtual void hide_window(const std::string& label) = 0;
  // Shows the window again without giving it the focus.
  virtual void show_window(const std::string& label) = 0;
  // Takes a shown window off the screen and answers once the window system has it
  // unmapped; false when the window was not shown (or does not exist).
  virtual bool unmap_now(const std::string& label) = 0;
  virtual bool has_window(const std::string& label) = 0;
  // Whether the window's page runs a script within the time: false for a hung or crashed
  // page, and for a window that does not exist. Waits, so never call it from the event loop.
  virtual bool page_answers(const std::string& label, std::chrono::milliseconds within) {
    (void)within;
    return has_window(label);
  }
  // Whether the window still shows the picture cover_window gave it, its page not having
  // shown the window itself.
  virtual bool is_covered(const std::string& label) {
    (void)label;
    return false;
  }
  // Where the window is now, in physical pixels (the user may have moved it), or none.
  virtual std::optional<state::Rect> window_rect(const std::string& label) = 0;
  // Physical pixels per logical pixel of the window, or none when it cannot be read.
  virtual std::optional<double> scale_factor(const std::string& label) = 0;
  // The small icon (when its settings want it) and the main window back: un-minimised, shown, focused.
  virtual void restore_windows() = 0;
  virtual void set_mini_visible(bool visible) = 0;
  // Takes the small icon and the main window off the screen before a capture grabs it.
  virtual void hide_for_capture() {
    set_mini_visible(false);
    hide_window("main");
  }
  // After a cancelled capture: back only the windows that were shown when the capture hid
  // them. Without such a capture, the same as restore_windows.
  virtual void restore_after_cancel() { restore_windows(); }
  // A hidden view window of the kind ("overlay", "bar"), labelled "<kind>-<n>" with n from
  // AppState::new_view_id. Answers the label, or the shell's error text.
  struct ViewWindow {
    std::string label;
    std::string error;  // empty on success
  };
  virtual ViewWindow open_view_window(const std::string& kind, const std::string& title) = 0;
  // Shows a view window at once, with the picture (the tint laid over it) in place of its page,
  // until its page shows the window itself: the overlay's dimmed frozen screen is on the screen
  // before its page has the picture. A shell that cannot leaves the showing to the page.
  virtual void cover_window(const std::string& label, const stitch2d::PictureRef& picture, Tint tint) {
    (void)label;
    (void)picture;
    (void)tint;
  }

  // As cover_window, from pixels kept in the display server: shown from there, the tint laid
  // over, without their passing through this process. False when the shell cannot
  // (cover_window serves then); else `released` is called once, on any thread, when the shell
  // reads `picture` no more (the page shows the window, or the window is gone).
  virtual bool cover_window_held(const std::string& label, ServerPicture picture, Tint tint,
                                 std::function<void()> released) {
    (void)label;
    (void)picture;
    (void)tint;
    released = nullptr;  // not taken, never called
    return false;
  }

  // The window system's id of a view window kept off the screen until it is shown (the
  // overlay's), answered at once; none when there is none.
  virtual std::optional<uint64_t> staged_window(const std::string& label) {
    (void)label;
    return std::nullopt;
  }

  // A known folder of the user, or none when the system has none.
  virtual std::optional<std::filesystem::path> known_folder(KnownFolder which) = 0;

  // Puts the picture on the system clipboard; answers an error text, or empty on success.
  // The clipboard keeps serving it after the window that asked has closed.
  virtual std::string set_clipboard_image(const stitch2d::Picture& picture) = 0;
  // True when the native save dialog answered exactly this path in this run; each answer is
  // taken once. A page may write to a path of its own choosing only through this.
  virtual bool take_save_choice(const std::string& path) {
    (void)path;
    return false;
  }
  // The picture of a drop the shell handed the page (by the id in its event), taken once: the
  // bytes, or the message for the page. A dropped web address is fetched here, so this may take
  // seconds.
  struct Dropped {
    std::string bytes;
    std::string error;  // empty when there are bytes
  };
  virtual Dropped take_drop(uint64_t id) {
    (void)id;
    return {{}, "dropped pictures are not available"};
  }
  // Opens the desktop's keyboard settings if it has any; never waits, never fails.
  virtual void open_keyboard_settings() = 0;
  // Takes the window's tooltip off the screen (its page changed under a resting pointer).
  virtual void hide_tooltip(const std::string& label) { (void)label; }
  // Shows the text as a desktop notification from the program where the desktop has a
  // notification service; never waits, never fails.
  virtual void notify(const std::string& text) { (void)text; }

  // The small floating icon's own commands. Arguments are already read by the dispatcher;
  // the answers are MiniCfg as JSON (mini_get, mini_set) or null (mini_menu), or a message.
  virtual Reply mini_get() = 0;
  virtual Reply mini_set(std::optional<bool> shown, std::optional<bool> start_small) = 0;
  virtual Reply mini_menu(const std::string& calling_label) = 0;
};

}  // namespace tb::ipc
