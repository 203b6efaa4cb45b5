#!/usr/bin/env bash
# Builds the default preset and runs every benchmark program in build/default/bench.
#   scripts/bench.sh [benchmark options...]   e.g. --benchmark_filter=encode
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default
status=0
for exe in build/default/bench/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" "$@" || status=1
done
exit $status
