#!/usr/bin/env python3
"""Memory of the windowed program over many region captures, each opened in the editor and closed.

The program runs under a private Xvfb (1920 x 1080) with a picture on the screen; a page-side
script begins one region capture after another, waits for the editor to show the picture and
leaves it with "Back to capture"; this driver drags the region in each overlay (a little further
along each time). After the 1st, 10th, 25th and last capture it sums the proportional set size
(PSS) of the program and every process under it (WebKit's web and network processes), and
their private memory (USS). PSS shares each library page among all processes mapping it, so it
falls and rises as other programs on the machine start and end; the private figure does not.
Goal: after 50 captures, within 30 MB of the figure after the first.

    bench/capture_memory.py BUILD/src/app/tamberlyn [CAPTURES]
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from e2e_support import Program, drag, private_env, hide_small_icon, write_png  # noqa: E402

SCREEN = (1920, 1080)

MAIN_HOOK = r"""
const call = (name, args) => fetch('ipc://localhost/' + encodeURIComponent(name), {
  method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args || {})});
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
const until = async (f, ms) => { for (let t = 0; t < ms; t += 50) { if (await f()) return true; await sleep(50); } return false; };
await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 90000);
const ends = [];
const waiting = [];
const prior = window.__zephranDeliver;
window.__zephranDeliver = (name, payload) => {
  if (['capture-ready', 'capture-cancelled', 'capture-error'].includes(name)) ends.push(name);
  for (const wake of waiting.splice(0)) wake();
  if (prior) prior(name, payload);
};
for (const e of ['capture-ready', 'capture-cancelled', 'capture-error']) await call('plugin:event|listen', {event: e});
const endAfter = (from) => new Promise((resolve) => {
  const look = () => (ends.length > from ? resolve(ends[from]) : waiting.push(look));
  look();
});
for (let i = 1; i <= __CAPTURES__; i++) {
  const from = ends.length;
  await call('begin_capture', {kind: 'region'});
  const how = await endAfter(from);
  const shown = await until(() => {
    const ed = document.querySelector('[data-view="editor"]');
    return ed && !ed.innerText.includes('Loading the picture');
  }, 60000);
  await sleep(300);
  const back = document.querySelector('[aria-label="Back to capture"]');
  if (back) back.click();
  await until(() => !document.querySelector('[data-view="editor"]'), 10000);
  __tbReport({stage: 'closed', i, how, shown});
  await sleep(400);
}
"""

VIEW_HOOK = r"""
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
if (window.__ZEPHRAN_VIEW === 'overlay') {
  for (let t = 0; t < 60000; t += 20) {
    if (document.querySelector('.overlay-hint')) break;
    await sleep(20);
  }
  await sleep(150);
  __tbReport({stage: 'overlay'});
}
"""


def next_report(prog, stage, timeout):
    """The next report of that stage; the scripts' own ends (null) and others are passed over."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            r = prog.reports.get(timeout=max(0.1, end - time.time()))
        except Exception:  # noqa: BLE001
            break
        if isinstance(r, dict) and r.get("stage") == stage:
            return r
    raise RuntimeError("no report '%s' in %d s" % (stage, timeout))


def descendants(pid):
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            kids.setdefault(ppid, []).append(int(d))
        except (OSError, ValueError, IndexError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory_mb(pid, parts=None):
    """PSS and private memory (USS) in MB of the process and those under it; `parts` gets the PSS
    by process name."""
    pss = uss = 0
    for p in descendants(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                name = f.read().strip()
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key == "Pss":
                        kb = int(rest.split()[0])
                        pss += kb
                        if parts is not None:
                            parts[name] = parts.get(name, 0) + kb / 1024
                    elif key in ("Private_Clean", "Private_Dirty"):
                        uss += int(rest.split()[0])
        except OSError:
            pass
    return pss / 1024, uss / 1024


def main():
    exe = sys.argv[1]
    captures = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    tmp, env = private_env("tb-capture-memory-")
    hide_small_icon(env)
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    env["DISPLAY"] = ":" + number.decode().strip()
    picture = os.path.join(tmp, "screen.png")
    write_png(picture, 1200, 800, lambda x, y: ((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255, 255), level=1)
    shown = subprocess.Popen(["display", "-borderwidth", "0", "-geometry", "+300+150", picture], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(2)
    for name, text, var in (("hook.js", MAIN_HOOK.replace("__CAPTURES__", str(captures)), "TAMBERLYN_TEST_HOOK"),
                            ("view_hook.js", VIEW_HOOK, "TAMBERLYN_TEST_VIEW_HOOK")):
        path = os.path.join(tmp, name)
        with open(path, "w") as f:
            f.write(text)
        env[var] = path
    prog = Program(exe, env)
    figures = {}
    status = 0
    try:
        for i in range(1, captures + 1):
            next_report(prog, "overlay", 180)
            x, y = 360 + (i * 13) % 400, 200 + (i * 7) % 300
            drag(env, x, y, x + 420, y + 260)
            xdo_park = ["xdotool", "mousemove", SCREEN[0] - 5, SCREEN[1] - 5]
            subprocess.run([str(a) for a in xdo_park], env=env, capture_output=True)
            r = next_report(prog, "closed", 180)
            if r.get("how") != "capture-ready" or not r.get("shown"):
                print("capture %d: %s" % (i, r), flush=True)
                status = 1
            if i in (1, 10, 25) or i == captures:
                time.sleep(2)
                parts = {}
                figures[i] = memory_mb(prog.pid, parts)
                print("after %3d captures: PSS %.1f MB (%s), private %.1f MB" % (i, figures[i][0], ", ".join(
                    "%s %.1f" % kv for kv in sorted(parts.items())), figures[i][1]), flush=True)
    except Exception as e:  # noqa: BLE001
        print("failed: %r" % e, flush=True)
        status = 1
    finally:
        prog.proc.terminate()
        try:
            prog.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            prog.proc.kill()
        shown.terminate()
        xvfb.terminate()
    if 1 in figures and captures in figures:
        print("growth over %d captures: PSS %+.1f MB, private %+.1f MB (load average %.2f %.2f %.2f)"
              % (captures - 1, figures[captures][0] - figures[1][0], figures[captures][1] - figures[1][1],
                 *os.getloadavg()), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
