#!/usr/bin/env python3
"""End-to-end test of the selection overlay, run inside its own Xvfb (scripts/with-display.sh).

  e2e.py <tamberlyn> [--openbox]

A window shows a picture with a known pattern; the program runs with a private HOME and a
page-side script (hook.js) that begins one capture after another. For each, this driver waits
for the overlay to cover the screen and acts as the user would, with XTest pointer and keys
(xdotool): a drag, a click on the window, Esc, "a", and a grids page. The pictures that come
back as capture-ready are compared with the pattern pixel for pixel.
"""
import base64
import json
import os
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, drag, private_env, rgb_of_png, root_pixel, start_openbox,  # noqa: E402
                         summary, wait_window, window_area, write_hook, xdo)

SCREEN = (1920, 1080)
PAT_W, PAT_H = 320, 200
PAT_AT = (240, 160)  # where the pattern window is asked to appear
BAR = (600, 64)  # the scrolling bar at scale 1


def pattern_pixel(x, y):
    return ((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255)


def write_pattern(path):
    raw = b"".join(b"\x00" + b"".join(bytes(pattern_pixel(x, y)) for x in range(PAT_W)) for y in range(PAT_H))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", PAT_W, PAT_H, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def matches_pattern(w, h, rgb, px, py):
    """Whether the picture equals the pattern's w x h crop at (px, py); the first difference otherwise."""
    for y in range(h):
        for x in range(w):
            got = tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3])
            if got != pattern_pixel(px + x, py + y):
                return "pixel (%d, %d) is %s, the pattern has %s" % (x, y, got, pattern_pixel(px + x, py + y))
    return None


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def wait_dimmed(env, x, y, colour, timeout=60):
    """Waits until the screen shows `colour` under the overlay's dim layer at (x, y)."""
    want = [c * 0.55 + k * 0.45 for c, k in zip(colour, (4, 8, 16))]
    end = time.time() + timeout
    while time.time() < end:
        got = root_pixel(env, x, y)
        if len(got) == 3 and all(abs(g - w) <= 3 for g, w in zip(got, want)):
            return True
        time.sleep(0.05)
    return False


def click(env, x, y):
    xdo(env, "mousemove", x, y)
    time.sleep(0.05)
    xdo(env, "mousemove", x + 1, y + 1)
    time.sleep(0.05)
    xdo(env, "click", "1")


