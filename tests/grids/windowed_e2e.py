#!/usr/bin/env python3
"""End-to-end test of the windowed grids capture, run inside its own Xvfb (scripts/with-display.sh).

  windowed_e2e.py <tamberlyn> <chromium>

A Chromium window shows a page with two areas that scroll by themselves. The program runs
with a private HOME and a page-side script (windowed_hook.js) that begins a grids capture
(result form "separate"); this driver acts as the user: it drags around the page in the
overlay, drags a box over each area, presses Enter and keeps the mouse still. The page and
both grids that come back are compared pixel for pixel with Chromium's headless rendering
of the page and of each area's whole content (same renderer and flags: no tolerance).
The overlay handles pointer events slowly (windowed_view_hook.js), as on a busy machine:
Enter then reaches it while the last box is still on its way, and the box must count.
"""
import base64
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, chromium_flags, drag, private_env, rgb_of_png, root_pixel,  # noqa: E402
                         summary, wait_window, window_geometry, write_hook, xdo)

SCREEN = (1920, 1080)
WIN = (900, 600)
VERT = (20, 80, 300, 440)    # x, y, w, h in the page
HORIZ = (360, 80, 500, 200)
HORIZ_W = 1800
COLOURS = ["#c0392b", "#2471a3", "#1e8449", "#7d3c98", "#ca6f1e", "#148f77", "#273746", "#b7950b"]


def words(seed, n):
    return " ".join("word%d" % ((seed * 31 + k * 17) % 97) for k in range(n))


STYLE = ("<style>html,body{margin:0;padding:0;background:#fff}"
         "body{font:16px/20px 'DejaVu Sans Mono',monospace;color:#111}"
         ".scroller{position:absolute;overscroll-behavior:contain;scrollbar-width:none}"
         ".blk{color:#fff;font-size:40px;line-height:40px;display:flex;align-items:center;justify-content:center}"
         ".txt{white-space:nowrap;overflow:hidden}</style>")


def sections():
    """(block height, text lines) of the vertical area's sections: all different, never one period."""
    return [(70 + (i * 37) % 70, 4 + i % 4) for i in range(8)]


def vertical_content():
    out = []
    for i, (bh, lines) in enumerate(sections()):
        out.append('<div class=blk style="height:%dpx;background:%s">V%d</div><div class=txt style="height:%dpx">'
                   % (bh, COLOURS[i % 8], i + 1, 20 * lines))
        out += ["<div>%d.%d %s</div>" % (i + 1, l + 1, words(i * 7 + l, 2 + (i + l) % 3)) for l in range(lines)]
        out.append("</div>")
    return "".join(out)


def vertical_height():
    return sum(bh + 20 * lines for bh, lines in sections())


