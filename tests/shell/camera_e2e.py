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
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import Program, check, hide_small_icon, private_env, summary, write_hook, xdo  # noqa: E402


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-camera-e2e-")
    # The small icon is not under test: it would take the keyboard focus from the main window.
    hide_small_icon(env)
    write_hook(tmp, env, os.path.join(HERE, "camera_hook.js"))

    app = Program(exe, env)
    next_report = app.next_report

    def press_until(stage):
        """Return on the focused control, again every two seconds until the page reports the stage."""
        for _ in range(60):
            xdo(env, "search", "--onlyvisible", "--pid", app.pid, ".", "windowfocus", "--sync", "%1")
            xdo(env, "key", "--clearmodifiers", "Return")
            try:
                r = app.reports.get(timeout=2)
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
        app.end()
    return summary(app.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
