#!/usr/bin/env python3
"""End-to-end test of the desktop shell, run inside its own Xvfb (scripts/with-display.sh).

  e2e.py <tamberlyn>

The program runs with a private HOME and XDG_RUNTIME_DIR, so its single-instance socket
never meets another run. A page-side script (hook.js) drives the main window through
the test hook and reports back on stdout; this driver checks the reports, takes a
screenshot, starts a second instance and ends the first with SIGTERM.
"""
import json
import os
import queue
import signal
import subprocess
import sys
import shutil
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
# write_png is also taken from here by other drivers
from e2e_support import (APP_ID, Program, answer_dialog, check, private_env, resize_window, summary,  # noqa: E402
                         write_hook, write_png)

# Every build has screen capture now: "screenCapture" must say so.
EXPECTED_INFO = '{"arch":"x86_64","os":"linux","screenCapture":true,"version":"0.5.0"}'


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-shell-e2e-")

    png = os.path.join(tmp, "test picture.png")
    write_png(png, 5, 3)
    save_path = os.path.join(tmp, "saved.png")
    write_hook(tmp, env, os.path.join(HERE, "hook.js"),
               [("__TEST_PNG__", png.replace("\\", "\\\\").replace("'", "\\'")), ("__SAVE_PATH__", save_path)])

    # Without a display the application cannot be built: 101 and one line saying why.
    no_display = dict(env)
    no_display.pop("DISPLAY", None)
    no_display.pop("TAMBERLYN_TEST_HOOK", None)
    r = subprocess.run([exe], env=no_display, capture_output=True, text=True, timeout=30)
    check(r.returncode == 101 and "error while running Tamberlyn: cannot open the display" in r.stderr,
          "without a display the program ends with 101 (got %d: %s)" % (r.returncode, r.stderr.strip()))

    first = Program(exe, env)
    reports = first.reports
    stderr_lines = first.stderr_lines

    # Generous: a machine busy with other builds can take long over each step.
    def next_report(stage):
        return first.next_report(stage, timeout=90)

    try:
        r = next_report("home")
        check(r.get("home") is True, "the main window shows the home view with the product name")
        check(r.get("label") == "main" and r.get("view") is None, "main window: label 'main', no view set")
        shot = os.path.join(tmp, "shot.png")
        colours = 0
        for _ in range(20):  # the window maps and paints shortly after the page is ready
            subprocess.run(["import", "-window", "root", shot], env=env, check=True)
            out = subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True).stdout
            colours = int(out) if out.strip().isdigit() else 0
            if colours > 2:
                break
            time.sleep(0.25)
        check(colours > 2, "the screenshot is not blank (%d colours)" % colours)
        if os.environ.get("TB_KEEP_SHOT"):
            shutil.copy(shot, os.environ["TB_KEEP_SHOT"])
        # Tell the page the screenshot is taken: no window manager, so the resize is direct.
        resize_window(env, first.pid, 1000, 700)

        r = next_report("calls")
        check(r.get("resized") is True, "the page saw the driver's resize")
        info = r.get("info", {})
        check(info.get("status") == 200 and info.get("text") == EXPECTED_INFO,
              "platform_info answers %s (got %s)" % (EXPECTED_INFO, info))
        check(r.get("info2", {}).get("text") == info.get("text"), "platform_info answers the same text twice")
        acl = r.get("acl", {})
        check(acl.get("status") == 400 and acl.get("text") == "Command plugin:window|maximize not allowed by ACL",
              "an ungranted platform command is refused (got %s)" % acl)
        check(r.get("shortcutAcl", {}).get("text") == "Command plugin:global-shortcut|register_all not allowed by ACL",
              "register_all is granted to no window")
        check(r.get("notHere", {}).get("status") == 400 and "not available" in r.get("notHere", {}).get("text", ""),
              "a granted command this shell lacks answers a clear message")
        check(r.get("unknown", {}).get("text") == "Command no_such_command not found", "unknown commands are not found")
        check(r.get("version", {}).get("text") == '"0.5.0"', "plugin:app|version answers the version")
        check(r.get("fileUrl", {}).get("text") == "Not allowed to open url file:///etc/passwd",
              "open_url outside its scope is refused (got %s)" % r.get("fileUrl"))
        check(r.get("reveal", {}).get("text") == "the file /no/such/file.png does not exist",
              "reveal_item_in_dir of a missing file fails (got %s)" % r.get("reveal"))
        check(r.get("badArgs", {}).get("text") == "invalid args for command `listen`: EOF while parsing a value at line 1 column 9",
              "arguments that are not JSON fail with a message (got %s)" % r.get("badArgs"))
        check(r.get("getCall") == {"status": 400, "text": "commands are called with POST"},
              "a command is never run by a plain load (got %s)" % r.get("getCall"))
        check(r.get("noEvent", {}).get("text")
              == "invalid args `event` for command `listen`: command listen missing required key event",
              "a missing argument is named (got %s)" % r.get("noEvent"))
        opened = r.get("opened", {})
        check(opened.get("status") == 200, "open_image opens the test PNG (got %s)" % opened)
        z = r.get("zcap", {})
        check(z.get("status") == 200 and z.get("type") == "image/png"
              and z.get("head") == [137, 80, 78, 71, 13, 10, 26, 10],
              "zcap://localhost/result/<id> serves the picture as PNG (got %s)" % z)
        check(r.get("zcapMiss") == 404, "an id out of range is 404")
        check(r.get("rawBody") == 400, "a raw body that is no picture fails as a command error")

        r = next_report("keys")
        check(r.get("reg", {}).get("status") == 200, "a system-wide shortcut registers (got %s)" % r.get("reg"))
        check(r.get("again", {}).get("status") == 400, "the same combination twice is refused")
        check(r.get("bad", {}).get("text") == "invalid shortcut Hyper+Q", "an invalid accelerator is refused")
        check(r.get("is", {}).get("text") == "true", "is_registered sees it")
        # A busy machine may be slow to settle the grab: press again until the page says it saw one.
        r = {}
        for attempt in range(6):
            subprocess.run(["xdotool", "key", "ctrl+shift+7"], env=env, check=True, timeout=20)
            try:
                r = reports.get(timeout=10)
                break
            except queue.Empty:
                continue
        check(r.get("stage") == "pressed", "report 'pressed' arrived (got %s)" % r.get("stage"))
        check(r.get("pressed") is True and r.get("payload") == {"shortcut": "CommandOrControl+Shift+7", "state": "Pressed"},
              "pressing the keys sends global-shortcut to the main window (got %s)" % r.get("payload"))
        check(r.get("isAfter") == "false", "unregister_all removes it")

        next_report("dialog-open")
        answer_dialog(env, "Open a test picture", "Escape")
        r = next_report("dialog-save")
        check(r.get("open") == {"status": 200, "text": "null"}, "a cancelled open dialog answers null (got %s)" % r.get("open"))
        answer_dialog(env, "Save a test picture", "Return")
        r = next_report("dialogs")
        check(r.get("save") == {"status": 200, "text": json.dumps(save_path)},
              "the save dialog answers the chosen path (got %s)" % r.get("save"))

        r = next_report("hidden")
        check(r.get("hidden") is True, "closing the main window emits main-hidden")
        check(r.get("visible") == "false", "the main window is hidden, not closed")

        second = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=60)
        check(second.returncode == 0, "a second start exits 0 (got %d: %s)" % (second.returncode, second.stderr))

        r = next_report("restored")
        check(r.get("back") is True, "the second start brought the main window back")
        check(first.poll() is None, "the first instance keeps running")

        # A stopped instance: later starts fail within their bound and say why, none hangs
        # (its queue fills after a few) and none claims to have handed over.
        first.send_signal(signal.SIGSTOP)
        try:
            t0 = time.monotonic()
            lates = [subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                     for _ in range(10)]
            results = [(p.wait(timeout=60), p.stderr.read()) for p in lates]
            took = time.monotonic() - t0
            check(all(code == 1 and "did not answer" in err for code, err in results) and took < 30,
                  "ten starts beside a stopped instance each end with 1 and say why, in %.1f s (got %s)"
                  % (took, [(code, err.strip()[-120:]) for code, err in results if code != 1][:2]))
        finally:
            first.send_signal(signal.SIGCONT)
        # Its socket removed while it runs: a new start does not become a second instance.
        sock = os.path.join(env["XDG_RUNTIME_DIR"], APP_ID, "instance.sock")
        os.unlink(sock)
        lost = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=60)
        check(lost.returncode == 1 and "lost its socket" in lost.stderr,
              "a start beside an instance without its socket ends with 1 and says so (got %d: %s)"
              % (lost.returncode, lost.stderr.strip()[-200:]))
        check(first.poll() is None, "the first instance still runs")
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        code = first.end()
        check(code == 0, "the first instance ends with 0 on SIGTERM (got %d)" % code)
    return summary(stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