def horizontal_content():
    out = ['<div style="display:flex;width:%dpx;height:200px">' % HORIZ_W]
    for i in range(HORIZ_W // 150):
        out.append('<div style="flex:none;width:150px;height:200px"><div class=blk style="height:90px;background:%s">'
                   'H%d</div><div class=txt style="height:110px">' % (COLOURS[(i + 3) % 8], i + 1))
        out += ["<div>%s %d</div>" % (words(i * 5 + l, 1), i) for l in range(5)]
        out.append("</div></div>")
    out.append("</div>")
    return "".join(out)


def scroller(area, overflow, content):
    return ('<div class=scroller style="left:%dpx;top:%dpx;width:%dpx;height:%dpx;%s">%s</div>'
            % (*area, overflow, content))


def page_html():
    return ("<!doctype html><html><head><meta charset=utf-8>" + STYLE +
            "<style>html,body{overflow:hidden;width:%dpx;height:%dpx}</style></head><body>" % WIN +
            '<div style="position:absolute;left:20px;top:16px;font-size:28px;line-height:40px">Grids in the window</div>' +
            scroller(VERT, "overflow-x:hidden;overflow-y:auto", vertical_content()) +
            scroller(HORIZ, "overflow-x:auto;overflow-y:hidden", horizontal_content()) +
            '<div style="position:absolute;left:360px;top:320px;width:500px">' + words(9, 40) + "</div>" +
            "<script>addEventListener('load',()=>{document.title='tbpage-windowed'})</script></body></html>")


def content_html(width, content):
    return ("<!doctype html><html><head><meta charset=utf-8>" + STYLE + '</head><body><div style="width:%dpx">'
            % width + content + "</div></body></html>")


def difference(want_png, got_png):
    ww, wh, want = rgb_of_png(want_png)
    gw, gh, got = rgb_of_png(got_png)
    if (ww, wh) != (gw, gh):
        return "size %dx%d, the reference is %dx%d" % (gw, gh, ww, wh)
    if want == got:
        return None
    first = next(i for i in range(len(want)) if want[i] != got[i]) // 3
    return "differs first at %d,%d" % (first % ww, first // ww)


def wait_dimmed_white(env, x, y, timeout=60):
    """Waits until the overlay covers the page's white at (x, y) with its dim layer, and holds still."""
    end = time.time() + timeout
    last = None
    while time.time() < end:
        got = root_pixel(env, x, y)
        if len(got) == 3 and max(got) < 250 and got == last:
            return True
        last = got
        time.sleep(0.1)
    return False


def main():
    exe, chromium = sys.argv[1], sys.argv[2]
    tmp, env = private_env("tb-grids-windowed-")

    pages = {"page": (page_html(), WIN),
             "vertical": (content_html(VERT[2], vertical_content()), (VERT[2], vertical_height())),
             "horizontal": (content_html(HORIZ_W, horizontal_content()), (HORIZ_W, HORIZ[3]))}
    for name, (html, _) in pages.items():
        with open(os.path.join(tmp, name + ".html"), "w") as f:
            f.write(html)
    helpers = []
    browser = subprocess.Popen(chromium_flags(chromium, os.path.join(tmp, "window")) + [
        "--disable-smooth-scrolling", "--window-position=0,0", "--window-size=%d,%d" % WIN,
        "--app=file://" + os.path.join(tmp, "page.html")], env=env, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    helpers.append(browser)
    found = xdo(env, "search", "--sync", "--onlyvisible", "--name", "^tbpage-windowed$").split()
    check(bool(found), "the page window is on screen")
    if not found:
        os.killpg(browser.pid, signal.SIGTERM)
        return 1
    px, py, pw, ph = window_geometry(env, found[0])
    check((pw, ph) == WIN, "the page window is %dx%d (got %dx%d)" % (*WIN, pw, ph))
    renders = {}
    for name, (_, size) in pages.items():
        out = os.path.join(tmp, "reference-%s.png" % name)
        renders[name] = (out, subprocess.Popen(
            chromium_flags(chromium, os.path.join(tmp, "headless-" + name), headless=True) +
            ["--window-size=%d,%d" % size, "--screenshot=" + out, "file://" + os.path.join(tmp, name + ".html")],
            env={**env, "DISPLAY": ""}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
    time.sleep(1.0)  # the page painted once more after its title changed

    write_hook(tmp, env, os.path.join(HERE, "windowed_hook.js"))
    write_hook(tmp, env, os.path.join(HERE, "windowed_view_hook.js"), name="view_hook.js",
               variable="TAMBERLYN_TEST_VIEW_HOOK")
    prog = Program(exe, env, drop=("view",))

    def next_report(stage, timeout=240):
        return prog.next_report(stage, timeout, on_missing="raise", on_error="ignore")

    try:
        r = next_report("begun")
        check(r.get("begun", {}).get("status") == 200, "begin_capture answers (got %s)" % r.get("begun"))
        check(wait_window(env, prog.pid, SCREEN), "the overlay covers the screen")
        check(wait_dimmed_white(env, px + 700, py + 30), "the overlay shows the frozen screen, dimmed")
        # The page first, then one box per area; the right one drawn first.
        drag(env, px, py, px + WIN[0], py + WIN[1])
        time.sleep(0.3)
        for (x, y, w, h) in (HORIZ, VERT):
            drag(env, px + x, py + y, px + x + w, py + y + h)
            time.sleep(0.3)
        xdo(env, "key", "Return")  # and the hand leaves the mouse alone
        r = next_report("ended")
        ev = r.get("event") or {}
        check(ev.get("name") == "capture-ready" and (ev.get("payload") or {}).get("source") == "grids",
              "capture-ready from grids (got %s)" % ev)
        check(r.get("notes") == ["The page and 2 full grids are in the Dashboard."], "the note (got %s)" % r.get("notes"))
        check(r.get("progress") == ["Grid 1 of 2", "Grid 2 of 2"], "the bar said each grid in order (got %s)"
              % r.get("progress"))
        check(r.get("visible") is True, "the main window is back")
        if r.get("page"):
            got = {"page": r["page"], "vertical": r["grids"][0], "horizontal": r["grids"][1]}
            for name, (out, render) in renders.items():
                check(render.wait(timeout=90) == 0, "%s: the headless rendering ran" % name)
                with open(out, "rb") as f:
                    diff = difference(f.read(), base64.b64decode(got[name]))
                check(diff is None, "%s: the capture equals the renderer's whole content (%s)" % (name, diff))
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        prog.end()
        for _, render in renders.values():
            if render.poll() is None:
                os.killpg(render.pid, signal.SIGKILL)
        os.killpg(browser.pid, signal.SIGTERM)
        browser.wait(timeout=30)
    if summary(prog.stderr_lines):
        print("files kept in %s" % tmp)
        return 1
    shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
