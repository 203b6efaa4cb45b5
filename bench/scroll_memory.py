#!/usr/bin/env python3
"""Peak memory of `tamberlyn --scroll` against the joined picture's RGBA size.

Pages of 10,000, 20,000 and 30,000 px are shown in Chromium under a private Xvfb and
captured with an automatic downward run; the peak resident size comes from GNU
time (the kernel's accounting of the process alone). Goal: peak under 1.5 x the joined picture.

    bench/scroll_memory.py BUILD/src/app/tamberlyn [HEIGHT ...]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

WIDTH, VIEW_H = 1900, 1080
COLOURS = ["#c0392b", "#2471a3", "#1e8449", "#7d3c98", "#ca6f1e", "#148f77", "#273746", "#b7950b"]


def page(height):
    sections = []
    for i in range(height // 300):
        lines = "".join(
            "<div>%d.%d %s</div>" % (i + 1, l + 1, " ".join("word%d" % ((i * 31 + l * 17 + k) % 97)
                                                          for k in range(3 + (i * 7 + l * 3) % 9)))
            for l in range(6))
        sections.append('<div style="height:300px;overflow:hidden"><div class=b style="background:%s">%d</div>'
                        '<div style="height:120px">%s</div></div>' % (COLOURS[i % 8], i + 1, lines))
    return ("<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0;background:#fff}"
            "body{font:16px/20px monospace;color:#111}.b{height:180px;color:#fff;font-size:48px}</style></head>"
            "<body>%s<script>addEventListener('load',()=>{document.title='tbpage'})</script></body></html>"
            % "".join(sections))


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    return xvfb, ":" + number.decode().strip()


def wait_for_title(env, title, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        out = subprocess.run(["xdotool", "search", "--name", title], env=env, capture_output=True, text=True)
        if out.stdout.strip():
            return True
        time.sleep(0.2)
    return False


def run_measured(cmd, env, stdout=subprocess.DEVNULL):
    """Exit status and peak resident KiB of cmd. GNU time reports it: a child forked from
    this Python process would have Python's own size counted in its peak."""
    p = subprocess.Popen(["/usr/bin/time", "-f", "tb-peak-kib %M"] + cmd, env=env, stdout=stdout,
                         stderr=subprocess.PIPE, text=True)
    _, err = p.communicate()
    kib = [int(l.split()[1]) for l in err.splitlines() if l.startswith("tb-peak-kib ")]
    return p.returncode, (kib[-1] if kib else 0)


def measure(exe, height, tmp, env):
    html = os.path.join(tmp, "page-%d.html" % height)
    with open(html, "w") as f:
        f.write(page(height))
    profile = tempfile.mkdtemp(dir=tmp)
    chromium = subprocess.Popen(
        ["chromium", "--no-sandbox", "--test-type", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync", "--hide-scrollbars",
         "--force-device-scale-factor=1", "--user-data-dir=" + profile, "--window-position=0,0",
         "--window-size=%d,%d" % (WIDTH, VIEW_H), "--app=file://" + html],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_title(env, "tbpage"):
            return None
        time.sleep(1.0)  # the first paint after the title
        out = os.path.join(tmp, "out-%d.png" % height)
        t0 = time.monotonic()
        status, kib = run_measured([exe, "--scroll", "0", "0", str(WIDTH), str(VIEW_H), out, "auto", "down"], env)
        seconds = time.monotonic() - t0
        if status != 0:
            return None
        with open(out, "rb") as f:  # the size from the PNG header
            head = f.read(24)
        w, h = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        return w, h, kib * 1024, seconds
    finally:
        chromium.terminate()
        chromium.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    exe = sys.argv[1]
    heights = [int(a) for a in sys.argv[2:]] or [10000, 20000, 30000]
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    tmp = tempfile.mkdtemp(prefix="tb-scroll-mem-")
    try:
        print("%-8s %-14s %12s %12s %7s %8s" % ("page", "joined", "RGBA MiB", "peak MiB", "ratio", "seconds"))
        for height in heights:
            r = measure(exe, height, tmp, env)
            if not r:
                print("%-8d the run failed" % height)
                continue
            w, h, peak, seconds = r
            rgba = w * h * 4
            print("%-8d %-14s %12.1f %12.1f %7.2f %8.1f" % (height, "%dx%d" % (w, h), rgba / 2**20, peak / 2**20,
                                                          peak / rgba, seconds))
        print("goal: peak under 1.5 x the joined picture's RGBA size")
    finally:
        xvfb.terminate()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
