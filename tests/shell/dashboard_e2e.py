#!/usr/bin/env python3
"""End-to-end test of the Dashboard against the real library, run inside its own Xvfb.

  dashboard_e2e.py <tamberlyn>

Two pictures are opened; the page side (dashboard_hook.js) works the Dashboard's buttons,
menus and rename field, and this driver answers the native folder dialog with the keyboard
and checks what each step left on disk: the item records, the Bin mark and the exported files.
"""
import glob
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e  # noqa: E402  (check, write_png)

check = e2e.check


def read_item(root, item_id):
    with open(os.path.join(root, "items", item_id, "item.json"), encoding="utf-8") as f:
        return json.load(f)


def until(what, fn, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        v = fn()
        if v:
            return v
        time.sleep(0.1)
    check(False, what)
    return None


def choose_folder(env, title, folder):
    """Types `folder` into the native folder dialog titled `title` and accepts it."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title],
                           env=env, capture_output=True, text=True, timeout=90).stdout.split()
    if not found:
        check(False, "the dialog '%s' appeared" % title)
        return
    win = found[-1]
    for attempt in range(15):
        time.sleep(0.3 + 0.1 * attempt)
        subprocess.run(["xdotool", "windowfocus", "--sync", win], env=env, capture_output=True, timeout=20)
        # The dialog opens on recent files, where a typed folder is not taken: go to the home
        # folder first; then the location field takes a whole path. Keys sent before the
        # dialog has drawn can be lost, so every attempt types it all again.
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+Home"], env=env, capture_output=True, timeout=20)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], env=env, capture_output=True, timeout=20)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "15", folder], env=env, capture_output=True, timeout=60)
        time.sleep(0.2)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=env, capture_output=True, timeout=20)
        time.sleep(0.4)
        still = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env=env, capture_output=True, text=True).stdout.split()
        if win not in still:
            return
    if os.environ.get("TB_KEEP_SHOT"):
        subprocess.run(["import", "-window", "root", os.environ["TB_KEEP_SHOT"] + ".dialog.png"], env=env)
    check(False, "the dialog '%s' closed" % title)


def answer_page_dialog(env, pid, key, reports, stage):
    """Presses `key` in the main window until the page, blocked by its own dialog, reports `stage`."""
    for _ in range(30):
        subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), ".", "windowfocus", "--sync", "%1"],
                       env=env, capture_output=True, timeout=20)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=env, capture_output=True, timeout=20)
        try:
            r = reports.get(timeout=2)
        except queue.Empty:
            continue
        check(r.get("stage") == stage, "report '%s' arrived (got %s)" % (stage, r))
        return r
    check(False, "the page's dialog took the key %s" % key)
    return {}


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="tb-dash-e2e-")
    env = dict(os.environ)
    home = os.path.join(tmp, "home")
    env.update(HOME=home, XDG_RUNTIME_DIR=os.path.join(tmp, "run"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               NO_AT_BRIDGE="1")
    os.makedirs(os.path.join(home, "Pictures"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    png_a, png_b = os.path.join(tmp, "a.png"), os.path.join(tmp, "b.png")
    e2e.write_png(png_a, 5, 3)
    e2e.write_png(png_b, 7, 4)
    out_dir = os.path.join(tmp, "exported")
    os.makedirs(out_dir)
    with open(os.path.join(HERE, "dashboard_hook.js")) as f:
        hook = f.read().replace("__PNG_A__", png_a).replace("__PNG_B__", png_b)
    hook_path = os.path.join(tmp, "hook.js")
    with open(hook_path, "w") as f:
        f.write(hook)
    env["TAMBERLYN_TEST_HOOK"] = hook_path

    # The small icon is not under test here: keep it out of window searches, grabs and screenshots.
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "com.brackenfjord.tamberlyn"), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "com.brackenfjord.tamberlyn", "mini.json"), "w") as f:
        f.write('{"shown":false,"startSmall":false}')

    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    reports = queue.Queue()
    stderr_lines = []

    def read_out():
        for line in proc.stdout:
            if line.startswith("test-hook: "):
                try:
                    reports.put(json.loads(line[len("test-hook: "):]))
                except ValueError:
                    reports.put({"stage": "bad", "line": line})

    threading.Thread(target=read_out, daemon=True).start()
    threading.Thread(target=lambda: stderr_lines.extend(proc.stderr), daemon=True).start()

    def next_report(stage, timeout=120):
        try:
            r = reports.get(timeout=timeout)
        except queue.Empty:
            check(False, "report '%s' arrived" % stage)
            raise
        if r.get("stage") == "skip":
            print("SKIP the library commands are not in this build: %s" % r.get("why"), flush=True)
            raise SystemExit(0)
        if "error" in r:
            check(False, "hook ran without error: %s" % r["error"])
        check(r.get("stage") == stage, "report '%s' arrived (got %s)" % (stage, r))
        return r

    try:
        r = next_report("cards")
        root = r.get("root", "")
        a, b = r.get("a"), r.get("b")
        check(root == os.path.join(home, "Pictures", "Tamberlyn", "Library"), "the Dashboard shows the library root (%s)" % root)
        check(r.get("all") == "All 2", "two pictures opened, two items counted (%s)" % r.get("all"))
        check(len(r.get("details", [])) == 2 and r["details"][0].startswith("Opened Picture · 7 × 4 · ")
              and r["details"][1].startswith("Opened Picture · 5 × 3 · "),
              "two cards, newest first, with source and size (%s)" % r.get("details"))
        check(sorted(os.listdir(os.path.join(root, "items"))) == sorted([a, b]), "one item folder per picture")
        shot = os.path.join(tmp, "dashboard.png")
        subprocess.run(["import", "-window", "root", shot], env=env, check=True)
        if os.environ.get("TB_KEEP_SHOT"):
            shutil.copy(shot, os.environ["TB_KEEP_SHOT"])
        subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), ".", "windowsize", "%@", "1100", "760"],
                       env=env, capture_output=True)

        r = next_report("renamed")
        check(r.get("focused") is True, "the rename field has the focus")
        item = read_item(root, a)
        check(item.get("name") == "Report: Q1/Q2" and item.get("modified", 0) > item.get("created", 0) - 1,
              "the new name is in item.json (%s)" % item.get("name"))

        next_report("binned")
        item = read_item(root, a)
        check(isinstance(item.get("deleted"), int) and item["deleted"] > 0, "Move To Bin marks item.json deleted (%s)" % item.get("deleted"))
        check(os.path.isfile(os.path.join(root, "items", a, "original.png")), "the picture stays while in the Bin")

        next_report("restored")
        item = read_item(root, a)
        check("deleted" in item and item["deleted"] is None, "Restore clears the mark (%s)" % item.get("deleted"))
        check(item.get("name") == "Report: Q1/Q2", "restoring keeps the name")

        next_report("export-dialog")
        choose_folder(env, "Export To Folder", out_dir)
        next_report("exported")
        files = sorted(os.listdir(out_dir))
        check(files == sorted(["Report_ Q1_Q2.png", b + ".png"]), "both pictures exported under their names (%s)" % files)
        for name, item_id in (("Report_ Q1_Q2.png", a), (b + ".png", b)):
            path = os.path.join(out_dir, name)
            if os.path.isfile(path):
                with open(path, "rb") as f1, open(os.path.join(root, "items", item_id, "original.png"), "rb") as f2:
                    check(f1.read() == f2.read(), "%s is the item's picture byte for byte" % name)
        check(not glob.glob(os.path.join(out_dir, "*.tmp")), "no temporary file is left")

        next_report("purge-ask")
        r = answer_page_dialog(env, proc.pid, "Escape", reports, "purge-declined")
        check(r.get("cards") == 1 and r.get("toast") is False, "a declined purge keeps the card (%s)" % r)
        check(os.path.isdir(os.path.join(root, "items", b)), "a declined purge keeps the item folder")
        next_report("purge-ask")
        answer_page_dialog(env, proc.pid, "Return", reports, "purged")
        check(not os.path.exists(os.path.join(root, "items", b)), "Delete For Good removes the item folder")
        check(os.path.isdir(os.path.join(root, "items", a)), "the other item stays")
    except (queue.Empty, KeyError, OSError, ValueError) as e:
        check(False, "driver step failed: %r" % e)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = proc.wait()
        check(code == 0, "the program ends with 0 on SIGTERM (got %d)" % code)
    if e2e.failures:
        sys.stderr.write("program's stderr (last lines):\n" + "".join(stderr_lines[-60:]))
        print("%d check(s) failed" % len(e2e.failures))
        return 1
    shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
