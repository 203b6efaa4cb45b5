#!/usr/bin/env python3
"""End-to-end test: the scrolling capture's bar moves when dragged by its text, also under a
window manager (which never moves the bar: it is a window no window manager handles).

  bar_drag_e2e.py <tamberlyn>

Under openbox the driver starts a scrolling capture with its shortcut (manual scrolling is the
default), drags a box on the frozen screen, drags the bar by its text with XTest and checks that
the bar followed the pointer; the bar's cross then throws the run away.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, hide_small_icon, private_env, start_openbox, steady, summary,  # noqa: E402
                         window_area, xdo)

BAR = "Tamberlyn scrolling capture"
AREA = (100, 100, 400, 300)
MOVE = (700, 250)  # where the bar goes stays clear of the area, so no grab takes it off the screen


def shown(env, name, timeout):
    """The id of the visible window with exactly that name, waiting up to `timeout` s."""
    end = time.time() + timeout
    while time.time() < end:
        ids = xdo(env, "search", "--onlyvisible", "--name", "^%s$" % name).split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    return None


def settled(env, wid, timeout=20):
    return steady(lambda: window_area(env, wid, shown=True), timeout, 0.25)


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-bar-drag-e2e-")
    hide_small_icon(env)
    helpers = [start_openbox(env, ["--sm-disable"])]
    app = None
    try:
        app = Program(exe, env)
        # The page registers the shortcuts once it has loaded: press until the overlay shows.
        overlay = None
        end = time.time() + 120
        while overlay is None and time.time() < end:
            xdo(env, "key", "--clearmodifiers", "ctrl+shift+2")
            overlay = shown(env, "Tamberlyn selection", 5)
        check(overlay is not None, "the scrolling shortcut opens the overlay")
        if overlay is None:
            return summary(app.stderr_lines)

        bar = None
        x, y, w, h = AREA
        for _ in range(4):  # a drag before the overlay takes the pointer can be lost
            time.sleep(1)
            xdo(env, "mousemove", str(x), str(y), "mousedown", "1")
            for i in range(1, 6):
                xdo(env, "mousemove", str(x + w * i // 5), str(y + h * i // 5))
                time.sleep(0.05)
            xdo(env, "mouseup", "1")
            bar = shown(env, BAR, 10)
            if bar:
                break
        check(bar is not None, "the bar shows once the area is picked")
        if bar is None:
            return summary(app.stderr_lines)

        start = settled(env, bar)
        check(start is not None, "the bar stands still on the screen (%s)" % (start,))
        if start is None:
            return summary(app.stderr_lines)
        # Press on the bar's head line, well left of Done and the cross, and drag it.
        px, py = start[0] + 150, start[1] + 18
        xdo(env, "mousemove", str(px), str(py), "mousedown", "1")
        # The drag takes over from where the pointer is when the page's request arrives: a
        # pixel's move first, and a pause for the request, before the real move.
        xdo(env, "mousemove", str(px + 1), str(py))
        time.sleep(1)
        for i in range(1, 11):
            xdo(env, "mousemove", str(px + MOVE[0] * i // 10), str(py + MOVE[1] * i // 10))
            time.sleep(0.1)
        time.sleep(0.5)
        xdo(env, "mouseup", "1")
        moved = settled(env, bar)
        want = (start[0] + MOVE[0], start[1] + MOVE[1], start[2], start[3])
        check(moved is not None and all(abs(a - b) <= 2 for a, b in zip(moved, want)),
              "the bar followed the pointer (at %s, wanted %s)" % (moved, want))

        # The cross at the bar's right end throws the run away.
        if moved:
            xdo(env, "mousemove", str(moved[0] + moved[2] - 30), str(moved[1] + moved[3] // 2), "click", "1")
        end = time.time() + 30
        while time.time() < end and xdo(env, "search", "--onlyvisible", "--name", "^%s$" % BAR).split():
            time.sleep(0.2)
        check(not xdo(env, "search", "--onlyvisible", "--name", "^%s$" % BAR).split(), "the cross ends the run")
        return summary(app.stderr_lines)
    finally:
        if app is not None:
            app.end()
        for h in helpers:
            h.terminate()
            h.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
