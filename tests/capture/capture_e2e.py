#!/usr/bin/env python3
"""End-to-end test of screen capture in the windowed program, inside its own Xvfb
(scripts/with-display.sh, 1920x1080).

  capture_e2e.py <tamberlyn> <pattern_window> <chromium> plain|openbox [all|region|scroll]

A test window shows a known pattern and Chromium shows a long page; the program runs
with a private HOME. TB_KEEP_DIR=<dir> keeps every picture compared; TB_SCROLL_ONLY=1
runs the scrolling part alone. The page-side script (main_hook.js) begins each capture from the
main window and reports what arrives; the driver plays the user with XTest (xdotool):
a drag, a click, Esc. Where the selection overlay is still a placeholder, the overlay
window's own script (view_hook.js) hands the same selection over instead.
"""
import base64
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, chromium_flags, hide_small_icon, openbox_state, private_env,  # noqa: E402
                         start_openbox, summary, window_area, write_hook)

SCREEN = (1920, 1080)
PATTERN = (300, 200, 320, 240)  # where the test window is asked to go
PAGE_W, SECTIONS, SECTION_H = 1000, 12, 300
COLOURS = ["#c0392b", "#2471a3", "#1e8449", "#7d3c98", "#ca6f1e", "#148f77", "#273746", "#b7950b"]


def run(args, env, **kw):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=kw.pop("timeout", 60), **kw)


def pattern_pixel(x, y):
    return bytes([x & 255, y & 255, (7 * x + 13 * y) & 255, 255])


def pattern_crop(x0, y0, w, h):
    return b"".join(b"".join(pattern_pixel(x, y) for x in range(x0, x0 + w)) for y in range(y0, y0 + h))


KEEP = os.environ.get("TB_KEEP_DIR")
PART = sys.argv[5] if len(sys.argv) > 5 else "all"  # all, region (overlay and full) or scroll
SCROLL_ONLY = PART == "scroll" or bool(os.environ.get("TB_SCROLL_ONLY"))
REGION_ONLY = PART == "region"


def rgba_of_png(data):
    """(w, h, RGBA bytes) of a PNG, decoded by ImageMagick."""
    if KEEP:
        os.makedirs(KEEP, exist_ok=True)
        n = len(os.listdir(KEEP))
        with open(os.path.join(KEEP, "picture-%d.png" % n), "wb") as f:
            f.write(data)
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=data, capture_output=True, check=True).stdout
    w, h = (int(v) for v in size.split())
    raw = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=data, capture_output=True, check=True).stdout
    return w, h, raw


def crop_rgba(raw, w, x0, y0, cw, ch):
    return b"".join(raw[((y0 + y) * w + x0) * 4:((y0 + y) * w + x0 + cw) * 4] for y in range(ch))


def differing(a, b):
    return sum(1 for i in range(0, min(len(a), len(b)), 4) if a[i:i + 3] != b[i:i + 3]) + abs(len(a) - len(b)) // 4


def titled_area(env, title):
    """The inside of the visible window with that exact title: x, y, w, h on the screen."""
    ids = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], env).stdout.split()
    return window_area(env, ids[-1]) if ids else None


def pattern_shown(env, start_pattern, wm=None, restart_wm=None, timeout=90):
    """Starts the test window and gives back its inside once it shows its pattern (the last area
    seen otherwise). A window not on the screen after a while is asked to map again (a map request
    sent while a window manager takes the screen can be lost), or started again if its process
    ended; after a second while the window manager is replaced by a new one. What was seen is
    printed, so that a failure says why."""
    proc = start_pattern()
    want = pattern_crop(0, 0, PATTERN[2], PATTERN[3])
    area = None
    end = time.time() + timeout
    retry = time.time() + 15
    tries = 0
    while time.time() < end:
        area = titled_area(env, "tb pattern")
        if area and root_rgba(env, area) == (want if area[2:] == PATTERN[2:] else
                                              pattern_crop(0, 0, area[2], area[3])):
            return area
        if time.time() > retry:
            retry = time.time() + 15
            tries += 1
            ids = run(["xdotool", "search", "--name", "^tb pattern$"], env).stdout.split()
            print("note: the test window does not show its pattern yet: area %s, its process %s, windows of its "
                  "name %s%s" % (area, "running" if proc.poll() is None else "ended with %s" % proc.returncode,
                                 ids, "; openbox " + openbox_state(wm) if wm else ""), flush=True)
            if wm and restart_wm and tries >= 2:
                wm.kill()
                wm.wait()
                wm = restart_wm()
                print("note: openbox started again: %s" % openbox_state(wm), flush=True)
            if proc.poll() is not None:
                proc = start_pattern()
            for wid in ids:
                run(["xdotool", "windowmap", wid], env)
        time.sleep(0.2)
    return area


