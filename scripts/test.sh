#!/usr/bin/env bash
# Builds everything and runs every test: the C++ formatting and clang-tidy checks, the C++
# suites twice (optimised, then under AddressSanitizer + UndefinedBehaviorSanitizer), and the
# web app's lint and tests beside them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build.sh default asan
# Every other preset must at least configure, so a broken one is caught here.
cmake --preset fuzz >/dev/null
jobs=$(nproc)
status=0
bash scripts/check-format.sh || status=1
# clang-tidy wants processors only, and the end-to-end tests below mostly wait on their
# desktops: it runs beside the C++ suites on half the processors at low priority, so the
# tests keep theirs. Files checked clean before and unchanged since are not checked again.
tidy_log=build/tidy.log
nice -n 10 python3 scripts/tidy.py --jobs $(((jobs + 1) / 2)) >"$tidy_log" 2>&1 &
tidy_pid=$!
web_pid=
trap 'kill $tidy_pid $web_pid 2>/dev/null || true' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
ctest --preset default -j "$jobs" -LE e2e || status=1
# The web app's lint and tests want processors for a minute, while the end-to-end tests mostly
# wait on their desktops: they run beside the optimised build's, at a lower priority.
# build.sh has just built the web app from these very files: they test it without a second build.
web_log=build/web-test.log
if [ -f web/package.json ]; then
  (cd web && exec nice -n 5 npm run test:built) >"$web_log" 2>&1 &
  web_pid=$!
fi
# The end-to-end tests drive whole desktops (X servers, WebKit, Chromium) and can lose a
# race on a loaded machine: each gets a second run, and a failure that repeats still fails.
ctest --preset default -j "$jobs" -L e2e --repeat until-pass:2 || status=1
ctest --preset asan -j "$jobs" -LE e2e || status=1
# Variants of an end-to-end test over another window manager or page run in the optimised
# build only: the program paths they take run under the sanitizers in the others
# (tests/CMakeLists.txt lists them and says where).
ctest --preset asan -j "$jobs" -L e2e -LE variant --repeat until-pass:2 || status=1
if [ -n "$web_pid" ]; then
  web_status=0
  wait "$web_pid" || web_status=$?
  cat "$web_log"
  [ "$web_status" -eq 0 ] || status=1
fi
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
trap - EXIT
cat "$tidy_log"
[ "$tidy_status" -eq 0 ] || status=1
exit $status
