// The platform commands ("plugin:<group>|<command>") that the pages call, run on the
// loop thread after the permission check has passed. Internal to the GTK shell.
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "config/config.h"
#include "platform/gtk/hotkeys.h"
#include "platform/gtk/shell.h"

namespace tb::gtk {

// What the commands need of the shell.
class PlatformHost {
 public:
  virtual ~PlatformHost() = default;
  virtual GtkWindow* window_of(const std::string& label) = 0;
  // A close request as from the window's close button (the main window hides).
  virtual void request_close(const std::string& label) = 0;
  // An event a page emits: to one window, or to all when no target.
  virtual void emit_from_page(const std::optional<std::string>& target, const std::string& event,
                              const std::string& payload_json) = 0;
  // True when this listen made the view ready; flush_events(label, event) follows the answer.
  virtual bool listen(const std::string& label, const std::string& event) = 0;
  virtual void unlisten(const std::string& label, const std::string& event) = 0;
  virtual void flush_events(const std::string& label, const std::string& event) = 0;
  virtual const config::Context& context() const = 0;
  // System-wide shortcuts; their key events go to the main window as the event
  // "global-shortcut" with {"shortcut": <text as registered>, "state": "Pressed"|"Released"}.
  virtual Hotkeys& hotkeys() = 0;
};

inline constexpr const char* kShortcutEvent = "global-shortcut";

// Runs one granted platform command for the window `label`; `body` is the JSON text
// of its arguments. `done` is called exactly once, on the loop thread, possibly later
// (dialogs wait for the user).
void run_platform_command(PlatformHost& host, const std::string& name, const std::string& label,
                          const std::string& body, ReplyFn done);

// The message for a granted command this shell does not provide.
std::string not_available_text(const std::string& name);

}  // namespace tb::gtk
