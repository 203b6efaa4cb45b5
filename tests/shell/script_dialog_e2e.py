#!/usr/bin/env python3
"""End-to-end test of the page's prompt in the real program, run inside its own Xvfb.

  script_dialog_e2e.py <tamberlyn>

A 400 x 300 picture is opened in the editor; Picture > Resize... is clicked with XTest. The
question comes as the program's own dialog titled "Tamberlyn" over the main window, its field
holding the present width: Escape declines and leaves the picture alone, a typed width and
Enter resize it.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, answer_dialog, check, find_page_dialog, hide_small_icon, main_window,  # noqa: E402
                         private_env, summary, write_hook, write_png, xdo)

TITLE = "Tamberlyn"


def primary(env):
    """The text of the PRIMARY selection, which a GTK field owns while text in it is selected."""
    try:
        return subprocess.run(["xclip", "-o", "-selection", "primary"], env=env, capture_output=True, text=True,
                              timeout=10).stdout
    except subprocess.TimeoutExpired:
        return None


def field_text(env, dialog, expect):
    """Selects all of the dialog's field with the keyboard until it reads `expect`; gives what it read."""
    got = None
    for _ in range(30):
        xdo(env, "windowfocus", "--sync", dialog)
        xdo(env, "key", "--clearmodifiers", "ctrl+a")
        time.sleep(0.2)
        got = primary(env)
        if got == expect:
            break
        time.sleep(0.3)
    return got


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-dialog-e2e-")
    os.makedirs(os.path.join(env["HOME"], "Pictures"))
    png = os.path.join(tmp, "board.png")
    write_png(png, 400, 300)
    write_hook(tmp, env, os.path.join(HERE, "script_dialog_hook.js"), [("__PNG__", png)])
    hide_small_icon(env)

    proc = Program(exe, env)

    def next_report(stage):
        return proc.next_report(stage, on_missing="raise", on_error="raise", show="report")

    origin = [0, 0]
    main_win = None

    def click(p):
        x, y = origin[0] + p["x"], origin[1] + p["y"]
        xdo(env, "mousemove", "--sync", str(x), str(y))
        xdo(env, "click", "1")

    def open_prompt(r=None):
        """Clicks Picture, then Resize...; gives the dialog's window."""
        r = r or next_report("editor")
        click(r["picture"])
        click(next_report("menu")["resize"])
        return find_page_dialog(env, main_win)

    try:
        r = next_report("editor")
        check(r.get("size", "").startswith("400 × 300 px"), "the editor shows the 400 x 300 picture (%s)" % r)
        main_win = main_window(env, proc.pid)
        geo = xdo(env, "getwindowgeometry", "--shell", main_win) if main_win else ""
        pos = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        origin[:] = [int(pos.get("X", 0)), int(pos.get("Y", 0))]

        # Escape declines: the page gets null and the picture keeps its size.
        dialog = open_prompt(r)
        if dialog:
            got = field_text(env, dialog, "400")
            check(got == "400", "its field holds the present width (got %r)" % got)
            if os.environ.get("TB_KEEP_SHOT"):
                subprocess.run(["import", "-window", "root", os.environ["TB_KEEP_SHOT"] + ".prompt.png"], env=env)
            answer_dialog(env, TITLE, "Escape", dialog)
        r = next_report("answered")
        check(r.get("message", "").startswith("New width in pixels (now 400 × 300)") and r.get("text") == "400",
              "the page asked for the new width (%s)" % r)
        check(r.get("answer") is None, "Escape answers nothing (got %r)" % r.get("answer"))
        check(r.get("size", "").startswith("400 × 300 px"), "and the picture keeps its size (%s)" % r.get("size"))

        # A typed width and Enter resize the picture; the height follows.
        dialog = open_prompt()
        if dialog:
            got = None
            for _ in range(10):
                field_text(env, dialog, "400")
                xdo(env, "type", "--delay", "30", "200")
                got = field_text(env, dialog, "200")
                if got == "200":
                    break
            check(got == "200", "the typed width replaced the proposed one (got %r)" % got)
            answer_dialog(env, TITLE, "Return", dialog)
        r = next_report("answered")
        check(r.get("answer") == "200", "Enter answers the typed width (got %r)" % r.get("answer"))
        check(r.get("size", "").startswith("200 × 150 px"), "the editor shows the resized picture (%s)" % r.get("size"))
        next_report("done")
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        proc.end()
    return summary(proc.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
