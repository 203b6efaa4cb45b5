#!/usr/bin/env bash
# Builds the optimised preset and runs every benchmark program it made, one core
# each (taskset), printing their figures. Not part of the tests.
#   scripts/bench.sh [benchmark filter regex]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh "$root/scripts/bench-packages.txt"
cmake --preset default >/dev/null
cmake --build --preset default
filter=${1:-.}
cpu=$(( $(nproc) - 1 ))
for b in build/default/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  taskset -c "$cpu" "$b" --benchmark_filter="$filter"
done
