#!/usr/bin/env python3
"""End-to-end test of the tray icon, the small icon and the system-wide shortcuts, run inside its
own Xvfb (scripts/with-display.sh) with trayer as the XEmbed tray.

  e2e.py <tamberlyn> <xprobe>

First start (no settings file): the main window shows, the small icon sits at the placement rule's
spot cut to a circle, the tray icon is embedded; shortcuts (also with Num Lock on) reach the page,
one held by another client is refused; tray clicks and menu entries act; a drag of the small icon
is remembered in mini.json; Quit ends with 0. Second start: only the small icon appears; a third
start hands over and brings the main window back; Quit from the small icon's menu ends with 0.
"""
import json
import os
import queue
import select
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN_W, SCREEN_H = 1920, 1080
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def mini_text(shown, start_small, x, y, seen):
    j = lambda v: "null" if v is None else (("true" if v else "false") if isinstance(v, bool) else str(v))
    return '{\n  "shown": %s,\n  "startSmall": %s,\n  "x": %s,\n  "y": %s,\n  "seen": %s\n}' % tuple(
        j(v) for v in (shown, start_small, x, y, seen))


def circle_rows(d):
    """The pixels whose centres lie inside the circle of diameter d at the top-left corner, as rows."""
    r = d / 2.0
    rows = set()
    for y in range(d):
        xs = [x for x in range(d) if (x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2 <= r * r]
        if xs:
            rows.add((xs[0], y, xs[-1] - xs[0] + 1, 1))
    return rows


class Run:
    def __init__(self, env):
        self.env = env

    def sh(self, *args, timeout=30):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout).stdout

    def until(self, f, timeout=60, step=0.1):
        end = time.time() + timeout
        while time.time() < end:
            v = f()
            if v:
                return v
            time.sleep(step)
        return f()


