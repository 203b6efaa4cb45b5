#!/usr/bin/env python3
"""End-to-end test of dragging the small icon, inside its own Xvfb (scripts/with-display.sh).

  mini_drag_e2e.py <tamberlyn>

A quick flick (press, one jump, release: no step of it reaches the page before the button is
up) and an ordinary drag of many steps, first without a window manager, then under openbox:
each moves the icon by the pointer's whole travel, and mini.json is written once per drag,
when it ends, with the new place.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import APP_ID, Program, check, private_env, start_openbox, summary, write_hook  # noqa: E402
from desktop_support import FileWrites  # noqa: E402


def main():
    exe = sys.argv[1]
    tmp, env = private_env("tb-mini-drag-e2e-")
    write_hook(tmp, env, os.path.join(HERE, "mini_hook.js"), name="mini_hook.js", variable="TAMBERLYN_TEST_VIEW_HOOK")
    folder = os.path.join(env["XDG_CONFIG_HOME"], APP_ID)
    mini_json = os.path.join(folder, "mini.json")
    sh = lambda *a: subprocess.run([str(v) for v in a], env=env, capture_output=True, text=True, timeout=30).stdout

    def mini_place():
        for w in sh("xdotool", "search", "--onlyvisible", "--name", "^Tamberlyn$").split():
            vals = {}
            for line in sh("xwininfo", "-id", w).splitlines():
                k, _, v = line.strip().partition(":")
                vals[k] = v.strip()
            try:
                if (vals["Width"], vals["Height"]) == ("60", "60"):
                    return int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"])
            except KeyError:
                pass
        return None

    def until(f, timeout):
        end = time.time() + timeout
        while time.time() < end:
            v = f()
            if v:
                return v
            time.sleep(0.1)
        return f()

    def saved_place():
        try:
            with open(mini_json) as f:
                text = f.read()
        except OSError:
            return None
        vals = {}
        for line in text.splitlines():
            k, _, v = line.strip().rstrip(",").partition(": ")
            vals[k.strip('"')] = v
        return vals.get("x"), vals.get("y")

    def drag(what, steps, dx, dy):
        """Drags the icon from its middle by (dx, dy); checks where it went and what was written."""
        start = until(mini_place, 30)
        if not start:
            check(False, "%s: the small icon is on the screen" % what)
            return
        cx, cy = start[0] + 30, start[1] + 30
        writes = FileWrites(folder, "mini.json")
        try:
            if steps == 1:
                # One xdotool run: press, jump and release follow each other at once.
                sh("xdotool", "mousemove", cx, cy, "mousedown", "1", "mousemove", cx + dx, cy + dy, "mouseup", "1")
            else:
                sh("xdotool", "mousemove", cx, cy, "mousedown", "1")
                for k in range(1, steps + 1):
                    sh("xdotool", "mousemove", cx + dx * k // steps, cy + dy * k // steps)
                    time.sleep(0.03)
                sh("xdotool", "mouseup", "1")
            want = (start[0] + dx, start[1] + dy)
            got = until(lambda: mini_place() if mini_place() == want else None, 20) or mini_place()
            check(got == want, "%s: the icon moved by (%d, %d) to %s (got %s)" % (what, dx, dy, want, got))
            # Written once, when the drag has ended; nothing more while the icon rests.
            until(lambda: writes.take() > 0, 10)
            time.sleep(1.5)
            n = writes.take()
            check(n == 1, "%s: mini.json written once (got %d)" % (what, n))
            check(saved_place() == (str(want[0]), str(want[1])),
                  "%s: mini.json holds the new place (got %s)" % (what, saved_place()))
        finally:
            writes.close()

    program = Program(exe, env, new_session=True)
    wm = None
    try:
        r = program.next_report("view", timeout=90)
        check(r.get("label") == "mini" and r.get("ready") is True, "the small icon's page is ready (%s)" % r)
        sh("xdotool", "mousemove", "10", "10")
        drag("no window manager, a flick", 1, -150, 90)
        drag("no window manager, a drag of 20 steps", 20, -80, -60)
        wm = start_openbox(env, ["--sm-disable"], start_new_session=True)
        time.sleep(1)  # openbox takes the windows over
        drag("openbox, a flick", 1, -120, 70)
        drag("openbox, a drag of 20 steps", 20, 60, -90)
    except Exception as e:  # a driver step that failed outright still ends the program
        check(False, "driver step failed: %r" % e)
    finally:
        program.end()
        if wm:
            wm.terminate()
            wm.wait()
    return summary(program.stderr_lines)


if __name__ == "__main__":
    sys.exit(main())
