#!/usr/bin/env python3
"""End-to-end test of the library when the disk is full and when the program is killed,
in the real program under its own Xvfb.

  faults_e2e.py <tamberlyn>

Full disk: the Pictures folder is a 1 MB tmpfs; a picture far larger than that is opened
through the Open dialog. The page must say that it could not be kept, and no item may be
left that claims to be a picture.

The picture stays open in the editor: marks drawn on it then must be told once that the
picture is no longer in the library (and that Save still keeps it), with no "Autosave failed"
at every mark and no save sent into the item that is gone.

Crash: a large picture is opened through the Open dialog and the program is killed with
SIGKILL while its writer stores original.png. Restarted, the Dashboard must show the whole
items only, nothing "Saving…", and list no more while it has nothing to wait for; the
killed writer's item and its temporary file are gone. An item left by an earlier crash with
only the editor's files (edited.png with its marks drawn in, and project.json) is listed with
that picture and opens with each mark once: no project is laid over it, and the marks' file
stays on the disk.
"""
import json
import os
import signal
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, check, drag, hide_small_icon, main_window, private_env, summary,  # noqa: E402
                         type_into_open_dialog, window_geometry, write_hook, write_png, xdo)

FULL_MESSAGE = "Could not keep the picture in the library: the disk is full."
GONE_NOTICE = ("This picture is no longer in the library, so changes to it are not kept there. "
               "It is still open: use Save to keep it as a file.")


def write_noise_png(path, w, h):
    """An RGBA PNG of random pixels: it stays about 4 bytes a pixel however it is compressed."""
    raw = b"".join(b"\x00" + os.urandom(w * 4) for _ in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))


def temporaries(items):
    """(folder, name) of every temporary file of ours in the item folders."""
    found = []
    for d in os.listdir(items) if os.path.isdir(items) else []:
        folder = os.path.join(items, d)
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        found += [(d, n) for n in names if n.startswith(".tb-") and n.endswith(".tmp")]
    return found


def left_from_edits(items):
    """An item folder as a crash leaves it when the editor's final save came before the
    original was stored: the record still says it is being written, no original.png, the
    flattened edited.png (a red line drawn in) and the project with that line as a mark."""
    item = "1600000000000-7"
    folder = os.path.join(items, item)
    os.makedirs(folder)
    write_png(os.path.join(folder, "edited.png"), 48, 30,
              lambda x, y: (230, 20, 20, 255) if abs(x - y) < 2 else (40, 90, 200, 255))
    project = json.dumps({"v": 1, "w": 48, "h": 30, "shapes": [
        {"id": 1, "kind": "line", "x1": 0, "y1": 0, "x2": 29, "y2": 29, "color": "#e61414", "width": 3}]})
    with open(os.path.join(folder, "project.json"), "w") as f:
        f.write(project)
    with open(os.path.join(folder, "item.json"), "w") as f:
        json.dump({"id": item, "name": "", "source": "region", "created": 1600000000000, "modified": 1600000000000,
                   "w": 640, "h": 480, "tags": [], "edited": True, "inProgress": True, "deleted": None,
                   "writing": True}, f)
    return {"id": item, "project": project}


def click_at(env, pid, p):
    win = main_window(env, pid)
    ox, oy = window_geometry(env, win)[:2] if win else (0, 0)
    xdo(env, "mousemove", "--sync", ox + p["x"], oy + p["y"])
    xdo(env, "click", "1")


def draw_arrow(env, pid, at, a, b):
    """The arrow tool, then a drag between two points of the picture."""
    win = main_window(env, pid)
    ox, oy = window_geometry(env, win)[:2] if win else (0, 0)
    xdo(env, "windowfocus", "--sync", win)
    xdo(env, "key", "a")

    def screen(p):
        return (int(round(ox + at["left"] + at["ox"] + p[0] * at["z"])),
                int(round(oy + at["top"] + at["oy"] + p[1] * at["z"])))
    drag(env, *screen(a), *screen(b))


