#!/usr/bin/env python3
"""End-to-end test of the annotation editor in the real program, inside its own Xvfb.

  e2e.py <tamberlyn>

A picture is opened through the Open dialog; an arrow is drawn on it with XTest pointer
events; the Save dialog saves it as JPEG into the save folder; closing the editor stores
edited.png and project.json in the library item; the item is opened again from the Dashboard
and its arrow is dragged elsewhere, which the autosave stores.
"""
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, hide_small_icon, private_env, summary, type_into_open_dialog,  # noqa: E402
                         window_geometry, write_hook, write_png, xdo)


def pixel(path, x, y):
    """The RGB of one pixel of a picture file, read by ImageMagick."""
    fmt = " ".join("%%[fx:int(255*p{%d,%d}.%s)]" % (x, y, c) for c in "rgb")
    out = subprocess.run(["convert", path, "-format", fmt, "info:"], capture_output=True, text=True).stdout.split()
    return [int(v) for v in out] if len(out) == 3 else None


def reddish(rgb):
    return rgb is not None and rgb[0] > 170 and rgb[1] < 120 and rgb[2] < 120


def wait_for(cond, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.2)
    return cond()


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-editor-e2e-")
    # The small icon is not under test: its window would be found before the main window.
    hide_small_icon(env)
    items = os.path.join(env["HOME"], "Pictures", "Tamberlyn", "Library", "items")
    png = os.path.join(tmp, "board.png")
    write_png(png, 400, 300)  # blue-ish stripes, nowhere red
    write_hook(tmp, env, os.path.join(HERE, "hook.js"))
    shots = os.environ.get("TB_EDITOR_SHOTS")

    app = Program(exe, env)

    def next_report(stage, timeout=120):
        return app.next_report(stage, timeout, on_missing="raise", on_error="raise")

    def shot(name):
        if shots:
            subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")], env=env)

    origin = [0, 0]

    def to_screen(p):
        return origin[0] + int(round(p["x"])), origin[1] + int(round(p["y"]))

    def click(p):
        x, y = to_screen(p)
        xdo(env, "mousemove", "--sync", str(x), str(y))
        xdo(env, "click", "1")

    def at_picture(at, x, y):
        return {"x": at["left"] + at["ox"] + x * at["z"], "y": at["top"] + at["oy"] + y * at["z"]}

    def drag(a, b, steps=12):
        ax, ay = to_screen(a)
        bx, by = to_screen(b)
        xdo(env, "mousemove", "--sync", str(ax), str(ay))
        xdo(env, "mousedown", "1")
        for i in range(1, steps + 1):
            xdo(env, "mousemove", "--sync", str(ax + (bx - ax) * i // steps), str(ay + (by - ay) * i // steps))
        xdo(env, "mouseup", "1")

    try:
        r = next_report("home")
        win = xdo(env, "search", "--onlyvisible", "--pid", app.pid, ".").split()
        if win:
            origin[:] = window_geometry(env, win[0])[:2]
        click(r["open"])
        check(type_into_open_dialog(env, png), "the Open dialog appeared")

        r = next_report("editor")
        lib = r.get("lib")
        check(bool(lib), "the opened picture is a library item (got %s)" % lib)
        at = r["at"]
        check((at["w"], at["h"]) == (400, 300), "the editor shows the 400 x 300 picture (got %s)" % at)
        shot("editor-open")
        xdo(env, "windowfocus", "--sync", win[0])
        xdo(env, "key", "a")
        drag(at_picture(at, 80, 60), at_picture(at, 300, 220))
        r = next_report("drawn")
        check(r.get("drawn") is True, "the drawn arrow entered the history")
        shot("editor-arrow")

        xdo(env, "key", "ctrl+shift+s")
        r = next_report("dialog")
        shot("editor-save-dialog")
        click(r["jpg"])
        r = next_report("jpeg")
        check(r.get("jpeg") is True, "JPEG is chosen")
        click(r["folder"])
        r = next_report("saved")
        toast = (r.get("toasts") or [""])[-1]
        check(toast.startswith("Saved "), "the save says where the file went (got %s, %s)" % (r.get("toasts"), r.get("exported")))
        saved = toast[len("Saved "):]
        check(re.fullmatch(r"Tamberlyn \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.jpg", os.path.basename(saved)) is not None,
              "the file is named by the time of saving (got %s)" % saved)
        if os.path.isfile(saved):
            with open(saved, "rb") as f:
                check(f.read(3) == b"\xff\xd8\xff", "the saved file is a JPEG")
            mid = pixel(saved, 190, 140)
            check(reddish(mid), "the JPEG shows the arrow's red in the middle of its line (got %s)" % mid)
            check(not reddish(pixel(saved, 190, 60)), "and the picture elsewhere")
        else:
            check(False, "the saved file exists (%s)" % saved)

        click(r["back"])
        r = next_report("closed")
        folder = os.path.join(items, lib or "none")
        check(all(s.get("status") == 200 for s in r.get("saves", [])) and r.get("saves"),
              "the library saves succeeded (got %s)" % r.get("saves"))
        check(wait_for(lambda: os.path.isfile(os.path.join(folder, "edited.png")), 30), "the item holds edited.png")
        check(reddish(pixel(os.path.join(folder, "edited.png"), 190, 140)), "edited.png shows the arrow")
        project = {}
        if os.path.isfile(os.path.join(folder, "project.json")):
            with open(os.path.join(folder, "project.json")) as f:
                project = json.load(f)
        shapes = project.get("shapes", [])
        check(project.get("v") == 1 and len(shapes) == 1 and shapes[0].get("kind") == "arrow",
              "project.json holds the arrow (got %s)" % project)
        first = shapes[0] if shapes else {}
        check(abs(first.get("x1", 0) - 80) <= 1 and abs(first.get("y2", 0) - 220) <= 1,
              "at the points it was drawn between (got %s)" % first)
        shot("home-after")

        click(r["card"])
        r = next_report("reopened")
        reopened = json.loads(r.get("project") or "{}").get("shapes", [])
        check(len(reopened) == 1 and reopened[0].get("kind") == "arrow", "reopening brings the arrow back as a mark")
        at = r["at"]
        drag(at_picture(at, 190, 140), at_picture(at, 230, 170))
        r = next_report("moved")
        moved = json.loads(r.get("project") or "{}").get("shapes", [])
        check(r.get("status") == 200 and len(moved) == 1
              and abs(moved[0]["x1"] - first.get("x1", 0) - 40) <= 1 and abs(moved[0]["y1"] - first.get("y1", 0) - 30) <= 1,
              "the arrow moves as a mark and the move is saved (got %s)" % moved)
        shot("editor-moved")
        with open(os.path.join(folder, "project.json")) as f:
            stored = json.load(f).get("shapes", [])
        check(stored == moved, "project.json holds the moved arrow")
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        app.end()
    return summary(app.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
