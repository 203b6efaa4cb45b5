#!/usr/bin/env python3
"""End-to-end test of the library when the disk is full and when the program is killed,
in the real program under its own Xvfb.

  faults_e2e.py <tamberlyn>

Full disk: the Pictures folder is a 1 MB tmpfs; a picture far larger than that is opened
through the Open dialog. The page must say that it could not be kept, and no item may be
left that claims to be a picture.

Crash: a large picture is opened through the Open dialog and the program is killed with
SIGKILL while its writer stores original.png. Restarted, the Dashboard must show the whole
items only, nothing "Saving…", and list no more while it has nothing to wait for; the
killed writer's item and its temporary file are gone.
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
from e2e_support import (Program, check, hide_small_icon, main_window, private_env, summary,  # noqa: E402
                         type_into_open_dialog, window_geometry, write_hook, write_png, xdo)

FULL_MESSAGE = "Could not keep the picture in the library: the disk is full."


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


def click_at(env, pid, p):
    win = main_window(env, pid)
    ox, oy = window_geometry(env, win)[:2] if win else (0, 0)
    xdo(env, "mousemove", "--sync", ox + p["x"], oy + p["y"])
    xdo(env, "click", "1")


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
        click_at(env, proc.pid, r["back"])
        r = proc.next_report("dashboard", on_missing="raise")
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

        write_hook(tmp, env, os.path.join(HERE, "faults_hook.js"), [("__STAGE__", "after-crash")], name="after.js")
        restarted = Program(exe, env)
        r = restarted.next_report("restarted", on_missing="raise")
        cards = r.get("cards") or []
        check(len(cards) == 1 and "64 × 40" in cards[0], "the Dashboard shows the whole item only (got %s)" % cards)
        check(r.get("saving") == 0, "nothing says Saving… (got %s)" % r.get("saving"))
        check(r.get("idle") == 0, "and it does not list again and again (got %s listings)" % r.get("idle"))
        if caught:
            check(not os.path.exists(os.path.join(items, caught[0])), "the killed writer's item is gone")
        check(temporaries(items) == [], "no temporary file is left (got %s)" % temporaries(items))
        check(os.path.isfile(os.path.join(items, str(small_lib), "original.png")), "the whole item stays")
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
