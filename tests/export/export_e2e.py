#!/usr/bin/python3
"""End-to-end test of copy_image and export_image in the real program under Xvfb.

  export_e2e.py <tamberlyn>

A page-side script (export_hook.js) in the main window copies a picture with transparency
and saves it through the native save dialog and into a folder. This driver reads the
clipboard with `xclip -selection clipboard -t image/png -o`, answers the dialog, checks
the files, and reads the clipboard again after the page that asked has gone.
"""
import base64
import io
import json
import os
import queue
import subprocess
import sys
import time

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, failures, hide_small_icon, private_env, resize_window,  # noqa: E402
                         write_hook)


def picture():
    img = Image.new("RGBA", (7, 5))
    img.putdata([((x * 40) % 256, (y * 60) % 256, 200, 0 if x == 0 else 128 if x == 1 else 255)
                 for y in range(5) for x in range(7)])
    return img


def clipboard_png(env):
    r = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=env, capture_output=True,
                       timeout=30)
    return r.stdout if r.returncode == 0 else b""


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-export-e2e-")

    # The Pictures folder redirected as the desktop does it, with a file already in the fallback folder.
    pictures = os.path.join(env["HOME"], "Redirected Pictures")
    os.makedirs(os.path.join(pictures, "Tamberlyn"))
    with open(os.path.join(pictures, "Tamberlyn", "blocked.png"), "wb") as f:
        f.write(b"keep me")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Redirected Pictures"\n')
    blocked = os.path.join(tmp, "not a folder")
    with open(blocked, "w") as f:
        f.write("x")

    pic = picture()
    buf = io.BytesIO()
    pic.save(buf, "PNG")
    jpg = io.BytesIO()
    pic.convert("RGB").save(jpg, "JPEG")
    folder = os.path.join(tmp, "saved")
    save_path = os.path.join(tmp, "chosen.jpg")
    write_hook(tmp, env, os.path.join(HERE, "export_hook.js"),
               [("__PNG_B64__", base64.b64encode(buf.getvalue()).decode()),
                ("__JPG_B64__", base64.b64encode(jpg.getvalue()).decode()),
                ("__SAVE_PATH__", save_path), ("__OTHER_PATH__", os.path.join(tmp, "other.png")),
                ("__FOLDER__", folder), ("__BLOCKED__", blocked)])
    hide_small_icon(env)

    app = Program(exe, env, cwd=tmp)
    reports = app.reports

    def next_report(stage):
        return app.next_report(stage, on_missing="exit", on_error="join", show="report")

    def same_pixels(data):
        try:
            return list(Image.open(io.BytesIO(data)).convert("RGBA").getdata()) == list(pic.getdata())
        except Exception:
            return False

    try:
        r = next_report("copied")
        check(r["notPicture"] == {"status": 400, "text": "The image format could not be determined"},
              "copy_image of bytes that are no picture fails with the decoder's words (got %s)" % r["notPicture"])
        check(r["jpeg"]["status"] == 200, "copy_image takes a JPEG body too")
        check(r["copy"] == {"status": 200, "text": "null"}, "copy_image answers null (got %s)" % r["copy"])
        targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=env,
                                 capture_output=True, text=True, timeout=30).stdout.split()
        check("image/png" in targets, "the clipboard offers image/png (offers %s)" % targets)
        check(same_pixels(clipboard_png(env)), "xclip reads the copied pixels back exactly, alpha included")
        resize_window(env, app.pid, 1000, 700)

        next_report("dialog")
        found = []
        for _ in range(120):  # the dialog maps once GTK has built it
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Export a test picture$"], env=env,
                                   capture_output=True, text=True).stdout.split()
            if found:
                break
            time.sleep(0.5)
        check(bool(found), "the save dialog appeared")
        for _ in range(40):  # a key before the dialog has drawn can be lost: press until it is gone
            subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], env=env, capture_output=True, timeout=20)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=env, capture_output=True, timeout=20)
            try:
                r = reports.get(timeout=1)
                break
            except queue.Empty:
                continue
        else:
            check(False, "the save dialog took Return")
            raise SystemExit(1)
        check(r.get("stage") == "saved", "report 'saved' arrived (got %s)" % r)
        quoted = json.dumps(save_path)
        check(r["chosen"]["text"] == quoted, "the dialog answered %s (got %s)" % (quoted, r["chosen"]))
        check(r["viaDialog"] == {"status": 200, "text": quoted}, "export_image writes the dialog's path (got %s)" % r["viaDialog"])
        with open(save_path, "rb") as f:
            check(f.read(3) == b"\xff\xd8\xff", "the chosen file holds JPEG data")
        check(r["again"]["text"] == "the path was not chosen in the save dialog: " + save_path,
              "a dialog answer is good for one export (got %s)" % r["again"])
        check(r["notChosen"]["text"] == "the path was not chosen in the save dialog: " + os.path.join(tmp, "other.png"),
              "a path the dialog did not answer is refused (got %s)" % r["notChosen"])
        check(r["escape"]["text"] == 'the file name must not hold "/" or be "..": ../escaped',
              "a stem that leaves the folder is refused (got %s)" % r["escape"])
        check(r["relative"]["text"] == "the folder is not an absolute path: relative",
              "a relative folder is refused (got %s)" % r["relative"])
        check(not os.path.exists(os.path.join(tmp, "escaped.png")) and not os.path.exists(os.path.join(tmp, "relative")),
              "nothing was written outside the folders the user chose")
        check(r["folder1"]["text"] == json.dumps(os.path.join(folder, "shot.png"))
              and r["folder2"]["text"] == json.dumps(os.path.join(folder, "shot (2).png")),
              "folder saves take the next free name (got %s, %s)" % (r["folder1"], r["folder2"]))
        check(r["pdf"]["text"] == json.dumps(os.path.join(folder, "doc.pdf")), "a PDF is saved (got %s)" % r["pdf"])
        q = subprocess.run(["qpdf", "--check", os.path.join(folder, "doc.pdf")], capture_output=True, text=True)
        check(q.returncode == 0, "the saved PDF passes qpdf --check")
        check(list(Image.open(os.path.join(folder, "shot (2).png")).getdata()) == list(pic.getdata()),
              "the saved PNG holds the pixels")
        moved = os.path.join(pictures, "Tamberlyn", "blocked (2).png")
        check(r["fallback"] == {"status": 200, "text": json.dumps(moved)},
              "an unwritable folder falls back to the redirected Pictures folder under a free name (got %s)" % r["fallback"])
        with open(os.path.join(pictures, "Tamberlyn", "blocked.png"), "rb") as f:
            check(f.read() == b"keep me", "the file already in the fallback folder is kept")

        # The page blanks itself, then reloads on the driver's resize: the page that asked is gone
        # once the window shows the freshly loaded home view again.
        next_report("leaving")
        shot = os.path.join(tmp, "shot.png")

        def colours():
            subprocess.run(["/usr/bin/import", "-window", "root", shot], env=env, capture_output=True)
            out = subprocess.run(["/usr/bin/convert", shot, "-format", "%k", "info:"], capture_output=True,
                                 text=True).stdout
            return int(out) if out.strip().isdigit() else -1

        def wait_for(cond, tries=240):
            for _ in range(tries):
                if cond(colours()):
                    return True
                time.sleep(0.25)
            return False

        check(wait_for(lambda k: 0 < k <= 2), "the page that asked went blank")
        resize_window(env, app.pid, 900, 600)
        check(wait_for(lambda k: k > 2), "a new page replaced the one that asked")
        check(same_pixels(clipboard_png(env)), "the clipboard still serves the picture after the page has gone")
    finally:
        app.end()

    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    subprocess.run(["rm", "-rf", tmp])
    print("export end to end: all ok")


if __name__ == "__main__":
    main()
