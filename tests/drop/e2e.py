#!/usr/bin/env python3
"""End-to-end test of dropping pictures on the main window, inside its own Xvfb.

  e2e.py <tamberlyn> <drag_source>

A real X drag source (drag_source, GTK) is dragged by XTest in small steps onto the home page,
as a user drags from a file manager or a browser:
  - files (text/uri-list): a text file and a picture; the picture opens through open_image;
  - a browser's picture with only its web address: the program fetches it from a local server;
  - a browser's picture with its data (image/png): the data opens, nothing is fetched;
  - plain text: "That isn't a picture Tamberlyn can open.";
  - a browser's link to a page that is no picture: the reason is shown.
"""
import http.server
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, hide_small_icon, main_window, private_env, summary,  # noqa: E402
                         window_geometry, write_hook, write_png, xdo)

NOT_A_PICTURE = "That isn't a picture Tamberlyn can open."
SOURCE_SIZE = 160


class Server:
    """A web server on the loopback address serving one picture and one page; it counts requests."""

    def __init__(self, picture):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.path)
                if self.path == "/pic.png":
                    body, kind, code = picture, "image/png", 200
                elif self.path == "/page.html":
                    body, kind, code = b"<!doctype html><p>not a picture</p>", "text/html", 200
                else:
                    body, kind, code = b"missing", "text/plain", 404
                self.send_response(code)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


