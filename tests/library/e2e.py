#!/usr/bin/env python3
"""End-to-end test of the picture library in the running program (under its own Xvfb).

  e2e.py <tamberlyn>

A page-side script (hook.js) opens a picture in the main window, waits for its library item
and fetches its thumbnail through the picture scheme; this driver checks the item's files on
disk, then has the page open a large picture and ends the program with SIGTERM at once: the
item's writer must finish before the program ends.
"""
import json
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import Program, check, private_env, summary, write_hook, write_png  # noqa: E402


def texture(x, y):
    """Varies every channel, alpha included, so a lost or swapped byte shows."""
    return (x * 40) % 256, (y * 60) % 256, (x * y) % 256, 255 - x % 7


def same_pixels(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return r.stderr.strip() == "0"


def size_of(path):
    r = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True)
    return r.stdout.strip()


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-library-e2e-")
    items = os.path.join(env["HOME"], "Pictures", "Tamberlyn", "Library", "items")

    small = os.path.join(tmp, "small picture.png")
    write_png(small, 64, 40, texture, level=1)
    big = os.path.join(tmp, "big.png")
    write_png(big, 1600, 6000, texture, level=1)
    write_hook(tmp, env, os.path.join(HERE, "hook.js"), [("__SMALL_PNG__", small), ("__BIG_PNG__", big)])

    proc = Program(exe, env)

    def next_report(stage):
        return proc.next_report(stage, on_error="ignore", show="report")

    try:
        r = next_report("opened")
        lib = r.get("lib")
        check(r.get("opened", {}).get("status") == 200 and bool(lib),
              "open_image answers a result with a library item (got %s)" % r.get("opened"))
        check(r.get("written") is True, "lib_list shows the item, written (got %s)" % r.get("listed"))
        listed = r.get("listed") or {}
        check(listed.get("w") == 64 and listed.get("h") == 40 and listed.get("source") == "file",
              "the listed item has the picture's size and source")
        t = r.get("thumb", {})
        check(t.get("status") == 200 and t.get("type") == "image/jpeg" and t.get("head") == [255, 216, 255],
              "zcap://localhost/lib/<id>/thumb serves a JPEG (got %s)" % t)
        check(r.get("thumbSize") == [320, 200], "the thumbnail shows as 320 x 200 (got %s)" % r.get("thumbSize"))
        check(r.get("original", {}).get("type") == "image/png", "/lib/<id>/original serves a PNG")
        check(r.get("missing") == 404, "an unknown item is 404")
        if lib:
            folder = os.path.join(items, lib)
            check(same_pixels(os.path.join(folder, "original.png"), small),
                  "original.png on disk holds exactly the opened picture")
            check(size_of(os.path.join(folder, "thumb.jpg")) == "320 200", "thumb.jpg on disk is 320 x 200")
            with open(os.path.join(folder, "item.json")) as f:
                record = json.load(f)
            check(record.get("id") == lib and "writing" not in record, "item.json is complete (got %s)" % record)

        r = next_report("big")
        big_lib = json.loads(r.get("big", {}).get("text", "{}")).get("lib")
        check(bool(big_lib), "the large picture became an item (got %s)" % r.get("big"))
        proc.send_signal(signal.SIGTERM)  # Quit while its writer works
        code = proc.wait(timeout=120)
        check(code == 0, "the program ends with 0 on SIGTERM (got %d)" % code)
        if big_lib:
            folder = os.path.join(items, big_lib)
            with open(os.path.join(folder, "item.json")) as f:
                record = json.load(f)
            check("writing" not in record, "the writer finished before the program ended (got %s)" % record)
            check(size_of(os.path.join(folder, "original.png")) == "1600 6000", "the large original.png is whole")
            check(size_of(os.path.join(folder, "thumb.jpg")) == "160 320", "its thumbnail shows the top: 160 x 320")
    except Exception as e:
        check(False, "driver step failed: %r" % e)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return summary(proc.stderr_lines)

if __name__ == "__main__":
    sys.exit(main())
