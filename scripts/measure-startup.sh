#!/usr/bin/env bash
# Start-up time and memory of the windowed program under a private Xvfb (not a test).
#   scripts/measure-startup.sh [build-dir] [runs]     (default build/default, 5 runs)
# Time: from process start to the home view painted (the page has rendered the product
# name and two animation frames have passed). Memory: PSS summed over the program and
# every process it started (WebKit's web and network processes), read 2 s after that, with
# the small icon shown and the tray icon in trayer (when installed).
# The CPU time spent until the paint is printed too: unlike wall time it does not grow
# when other work loads the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-5}
exe=$build/src/app/tamberlyn
[ -x "$exe" ] || { echo "no program at $exe: build first" >&2; exit 1; }
exec "$root/scripts/with-display.sh" python3 - "$exe" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

exe, runs = sys.argv[1], int(sys.argv[2])
HOOK = """
const until = async (f, ms) => { for (let t = 0; t < ms; t += 10) { if (f()) return true; await new Promise(r => setTimeout(r, 10)); } return false; };
if (!await until(() => document.body && document.body.innerText.includes('Tamberlyn'), 20000)) return 'timed out';
await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
return 'painted';
"""

def descendants(pid):
    kids = {}
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % d) as f:
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
            kids.setdefault(ppid, []).append(int(d))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out

def cpu_ms(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf('SC_CLK_TCK')
    except (OSError, IndexError, ValueError):
        return 0

def pss_kib(pid):
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

times, mems, cpus = [], [], []
# One private home for all runs: the first start is cold, the later ones find their caches
# as a user's second start would.
tmp = tempfile.mkdtemp(prefix='tb-startup-')
env = dict(os.environ, HOME=tmp, XDG_RUNTIME_DIR=os.path.join(tmp, 'run'), NO_AT_BRIDGE='1',
           XDG_CONFIG_HOME=os.path.join(tmp, '.config'), XDG_CACHE_HOME=os.path.join(tmp, '.cache'))
os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
hook = os.path.join(tmp, 'hook.js')
with open(hook, 'w') as f:
    f.write(HOOK)
env['TAMBERLYN_TEST_HOOK'] = hook
# Every run shows the main window (later starts would otherwise open as the small icon only),
# together with the small icon; a tray host takes the tray icon when one is installed.
cfg = os.path.join(env['XDG_CONFIG_HOME'], 'com.brackenfjord.tamberlyn')
os.makedirs(cfg)
with open(os.path.join(cfg, 'mini.json'), 'w') as f:
    f.write('{"shown":true,"startSmall":false}')
tray = subprocess.Popen(['trayer'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) \
    if shutil.which('trayer') else None
for i in range(runs):
    t0 = time.monotonic()
    p = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    answer = 'no answer'
    for line in p.stdout:
        if line.startswith('test-hook:'):
            answer = line[len('test-hook:'):].strip().strip('"')
            break
    t = time.monotonic() - t0
    if answer != 'painted':
        # A run that did not paint has no time to report.
        p.terminate()
        p.wait(timeout=20)
        print('run %d: the home view did not paint (%s)' % (i + 1, answer))
        continue
    cpu = sum(cpu_ms(q) for q in descendants(p.pid))
    time.sleep(2)
    procs = descendants(p.pid)
    kib = sum(pss_kib(q) for q in procs)
    p.terminate()
    p.wait(timeout=20)
    times.append(t)
    mems.append(kib / 1024)
    cpus.append(cpu)
    print('run %d: %.0f ms to the painted home view (%.0f ms of CPU), %.0f MB PSS over %d processes'
          % (i + 1, t * 1000, cpu, kib / 1024, len(procs)))
if tray:
    tray.terminate()
    tray.wait()
if not times:
    sys.exit('no run painted the home view')
with open('/proc/loadavg') as f:
    load = f.read().split()[0]
print('median: %.0f ms (%.0f ms of CPU), %.0f MB PSS; load average %s on %d cores (goal: under 1000 ms and 250 MB)'
      % (statistics.median(times) * 1000, statistics.median(cpus), statistics.median(mems), load, os.cpu_count()))
PY
