"""Harness shared by the end-to-end drivers that run the real program under Xvfb.

A driver makes a private home (`private_env`), writes its page-side hook (`write_hook`), starts
the program (`Program`), reads the hook's `test-hook:` reports with bounded waits, acts as the user
with xdotool (`xdo`, `drag`, native dialogs), reads the screen (`window_geometry`, `root_pixel`),
records each `check` and ends with `summary`.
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


def write_hook(tmp, env, source, replacements=(), name="hook.js", variable="TAMBERLYN_TEST_HOOK"):
    """Copies the page-side script `source` into `tmp` as `name` with each (placeholder, text) pair
    replaced in turn, and points the program at it through `variable` (TAMBERLYN_TEST_VIEW_HOOK for
    the script of the view windows)."""
    with open(source) as f:
        hook = f.read()
    for placeholder, text in replacements:
        hook = hook.replace(placeholder, text)
    hook_path = os.path.join(tmp, name)
    with open(hook_path, "w") as f:
        f.write(hook)
    env[variable] = hook_path
    return hook_path


def hide_small_icon(env):
    """Keeps the small icon out of window searches, grabs and screenshots where it is not under test."""
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], APP_ID), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], APP_ID, "mini.json"), "w") as f:
        f.write('{"shown":false,"startSmall":false}')


def xdo(env, *args, timeout=30):
    """Runs xdotool (numbers may stand among the arguments) and gives back its output."""
    return subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, text=True,
                          timeout=timeout).stdout


def window_geometry(env, wid):
    """x, y, width and height of a window as xdotool reads them."""
    vals = dict(line.split("=", 1) for line in xdo(env, "getwindowgeometry", "--shell", wid).split() if "=" in line)
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def window_area(env, wid, shown=False):
    """x, y, width and height of a window from xwininfo: its absolute corner, which under a window
    manager is the inside's (xdotool's is off by the frame). None when unreadable, or with `shown`
    when the window is not on the screen."""
    info = subprocess.run(["xwininfo", "-id", str(wid)], env=env, capture_output=True, text=True, timeout=30).stdout
    vals = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in info.splitlines() if ":" in line)}
    if shown and vals.get("Map State") != "IsViewable":
        return None
    try:
        return (int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"]), int(vals["Width"]),
                int(vals["Height"]))
    except (KeyError, ValueError):
        return None


def steady(read, timeout, step):
    """The value of `read()` once two readings `step` s apart agree (none if it never settles or is none)."""
    end = time.time() + timeout
    last = None
    while time.time() < end:
        now = read()
        if now is not None and now == last:
            return now
        last = now
        time.sleep(step)
    return None


def shown_window(env, pid, size):
    """The id of the process's visible window of that size (an overlay covers the screen), or None."""
    for wid in xdo(env, "search", "--onlyvisible", "--pid", pid, ".").split():
        try:
            if window_geometry(env, wid)[2:] == size:
                return wid
        except (KeyError, ValueError):
            pass
    return None


def until(cond, seconds, step=0.2):
    """True as soon as cond() holds; False when it has not within `seconds`."""
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(step)
    return False


def wait_window(env, pid, size, timeout=90):
    """The geometry of the process's visible window of that size (an overlay covers the screen), or None."""
    end = time.time() + timeout
    while time.time() < end:
        for wid in xdo(env, "search", "--onlyvisible", "--pid", pid, ".").split():
            try:
                g = window_geometry(env, wid)
                if g[2:] == size:
                    return g
            except (KeyError, ValueError):
                pass
        time.sleep(0.1)
    return None


def root_pixel(env, x, y):
    """The RGB of one pixel of the screen."""
    out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                         env=env, capture_output=True, timeout=30).stdout
    return tuple(out[:3])


def drag(env, x0, y0, x1, y1):
    """The left button pressed at one point and released at the other, in eight moves."""
    xdo(env, "mousemove", x0, y0)
    time.sleep(0.05)
    xdo(env, "mousedown", "1")
    for k in range(1, 9):
        xdo(env, "mousemove", x0 + (x1 - x0) * k // 8, y0 + (y1 - y0) * k // 8)
        time.sleep(0.02)
    xdo(env, "mouseup", "1")


def rgb_of_png(png):
    """(w, h, RGB bytes) of a PNG, decoded by ImageMagick."""
    size = subprocess.run(["convert", "png:-", "-format", "%w %h", "info:"], input=png, capture_output=True, check=True)
    w, h = map(int, size.stdout.split())
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True,
                         check=True).stdout
    return w, h, rgb


