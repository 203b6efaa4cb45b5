#!/usr/bin/env bash
# Installs what is missing, builds the web app (when present) and the given CMake presets.
#   scripts/build.sh [preset...]   (default: default)
# Each step runs only when its inputs changed since it last succeeded (stamps in
# build/.stamps), so a start with nothing changed costs about a second.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
stamps=build/.stamps
mkdir -p "$stamps"

# Debian packages: the lists and dpkg's own state (a package removed by hand changes it).
deps_key() { echo "$(sha256sum <scripts/debian-packages.txt | cut -c1-16)-$(stat -c %Y /var/lib/dpkg/status 2>/dev/null || echo 0)"; }
if [ "$(cat "$stamps/deps" 2>/dev/null)" != "$(deps_key)" ]; then
  bash scripts/install-deps.sh
  # Installing changes dpkg's state: record the state after it.
  deps_key >"$stamps/deps"
fi

if [ -f web/package.json ]; then
  # npm ci only when the lock file changed since the last install.
  lock_stamp=web/node_modules/.tb-lock-stamp
  if [ ! -f "$lock_stamp" ] || ! cmp -s web/package-lock.json "$lock_stamp"; then
    (cd web && npm ci --no-audit --no-fund)
    cp web/package-lock.json "$lock_stamp"
    rm -f "$stamps/web"
  fi
  # The web app again only when a file of it (outside its modules and output) is newer
  # than the last build, or the output is gone.
  changed=
  if [ ! -f "$stamps/web" ] || [ ! -f web/dist/index.html ]; then
    changed=yes
  elif [ -n "$(find web -path web/node_modules -prune -o -path web/dist -prune -o -path web/tests -prune \
                 -o -type f -newer "$stamps/web" -print -quit)" ]; then
    changed=yes
  fi
  if [ -n "$changed" ]; then
    touch "$stamps/web.next"
    (cd web && npm run build)
    mv "$stamps/web.next" "$stamps/web"
  fi
fi

presets=()
for a in "$@"; do presets+=("$a"); done
[ ${#presets[@]} -gt 0 ] || presets=(default)
for p in "${presets[@]}"; do
  # Ninja re-runs CMake by itself when a CMakeLists changes; configure here only for a new
  # build folder or changed presets.
  if [ ! -f "build/$p/build.ninja" ] || [ CMakePresets.json -nt "build/$p/build.ninja" ]; then
    cmake --preset "$p" >/dev/null
  fi
  cmake --build --preset "$p"
done