def autosaves(r):
    return [s for s in r.get("saves") or [] if s.get("name") == "lib_save_project"]


def full_disk(exe, tmp):
    _, env = private_env("tb-lib-full-")
    hide_small_icon(env)
    pictures = os.path.join(env["HOME"], "Pictures")
    os.makedirs(pictures)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", pictures], capture_output=True).returncode:
        print("SKIP full disk: a tmpfs cannot be mounted here (needs root)", flush=True)
        return None
    items = os.path.join(pictures, "Tamberlyn", "Library", "items")
    big = os.path.join(tmp, "large.png")
    write_noise_png(big, 700, 700)  # about 2 MB as a PNG, twice the disk
    write_hook(tmp, env, os.path.join(HERE, "faults_hook.js"), [("__STAGE__", "full-disk")], name="full.js")
    proc = Program(exe, env)
    try:
        r = proc.next_report("home", on_missing="raise")
        click_at(env, proc.pid, r["open"])
        check(type_into_open_dialog(env, big), "the Open dialog appeared")
        r = proc.next_report("told", on_missing="raise")
        check(r.get("told") is True and FULL_MESSAGE in r.get("toasts", []),
              "the page says the picture could not be kept (got %s)" % r.get("toasts"))
        lib = r.get("lib")
        check(bool(lib), "the picture was opened as a library item first (got %s)" % lib)
        at = r["at"]
        draw_arrow(env, proc.pid, at, (100, 100), (300, 300))
        r = proc.next_report("drawn", on_missing="raise")
        check(GONE_NOTICE in r.get("toasts", []), "a mark drawn then tells that the picture is gone and Save "
              "keeps it (got %s, %s)" % (r.get("toasts"), r.get("saves")))
        draw_arrow(env, proc.pid, at, (400, 100), (600, 300))
        r = proc.next_report("drawn-again", on_missing="raise")
        check(r.get("strokes", 0) >= 2, "a second mark was drawn (%s strokes)" % r.get("strokes"))
        shown = r.get("toasts", [])
        check(shown.count(GONE_NOTICE) == 1 and not any(t.startswith("Autosave failed") for t in shown),
              "it is told once, with no failed autosave at each mark (got %s)" % shown)
        check(len(autosaves(r)) == 1, "nothing more is sent into the item that is gone (got %s)" % autosaves(r))
        click_at(env, proc.pid, r["back"])
        r = proc.next_report("dashboard", on_missing="raise")
        check(not any("Could not save the edits" in t for t in r.get("toasts", [])) and len(autosaves(r)) == 1
              and not any(s.get("name") == "lib_save_edited" for s in r.get("saves", [])),
              "closing the editor sends no final save into it either (got %s, %s)" % (r.get("toasts"), r.get("saves")))
        check(r.get("cards") == [], "the Dashboard shows no item for it (got %s)" % r.get("cards"))
        check(r.get("idle") == 0, "and does not list again while nothing is being saved (got %s)" % r.get("idle"))
        left = sorted(os.listdir(items)) if os.path.isdir(items) else []
        check(left == [], "no item folder is left on the disk (got %s)" % left)
        check(any("library: could not keep " + str(lib) in line for line in proc.stderr_lines),
              "the failure is on the standard error stream too")
        check(proc.end() == 0, "the program ends with 0")
    except Exception as e:  # noqa: BLE001 - any driver failure is a test failure
        check(False, "full disk: driver step failed: %r" % e)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        subprocess.run(["umount", "-l", pictures], capture_output=True)
    return proc


