/*
 * Checks two pure decisions about script dialogs: whether and with which controls the program
 * shows its own, and what goes back to the page when it closes. The plans and answers are compared
 * whole.
 */
#include "platform/gtk/script_dialog.h"

#include <gtest/gtest.h>

using namespace tb::gtk;
using K = ScriptDialogKind;

// The empty plan has ours false. It applies to every kind from a foreign page, and to
// before_unload even from an own page.
TEST(ScriptDialog, OursOnlyForOwnPagesAndNeverForLeaving) {
  struct Case {
    K kind;
    bool own;
    ScriptDialogPlan plan;
  };
  const Case cases[] = {
      {K::alert, true, {.ours = true, .cancel = false, .entry = false}},
      {K::confirm, true, {.ours = true, .cancel = true, .entry = false}},
      {K::prompt, true, {.ours = true, .cancel = true, .entry = true}},
      {K::before_unload, true, {}},
      {K::alert, false, {}},
      {K::confirm, false, {}},
      {K::prompt, false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_script_dialog(c.kind, c.own), c.plan) << int(c.kind) << c.own;
}

// Typed text counts only for an accepted prompt; a declined one drops it. An alert has nothing to
// answer, so accepting it still gives the default answer.
TEST(ScriptDialog, Answers) {
  struct Case {
    K kind;
    bool accepted;
    const char* typed;
    ScriptDialogAnswer answer;
  };
  const Case cases[] = {
      {K::confirm, true, "", {.confirmed = true, .text = {}}},
      {K::confirm, false, "", {}},
      {K::prompt, true, "250", {.confirmed = true, .text = "250"}},
      // An emptied field is an empty answer, not a cancel.
      {K::prompt, true, "", {.confirmed = true, .text = ""}},
      {K::prompt, false, "250", {}},
      {K::alert, true, "", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answer_script_dialog(c.kind, c.accepted, c.typed), c.answer) << int(c.kind) << c.accepted << c.typed;
}
