#!/usr/bin/env bash
# Installs what is missing, builds the web app (when present) and the given CMake presets.
#   scripts/build.sh [preset...]   (default: default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
if [ -f web/package.json ]; then
  # npm ci only when the lock file changed since the last install.
  stamp=web/node_modules/.tb-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund)
    cp web/package-lock.json "$stamp"
  fi
  (cd web && npm run build)
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
for p in "${presets[@]}"; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