class Source:
    """One drag source window; its lines ("ready", "asked <form>", "ended ok|failed") are collected."""

    def __init__(self, exe, env, x, y, *args):
        self.proc = subprocess.Popen([exe, str(x), str(y), *args], env=env, stdout=subprocess.PIPE, text=True)
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(l.strip() for l in self.proc.stdout), daemon=True).start()

    def wait_line(self, pred, timeout):
        end = time.time() + timeout
        while time.time() < end:
            for line in self.lines:
                if pred(line):
                    return line
            time.sleep(0.05)
        return None

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def drag(env, x0, y0, x1, y1):
    """Presses in the source, passes the drag threshold, moves to the target in small steps and
    lingers there, so the target has answered each position before the button goes up."""
    xdo(env, "mousemove", x0, y0)
    time.sleep(0.1)
    xdo(env, "mousedown", 1)
    for k in range(1, 6):  # past GTK's drag threshold inside the source
        xdo(env, "mousemove", x0 - 4 * k, y0)
        time.sleep(0.03)
    x0 -= 20
    steps = 30
    for k in range(1, steps + 1):
        xdo(env, "mousemove", x0 + (x1 - x0) * k // steps, y0 + (y1 - y0) * k // steps)
        time.sleep(0.03)
    for dx in (3, -3, 2, 0):
        time.sleep(0.15)
        xdo(env, "mousemove", x1 + dx, y1)
    time.sleep(0.4)
    xdo(env, "mouseup", 1)


def main():
    exe, source_exe = sys.argv[1], sys.argv[2]
    tmp, env = private_env("tb-drop-e2e-")
    picture = os.path.join(tmp, "Shot One.PNG")  # an upper-case ending and a space in the address
    write_png(picture, 7, 5)
    notes = os.path.join(tmp, "notes.txt")
    with open(notes, "w") as f:
        f.write("not a picture\n")
    served, data = os.path.join(tmp, "served.png"), os.path.join(tmp, "data.png")
    write_png(served, 9, 4)
    write_png(data, 11, 6)
    with open(served, "rb") as f:
        server = Server(f.read())
    write_hook(tmp, env, os.path.join(HERE, "hook.js"))
    hide_small_icon(env)

    app = Program(exe, env)
    try:
        app.next_report("home")
        win = main_window(env, app.pid)
        check(win is not None, "the main window is shown")
        wx, wy, ww, wh = window_geometry(env, win) if win else (0, 0, 800, 600)
        target = (wx + min(ww, 900) // 2, wy + min(wh, 600) // 2)
        # The source sits beside the main window, on the screen.
        sx = min(wx + ww + 40, 1920 - SOURCE_SIZE - 10)
        sy = 1080 - SOURCE_SIZE - 60
        check(sx >= wx + ww or sy >= wy + wh, "the drag source lies outside the main window")

        def drop(what, *args):
            """One drag onto the page; answers the page's report and the source's lines."""
            src = Source(source_exe, env, sx, sy, *args)
            try:
                if not src.wait_line(lambda l: l == "ready", 30):
                    check(False, "%s: the drag source is shown" % what)
                    return {}, []
                drag(env, sx + SOURCE_SIZE // 2, sy + SOURCE_SIZE // 2, *target)
                ended = src.wait_line(lambda l: l.startswith("ended"), 30)
                out = app.next_report("outcome", timeout=90)
                check(out.get("settled") is True, "%s: the page settled (got %s)" % (what, out))
                return out, src.lines + ([] if ended else ["no end"])
            finally:
                src.stop()

        # ---------------------------------------------------------------- a file manager's files
        out, lines = drop("files", "files", notes, picture)
        opened = [c for c in out.get("calls", []) if c["name"].startswith("open_")]
        check(opened == [{"name": "open_image", "args": {"path": picture}, "status": 200}],
              "dropped files open the picture among them by its path through open_image (got %s)" % opened)
        check(out.get("label") == "7 × 5 px · Opened file", "the picture is in the editor (got %s)" % out.get("label"))
        check("ended ok" in lines, "the source is told the drop was taken (got %s)" % lines)
        app.next_report("home")

        # ---------------------------------------------------------------- a browser: only the address
        url = server.base + "/pic.png"
        out, lines = drop("address", "browser", url)
        opened = [c for c in out.get("calls", []) if c["name"].startswith("open_")]
        check(len(opened) == 1 and opened[0]["name"] == "open_drop" and opened[0]["status"] == 200,
              "a dropped web address opens through open_drop (got %s)" % opened)
        check((out.get("drop") or {}).get("drop", {}).get("url") == url,
              "the page was told the address (got %s)" % out.get("drop"))
        check(out.get("label") == "9 × 4 px · Opened file",
              "the picture fetched from the address is in the editor (got %s)" % out.get("label"))
        check(server.requests == ["/pic.png"], "the program fetched the address once (got %s)" % server.requests)
        app.next_report("home")

        # ---------------------------------------------------------------- a browser: the picture's data
        missing = server.base + "/missing.png"
        out, lines = drop("data", "browser", missing, data)
        check(out.get("label") == "11 × 6 px · Opened file",
              "the browser's picture data opens (got %s, %s)" % (out.get("label"), out.get("toasts")))
        check("asked image/png" in lines and "/missing.png" not in server.requests,
              "the data is read and its address is not fetched (got %s, %s)" % (lines, server.requests))
        app.next_report("home")

        # ---------------------------------------------------------------- plain text
        out, lines = drop("text", "text", "just some words")
        check("ended failed" in lines, "the source is told the text was not taken (got %s)" % lines)
        check(out.get("toasts") == [NOT_A_PICTURE] and out.get("label") is None,
              "dropped text is no picture (got %s)" % out)
        check(not [c for c in out.get("calls", []) if c["name"].startswith("open_")], "nothing is opened for text")
        app.next_report("home")

        # ---------------------------------------------------------------- a page that is no picture
        out, lines = drop("page", "browser", server.base + "/page.html")
        toasts = out.get("toasts") or []
        check(len(toasts) == 1 and toasts[0].startswith("could not read the picture: "),
              "a dropped page that is no picture says why (got %s)" % toasts)
        check(app.poll() is None, "the program still runs")
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        code = app.end()
        server.stop()
    check(code == 0, "the program ends with 0 on SIGTERM (got %s)" % code)
    return summary(app.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
