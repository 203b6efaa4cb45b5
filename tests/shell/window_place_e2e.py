#!/usr/bin/env python3
"""End-to-end test: a capture leaves the main window where the user put it.

  window_place_e2e.py <tamberlyn>

Under openbox (which places every window that maps anew) the driver moves the main window,
takes a full-screen capture with its shortcut and checks that the window came back to the same
place once the picture is in the library.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, hide_small_icon, private_env, start_openbox, steady, summary,  # noqa: E402
                         window_area, xdo)

TARGET = (700, 250)  # far from where openbox would put the window by itself


def main_area(env, pid):
    """The inside of the program's visible main window on the screen: x, y, w, h (none when hidden)."""
    for wid in xdo(env, "search", "--onlyvisible", "--pid", pid, "--name", "^Tamberlyn$").split():
        area = window_area(env, wid)
        if area and area[2] > 100:
            return area
    return None


def settled(env, pid, timeout=60):
    """The main window's area once two readings 0.3 s apart agree (none if it never shows)."""
    return steady(lambda: main_area(env, pid), timeout, 0.3)


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-window-place-e2e-")
    hide_small_icon(env)
    helpers = [start_openbox(env, ["--sm-disable"])]
    app = None
    try:
        app = Program(exe, env)
        first = settled(env, app.pid, 90)
        check(first is not None, "the main window shows at the first start (%s)" % (first,))
        if first is None:
            return summary(app.stderr_lines)
        xdo(env, "search", "--onlyvisible", "--pid", str(app.pid), "--name", "^Tamberlyn$",
            "windowmove", "%@", str(TARGET[0]), str(TARGET[1]))
        end = time.time() + 30
        home = settled(env, app.pid)
        while time.time() < end and (home is None or home == first):
            home = settled(env, app.pid)
        check(home is not None and home != first, "the main window moved (from %s to %s)" % (first, home))

        items = os.path.join(env["HOME"], "Pictures", "Tamberlyn", "Library", "items")
        # The page registers the shortcuts once it has loaded: press until a picture arrives.
        end = time.time() + 90
        while time.time() < end and not (os.path.isdir(items) and os.listdir(items)):
            xdo(env, "key", "--clearmodifiers", "ctrl+shift+3")
            for _ in range(30):
                if os.path.isdir(items) and os.listdir(items):
                    break
                time.sleep(0.1)
        check(os.path.isdir(items) and len(os.listdir(items)) >= 1, "the full-screen shortcut made a picture")
        back = settled(env, app.pid)
        check(back == home, "after the capture the main window is back in its place (%s, was %s)" % (back, home))
        return summary(app.stderr_lines)
    finally:
        if app is not None:
            app.end()
        for h in helpers:
            h.terminate()
            h.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
