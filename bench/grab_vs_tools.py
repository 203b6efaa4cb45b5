#!/usr/bin/env python3
"""`tamberlyn --grab` beside the grab tools a Linux user already has.

On one private Xvfb showing a page in Chromium, each tool grabs the same rectangle to
PNG and to JPEG, the tools taking turns run after run; every run is a whole process, so
start-up counts. Prints the median time and peak memory (GNU time) of each,
and our ratio to each anchor. Goals at 1920x1080 PNG: no slower than scrot, less peak
memory than maim; an empty rectangle in under 15 ms and 15 MiB.

    bench/grab_vs_tools.py BUILD/src/app/tamberlyn [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scroll_memory  # noqa: E402  (its Xvfb and page helpers)


def commands(exe, w, h, out):
    geometry = "%dx%d+0+0" % (w, h)
    return {
        "tamberlyn": [exe, "--grab", "0", "0", str(w), str(h), out],
        "scrot": ["scrot", "--overwrite", "--autoselect", "0,0,%d,%d" % (w, h), out],
        "maim": ["maim", "--geometry=" + geometry, out],
        "import": ["import", "-window", "root", "-crop", geometry, out],
    }


def run_once(cmd, env):
    """Wall time, peak MiB and exit status of one whole run."""
    t0 = time.monotonic()
    status, kib = scroll_memory.run_measured(cmd, env)
    return time.monotonic() - t0, kib / 1024, status


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    missing = [t for t in ("scrot", "maim", "import") if not shutil.which(t)]
    if missing:
        sys.exit("missing anchors: %s (scripts/bench.sh installs them)" % " ".join(missing))
    xvfb, display = scroll_memory.start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    tmp = tempfile.mkdtemp(prefix="tb-grab-bench-")
    html = os.path.join(tmp, "page.html")
    with open(html, "w") as f:
        f.write(scroll_memory.page(3000))
    chromium = subprocess.Popen(
        ["chromium", "--no-sandbox", "--test-type", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + os.path.join(tmp, "profile"), "--window-position=0,0", "--window-size=1920,1200",
         "--app=file://" + html], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        scroll_memory.wait_for_title(env, "tbpage")
        time.sleep(1.0)
        for w, h in ((1920, 1080), (800, 600)):
            for ext in ("png", "jpg"):
                out = os.path.join(tmp, "out." + ext)
                cmds = commands(exe, w, h, out)
                figures = {name: ([], []) for name in cmds}
                for _ in range(runs):
                    for name, cmd in cmds.items():  # taking turns: load changes hit every tool alike
                        t, mib, status = run_once(cmd, env)
                        if status == 0:
                            figures[name][0].append(t)
                            figures[name][1].append(mib)
                print("%dx%d %s" % (w, h, ext.upper()))
                ours = statistics.median(figures["tamberlyn"][0]) if figures["tamberlyn"][0] else None
                ours_mib = max(figures["tamberlyn"][1]) if figures["tamberlyn"][1] else None
                for name, (times, mibs) in figures.items():
                    if not times:
                        print("  %-10s failed" % name)
                        continue
                    t, mib = statistics.median(times), max(mibs)
                    ratio = "" if name == "tamberlyn" or ours is None else \
                        "   ours: %.2fx the time, %.2fx the memory" % (ours / t, ours_mib / mib)
                    print("  %-10s %7.1f ms %7.1f MiB%s" % (name, t * 1000, mib, ratio))
        empty = [run_once([exe, "--grab", "0", "0", "0", "0", os.path.join(tmp, "e.png")], env) for _ in range(runs)]
        print("empty rectangle: %.1f ms, %.1f MiB (goal: under 15 ms and 15 MiB)"
              % (statistics.median(e[0] for e in empty) * 1000, max(e[1] for e in empty)))
    finally:
        chromium.terminate()
        chromium.wait()
        xvfb.terminate()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
