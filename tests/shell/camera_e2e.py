#!/usr/bin/env python3
"""End-to-end test of the camera view in the real program, inside its own Xvfb.

  camera_e2e.py <tamberlyn>

WebKit's mock camera stands in for a webcam (the shell turns it on under the test hook). The
driver presses Return with XTest on "Long Document", "Start" and "Done"; the page-side script
(camera_hook.js) reports that the stream started, that frames reached `cam_frame` and that
`cam_finish` answered a picture that opened in the editor.
"""
import json
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import e2e_support  # noqa: E402

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def xdo(env, *args, timeout=30):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=timeout).stdout


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="tb-camera-e2e-")
    env = dict(os.environ)
    for key, sub in (("HOME", "home"), ("XDG_RUNTIME_DIR", "run")):
        env[key] = os.path.join(tmp, sub)
    env["XDG_CONFIG_HOME"] = os.path.join(tmp, "home", ".config")
    env["XDG_CACHE_HOME"] = os.path.join(tmp, "home", ".cache")
    env["XDG_DATA_HOME"] = os.path.join(tmp, "home", ".local", "share")
    env["NO_AT_BRIDGE"] = "1"
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    # The small icon is not under test: it would take the keyboard focus from the main window.
    e2e_support.hide_small_icon(env)
    hook_path = os.path.join(tmp, "hook.js")
    with open(os.path.join(HERE, "camera_hook.js")) as src, open(hook_path, "w") as dst:
        dst.write(src.read())
    env["TAMBERLYN_TEST_HOOK"] = hook_path

    app = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    reports = queue.Queue()
    err_lines = []

    def read_out():
        for line in app.stdout:
            if line.startswith("test-hook: "):
                try:
                    reports.put(json.loads(line[len("test-hook: "):]))
                except ValueError:
                    reports.put({"stage": "bad", "line": line})

    threading.Thread(target=read_out, daemon=True).start()
    threading.Thread(target=lambda: err_lines.extend(app.stderr), daemon=True).start()

    def next_report(stage, timeout=120):
        try:
            r = reports.get(timeout=timeout)
        except queue.Empty:
            check(False, "report '%s' arrived" % stage)
            return {}
        if "error" in r:
            check(False, "hook ran without error: %s" % r["error"])
            return {}
        check(r.get("stage") == stage, "report '%s' arrived (got %s)" % (stage, r.get("stage")))
        return r

    def press_until(stage):
        """Return on the focused control, again every two seconds until the page reports the stage."""
        for _ in range(60):
            xdo(env, "search", "--onlyvisible", "--pid", str(app.pid), ".", "windowfocus", "--sync", "%1")
            xdo(env, "key", "--clearmodifiers", "Return")
            try:
                r = reports.get(timeout=2)
            except queue.Empty:
                continue
            check(r.get("stage") == stage and "error" not in r, "report '%s' arrived (got %s)" % (stage, r))
            return r
        check(False, "report '%s' arrived" % stage)
        return {}

    try:
        r = next_report("home")
        check((r.get("tile") or {}).get("focused") is True, "the Long Document tile takes the focus (%s)" % r)
        r = press_until("camera")
        check(r.get("streaming") is True and r.get("cameraError") == "",
              "the camera view starts the (mock) camera (got %s)" % r)
        r = press_until("running")
        check((r.get("begin") or {}).get("status") == 200, "Start opened a camera session (got %s)" % r.get("begin"))
        frames = r.get("frames") or []
        check(r.get("framed") is True and '"push":"first"' in (frames[0].get("text") if frames else ""),
              "frames reach cam_frame, the first answered as the first (got %s)" % [f.get("text") for f in frames])
        check(re.fullmatch(r"\d+ frames? · \d+ × \d+ px", r.get("status", "")) is not None,
              "the status line counts frames and pixels (got %r)" % r.get("status"))
        r = press_until("done")
        finish = r.get("finish") or {}
        ready = json.loads(finish.get("text") or "{}") if finish.get("status") == 200 else {}
        check(r.get("finished") is True and ready.get("source") == "camera" and ready.get("w", 0) > 0,
              "Done gives a picture from the camera, opened in the editor (got %s)" % r)
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        if app.poll() is None:
            app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
    if failures:
        sys.stderr.write("program's stderr (last lines):\n" + "".join(err_lines[-60:]))
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
