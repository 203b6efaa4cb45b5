#!/usr/bin/env bash
# Builds the optimised preset and runs every benchmark program it made, each pinned
# to one core (taskset), printing their figures. Not part of the tests.
#   scripts/bench.sh [benchmark options...]   e.g. --benchmark_filter=encode
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh "$root/scripts/bench-packages.txt"
cmake --preset default >/dev/null
cmake --build --preset default
cpu=$(( $(nproc) - 1 ))
status=0
for exe in build/default/bench/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  taskset -c "$cpu" "$exe" "$@" || status=1
done
exit $status
