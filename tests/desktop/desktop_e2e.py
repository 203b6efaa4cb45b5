#!/usr/bin/env python3
"""End-to-end test of the program on a desktop where others hold what it wants, inside its own
Xvfb (scripts/with-display.sh).

  desktop_e2e.py <tamberlyn>

Another X client holds Print (as openbox binds it to its own screenshot command): the home page
says so on the tile that shows the key. With the main window hidden and eight connections that
never send anything held open to its single-instance socket, 200 starts at once each end with 0
and bring the window back. A scrolling capture is started with its shortcut and an XTest drag;
its bar's rounded corners show what lies under them, and the shortcut pressed again during the
run is refused on the bar. A capture asked for again during a 3 s delay, when no window shows,
is refused through a desktop notification (seen on the session bus).
"""
import os
import queue
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (APP_ID, Program, check, hide_small_icon, private_env, root_pixel, summary,  # noqa: E402
                         write_hook)
from desktop_support import KeyGrab  # noqa: E402

BUSY = "A capture is already in progress: finish or cancel it first."
BACKGROUND = (58, 125, 68)  # the root window's colour, under the bar
BAR_COLOUR = (1, 43, 74)    # the bar row's background (bar.css)
STARTS = 200


class Reports:
    """The program's hook reports; a wait picks the first of the stage (and label) asked for."""

    def __init__(self, program):
        self.q = program.reports
        self.backlog = []

    def wait(self, stage, timeout=120, label=None, quiet=False):
        fits = lambda r: r.get("stage") == stage and (label is None or r.get("label") == label)
        self.backlog = [r for r in self.backlog if isinstance(r, dict)]
        for r in self.backlog:
            if fits(r):
                self.backlog.remove(r)
                return r
        end = time.time() + timeout
        while time.time() < end:
            try:
                r = self.q.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if not isinstance(r, dict):  # a hook's plain end
                continue
            if "error" in r:
                check(False, "a hook ran without error: %s" % r["error"])
            if fits(r):
                return r
            self.backlog.append(r)
        if not quiet:
            check(False, "report '%s' %s arrived" % (stage, label or ""))
        return {}

    def act_until(self, action, stage, label=None, tries=5, timeout=15):
        """Does the user's action until the report comes (a loaded machine may be slow to settle
        a grab or to show a window)."""
        for _ in range(tries):
            action()
            r = self.wait(stage, timeout, label, quiet=True)
            if r:
                return r
        return self.wait(stage, timeout, label)


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-desktop-e2e-")
    hide_small_icon(env)
    write_hook(tmp, env, os.path.join(HERE, "main_hook.js"), name="main_hook.js")
    write_hook(tmp, env, os.path.join(HERE, "view_hook.js"), name="view_hook.js", variable="TAMBERLYN_TEST_VIEW_HOOK")
    xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], env=env, capture_output=True, text=True, timeout=30)
    subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % BACKGROUND], env=env, check=True, timeout=30)
    grab = KeyGrab(env["DISPLAY"], "Print")
    monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    program = Program(exe, env, new_session=True)
    reports = Reports(program)
    silent = []
    try:
        # ---------------------------------------------------------------- the held key, on the home page
        r = reports.wait("home", timeout=120)
        check(r.get("regionText") == "Drag a box or click a window · PrintScreen",
              "the region tile shows its key (%s)" % r.get("regionText"))
        check(r.get("regionWarn") == "PrintScreen is taken by another program, so it does nothing here.",
              "the region tile says Print is held by another program (%s)" % r.get("regionWarn"))
        check(r.get("fullWarn") is None and r.get("hintWarns") == [],
              "the keys that did register carry no such line (%s, %s)" % (r.get("fullWarn"), r.get("hintWarns")))

        # ---------------------------------------------------------------- a burst of starts
        reports.wait("hidden")
        sock = os.path.join(env["XDG_RUNTIME_DIR"], APP_ID, "instance.sock")
        for _ in range(8):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(sock)
            silent.append(s)
        starts = [subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                  for _ in range(STARTS)]
        ends = [(p.wait(timeout=180), p.stderr.read()) for p in starts]
        bad = [(code, err.strip()[-160:]) for code, err in ends if code != 0]
        check(not bad, "all %d starts at once hand over and end with 0 (%d did not: %s)" % (STARTS, len(bad), bad[:3]))
        check(reports.wait("restored", timeout=120).get("back") is True, "the burst brought the main window back")
        check(program.poll() is None, "the running instance keeps running")
        for s in silent:
            s.close()
        silent = []

        # ---------------------------------------------------------------- a scrolling capture and its bar
        r = reports.act_until(lambda: xdo("key", "ctrl+shift+2"), "view-shown", label="overlay-0")
        sel = (500, 250, 800, 400)
        bar = reports.act_until(lambda: drag(xdo, sel), "view-shown", label="bar-1", tries=3, timeout=20)
        ids = xdo("search", "--onlyvisible", "--name", "^Tamberlyn scrolling capture$").stdout.split()
        area = window_area(env, ids[-1]) if ids else None
        check(bar and area is not None, "the scrolling capture's bar is on the screen (%s)" % (area,))
        if area:
            x, y, w, h = area
            corners = [root_pixel(env, cx, cy) for cx, cy in ((x + 1, y + 1), (x + w - 2, y + 1), (x + 1, y + h - 2),
                                                              (x + w - 2, y + h - 2))]
            check(corners == [BACKGROUND] * 4, "the bar's corners show what lies under them (%s)" % corners)
            inside = root_pixel(env, x + 5, y + h // 2)
            check(inside == BAR_COLOUR, "the bar itself is drawn inside its corners (%s)" % (inside,))
        r = reports.act_until(lambda: xdo("key", "ctrl+shift+2"), "bar-refusal", label="bar-1")
        check(r.get("text") == BUSY and r.get("warn") is True,
              "the shortcut pressed again during the run is refused on the bar, in red (%s)" % r)
        xdo("key", "Escape")
        r = reports.wait("scroll-done", timeout=120)
        check([p.get("source") for p in r.get("ready", [])] == ["scroll"], "Esc ends the run with its picture (%s)" % r)

        # ---------------------------------------------------------------- refused while no window shows
        reports.wait("delay-set")
        xdo("key", "ctrl+shift+3")
        time.sleep(1)
        xdo("key", "ctrl+shift+3")
        r = reports.wait("full-done", timeout=120)
        check([p.get("source") for p in r.get("ready", [])] == ["full"],
              "the first of the two presses makes its capture (%s)" % r.get("ready"))
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        for s in silent:
            s.close()
        program.end()
        grab.close()
        monitor.terminate()
        bus = monitor.communicate(timeout=30)[0]
    check('member=Notify' in bus and BUSY in bus,
          "the refusal during the delay went out as a desktop notification (%s)" % bus.strip()[-300:])
    return summary(program.stderr_lines)


def drag(xdo, sel):
    x, y, w, h = sel
    xdo("mousemove", x, y)
    time.sleep(0.05)
    xdo("mousedown", "1")
    for k in range(1, 9):
        xdo("mousemove", x + w * k // 8, y + h * k // 8)
        time.sleep(0.02)
    xdo("mouseup", "1")


def window_area(env, wid):
    from e2e_support import window_area as area
    return area(env, wid, shown=True)


if __name__ == "__main__":
    sys.exit(main())