def visible(env, title):
    return bool(run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], env).stdout.split())


def root_rgba(env, area):
    x, y, w, h = area
    shot = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                           "-depth", "8", "rgba:-"], env=env, capture_output=True, timeout=60).stdout
    return shot


def page_html():
    parts = ["<!doctype html><html><head><meta charset=utf-8><style>"
             "html,body{margin:0;padding:0;background:#fff}"
             "body{font:16px/20px 'DejaVu Sans Mono',monospace;color:#111}"
             ".s{overflow:hidden}.t{overflow:hidden;white-space:nowrap}"
             ".b{color:#fff;font-size:48px;line-height:48px;display:flex;align-items:center;justify-content:center}"
             "</style></head><body>"]
    for i in range(SECTIONS):
        parts.append('<div class=s style="width:%dpx;height:%dpx"><div class=b style="height:180px;background:%s">%d</div>'
                     '<div class=t style="height:120px">' % (PAGE_W, SECTION_H, COLOURS[i % 8], i + 1))
        for l in range(6):
            words = " ".join("word%d" % ((i * 31 + l * 17 + k) % 97) for k in range(3 + (i * 7 + l * 3) % 9))
            parts.append("<div>%d.%d %s</div>" % (i + 1, l + 1, words))
        parts.append("</div></div>")
    parts.append("<script>addEventListener('load',()=>{document.title='tbpage'})</script></body></html>")
    return "".join(parts)


class Reports:
    """The program's hook reports (a queue of them); waits pick the one they want."""

    def __init__(self, reports):
        self.q = reports
        self.backlog = []

    def wait(self, stage, timeout=120, quiet=False, **match):
        def fits(r):
            return isinstance(r, dict) and r.get("stage") == stage and all(r.get(k) == v for k, v in match.items())
        for r in self.backlog:
            if fits(r):
                self.backlog.remove(r)
                return r
        end = time.time() + timeout
        while time.time() < end:
            try:
                r = self.q.get(timeout=max(0.1, end - time.time()))
            except queue.Empty:
                break
            if isinstance(r, dict) and "error" in r:
                check(False, "a hook ran without error: %s" % r["error"])
            if fits(r):
                return r
            self.backlog.append(r)
        if not quiet:
            check(False, "report '%s' %s arrived" % (stage, match or ""))
        return {}

    def act_until(self, stage, action, tries=4, timeout=20):
        """Does the user's action until the report comes: a loaded machine may show the
        overlay before its page listens to the pointer and keys."""
        for _ in range(tries):
            action()
            r = self.wait(stage, timeout=timeout, quiet=True)
            if r:
                return r
        return self.wait(stage, timeout=timeout)

    def view(self, label, timeout=120):
        """Whether the view in that window is the real one (True), a placeholder (False) or absent (None)."""
        # A real view reports "view-shown" and then "view"; both may be here already.
        r = self.wait_any(["view-shown", "view"], label, timeout)
        if not r:
            return None
        return r.get("stage") == "view-shown" and "placeholder" not in r

    def select_until_bar(self, env, area, bar_label, tries=4):
        """Drags over the area until the scroll run's bar window reports."""
        for _ in range(tries):
            drag_select(env, area)
            if self.wait_any(["view", "view-shown"], bar_label, 20, quiet=True):
                return
        check(False, "the bar window %s opened after the selection" % bar_label)

    def wait_any(self, stages, label, timeout, quiet=False):
        end = time.time() + timeout
        while time.time() < end:
            for s in stages:
                for r in self.backlog:
                    if isinstance(r, dict) and r.get("stage") == s and r.get("label") == label:
                        self.backlog.remove(r)
                        return r
            try:
                self.backlog.append(self.q.get(timeout=0.2))
            except queue.Empty:
                pass
        if not quiet:
            check(False, "the view window %s reported" % label)
        return {}


