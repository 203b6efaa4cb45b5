#!/usr/bin/env python3
"""Runs clang-tidy (checks in .clang-tidy) over every source of src/ and stitch2d/ in parallel.

  scripts/tidy.py [--build DIR] [--jobs N] [--no-cache] [FILE...]

The compile database and the header lists come from the build directory (build/default):
build it first. A file whose check came out clean is not checked again while its text, every
file it includes (as the last build recorded them), its compile command, .clang-tidy and
clang-tidy itself stay the same; the record is build/<preset>/tidy-clean. Exits 1 when
clang-tidy reports anything, 2 when it cannot run.
"""
import argparse
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OURS = (os.path.join(ROOT, "src") + os.sep, os.path.join(ROOT, "stitch2d") + os.sep)


def our_sources(build):
    """{source: (directory, command, object)} for every translation unit of ours, once each."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    units = {}
    for e in entries:
        src = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not src.startswith(OURS) or src in units:
            continue
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        obj = args[args.index("-o") + 1] if "-o" in args else ""
        units[src] = (e["directory"], " ".join(args), obj)
    return units


def recorded_headers(build):
    """{object: [files it read]} from the last build's dependency log."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True)
    deps, cur = {}, None
    for line in out.stdout.splitlines():
        if not line:
            continue
        if not line.startswith(" "):
            cur = line.split(":", 1)[0]
            deps[cur] = [] if "(VALID)" in line else None
        elif cur is not None and deps[cur] is not None:
            deps[cur].append(line.strip())
    return deps


class Hasher:
    def __init__(self):
        self.known = {}

    def file(self, path):
        h = self.known.get(path)
        if h is None:
            try:
                with open(path, "rb") as f:
                    h = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                h = "missing"
            self.known[path] = h
        return h


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("--no-cache", action="store_true")
    ap.add_argument("files", nargs="*", help="only these sources")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    start = time.monotonic()
    try:
        units = our_sources(build)
        version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True, check=True).stdout
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        print("tidy: cannot run: %s (build %s first)" % (e, build), file=sys.stderr)
        return 2
    if a.files:
        wanted = {os.path.realpath(f) for f in a.files}
        units = {s: u for s, u in units.items() if s in wanted}
    with open(os.path.join(ROOT, ".clang-tidy"), "rb") as f:
        config = f.read()
    cache = os.path.join(build, "tidy-clean")
    os.makedirs(cache, exist_ok=True)
    deps = recorded_headers(build)
    hasher = Hasher()

    def key(src, unit):
        directory, command, obj = unit
        read = deps.get(obj)
        if read is None:  # never built: no record of what it includes
            return None
        h = hashlib.sha256()
        for part in (version.encode(), config, command.encode(), hasher.file(src).encode()):
            h.update(part)
            h.update(b"\0")
        for p in read:
            h.update(p.encode() + b"=" + hasher.file(os.path.join(directory, p)).encode() + b"\0")
        return h.hexdigest()

    todo, keys = [], set()
    for src, unit in sorted(units.items()):
        k = key(src, unit)
        keys.add(k)
        if a.no_cache or k is None or not os.path.exists(os.path.join(cache, k)):
            todo.append((src, k))
    if not a.files:  # records of files as they no longer are
        for old in set(os.listdir(cache)) - keys:
            os.remove(os.path.join(cache, old))

    def check(item):
        src, k = item
        r = subprocess.run(["clang-tidy", "-p", build, "--quiet", src], capture_output=True, text=True)
        # Without findings clang-tidy prints only its count of suppressed warnings (to stderr).
        text = "\n".join(l for l in (r.stdout + r.stderr).splitlines() if not l.endswith(" warnings generated.")
                         and not l.endswith(" warning generated."))
        clean = r.returncode == 0 and not text.strip()
        if clean and k is not None:
            open(os.path.join(cache, k), "w").close()
        return src, clean, text

    found = 0
    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for src, clean, text in pool.map(check, todo):
            if not clean:
                found += 1
                print(text.rstrip() or "%s: clang-tidy failed" % src, flush=True)
    took = time.monotonic() - start
    print("clang-tidy: %d files, %d checked (%d from earlier clean runs) in %.1f s, %d with findings"
          % (len(units), len(todo), len(units) - len(todo), took, found), flush=True)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
