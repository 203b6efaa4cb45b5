/*
 * Decides, without any state, which parts a page's dialog gets and how the user's response becomes
 * the page's answer.
 */
#include "platform/gtk/script_dialog.h"

namespace tb::gtk {

ScriptDialogPlan plan_script_dialog(ScriptDialogKind kind, bool own_page) {
  if (!own_page || kind == ScriptDialogKind::before_unload) return {};
  return {.ours = true, .cancel = kind != ScriptDialogKind::alert, .entry = kind == ScriptDialogKind::prompt};
}

ScriptDialogAnswer answer_script_dialog(ScriptDialogKind kind, bool accepted, std::string_view entry_text) {
  ScriptDialogAnswer a;
  // An alert has nothing to confirm, so even OK leaves this false.
  a.confirmed = accepted && kind != ScriptDialogKind::alert;
  if (accepted && kind == ScriptDialogKind::prompt) a.text = std::string(entry_text);
  return a;
}

}  // namespace tb::gtk
