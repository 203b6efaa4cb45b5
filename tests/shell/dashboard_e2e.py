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
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import (Program, answer_dialog, check, choose_folder, find_page_dialog, hide_small_icon,  # noqa: E402
                         main_window, private_env, resize_window, summary, write_hook, write_png)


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


def answer_page_dialog(env, owner, key, next_report, stage):
    """Presses `key` in the program's own dialog that asks the page's question; gives the page's next report."""
    win = find_page_dialog(env, owner)
    if win:
        answer_dialog(env, "Tamberlyn", key, win)
    return next_report(stage)


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-dash-e2e-")
    home = env["HOME"]
    os.makedirs(os.path.join(home, "Pictures"))
    png_a, png_b = os.path.join(tmp, "a.png"), os.path.join(tmp, "b.png")
    write_png(png_a, 5, 3)
    write_png(png_b, 7, 4)
    out_dir = os.path.join(tmp, "exported")
    os.makedirs(out_dir)
    write_hook(tmp, env, os.path.join(HERE, "dashboard_hook.js"), [("__PNG_A__", png_a), ("__PNG_B__", png_b)])
    hide_small_icon(env)

    proc = Program(exe, env)
    reports = proc.reports

    def next_report(stage):
        return proc.next_report(stage, on_missing="raise", on_error="raise", show="report")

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
        resize_window(env, proc.pid, 1100, 760)
        main_win = main_window(env, proc.pid)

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
        r = answer_page_dialog(env, main_win, "Escape", next_report, "purge-declined")
        check(r.get("cards") == 1 and r.get("toast") is False, "a declined purge keeps the card (%s)" % r)
        check(os.path.isdir(os.path.join(root, "items", b)), "a declined purge keeps the item folder")
        next_report("purge-ask")
        answer_page_dialog(env, main_win, "Return", next_report, "purged")
        check(not os.path.exists(os.path.join(root, "items", b)), "Delete For Good removes the item folder")
        check(os.path.isdir(os.path.join(root, "items", a)), "the other item stays")
    except (queue.Empty, KeyError, OSError, ValueError, RuntimeError) as e:
        # A file error's repr leaves out its path, which says where to look.
        check(False, "driver step failed: %r %s" % (e, getattr(e, "filename", "") or ""))
    finally:
        code = proc.end()
        check(code == 0, "the program ends with 0 on SIGTERM (got %d)" % code)
    if summary(proc.stderr_lines):
        return 1
    shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
