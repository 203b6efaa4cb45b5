#!/usr/bin/env python3
"""End-to-end test of the home page in the real program, inside its own Xvfb.

  home_e2e.py <tamberlyn>

The page-side script (home_hook.js) reports the tiles it shows; this driver clicks one with
XTest as a user would and checks that the click reached the back end: a screen capture
(`begin_capture`) when this build captures the screen, else the "Open A Picture" dialog,
into which it types a picture's path.
"""
import re
import struct
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, hide_small_icon, private_env, summary, type_into_open_dialog,  # noqa: E402
                         write_hook, write_png, xdo)


def check_after_capture(env, r, save_dir, size):
    """The settings ticked by the page copied and saved the new picture."""
    saved = os.listdir(save_dir)
    check(r.get("toastSeen") is True and len(saved) == 1
          and r.get("toast", [""])[-1] == "Copied and saved " + os.path.join(save_dir, saved[0]),
          "a new capture is copied and saved, and the toast names the file (got %s, %s)" % (r, saved))
    if saved:
        check(re.fullmatch(r"Tamberlyn \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png", saved[0]) is not None,
              "the saved file is named by the time of the capture (got %s)" % saved[0])
        with open(os.path.join(save_dir, saved[0]), "rb") as f:
            head = f.read(24)
        got = struct.unpack(">II", head[16:24]) if len(head) == 24 else None
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and got == tuple(size),
              "the saved file is the %s × %s picture as PNG (got %s)" % (size[0], size[1], got))
    targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=env,
                             capture_output=True, text=True, timeout=30).stdout.split()
    check("image/png" in targets, "the clipboard offers the picture as image/png (got %s)" % targets)


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-home-e2e-")
    png = os.path.join(tmp, "picture.png")
    write_png(png, 7, 5)
    save_dir = os.path.join(tmp, "saved shots")
    os.makedirs(save_dir)
    write_hook(tmp, env, os.path.join(HERE, "home_hook.js"), [("__SAVE_DIR__", save_dir)])
    hide_small_icon(env)

    app = Program(exe, env)
    next_report = app.next_report

    try:
        r = next_report("home")
        tiles = {t["kind"]: t for t in r.get("tiles", [])}
        check(r.get("icon") == "./favicon.png", "the page icon is favicon.png")
        check(r.get("settings") == {"copyAfter": True, "autoSave": True, "folder": save_dir},
              "the settings panel stores copy, automatic save and the folder (got %s)" % r.get("settings"))
        files = ["long", "photo", "photos", "video", "open"]
        check(all(k in tiles and not tiles[k]["disabled"] for k in files),
              "the camera and file tiles are shown and usable (got %s)" % sorted(tiles))
        capture = r.get("screenCapture") is True
        if capture:
            check(tiles.get("region", {}).get("text") == "Drag a box or click a window · PrintScreen",
                  "the region tile names its shortcut (got %s)" % tiles.get("region"))
            check(tiles.get("full", {}).get("text") == "The screen under the pointer · Ctrl+Shift+3",
                  "the full-screen tile names its shortcut (got %s)" % tiles.get("full"))
            check("all" in tiles, "the all-screens tile is shown")
            check(r.get("hints") == ["Ctrl+Shift+2", "Ctrl+Shift+4"],
                  "the scrolling and grids buttons name their shortcuts (got %s)" % r.get("hints"))
            target = tiles.get("full")
        else:
            print("SKIP this build does not capture the screen: the screen tiles stay hidden", flush=True)
            check("region" not in tiles and "full" not in tiles, "without screen capture the screen tiles are hidden")
            target = tiles.get("open")

        # The main window sits at the screen's origin (no window manager); click the tile's centre.
        win = xdo(env, "search", "--onlyvisible", "--pid", str(app.pid), ".").split()
        geo = xdo(env, "getwindowgeometry", "--shell", win[0]) if win else ""
        pos = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        # The window's icon is the product mark at 256 px (its first icon's width and height).
        icon = subprocess.run(["xprop", "-len", "8", "-id", win[0] if win else "0", "_NET_WM_ICON"], env=env,
                              capture_output=True, text=True, timeout=30).stdout
        check(re.search(r"Icon \(256 x 256\)", icon) is not None,
              "the main window's icon is 256 × 256 (got %r)" % icon[:300])
        x, y = int(pos.get("X", 0)) + target["x"], int(pos.get("Y", 0)) + target["y"]
        xdo(env, "mousemove", "--sync", str(x), str(y))
        xdo(env, "click", "1")

        r = next_report("clicked")
        call = r.get("call") or {}
        if capture:
            check(r.get("reached") is True and call.get("args") == {"kind": "full", "delayMs": 0, "scroll": None},
                  "the Full Screen tile starts begin_capture with kind full and no delay (got %s)" % call)
            check(call.get("status") == 200, "begin_capture accepts (got %s)" % call)
            r = next_report("done")
            payload = r.get("payload") or {}
            check(r.get("ready") is True and payload.get("source") == "full",
                  "the capture arrives and the editor opens on it (got %s)" % r)
            check_after_capture(env, r, save_dir, (payload.get("w"), payload.get("h")))
        else:
            check(r.get("reached") is True, "the Open A Picture tile opens the picture dialog (got %s)" % call)
            filters = ((call.get("args") or {}).get("options") or {}).get("filters")
            check(filters == [{"name": "Pictures", "extensions": ["png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff",
                                                                  "webp", "ico", "ppm", "pgm", "qoi"]}],
                  "the dialog offers the picture endings the program reads (got %s)" % filters)
            check(type_into_open_dialog(env, png), "the dialog appeared")
            r = next_report("opened")
            check(r.get("opened") is True and r.get("label") == "7 × 5 px · Opened file"
                  and (r.get("picture") or "").endswith("/result/1"),
                  "the chosen picture opens in the editor (got %s)" % r)
            check((r.get("openImage") or {}).get("args") == {"path": png}, "open_image got the typed path")
            check(r.get("steps") == 0, "a picture opened from a file is neither copied nor saved")
            r = next_report("done")
            check_after_capture(env, r, save_dir, (7, 5))
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        app.end()
    return summary(app.stderr_lines)

if __name__ == "__main__":
    sys.exit(main())
