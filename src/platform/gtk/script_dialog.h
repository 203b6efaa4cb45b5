// How the shell shows a page's alert, confirm and prompt, and the answer it gives back.
// No GTK or WebKit type appears here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tb::gtk {

enum class ScriptDialogKind { alert, confirm, prompt, before_unload };

struct ScriptDialogPlan {
  bool ours = false;    // false: WebKit shows its own dialog
  bool cancel = false;  // a Cancel button beside OK
  bool entry = false;   // a text field holding the page's default text
  friend bool operator==(const ScriptDialogPlan&, const ScriptDialogPlan&) = default;
};

// Our own pages get our dialog; leaving a page is WebKit's to ask, as is anything a
// page we do not own would show.
ScriptDialogPlan plan_script_dialog(ScriptDialogKind kind, bool own_page);

struct ScriptDialogAnswer {
  bool confirmed = false;           // what confirm() returns
  std::optional<std::string> text;  // what prompt() returns; none gives null
  friend bool operator==(const ScriptDialogAnswer&, const ScriptDialogAnswer&) = default;
};

// `accepted` is OK or Enter; Cancel, Escape and closing the dialog are not.
ScriptDialogAnswer answer_script_dialog(ScriptDialogKind kind, bool accepted, std::string_view entry_text);

}  // namespace tb::gtk
