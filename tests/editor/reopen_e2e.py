#!/usr/bin/env python3
"""Going back to the picture after closing the editor, in the real program under its own Xvfb.

  reopen_e2e.py <tamberlyn>

A picture is opened through the Open dialog and a box drawn on it; the editor is closed and
the home page's "Back To The Picture" pressed: the box must still be there. The picture is
turned right, the editor closed and opened again: the picture must come back turned with its
box; a second mark then saves against the turned picture, which the library item holds.
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, hide_small_icon, private_env, summary, type_into_open_dialog,  # noqa: E402
                         window_geometry, write_hook, write_png, xdo)


def size_of(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True).stdout.split()
    return tuple(int(v) for v in out) if len(out) == 2 else None


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-reopen-e2e-")
    hide_small_icon(env)
    items = os.path.join(env["HOME"], "Pictures", "Tamberlyn", "Library", "items")
    png = os.path.join(tmp, "board.png")
    write_png(png, 400, 300)  # blue-ish stripes, nowhere red
    write_hook(tmp, env, os.path.join(HERE, "reopen_hook.js"))
    app = Program(exe, env)
    origin = [0, 0]

    def next_report(stage, timeout=120):
        return app.next_report(stage, timeout, on_missing="raise", on_error="raise")

    def to_screen(p):
        return origin[0] + int(round(p["x"])), origin[1] + int(round(p["y"]))

    def click(p):
        x, y = to_screen(p)
        xdo(env, "mousemove", "--sync", x, y)
        xdo(env, "click", "1")

    def at_picture(at, x, y):
        return {"x": at["left"] + at["ox"] + x * at["z"], "y": at["top"] + at["oy"] + y * at["z"]}

    def drag(a, b, steps=10):
        ax, ay = to_screen(a)
        bx, by = to_screen(b)
        xdo(env, "mousemove", "--sync", ax, ay)
        xdo(env, "mousedown", "1")
        for i in range(1, steps + 1):
            xdo(env, "mousemove", "--sync", ax + (bx - ax) * i // steps, ay + (by - ay) * i // steps)
        xdo(env, "mouseup", "1")

    try:
        r = next_report("home")
        win = xdo(env, "search", "--onlyvisible", "--pid", app.pid, ".").split()
        origin[:] = window_geometry(env, win[0])[:2]
        click(r["open"])
        check(type_into_open_dialog(env, png), "the Open dialog appeared")
        r = next_report("editor")
        lib = r.get("lib")
        check(bool(lib), "the opened picture is a library item (got %s)" % lib)
        at = r["at"]
        xdo(env, "windowfocus", "--sync", win[0])
        xdo(env, "key", "r")
        drag(at_picture(at, 80, 60), at_picture(at, 300, 220))

        r = next_report("drawn")
        click(r["back"])
        r = next_report("home-1")
        click(r["backTo"])
        r = next_report("reopened-1")
        check("400 × 300" in r.get("line", ""), "back on the picture (got %s)" % r.get("line"))
        check(r.get("red") is True, "the box drawn before closing is on the picture again")
        check(r.get("undo") is True, "and can be undone: the history came back")

        click(r["picture"])
        r = next_report("menu")
        click(r["rotate"])
        r = next_report("turned")
        click(r["back"])
        r = next_report("home-2")
        turned = [s for s in r.get("saves", []) if s["name"] == "lib_save_project"]
        check(turned and turned[0]["base"] == "new" and (turned[0]["project"]["w"], turned[0]["project"]["h"]) == (300, 400),
              "closing stores the turned picture as the item's base (got %s)" % turned)
        click(r["backTo"])
        r = next_report("reopened-2")
        check("300 × 400" in r.get("line", ""), "the picture comes back turned (got %s)" % r.get("line"))
        check(r.get("red") is True, "with its box turned along")

        at = r["at"]
        xdo(env, "key", "e")
        drag(at_picture(at, 30, 320), at_picture(at, 120, 380))
        r = next_report("drawn-2")
        auto = [s for s in r.get("saves", []) if s["name"] == "lib_save_project"]
        check(auto and auto[-1]["base"] == "keep" and (auto[-1]["project"]["w"], auto[-1]["project"]["h"]) == (300, 400)
              and [m["kind"] for m in auto[-1]["project"]["shapes"]] == ["rect", "ellipse"],
              "the autosave keeps the turned base and holds both marks on it (got %s)" % auto)
        click(r["back"])
        next_report("closed")

        folder = os.path.join(items, lib or "none")
        with open(os.path.join(folder, "project.json")) as f:
            project = json.load(f)
        check((project.get("w"), project.get("h")) == (300, 400)
              and [m.get("kind") for m in project.get("shapes", [])] == ["rect", "ellipse"],
              "project.json holds both marks on the turned picture (got %s)" % project)
        check(size_of(os.path.join(folder, "base.png")) == (300, 400), "base.png is the turned picture")
        check(size_of(os.path.join(folder, "edited.png")) == (300, 400), "edited.png too")
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        app.end()
    return summary(app.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
