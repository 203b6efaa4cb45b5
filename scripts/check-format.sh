#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format (.clang-format) makes of it,
# and names the files; `clang-format -i <file>` mends one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rc=0
out=$(git ls-files -z -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp' |
  xargs -0 -P "$(nproc)" -n 24 clang-format --dry-run -Werror 2>&1) || rc=$?
bad=$(printf '%s\n' "$out" | sed -n 's/^\([^: ]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "format: these files are not as clang-format makes them (clang-format -i <file>):"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  printf '%s\n' "$out" | tail -20
  echo "format: clang-format could not check the sources"
  exit 2
fi
echo "format: every C++ source is formatted"
