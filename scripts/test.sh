#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites twice (optimised, then under
# AddressSanitizer + UndefinedBehaviorSanitizer), then the web app's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build.sh default asan
# Every other preset must at least configure, so a broken one is caught here.
cmake --preset fuzz >/dev/null
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
status=0
# The end-to-end tests drive whole desktops (X servers, WebKit, Chromium) and can lose a
# race on a loaded machine: each gets a second run, and a failure that repeats still fails.
for preset in default asan; do
  ctest --preset "$preset" -j "$jobs" -LE e2e || status=1
  ctest --preset "$preset" -j "$jobs" -L e2e --repeat until-pass:2 || status=1
done
if [ -f web/package.json ]; then
  (cd web && npm test) || status=1
fi
exit $status
