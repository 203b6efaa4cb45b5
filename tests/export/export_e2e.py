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
import signal
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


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
    tmp = tempfile.mkdtemp(prefix="tb-export-e2e-")
    env = dict(os.environ)
    env["HOME"] = os.path.join(tmp, "home")
    env["XDG_RUNTIME_DIR"] = os.path.join(tmp, "run")
    env["XDG_CONFIG_HOME"] = os.path.join(tmp, "home", ".config")
    env["XDG_CACHE_HOME"] = os.path.join(tmp, "home", ".cache")
    env["XDG_DATA_HOME"] = os.path.join(tmp, "home", ".local", "share")
    env["NO_AT_BRIDGE"] = "1"
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)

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
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "export_hook.js")) as f:
        hook = (f.read().replace("__PNG_B64__", base64.b64encode(buf.getvalue()).decode())
                .replace("__JPG_B64__", base64.b64encode(jpg.getvalue()).decode())
                .replace("__SAVE_PATH__", save_path).replace("__OTHER_PATH__", os.path.join(tmp, "other.png"))
                .replace("__FOLDER__", folder).replace("__BLOCKED__", blocked))
    hook_path = os.path.join(tmp, "hook.js")
    with open(hook_path, "w") as f:
        f.write(hook)
    env["TAMBERLYN_TEST_HOOK"] = hook_path

    # The small icon is not under test here: keep it out of window searches, grabs and screenshots.
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "com.brackenfjord.tamberlyn"), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "com.brackenfjord.tamberlyn", "mini.json"), "w") as f:
        f.write('{"shown":false,"startSmall":false}')

    app = subprocess.Popen([exe], env=env, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    reports = queue.Queue()

    def read_out():
        for line in app.stdout:
            if line.startswith("test-hook: "):
                try:
                    reports.put(json.loads(line[len("test-hook: "):]))
                except ValueError:
                    reports.put({"stage": "bad", "line": line})

    threading.Thread(target=read_out, daemon=True).start()
    threading.Thread(target=lambda: [None for _ in app.stderr], daemon=True).start()

    def next_report(stage, timeout=120):
        try:
            r = reports.get(timeout=timeout)
        except queue.Empty:
            check(False, "report '%s' arrived" % stage)
            raise SystemExit(1)
        check(r.get("stage") == stage and "error" not in r, "report '%s' arrived (got %s)" % (stage, r))
        return r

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
        subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), ".", "windowsize", "%@", "1000",
                        "700"], env=env, capture_output=True)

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
        subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), ".", "windowsize", "%@", "900",
                        "600"], env=env, capture_output=True)
        check(wait_for(lambda k: k > 2), "a new page replaced the one that asked")
        check(same_pixels(clipboard_png(env)), "the clipboard still serves the picture after the page has gone")
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()

    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    subprocess.run(["rm", "-rf", tmp])
    print("export end to end: all ok")


if __name__ == "__main__":
    main()
