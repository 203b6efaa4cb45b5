#!/usr/bin/env python3
"""A capture whose overlay page stops answering, in the real program under its own Xvfb.

  hung_overlay_e2e.py <tamberlyn>

The region shortcut opens the overlay, which takes the keyboard; then the web process is
stopped (SIGSTOP), as a hung page would be. Within the program's bound the overlay must be
gone and the keyboard free; once the web process runs again the page tells the user, and the
next capture opens its overlay instead of being refused.
"""
import ctypes
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, hide_small_icon, private_env, shown_window, summary, until,  # noqa: E402
                         write_hook, xdo)

SCREEN = (1920, 1080)
GRAB_SUCCESS, ALREADY_GRABBED = 0, 1


def keyboard_grab_state():
    """What another client gets when it asks for the keyboard: 0 free, 1 held by someone."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                ctypes.c_ulong]
    x.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(None)
    try:
        got = x.XGrabKeyboard(d, x.XDefaultRootWindow(d), 0, 1, 1, 0)  # async modes, CurrentTime
        if got == GRAB_SUCCESS:
            x.XUngrabKeyboard(d, 0)
        return got
    finally:
        x.XCloseDisplay(d)


def web_processes(pid):
    """The program's web processes (descendants named WebKitWebProcess)."""
    parent = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
        names[int(entry)] = name
    found = []
    for p, name in names.items():
        if not name.startswith("WebKitWebProces"):
            continue
        q = p
        while q in parent and q != pid and q > 1:
            q = parent[q]
        if q == pid:
            found.append(p)
    return found


def overlay_shown(env, pid):
    """The id of the program's visible window that covers the screen, or None."""
    return shown_window(env, pid, SCREEN)


def open_overlay(env, pid):
    """Presses the region shortcut until an overlay shows; its window id, or None."""
    for _ in range(6):  # the shortcuts are registered a moment after the page shows
        xdo(env, "key", "Print")
        if until(lambda: overlay_shown(env, pid), 10):
            return overlay_shown(env, pid)
    return None


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-hung-overlay-e2e-")
    hide_small_icon(env)
    write_hook(tmp, env, os.path.join(HERE, "hung_overlay_hook.js"))
    app = Program(exe, env)
    stopped = []
    try:
        app.next_report("home", timeout=120, on_missing="exit")
        first = open_overlay(env, app.pid)
        check(first is not None, "the region shortcut opens the overlay")
        check(until(lambda: keyboard_grab_state() == ALREADY_GRABBED, 10), "the shown overlay holds the keyboard")

        stopped = web_processes(app.pid)
        check(len(stopped) >= 1, "the program's web process is found (%s)" % stopped)
        for p in stopped:
            os.kill(p, signal.SIGSTOP)
        t0 = time.time()
        gone = until(lambda: not overlay_shown(env, app.pid), 30)
        check(gone, "the overlay of the hung page is taken off the screen (after %.1f s)" % (time.time() - t0))
        check(keyboard_grab_state() == GRAB_SUCCESS, "the keyboard is free again")
        for p in stopped:
            os.kill(p, signal.SIGCONT)
        stopped = []

        r = app.next_report("told", timeout=60)
        check(r.get("told") is True and "Capture failed: the selection screen stopped responding" in r.get("toasts", []),
              "the page says why the capture ended (got %s)" % r.get("toasts"))
        second = open_overlay(env, app.pid)
        check(second is not None and second != first,
              "the next capture opens an overlay of its own instead of being refused (%s, then %s)" % (first, second))
        for _ in range(10):
            xdo(env, "key", "Escape")
            if until(lambda: not overlay_shown(env, app.pid), 3):
                break
        check(not overlay_shown(env, app.pid), "Esc cancels it")
    finally:
        for p in stopped:
            os.kill(p, signal.SIGCONT)
        app.end()
    return summary(app.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
