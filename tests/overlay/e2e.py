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
import queue
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN = (1920, 1080)
PAT_W, PAT_H = 320, 200
PAT_AT = (240, 160)  # where the pattern window is asked to appear
BAR = (600, 64)  # the scrolling bar at scale 1
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def pattern_pixel(x, y):
    return ((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255)


def write_pattern(path):
    raw = b"".join(b"\x00" + b"".join(bytes(pattern_pixel(x, y)) for x in range(PAT_W)) for y in range(PAT_H))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", PAT_W, PAT_H, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rgb_of_png(png):
    """(w, h, RGB bytes) of a PNG, decoded by ImageMagick."""
    size = subprocess.run(["convert", "png:-", "-format", "%w %h", "info:"], input=png, capture_output=True, check=True)
    w, h = map(int, size.stdout.split())
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True, check=True).stdout
    return w, h, rgb


def matches_pattern(w, h, rgb, px, py):
    """Whether the picture equals the pattern's w x h crop at (px, py); the first difference otherwise."""
    for y in range(h):
        for x in range(w):
            got = tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3])
            if got != pattern_pixel(px + x, py + y):
                return "pixel (%d, %d) is %s, the pattern has %s" % (x, y, got, pattern_pixel(px + x, py + y))
    return None


def xdo(env, *args):
    return subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, text=True, timeout=30)


def window_geometry(env, wid):
    out = xdo(env, "getwindowgeometry", "--shell", wid).stdout
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def wait_window(env, pid, size, timeout=90):
    """The geometry of the program's visible window of that size (the overlay covers the screen)."""
    end = time.time() + timeout
    while time.time() < end:
        for wid in xdo(env, "search", "--onlyvisible", "--pid", pid, ".").stdout.split():
            try:
                g = window_geometry(env, wid)
                if g[2:] == size:
                    return g
            except (KeyError, ValueError):
                pass
        time.sleep(0.1)
    return None


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def root_pixel(env, x, y):
    out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                         env=env, capture_output=True, timeout=30).stdout
    return tuple(out[:3])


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


def drag(env, x0, y0, x1, y1):
    xdo(env, "mousemove", x0, y0)
    time.sleep(0.05)
    xdo(env, "mousedown", "1")
    for k in range(1, 9):
        xdo(env, "mousemove", x0 + (x1 - x0) * k // 8, y0 + (y1 - y0) * k // 8)
        time.sleep(0.02)
    xdo(env, "mouseup", "1")


def click(env, x, y):
    xdo(env, "mousemove", x, y)
    time.sleep(0.05)
    xdo(env, "mousemove", x + 1, y + 1)
    time.sleep(0.05)
    xdo(env, "click", "1")


def main():
    exe = sys.argv[1]
    with_wm = "--openbox" in sys.argv[2:]
    tmp = tempfile.mkdtemp(prefix="tb-overlay-e2e-")
    env = dict(os.environ)
    env["HOME"] = os.path.join(tmp, "home")
    env["XDG_RUNTIME_DIR"] = os.path.join(tmp, "run")
    env["XDG_CONFIG_HOME"] = os.path.join(tmp, "home", ".config")
    env["XDG_CACHE_HOME"] = os.path.join(tmp, "home", ".cache")
    env["XDG_DATA_HOME"] = os.path.join(tmp, "home", ".local", "share")
    env["NO_AT_BRIDGE"] = "1"
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)

    helpers = []
    if with_wm:
        helpers.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(100):
            if "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                             capture_output=True, text=True).stdout:
                break
            time.sleep(0.1)

    pattern = os.path.join(tmp, "pattern.png")
    write_pattern(pattern)
    helpers.append(subprocess.Popen(["display", "-borderwidth", "0", "-geometry", "+%d+%d" % PAT_AT, "-title", "tb-pattern",
                                     pattern], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    found = xdo(env, "search", "--sync", "--onlyvisible", "--name", "^tb-pattern$").stdout.split()
    check(bool(found), "the pattern window is on screen")
    if not found:
        return 1
    # A window manager may place the window elsewhere: read where the pattern really is
    # (xwininfo's absolute corner; xdotool's is off by the frame under a window manager).
    info = subprocess.run(["xwininfo", "-id", found[0]], env=env, capture_output=True, text=True).stdout
    vals = {k.strip(): v.strip() for k, v in (l.split(":", 1) for l in info.splitlines() if ":" in l)}
    px, py = int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"])
    pw, ph = int(vals["Width"]), int(vals["Height"])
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
    with open(os.path.join(HERE, "hook.js")) as f:
        hook = f.read().replace("__CASES__", json.dumps(cases))
    hook_path = os.path.join(tmp, "hook.js")
    with open(hook_path, "w") as f:
        f.write(hook)
    env["TAMBERLYN_TEST_HOOK"] = hook_path

    prog = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    reports = queue.Queue()
    stderr_lines = []

    def read_out():
        for line in prog.stdout:
            if line.startswith("test-hook: "):
                try:
                    reports.put(json.loads(line[len("test-hook: "):]))
                except ValueError:
                    reports.put({"stage": "bad", "line": line})

    def read_err():
        for line in prog.stderr:
            stderr_lines.append(line)

    threading.Thread(target=read_out, daemon=True).start()
    threading.Thread(target=read_err, daemon=True).start()

    def next_report(stage, timeout=180):
        try:
            r = reports.get(timeout=timeout)
        except queue.Empty:
            check(False, "report '%s' arrived" % stage)
            raise
        if "error" in r:
            check(False, "hook ran without error: %s" % r["error"])
        check(r.get("stage") == stage, "report '%s' arrived (got %s)" % (stage, r.get("stage")))
        return r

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
        if prog.poll() is None:
            prog.send_signal(signal.SIGTERM)
        try:
            prog.wait(timeout=60)
        except subprocess.TimeoutExpired:
            prog.kill()
            prog.wait()
        for h in helpers:
            h.terminate()
            h.wait(timeout=30)
    if failures:
        sys.stderr.write("program's stderr (last lines):\n" + "".join(stderr_lines[-60:]))
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
