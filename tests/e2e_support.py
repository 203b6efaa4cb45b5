"""Harness shared by the end-to-end drivers that run the real program under Xvfb.

A driver makes a private home (`private_env`), writes its page-side hook (`write_hook`), starts
the program (`Program`), reads the hook's `test-hook:` reports with bounded waits, answers native
dialogs with xdotool, records each `check` and ends with `summary`.
"""
import json
import os
import queue
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

APP_ID = "com.brackenfjord.tamberlyn"
failures = []


def check(cond, what):
    """Prints one ok/FAIL line and remembers a failure for `summary`."""
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def summary(stderr_lines):
    """The driver's exit code: on failure also the program's last stderr lines and the count."""
    if failures:
        sys.stderr.write("program's stderr (last lines):\n" + "".join(stderr_lines[-60:]))
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


def write_png(path, w, h, pixel=lambda x, y: ((x * 40) % 256, (y * 60) % 256, 200, 255), level=-1):
    """Writes a w x h RGBA PNG whose pixel (x, y) is `pixel(x, y)`."""
    # one filter byte (none) before each row
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, level)) + chunk(b"IEND", b""))


def private_env(prefix):
    """A fresh temporary folder and an environment whose HOME, XDG folders and runtime folder lie in it,
    so the program's settings and single-instance socket never meet another run."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    home = os.path.join(tmp, "home")
    env = dict(os.environ)
    env.update(HOME=home, XDG_RUNTIME_DIR=os.path.join(tmp, "run"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               NO_AT_BRIDGE="1")
    os.makedirs(home)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return tmp, env


def write_hook(tmp, env, source, replacements=()):
    """Copies the page-side script `source` into `tmp` with each (placeholder, text) pair replaced in
    turn, and points the program at it through TAMBERLYN_TEST_HOOK."""
    with open(source) as f:
        hook = f.read()
    for placeholder, text in replacements:
        hook = hook.replace(placeholder, text)
    hook_path = os.path.join(tmp, "hook.js")
    with open(hook_path, "w") as f:
        f.write(hook)
    env["TAMBERLYN_TEST_HOOK"] = hook_path
    return hook_path


def hide_small_icon(env):
    """Keeps the small icon out of window searches, grabs and screenshots where it is not under test."""
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], APP_ID), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], APP_ID, "mini.json"), "w") as f:
        f.write('{"shown":false,"startSmall":false}')


def xdo(env, *args, timeout=30):
    """Runs xdotool and gives back its output."""
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=timeout).stdout


def resize_window(env, pid, w, h):
    """Resizes the windows of process `pid` directly (there is no window manager)."""
    # the "." pattern keeps xdotool from taking the next word as the pattern
    subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), ".", "windowsize", "%@", str(w), str(h)],
                   env=env, capture_output=True)


def main_window(env, pid):
    """The first visible window of process `pid`: its main window while nothing else is shown."""
    found = xdo(env, "search", "--onlyvisible", "--pid", str(pid), ".").split()
    return found[0] if found else None


def transient_for(env, win):
    """The window `win` belongs to (WM_TRANSIENT_FOR) as a decimal id like xdotool's, or None."""
    out = subprocess.run(["xprop", "-id", str(win), "WM_TRANSIENT_FOR"], env=env, capture_output=True,
                         text=True).stdout.split()
    try:
        return str(int(out[-1], 16))
    except (IndexError, ValueError):
        return None


def find_page_dialog(env, owner, timeout=60):
    """The program's own dialog asking a page's question: a window titled "Tamberlyn" belonging to
    `owner`, which may carry the same title. None if none is shown within `timeout` s."""
    end = time.time() + timeout
    while time.time() < end:
        for win in xdo(env, "search", "--onlyvisible", "--name", "^Tamberlyn$").split():
            if win != owner and transient_for(env, win) == owner:
                return win
        time.sleep(0.2)
    check(False, "a dialog titled 'Tamberlyn' appeared over the window %s" % owner)
    return None


def answer_dialog(env, title, key, win=None):
    """Focuses the dialog titled `title` (or the window `win`) once it is mapped and presses `key` in it."""
    found = [win] if win else subprocess.run(
        ["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title],
        env=env, capture_output=True, text=True, timeout=60).stdout.split()
    if not found:
        check(False, "dialog '%s' appeared" % title)
        return
    # A key sent before the dialog has drawn can be lost: press again until it is gone.
    for _ in range(40):
        time.sleep(0.25)
        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], env=env, capture_output=True, timeout=20)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=env, capture_output=True, timeout=20)
        time.sleep(0.25)
        still = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env=env, capture_output=True, text=True).stdout.split()
        if found[-1] not in still:
            return
    if os.environ.get("TB_KEEP_SHOT"):
        subprocess.run(["import", "-window", "root", os.environ["TB_KEEP_SHOT"] + ".dialog.png"], env=env)
    check(False, "dialog '%s' took the key %s" % (title, key))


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


class Program:
    """The program under test: its `test-hook:` reports queue up in `reports`, its stderr in `stderr_lines`."""

    def __init__(self, exe, env, cwd=None):
        self.proc = subprocess.Popen([exe], env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.pid = self.proc.pid
        self.reports = queue.Queue()
        self.stderr_lines = []
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=lambda: self.stderr_lines.extend(self.proc.stderr), daemon=True).start()

    def _read_out(self):
        for line in self.proc.stdout:
            if line.startswith("test-hook: "):
                try:
                    self.reports.put(json.loads(line[len("test-hook: "):]))
                except ValueError:
                    self.reports.put({"stage": "bad", "line": line})

    def next_report(self, stage, timeout=120, on_missing="empty", on_error="stop", show="stage", skip=None):
        """Waits up to `timeout` s for the next report and checks it is `stage`.

        on_missing: no report in time gives "empty" {}, "raise" queue.Empty or "exit" SystemExit(1).
        on_error: a report naming an error is a failure that gives {} ("stop"), a failure that goes on
        ("go on"), part of the stage check ("join") or not looked at ("ignore").
        show: the stage check names the "stage" that came or the whole "report".
        skip: if set, a "skip" report ends the driver with 0 after printing SKIP, `skip` and its reason.
        """
        try:
            r = self.reports.get(timeout=timeout)
        except queue.Empty:
            check(False, "report '%s' arrived" % stage)
            if on_missing == "raise":
                raise
            if on_missing == "exit":
                raise SystemExit(1)
            return {}
        if skip is not None and r.get("stage") == "skip":
            print("SKIP %s: %s" % (skip, r.get("why")), flush=True)
            raise SystemExit(0)
        got = r.get("stage") if show == "stage" else r
        if on_error == "join":
            check(r.get("stage") == stage and "error" not in r, "report '%s' arrived (got %s)" % (stage, got))
            return r
        if on_error != "ignore" and "error" in r:
            check(False, "hook ran without error: %s" % r["error"])
            if on_error == "stop":
                return {}
        check(r.get("stage") == stage, "report '%s' arrived (got %s)" % (stage, got))
        return r

    def poll(self):
        return self.proc.poll()

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def wait(self, timeout=None):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        self.proc.kill()

    def end(self):
        """Ends the program with SIGTERM if it still runs (killing it after 60 s) and gives its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()
