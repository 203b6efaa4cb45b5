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
ctest --preset default -j "$jobs" || status=1
ctest --preset asan -j "$jobs" || status=1
if [ -f web/package.json ]; then
  (cd web && npm test) || status=1
fi
exit $status