def chromium_flags(chromium, profile, headless=False):
    """Chromium with the flags that make its rendering the same in a window and headless: no GPU,
    device scale 1, no scroll bars, nothing from the network."""
    return [chromium] + (["--headless"] if headless else []) + [
        "--no-sandbox", "--test-type", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--force-device-scale-factor=1",
        "--user-data-dir=" + profile]


def start_openbox(env, args=(), timeout=30, **popen):
    """Starts openbox and waits (up to `timeout` s) until it manages the screen; gives back its process,
    whose `log` is the file its output goes to (see `openbox_state`)."""
    with tempfile.NamedTemporaryFile(prefix="tb-openbox-", suffix=".log", delete=False) as log:
        wm = subprocess.Popen(["openbox", *args], env=env, stdout=log, stderr=log, **popen)
    wm.log = log.name
    end = time.time() + timeout
    while time.time() < end and not _managed(env):
        time.sleep(0.1)
    if not _managed(env):
        print("note: openbox has not taken the screen after %d s (%s)" % (timeout, openbox_state(wm)), flush=True)
    return wm


def _managed(env):
    return "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                         capture_output=True, text=True).stdout


def openbox_state(wm):
    """Whether the window manager still runs, and the last lines it printed: for a failure's report."""
    state = "running" if wm.poll() is None else "ended with %s" % wm.returncode
    try:
        with open(wm.log, errors="replace") as f:
            tail = f.read()[-600:].strip()
    except OSError:
        tail = ""
    return state + ("; it printed: " + tail if tail else "")


def type_into_open_dialog(env, path):
    """Types `path` into the native Open dialog once it shows and accepts it; false when no dialog came."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Open$"], env=env,
                           capture_output=True, text=True, timeout=60).stdout.split()
    # Keys sent before the dialog has drawn can be lost: type again until it is gone.
    for _ in range(20 if found else 0):
        time.sleep(0.5)
        xdo(env, "windowfocus", "--sync", found[-1])
        xdo(env, "key", "--clearmodifiers", "ctrl+l")
        time.sleep(0.3)
        xdo(env, "type", "--delay", "15", path)
        time.sleep(0.3)
        xdo(env, "key", "--clearmodifiers", "Return")
        time.sleep(1)
        if found[-1] not in xdo(env, "search", "--onlyvisible", "--name", "^Open$").split():
            break
    return bool(found)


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

    def __init__(self, exe, env, cwd=None, new_session=False, drop=()):
        """new_session: the program leads a process group of its own (its helpers can be ended with it).
        drop: stages of reports nobody waits for (a view script's end), left out of `reports`."""
        self.proc = subprocess.Popen([exe], env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, start_new_session=new_session)
        self.pid = self.proc.pid
        self.reports = queue.Queue()
        self.stderr_lines = []
        self.drop = set(drop)
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=lambda: self.stderr_lines.extend(self.proc.stderr), daemon=True).start()

    def _read_out(self):
        for line in self.proc.stdout:
            if line.startswith("test-hook: "):
                try:
                    report = json.loads(line[len("test-hook: "):])
                    if not (isinstance(report, dict) and report.get("stage") in self.drop):
                        self.reports.put(report)
                except ValueError:
                    self.reports.put({"stage": "bad", "line": line})

    def next_report(self, stage, timeout=120, on_missing="empty", on_error="stop", show="stage"):
        """Waits up to `timeout` s for the next report and checks it is `stage`.

        on_missing: no report in time gives "empty" {}, "raise" queue.Empty or "exit" SystemExit(1).
        on_error: a report naming an error is a failure that gives {} ("stop"), a failure that goes on
        ("go on"), a failure that raises RuntimeError ("raise"), part of the stage check ("join") or not
        looked at ("ignore").
        show: the stage check names the "stage" that came or the whole "report".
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
        got = r.get("stage") if show == "stage" else r
        if on_error == "join":
            check(r.get("stage") == stage and "error" not in r, "report '%s' arrived (got %s)" % (stage, got))
            return r
        if on_error != "ignore" and "error" in r:
            check(False, "hook ran without error: %s" % r["error"])
            if on_error == "stop":
                return {}
            if on_error == "raise":
                raise RuntimeError(r["error"])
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
