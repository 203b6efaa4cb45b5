#!/usr/bin/env python3
"""End-to-end test of "Stitch Photos" in the real program, inside its own Xvfb.

  photos_e2e.py <tamberlyn>

Twenty overlapping crops of one long document, every other one 10 columns narrower, lie in a
folder as PNG files. The driver presses Return on the "Stitch Photos" tile, picks every file in
the native file chooser (its location bar, then Ctrl+A in the list) and opens them. The joined
area passes the size limit at the 19th photo: the run must keep the 18 joined before it, open
them in the editor, and say which photos were not joined, in words that fit a flow without a
Done button. The picture kept in the library must be the document, column for column.
"""
import json
import os
import random
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import Program, check, hide_small_icon, private_env, summary, write_hook, xdo  # noqa: E402

W, PHOTO_H, STEP, COUNT = 200, 3000, 1500, 20
DOC_H = PHOTO_H + STEP * (COUNT - 1)
JOINED = 18  # 17 steps of 1500 rows and one photo: 28,500 rows; the 19th would reach 30,000
LIMIT = "The picture has reached its largest size (29,999 pixels on its longer side)."


def make_document():
    """Grey paper with text-like marks of many shades, different all the way down."""
    rnd = random.Random(29)
    doc = bytearray([236]) * (W * DOC_H)
    for line in range(12, DOC_H - 16, 22):
        x = 8 + rnd.randrange(20)
        while x < W - 30:
            w, shade, tall = 6 + rnd.randrange(40), 20 + rnd.randrange(140), 9 + rnd.randrange(5)
            for y in range(line, line + tall):
                doc[y * W + x:y * W + min(x + w, W - 8)] = bytes([shade]) * (min(x + w, W - 8) - x)
            x += w + 5 + rnd.randrange(12)
    return doc


def write_grey_png(path, rows, w):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, len(rows), 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def rgb_of_tall_png(path):
    """(w, h, RGB bytes) of a PNG, decoded by GStreamer's libpng decoder: ImageMagick's policy
    here refuses pictures taller than 16,384 rows."""
    with open(path, "rb") as f:
        w, h = struct.unpack(">II", f.read(24)[16:24])
    out = path + ".rgb"
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "pngdec", "!", "videoconvert", "!",
                    "video/x-raw,format=RGB", "!", "filesink", "location=" + out], check=True, timeout=60)
    with open(out, "rb") as f:
        return w, h, f.read()


def pick_all_in(env, folder):
    """In the native "Select Files" dialog: the folder typed into the location bar (a relative
    name is taken from the folder the dialog opened in), every file selected in its list,
    opened. False when no dialog came."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Select Files$"], env=env,
                           capture_output=True, text=True, timeout=60).stdout.split()
    if not found:
        return False
    time.sleep(0.5)
    xdo(env, "windowfocus", "--sync", found[-1])
    xdo(env, "key", "--clearmodifiers", "ctrl+l")
    time.sleep(0.3)
    xdo(env, "type", "--delay", "15", folder + "/")
    time.sleep(1)
    xdo(env, "key", "--clearmodifiers", "Delete")  # the name the location bar completed
    time.sleep(0.3)
    xdo(env, "key", "--clearmodifiers", "Return")  # into the folder; the list takes the focus
    time.sleep(1)
    xdo(env, "key", "--clearmodifiers", "ctrl+a")
    time.sleep(0.3)
    xdo(env, "key", "--clearmodifiers", "Return")
    return True


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-photos-e2e-")
    hide_small_icon(env)
    # The photos lie in the user's Pictures folder, where the chooser must open: the driver
    # names their folder relative to it.
    pictures = os.path.join(env["HOME"], "Pictures")
    folder = os.path.join(pictures, "photos")
    os.makedirs(folder)
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Pictures"\n')
    doc = make_document()
    names = []
    for i in range(COUNT):
        # Every other photo is cut 10 columns narrower; the last joined one is whole, so every
        # pixel of the joined part is shown by some photo.
        x0, x1 = (5, W - 5) if i % 2 == 1 and i != JOINED - 1 else (0, W)
        top = i * STEP
        names.append("page %02d.png" % (i + 1))
        write_grey_png(os.path.join(folder, names[-1]),
                       [bytes(doc[(top + y) * W + x0:(top + y) * W + x1]) for y in range(PHOTO_H)], x1 - x0)
    write_hook(tmp, env, os.path.join(HERE, "photos_hook.js"))

    app = Program(exe, env)
    try:
        r = app.next_report("home")
        check(r.get("focused") is True, "the Stitch Photos tile takes the focus (%s)" % r)
        xdo(env, "search", "--onlyvisible", "--pid", app.pid, ".", "windowfocus", "--sync", "%1")
        xdo(env, "key", "--clearmodifiers", "Return")
        check(pick_all_in(env, "photos"), "the file chooser appeared")
        r = app.next_report("done", timeout=150)
        frames = r.get("frames") or []
        check(r.get("ended") is True, "the run ended in the editor with a toast (got %s)" % r)
        check((r.get("begin") or {}).get("args") == {"mode": "photos"}, "a photos session was begun")
        check(len(frames) == JOINED + 1 and all(f["status"] == 200 for f in frames[:JOINED])
              and all('"push":"lost"' not in f["text"] for f in frames[:JOINED]),
              "the first %d photos were joined, narrow or not (got %s)" % (JOINED, [f.get("text") for f in frames]))
        check(frames and frames[-1]["status"] != 200 and frames[-1]["text"] == LIMIT,
              "the %dth photo was refused at the size limit (got %s)" % (JOINED + 1, frames[-1:] if frames else None))
        finish = r.get("finish") or {}
        ready = json.loads(finish.get("text") or "{}") if finish.get("status") == 200 else {}
        want_h = STEP * (JOINED - 1) + PHOTO_H
        check(not r.get("cancelled") and ready.get("w") == W and ready.get("h") == want_h,
              "what was joined was kept: %d × %d (got %s, cancelled %s)" % (W, want_h, finish, r.get("cancelled")))
        check(r.get("label", "").startswith("%d × %d px" % (W, want_h)), "the editor shows it (got %r)" % r.get("label"))
        want_toast = "%s The picture holds the photos up to %s; not joined: %s." % (
            LIMIT, names[JOINED - 1], ", ".join(names[JOINED:]))
        check(want_toast in r.get("toasts", []), "the toast says where it stopped (got %s)" % r.get("toasts"))
        check(not any("Done" in t for t in r.get("toasts", [])), "no toast asks for a Done button the flow lacks")
        # The library's original: the document's rows, with no white filler beside the narrow photos.
        items = os.path.join(env["HOME"], "Pictures", "Tamberlyn", "Library", "items")
        originals = [os.path.join(items, d, "original.png") for d in os.listdir(items)] if os.path.isdir(items) else []
        for _ in range(100):
            if originals and os.path.exists(originals[0]):
                break
            time.sleep(0.1)
        got = rgb_of_tall_png(originals[0]) if originals and os.path.exists(originals[0]) else None
        want = bytes(v for g in doc[:W * want_h] for v in (g, g, g))
        check(got is not None and got[:2] == (W, want_h) and got[2] == want,
              "the kept picture is the document's first %d rows exactly (got %s)" % (want_h, got[:2] if got else None))
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        app.end()
    return summary(app.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