def main():
    exe = sys.argv[1]
    with_wm = "--openbox" in sys.argv[2:]
    tmp, env = private_env("tb-overlay-e2e-")

    helpers = []
    if with_wm:
        helpers.append(start_openbox(env, timeout=10))

    pattern = os.path.join(tmp, "pattern.png")
    write_pattern(pattern)
    helpers.append(subprocess.Popen(["display", "-borderwidth", "0", "-geometry", "+%d+%d" % PAT_AT, "-title", "tb-pattern",
                                     pattern], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    found = xdo(env, "search", "--sync", "--onlyvisible", "--name", "^tb-pattern$").split()
    check(bool(found), "the pattern window is on screen")
    if not found:
        return 1
    # A window manager may place the window elsewhere: read where the pattern really is.
    px, py, pw, ph = window_area(env, found[0])
    check((pw, ph) == (PAT_W, PAT_H), "the pattern window is %dx%d (got %dx%d)" % (PAT_W, PAT_H, pw, ph))

    cases = [
        {"name": "drag", "kind": "region", "bytes": True},
        {"name": "window", "kind": "region", "bytes": True},
        {"name": "escape", "kind": "region"},
        {"name": "all", "kind": "region"},
        {"name": "grids page", "kind": "grids", "bytes": True},
        {"name": "scroll done", "kind": "scroll", "bytes": True},
        {"name": "scroll thrown away", "kind": "scroll"},
    ]
    write_hook(tmp, env, os.path.join(HERE, "hook.js"), [("__CASES__", json.dumps(cases))])
    prog = Program(exe, env)

    def next_report(stage, timeout=180):
        return prog.next_report(stage, timeout, on_missing="raise", on_error="go on")

    def capture(name):
        # The pointer waits in a corner, so the magnifier that follows it stays off the pattern.
        xdo(env, "mousemove", SCREEN[0] - 10, SCREEN[1] - 10)
        r = next_report(name)
        check(r.get("begun", {}).get("status") == 200, "%s: begin_capture answers (got %s)" % (name, r.get("begun")))
        wid = wait_window(env, prog.pid, SCREEN)
        check(wid is not None, "%s: the overlay covers the screen" % name)
        check(wait_dimmed(env, px + 300, py + 190, pattern_pixel(300, 190)), "%s: the overlay shows the frozen screen, dimmed" % name)
        return wid

    def ended(name):
        r = next_report(name + " ended", 120)
        check(r.get("visible") is True, "%s: the main window is back" % name)
        return r

    def ready(name, r, source, size=None):
        ev = r.get("event") or {}
        p = ev.get("payload") or {}
        check(ev.get("name") == "capture-ready" and p.get("source") == source,
              "%s: capture-ready from %s (got %s)" % (name, source, ev))
        if size:
            check((p.get("w"), p.get("h")) == size, "%s: the picture is %dx%d (got %s)" % (name, size[0], size[1], p))

    def same_as_pattern(name, r, at):
        if not r.get("png"):
            check(False, "%s: the picture's bytes came back" % name)
            return
        w, h, rgb = rgb_of_png(base64.b64decode(r["png"]))
        diff = matches_pattern(w, h, rgb, *at)
        check(diff is None, "%s: the picture equals the pattern's crop at %s (%s)" % (name, at, diff))

    try:
        # A drag from one point to another gives exactly the pattern's crop.
        capture("drag")
        drag(env, px + 20, py + 30, px + 220, py + 150)
        r = ended("drag")
        ready("drag", r, "region", (200, 120))
        same_as_pattern("drag", r, (20, 30))

        # A click on the window takes the window: the pattern itself without a window manager,
        # the pattern inside its frame with one.
        capture("window")
        click(env, px + 100, py + 100)
        r = ended("window")
        if with_wm:
            ready("window", r, "region")
            p = (r.get("event") or {}).get("payload") or {}
            check(p.get("w", 0) >= PAT_W and p.get("h", 0) >= PAT_H, "window: the frame holds the pattern (got %s)" % p)
        else:
            ready("window", r, "region", (PAT_W, PAT_H))
            same_as_pattern("window", r, (0, 0))

        capture("escape")
        xdo(env, "mousemove", px + 10, py + 10)
        xdo(env, "key", "Escape")
        r = ended("escape")
        check(r.get("event") == {"name": "capture-cancelled", "payload": None},
              "escape: capture-cancelled with a null payload (got %s)" % r.get("event"))

        capture("all")
        xdo(env, "mousemove", px + 10, py + 10)
        xdo(env, "key", "a")
        ready("all", ended("all"), "region", SCREEN)

        # Grids: a click takes the window under the pointer as the page (the smallest part
        # first, so the window itself when it has none); a box too small to keep leaves the
        # page alone, finished as "grids".
        capture("grids page")
        click(env, px + 100, py + 100)
        time.sleep(0.3)
        drag(env, px + 40, py + 40, px + 55, py + 55)
        time.sleep(0.3)
        xdo(env, "key", "Return")
        r = ended("grids page")
        ready("grids page", r, "grids", None if with_wm else (PAT_W, PAT_H))
        if not with_wm:
            same_as_pattern("grids page", r, (0, 0))

        # Scrolling: the bar appears beside the area; its Done keeps what was captured (the
        # page does not move, so the first frame: the area itself), its cross throws it away.
        for name, button in (("scroll done", "done"), ("scroll thrown away", "away")):
            capture(name)
            area = (px + 20, py + 30, 200, 120)
            drag(env, area[0], area[1], area[0] + area[2], area[1] + area[3])
            bar = wait_window(env, prog.pid, BAR)
            check(bar is not None, "%s: the bar is on screen" % name)
            if bar is None:
                xdo(env, "key", "Escape")
            else:
                check(not overlaps(bar, area), "%s: the bar %s is beside the area %s" % (name, bar, area))
                time.sleep(1.0)
                # Buttons from the right: the cross (about 32 px), then Done (about 70 px).
                x = bar[0] + bar[2] - 28 if button == "away" else bar[0] + bar[2] - 92
                click(env, x, bar[1] + bar[3] // 2)
            r = ended(name)
            if button == "done":
                ready(name, r, "scroll", (200, 120))
                same_as_pattern(name, r, (20, 30))
            else:
                check(r.get("event") == {"name": "capture-cancelled", "payload": None},
                      "%s: capture-cancelled (got %s)" % (name, r.get("event")))
        next_report("end")
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
        shot = os.path.join(tmp, "screen.png")
        subprocess.run(["import", "-window", "root", shot], env=env, capture_output=True, timeout=60)
        print("the screen at the failure: %s" % shot, flush=True)
    finally:
        prog.end()
        for h in helpers:
            h.terminate()
            h.wait(timeout=30)
    return summary(prog.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