def main():
    exe, pattern_exe, chromium, mode = sys.argv[1:5]
    print("mode:", mode, flush=True)
    tmp, env = private_env("tb-capture-e2e-")
    # The small icon is not under test: it would lie in the grabs and take clicks.
    hide_small_icon(env)
    children = []
    program = None

    def start(args, **kw):
        p = subprocess.Popen(args, env=env, start_new_session=True, **kw)
        children.append(p)
        return p

    try:
        def new_wm():
            w = start_openbox(env, ["--sm-disable"], start_new_session=True)
            children.append(w)
            return w

        wm = new_wm() if mode == "openbox" else None

        # The test window, checked on the screen before anything is captured.
        area = pattern_shown(env, lambda: start([pattern_exe] + [str(v) for v in PATTERN] + ["tb pattern"]), wm, new_wm)
        check(area is not None and area[2:] == PATTERN[2:], "the test window shows its pattern (%s)" % (area,))
        if mode == "plain":
            check(area == PATTERN, "without a window manager the test window is where it asked to be")
        px, py = area[0], area[1]
        listed = json.loads(run([exe, "--list-windows"], env).stdout or "[]")
        frame = next((w["r"] for w in listed if w.get("title") == "tb pattern"), None)
        check(frame is not None, "the test window is in the window list")

        # The long page, in a window as tall as the screen, right of the test window.
        html = os.path.join(tmp, "page.html")
        with open(html, "w") as f:
            f.write(page_html())
        start(chromium_flags(chromium, os.path.join(tmp, "window")) +
              ["--disable-smooth-scrolling", "--window-position=800,0", "--window-size=%d,%d" % (PAGE_W, SCREEN[1]),
               "--app=file://" + html],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ref_png = os.path.join(tmp, "reference.png")
        reference = start(chromium_flags(chromium, os.path.join(tmp, "headless"), headless=True) +
                          ["--disable-smooth-scrolling", "--window-size=%d,%d" % (PAGE_W, SECTIONS * SECTION_H),
                           "--screenshot=" + ref_png, "file://" + html], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        page = None
        end = time.time() + 90
        last = None
        while time.time() < end:
            page = titled_area(env, "tbpage")
            if page:
                now = root_rgba(env, page)
                # Drawn (more than the blank window's one colour; the page's top rows are one
                # colour block, so look at the whole area) and the same twice.
                if now == last and len(set(now[i:i + 4] for i in range(0, len(now), 4 * 101))) > 1:
                    break
                last = now
            time.sleep(0.2)
        check(page is not None, "the long page is on the screen (%s)" % (page,))
        top = last
        # The part of the page on the screen is the area to scroll.
        sel = (page[0], page[1], PAGE_W, min(page[3], SCREEN[1] - page[1]))

        drag = (px + 40, py + 30, 100, 80)
        plan = {"overlay-0": {"rect": {"x": drag[0], "y": drag[1], "w": drag[2], "h": drag[3]}},
                "overlay-1": {"click": [px + 100, py + 100]},
                "overlay-2": {"rect": None}}
        base = 0 if SCROLL_ONLY else 3  # the first scrolling capture's overlay number
        for n in (base, base + 2, base + 4):
            plan["overlay-%d" % n] = {"rect": {"x": sel[0], "y": sel[1], "w": sel[2], "h": sel[3]}}
        replacements = [("__PATTERN__", json.dumps({"x": px, "y": py, "w": PATTERN[2], "h": PATTERN[3]})),
                        ("__PLAN__", json.dumps(plan)),
                        ("__SCROLL_ONLY__", "true" if SCROLL_ONLY else "false"),
                        ("__REGION_ONLY__", "true" if REGION_ONLY else "false")]
        write_hook(tmp, env, os.path.join(HERE, "main_hook.js"), replacements, name="main_hook.js")
        write_hook(tmp, env, os.path.join(HERE, "view_hook.js"), replacements, name="view_hook.js",
                   variable="TAMBERLYN_TEST_VIEW_HOOK")

        program = Program(exe, env, new_session=True)
        children.append(program.proc)
        reports = Reports(program.reports)

        r = reports.wait("home")
        check('"screenCapture":true' in r.get("info", ""), "platform_info says the build captures the screen")
        # The main window goes where it covers neither the test window nor the page.
        run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(program.pid), "--name", ".", "windowsize", "%@", "700", "360",
             "windowmove", "%@", "0", "700"], env)

        if not SCROLL_ONLY:
            # A region by a drag.
            r = reports.wait("region-begun")
            check(r.get("begin") == {"status": 200, "text": "null"}, "begin_capture answers null")
            check(r.get("again", {}).get("status") == 400 and "already in progress" in r.get("again", {}).get("text", ""),
                  "a second begin_capture is refused while the first runs (%s)" % r.get("again"))
            real = reports.view("overlay-0")
            print("overlay view:", "real" if real else "placeholder", flush=True)
            r = (reports.act_until("region", lambda: drag_select(env, drag)) if real else reports.wait("region"))
            end_ = r.get("end", {})
            check(end_.get("name") == "capture-ready" and end_.get("payload", {}).get("source") == "region",
                  "the drag ends with capture-ready from a region (%s)" % end_)
            if r.get("png"):
                w, h, raw = rgba_of_png(base64.b64decode(r["png"]))
                check((w, h) == drag[2:], "the picture has the dragged size (%dx%d)" % (w, h))
                d = differing(raw, pattern_crop(drag[0] - px, drag[1] - py, w, h))
                check(d == 0, "the picture equals the pattern's crop (%d differing pixels)" % d)

            # A window by a click.
            r = reports.wait("click-begun")
            check(r.get("whileWaiting", {}).get("status") == 400, "begin_capture is refused while the overlay waits")
            if reports.view("overlay-1"):
                r = reports.act_until("click", lambda: run(["xdotool", "mousemove", str(px + 100), str(py + 100),
                                                            "click", "1"], env))
            else:
                r = reports.wait("click")
            p = r.get("end", {}).get("payload") or {}
            check(r.get("end", {}).get("name") == "capture-ready" and frame and (p.get("w"), p.get("h")) == (frame["w"], frame["h"]),
                  "a click on the test window gives its frame (%s, frame %s)" % (p, frame))

            # Esc.
            reports.wait("esc-begun")
            if reports.view("overlay-2"):
                r = reports.act_until("esc", lambda: run(["xdotool", "key", "Escape"], env))
            else:
                r = reports.wait("esc")
            check(r.get("end", {}).get("name") == "capture-cancelled", "Esc cancels (%s)" % r.get("end"))
            check(r.get("back") is True, "the main window is back after Esc")

            # Full.
            r = reports.wait("full")
            check(r.get("end", {}).get("name") == "capture-ready", "full ends with capture-ready (%s)" % r.get("end"))
            if r.get("png"):
                w, h, raw = rgba_of_png(base64.b64decode(r["png"]))
                check((w, h) == SCREEN, "full is the whole screen (%dx%d)" % (w, h))
                d = differing(crop_rgba(raw, w, px, py, PATTERN[2], PATTERN[3]), pattern_crop(0, 0, PATTERN[2], PATTERN[3]))
                check(d == 0, "full shows the test window's pattern where it lies (%d differing)" % d)

        if not REGION_ONLY:
            # Scrolling from the overlay, with the bar inside the selection (no room above or below).
            reference.wait(timeout=120)
            with open(ref_png, "rb") as f:
                rw, rh, ref = rgba_of_png(f.read())
            bar_seen = threading.Event()

            def watch_bar(stop):
                while not stop.is_set():
                    if visible(env, "Tamberlyn scrolling capture"):
                        bar_seen.set()
                    time.sleep(0.1)

            for stage, label, bar_label in (("scroll", "overlay-%d" % base, "bar-%d" % (base + 1)),):
                reports.wait(stage + "-begun")
                stop = threading.Event()
                threading.Thread(target=watch_bar, args=(stop,), daemon=True).start()
                if reports.view(label):
                    reports.select_until_bar(env, sel, bar_label)
                r = reports.wait(stage, timeout=300)
                stop.set()
            check(bar_seen.is_set(), "the bar is on the screen during the run")
            check(r.get("end", {}).get("name") == "capture-ready", "the scroll run ends with capture-ready (%s)" % r.get("end"))
            check(r.get("notes") == ["Reached the end of the page"], "its note (%s)" % r.get("notes"))
            if r.get("png"):
                w, h, raw = rgba_of_png(base64.b64decode(r["png"]))
                # A drag cannot reach past the screen's last row, so the page may lack its last one.
                check(w == rw and rh - 1 <= h <= rh, "the joined picture is the whole page (%dx%d, page %dx%d)" % (w, h, rw, rh))
                if w == rw and h <= rh:
                    d = differing(raw, crop_rgba(ref, rw, 0, 0, w, h))
                    check(d == 0, "the joined picture equals the headless rendering (%d differing pixels)" % d)

            # Manual run, finished after some frames: the part captured so far. The page goes
            # back to its top first (the automatic run left it at its end).
            reports.wait("manual-ready")
            run(["xdotool", "mousemove", str(sel[0] + sel[2] // 2), str(sel[1] + sel[3] // 2), "click", "--repeat", "60",
                 "--delay", "10", "4"], env)
            end = time.time() + 60
            while time.time() < end and root_rgba(env, page) != top:
                time.sleep(0.2)
            check(root_rgba(env, page) == top, "the page is back at its top")
            run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(program.pid), "--name", ".", "windowsize", "%@", "690", "360"], env)
            reports.wait("manual-begun")
            if reports.view("overlay-%d" % (base + 2)):
                reports.select_until_bar(env, sel, "bar-%d" % (base + 3))
            got = {}
            done = threading.Event()

            def wait_manual():
                got.update(reports.wait("manual", timeout=300))
                done.set()

            waiter = threading.Thread(target=wait_manual, daemon=True)
            waiter.start()
            while not done.wait(0.6):
                run(["xdotool", "mousemove", str(sel[0] + sel[2] // 2), str(sel[1] + sel[3] // 2), "click", "--repeat", "3",
                     "--delay", "60", "5"], env)
            waiter.join()
            r = got
            check(r.get("end", {}).get("name") == "capture-ready", "Finish ends the manual run with capture-ready (%s)" % r.get("end"))
            if r.get("png"):
                w, h, raw = rgba_of_png(base64.b64decode(r["png"]))
                check(w == rw and sel[3] < h <= rh, "the picture holds what was captured so far (%dx%d)" % (w, h))
                if w == rw and h <= rh:
                    d = differing(raw, crop_rgba(ref, rw, 0, 0, w, h))
                    check(d == 0, "it equals the page's top part (%d differing pixels)" % d)

            # Cancel.
            reports.wait("cancel-begun")
            if reports.view("overlay-%d" % (base + 4)):
                reports.select_until_bar(env, sel, "bar-%d" % (base + 5))
            r = reports.wait("cancel", timeout=300)
            check(r.get("end", {}).get("name") == "capture-cancelled", "Cancel ends with capture-cancelled (%s)" % r.get("end"))
            check(r.get("back") is True, "the main window is back after Cancel")
    except Exception as e:  # a driver step that failed outright still ends the programs
        check(False, "driver step failed: %r" % e)
    finally:
        for p in reversed(children):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in children:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
    return summary(program.stderr_lines if program else [])


def drag_select(env, area):
    """A drag over the area, from its corner to the far one (the pointer stops at the screen's edge)."""
    x, y, w, h = area
    x1, y1 = min(x + w, SCREEN[0] - 1), min(y + h, SCREEN[1] - 1)
    run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], env)
    for i in range(1, 11):
        run(["xdotool", "mousemove", str(x + (x1 - x) * i // 10), str(y + (y1 - y) * i // 10)], env)
    run(["xdotool", "mouseup", "1"], env)


if __name__ == "__main__":
    sys.exit(main())