class App:
    """One running program with its hook reports."""

    def __init__(self, run, exe, args=()):
        self.run = run
        self.proc = subprocess.Popen([exe, *args], env=run.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.reports = queue.Queue()
        self.history = []
        self.stderr = []
        threading.Thread(target=self._out, daemon=True).start()
        threading.Thread(target=self._err, daemon=True).start()

    def _out(self):
        for line in self.proc.stdout:
            if line.startswith("test-hook: "):
                try:
                    self.reports.put(json.loads(line[len("test-hook: "):]))
                except ValueError:
                    self.reports.put({"stage": "bad", "line": line})

    def _err(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def wait(self, pred, timeout=60):
        """The first report (seen before or arriving) that satisfies pred, or None."""
        for r in self.history:
            if pred(r):
                self.history.remove(r)
                return r
        end = time.time() + timeout
        while time.time() < end:
            try:
                r = self.reports.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if pred(r):
                return r
            self.history.append(r)
        return None

    def stage(self, name, timeout=90):
        return self.wait(lambda r: r.get("stage") == name, timeout)


def main():
    exe, xprobe = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="tb-tray-e2e-")
    env = dict(os.environ)
    for k, v in {"HOME": "home", "XDG_RUNTIME_DIR": "run", "XDG_CONFIG_HOME": "home/.config",
                 "XDG_CACHE_HOME": "home/.cache", "XDG_DATA_HOME": "home/.local/share"}.items():
        env[k] = os.path.join(tmp, v)
    env["NO_AT_BRIDGE"] = "1"
    env["TAMBERLYN_TEST_HOOK"] = os.path.join(HERE, "hook.js")
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    run = Run(env)
    probe = lambda *a: [l.split() for l in run.sh(xprobe, *a).splitlines() if l.strip()]
    mini_json = os.path.join(env["XDG_CONFIG_HOME"], "com.brackenfjord.tamberlyn", "mini.json")

    def read_mini():
        try:
            with open(mini_json) as f:
                return f.read()
        except OSError:
            return None

    def windows_named(title):
        out = []
        for w in run.sh("xdotool", "search", "--name", "^%s$" % title).split():
            info = run.sh("xwininfo", "-id", w)
            geo = {}
            for line in info.splitlines():
                line = line.strip()
                for key, name in (("Absolute upper-left X:", "x"), ("Absolute upper-left Y:", "y"),
                                  ("Width:", "w"), ("Height:", "h")):
                    if line.startswith(key):
                        geo[name] = int(line.split(":")[1])
                if line.startswith("Map State:"):
                    geo["mapped"] = line.endswith("IsViewable")
            geo["id"] = w
            out.append(geo)
        return out

    def mini_window(mapped=True):
        for g in windows_named("Tamberlyn"):
            if g.get("w") == 60 and g.get("h") == 60 and g.get("mapped") == mapped:
                return g
        return None

    def popups():
        return probe("popups")

    def key(*keys):
        run.sh("xdotool", "key", *keys)

    def click(x, y, button=1):
        run.sh("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def open_menu_at(x, y, app):
        """Right click; answers the popup window once it shows (the pointer then moves off it)."""
        for _ in range(3):
            click(x, y, 3)
            got = run.until(lambda: popups(), timeout=20)
            if got:
                run.sh("xdotool", "mousemove", "5", str(SCREEN_H - 5))
                return got[-1]
        return None

    def shot(win, path):
        subprocess.run(["import", "-window", win, path], env=env, capture_output=True, timeout=30)

    def menu_matches_reference(menu_win, ticked):
        """Screenshots our open menu, closes it, and compares it with a GtkMenu built from the expected
        entries (the reference needs the grab our menu holds). Answers the differing pixel count."""
        ours, ref = os.path.join(tmp, "ours.png"), os.path.join(tmp, "ref.png")
        shot(menu_win, ours)
        key("Escape")
        run.until(lambda: not popups(), timeout=20)
        r = subprocess.Popen([xprobe, "menu", "1" if ticked else "0"], env=env, stdout=subprocess.PIPE, text=True)
        try:
            ready, _, _ = select.select([r.stdout], [], [], 30)
            ref_id = r.stdout.readline().strip() if ready else ""
            if run.until(lambda: any(p[0] == ref_id for p in popups()), timeout=20):
                time.sleep(0.3)  # the reference draws right after it maps
                shot(ref_id, ref)
        finally:
            r.kill()
            r.wait()
        run.until(lambda: not popups(), timeout=20)
        cmp = subprocess.run(["compare", "-metric", "AE", ours, ref, "null:"], capture_output=True, text=True)
        return cmp.stderr.strip()

    def press(keys, pred, app, what):
        """Presses until a matching report arrives (a busy machine may be slow to settle a grab)."""
        for _ in range(6):
            key(keys)
            r = app.wait(pred, timeout=10)
            if r:
                return r
        check(False, what + " (no report; last seen %s)" % app.history[-4:])
        return None

    trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                               "--heighttype", "pixel", "--height", "24"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    grabber = subprocess.Popen([xprobe, "grab", "3", "ctrl+shift"], env=env, stdout=subprocess.PIPE, text=True)
    apps = []
    try:
        check(run.until(lambda: run.sh("xdotool", "search", "--name", "^panel$").strip(), 30), "trayer runs")
        check(grabber.stdout.readline().strip() == "grabbed", "another client holds Ctrl+Shift+3")

        # ---------------------------------------------------------------- first start
        app = App(run, exe)
        apps.append(app)
        ready = app.stage("ready")
        check(ready is not None and ready.get("visible") == "true", "first start: the main window is shown")
        mini = run.until(lambda: mini_window(True), 60)
        check(mini is not None, "the small icon window is shown, 60x60")
        if mini:
            check((mini["x"], mini["y"]) == (SCREEN_W - 78, int(0.32 * SCREEN_H)),
                  "the small icon is placed at (%d, %d) (got %s)" % (SCREEN_W - 78, int(0.32 * SCREEN_H), mini))
            rows = set(tuple(int(v) for v in r) for r in probe("shape", mini["id"]))
            check(rows == circle_rows(61), "the small icon is cut to a circle of diameter 61 (%d rows)" % len(rows))
        check(run.until(lambda: read_mini() == mini_text(True, True, None, None, True), 10),
              "mini.json after the first start, exactly (got %r)" % read_mini())
        icons = [p for p in probe("xembed") if "panel" in (p[5] if len(p) > 5 else "")]
        check(len(icons) == 1, "the tray icon is embedded in trayer (%s)" % icons)
        tray = (int(icons[0][1]) + int(icons[0][3]) // 2, int(icons[0][2]) + int(icons[0][4]) // 2) if icons else None

        # ---------------------------------------------------------------- shortcuts
        if ready and ready.get("screenCapture"):
            note = "Couldn't use CommandOrControl+Shift+3 — another app may own it, or it isn't a valid key combination."
            check(ready.get("note") == note, "a combination held elsewhere gives the note (got %r)" % ready.get("note"))
            took = lambda kind: (lambda r: r.get("stage") == "capture" and r["args"].get("kind") == kind)
        else:
            print("SKIP the page registers no shortcuts: this build cannot capture the screen; the hook registers them",
                  flush=True)
            check(ready is not None and ready.get("refused") == [{"k": "CommandOrControl+Shift+3",
                                                                  "text": "shortcut CommandOrControl+Shift+3 is held by another program"}],
                  "a combination held by another client is refused (got %s)" % (ready or {}).get("refused"))
            accel = {"region": "PrintScreen", "scroll": "CommandOrControl+Shift+2"}
            took = lambda kind: (lambda r: r.get("stage") == "event" and r.get("name") == "global-shortcut"
                                 and r["payload"] == {"shortcut": accel[kind], "state": "Pressed"})
        # With the pointer over the main window, X gives it the focus: the keys still go to the grabs.
        run.sh("xdotool", "mousemove", "200", "200")
        for lock in ("off", "on"):
            if lock == "on":
                key("Num_Lock")
                check(run.until(lambda: "Num Lock:    on" in run.sh("xset", "q"), 10), "Num Lock is on")
            press("Print", took("region"), app, "Print reaches the page with Num Lock %s" % lock) and \
                check(True, "Print reaches the page as pressed with Num Lock %s" % lock)
            press("ctrl+shift+2", took("scroll"), app, "Ctrl+Shift+2 with Num Lock %s" % lock) and \
                check(True, "Ctrl+Shift+2 reaches the page as pressed with Num Lock %s" % lock)
        key("Num_Lock")

        # ---------------------------------------------------------------- tray clicks and menu
        def hide_main():
            r = press("ctrl+alt+h", lambda r: r.get("stage") == "visible" and r.get("visible") == "false", app,
                      "the main window hides")
            return r is not None

        if tray:
            hide_main()
            click(*tray, 1)
            check(app.wait(lambda r: r.get("stage") == "visible" and r.get("visible") == "true", 30) is not None,
                  "a left click on the tray icon brings the main window back")
            check(not popups(), "a left click opens no menu")

            menu = open_menu_at(*tray, app)
            check(menu is not None, "a right click on the tray icon opens the menu")
            if menu:
                ae = menu_matches_reference(menu[0], True)
                check(ae == "0", "the menu shows the entries, texts, separators and the ticked check item (AE %s)" % ae)
                menu = open_menu_at(*tray, app)
            if menu:
                app.history.clear()  # a late report of an earlier key press must not count
                key("Down", "Down", "Down", "Return")
                r = app.wait(lambda r: r.get("stage") == "event" and r.get("name") == "menu-capture", 30)
                check(r is not None and r.get("payload") == "scroll",
                      "\"Scrolling Page\" sends menu-capture \"scroll\" (got %s; last seen %s)" % (r, app.history[-4:]))

            menu = open_menu_at(*tray, app)
            if menu:
                key("Down", "Down", "Down", "Down", "Down", "Down", "Return")
                r = app.wait(lambda r: r.get("stage") == "event" and r.get("name") == "mini-changed", 30)
                check(r is not None and r.get("payload") is False, "unticking the small icon emits mini-changed false")
                check(run.until(lambda: read_mini() == mini_text(False, True, None, None, True), 10),
                      "mini.json holds shown false (got %r)" % read_mini())
                check(run.until(lambda: mini_window(False), 10) is not None, "the small icon is hidden")
            menu = open_menu_at(*tray, app)
            if menu:
                ae = menu_matches_reference(menu[0], False)
                check(ae == "0", "the rebuilt menu shows the item unticked (AE %s)" % ae)
                menu = open_menu_at(*tray, app)
            if menu:
                key("Down", "Down", "Down", "Down", "Down", "Down", "Return")
                r = app.wait(lambda r: r.get("stage") == "event" and r.get("name") == "mini-changed", 30)
                check(r is not None and r.get("payload") is True, "ticking it again emits mini-changed true")
                check(run.until(lambda: mini_window(True), 10) is not None, "the small icon is shown again")

        # ---------------------------------------------------------------- small icon: drag, click
        mini = mini_window(True)
        if mini:
            cx, cy = mini["x"] + 30, mini["y"] + 30
            run.sh("xdotool", "mousemove", str(cx), str(cy), "mousedown", "1")
            for i in range(1, 21):
                run.sh("xdotool", "mousemove", str(cx - 10 * i), str(cy + 5 * i))
                time.sleep(0.05)  # input pacing only: the window follows the pointer
            run.sh("xdotool", "mouseup", "1")
            moved = run.until(lambda: (lambda m: m if m and (m["x"], m["y"]) != (mini["x"], mini["y"]) else None)(mini_window(True)), 20)
            check(moved is not None, "an XTest drag moves the small icon (now %s)" % moved)
            if moved:
                def want():
                    m = run.until(lambda: mini_window(True), 10) or {}
                    return mini_text(True, True, m.get("x"), m.get("y"), True)
                check(run.until(lambda: read_mini() == want(), 10),
                      "mini.json holds the new position in the written form (got %r)" % read_mini())
            hide_main()
            m = run.until(lambda: mini_window(True), 20) or {"x": 0, "y": 0}
            click(m["x"] + 30, m["y"] + 30, 1)
            check(app.wait(lambda r: r.get("stage") == "visible" and r.get("visible") == "true", 30) is not None,
                  "a click on the small icon brings the main window back")

        # ---------------------------------------------------------------- Quit
        if tray:
            if open_menu_at(*tray, app):
                key("Up", "Return")
            try:
                code = app.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, "\"Quit Tamberlyn\" ends the program with 0 (got %s)" % code)
        saved = read_mini()

        # ---------------------------------------------------------------- second start: small
        # No tray host from here on: the small icon's menu alone must still reach Quit.
        trayer.kill()
        trayer.wait()
        app = App(run, exe)
        apps.append(app)
        ready = app.stage("ready")
        check(ready is not None and ready.get("visible") == "false", "a later start keeps the main window hidden (%s)" % ready)
        m = run.until(lambda: mini_window(True), 60)
        check(m is not None and read_mini() == saved and saved is not None and
              saved == mini_text(True, True, m["x"], m["y"], True),
              "the small icon comes back where it was left (%s, %r)" % (m, saved))
        third = subprocess.run([exe, "--not-an-option", "file.png"], env=env, capture_output=True, text=True, timeout=60)
        check(third.returncode == 0, "a third start with arguments hands over and ends with 0 (got %d)" % third.returncode)
        check(app.wait(lambda r: r.get("stage") == "visible" and r.get("visible") == "true", 30) is not None,
              "the hand-over brings the main window back")
        if m:
            menu = open_menu_at(m["x"] + 30, m["y"] + 30, app)
            check(menu is not None, "a right click on the small icon opens the tray menu at the pointer")
            if menu:
                key("Up", "Return")
            try:
                code = app.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, "without a tray host, \"Quit Tamberlyn\" from the small icon's menu ends with 0 (got %s)" % code)
    except Exception as e:  # a driver step that failed outright still ends everything
        check(False, "driver step failed: %r" % e)
    finally:
        for a in apps:
            if a.proc.poll() is None:
                a.proc.kill()
                a.proc.wait()
        for p in (grabber, trayer):
            p.kill()
            p.wait()
    if failures:
        for a in apps:
            sys.stderr.write("program's stderr (last lines):\n" + "".join(a.stderr[-80:]))
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