def crash(exe, tmp):
    _, env = private_env("tb-lib-crash-")
    hide_small_icon(env)
    os.makedirs(os.path.join(env["HOME"], "Pictures"))
    items = os.path.join(env["HOME"], "Pictures", "Tamberlyn", "Library", "items")
    small = os.path.join(tmp, "small.png")
    write_png(small, 64, 40)
    big = os.path.join(tmp, "huge.png")
    write_noise_png(big, 3000, 2500)  # 30 MB to encode and store: time enough to be killed at it
    write_hook(tmp, env, os.path.join(HERE, "faults_hook.js"),
               [("__STAGE__", "before-crash"), ("__SMALL_PNG__", small)], name="before.js")
    proc = Program(exe, env)
    restarted = None
    try:
        r = proc.next_report("ready", on_missing="raise")
        small_lib = r.get("lib")
        check(r.get("written") is True, "a first picture is stored whole (%s)" % small_lib)
        click_at(env, proc.pid, r["open"])
        check(type_into_open_dialog(env, big), "the Open dialog appeared")
        caught = None
        end = time.time() + 90
        while time.time() < end and not caught:
            found = [t for t in temporaries(items) if t[0] != small_lib]
            if found:
                caught = found[0]
                proc.send_signal(signal.SIGKILL)
            else:
                time.sleep(0.002)
        proc.wait(timeout=30)
        check(caught is not None, "the program was killed while it stored the large picture")
        if caught:
            folder = os.path.join(items, caught[0])
            with open(os.path.join(folder, "item.json")) as f:
                check(json.load(f).get("writing") is True, "its record still says it is being written")
            check(not os.path.exists(os.path.join(folder, "original.png")), "and it has no original.png")

        promoted = left_from_edits(items)
        write_hook(tmp, env, os.path.join(HERE, "faults_hook.js"), [("__STAGE__", "after-crash")], name="after.js")
        restarted = Program(exe, env)
        r = restarted.next_report("restarted", on_missing="raise")
        cards = r.get("cards") or []
        check(len(cards) == 2 and any("64 × 40" in c for c in cards) and any("48 × 30" in c for c in cards),
              "the Dashboard shows the whole item and the one kept from its edits only (got %s)" % cards)
        check(r.get("saving") == 0, "nothing says Saving… (got %s)" % r.get("saving"))
        check(r.get("idle") == 0, "and it does not list again and again (got %s listings)" % r.get("idle"))
        if caught:
            check(not os.path.exists(os.path.join(items, caught[0])), "the killed writer's item is gone")
        check(temporaries(items) == [], "no temporary file is left (got %s)" % temporaries(items))
        check(os.path.isfile(os.path.join(items, str(small_lib), "original.png")), "the whole item stays")
        if r.get("card"):
            click_at(env, restarted.pid, r["card"])
        r = restarted.next_report("reopened", on_missing="raise")
        reply = r.get("reply") if isinstance(r.get("reply"), dict) else {}
        check(r.get("status") == 200 and "48 × 30" in (r.get("line") or ""),
              "the item kept from its edits opens in the editor (got %s, %s)" % (r.get("status"), r.get("line")))
        check(reply.get("project") is None, "with no project laid over the marks drawn into it (got %s)" % reply)
        folder = os.path.join(items, promoted["id"])
        check(os.path.isfile(os.path.join(folder, "original.png"))
              and not os.path.exists(os.path.join(folder, "project.json")), "on disk it has its picture, no project")
        aside = os.path.join(folder, "project.flattened.json")
        kept = None
        if os.path.isfile(aside):
            with open(aside) as f:
                kept = f.read()
        check(kept == promoted["project"], "and the marks' file stays beside it (got %s)" % kept)
        check(restarted.end() == 0, "the restarted program ends with 0")
    except Exception as e:  # noqa: BLE001 - any driver failure is a test failure
        check(False, "crash: driver step failed: %r" % e)
    finally:
        for p in (proc, restarted):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
    return restarted or proc


def main():
    exe = sys.argv[1]
    tmp, _ = private_env("tb-lib-faults-")
    full = full_disk(exe, tmp)
    last = crash(exe, tmp)
    lines = (full.stderr_lines if full else []) + (last.stderr_lines if last else [])
    return summary(lines)


if __name__ == "__main__":
    sys.exit(main())
