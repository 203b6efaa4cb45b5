#!/usr/bin/env python3
"""The main window in the real program under its own Xvfb: what it survives, when it comes back.

  main_window_e2e.py <tamberlyn>

- overlay_done and overlay_grids_done sent from the main window leave it in place;
- a capture started with the shortcut and cancelled with Esc brings the main window back
  when it was shown, and leaves it closed when it was closed;
- settings of the wrong types stored in the web storage still show the home page at the
  next start.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, hide_small_icon, private_env, shown_window, summary, until,  # noqa: E402
                         write_hook, xdo)

SCREEN = (1920, 1080)


def visible_windows(env, pid):
    return xdo(env, "search", "--onlyvisible", "--pid", pid, ".").split()


def overlay_shown(env, pid):
    return shown_window(env, pid, SCREEN) is not None


def cancel_with_esc(env, pid, what):
    """Presses the region shortcut until the overlay shows, then Esc until it is gone."""
    shown = False
    for _ in range(6):  # the shortcuts are registered a moment after the page shows
        xdo(env, "key", "Print")
        if until(lambda: overlay_shown(env, pid), 10):
            shown = True
            break
    check(shown, "the region shortcut opens the overlay (%s)" % what)
    gone = False
    for _ in range(10):
        time.sleep(0.5)
        xdo(env, "key", "Escape")
        if until(lambda: not overlay_shown(env, pid), 3):
            gone = True
            break
    check(gone, "Esc closes the overlay (%s)" % what)


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-main-window-e2e-")
    hide_small_icon(env)
    write_hook(tmp, env, os.path.join(HERE, "main_window_hook.js"))

    app = Program(exe, env)
    try:
        app.next_report("home", timeout=120, on_missing="exit")
        r = app.next_report("overlay-done", timeout=30)
        check(r.get("done", {}).get("status") == 200 and r.get("grids", {}).get("status") == 200,
              "both commands answer (got %s, %s)" % (r.get("done"), r.get("grids")))
        check(r.get("visible") == "true", "the main window is still there and shown (got %s)" % r.get("visible"))
        if not r:
            raise SystemExit(summary(app.stderr_lines))

        cancel_with_esc(env, app.pid, "main window shown")
        r = app.next_report("closed", timeout=60)
        check(r.get("back") == "true", "cancelled, the main window that was shown is back (got %s)" % r.get("back"))
        check(until(lambda: not visible_windows(env, app.pid), 10), "the closed main window leaves the screen")

        cancel_with_esc(env, app.pid, "main window closed")
        r = app.next_report("second-cancel", timeout=60)
        check(r.get("visible") == "false", "cancelled, the closed main window stays closed (got %s)" % r.get("visible"))
        check(not visible_windows(env, app.pid), "no window of the program is on the screen")
        app.next_report("stored", timeout=60)
    finally:
        code = app.end()
    check(code == 0, "the first start ends cleanly (got %s)" % code)

    again = Program(exe, env)
    try:
        r = again.next_report("second-start", timeout=120)
        check(r.get("home") == "Tamberlyn" and r.get("failed") is None,
              "settings of the wrong types still show the home page (got %s)" % r)
        check(r.get("stored") == '{"keys":{"region":null,"full":3},"autoFormat":null}',
              "and are left as stored until the first change (got %s)" % r.get("stored"))
    finally:
        again.end()
    return summary(app.stderr_lines + again.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
