#!/usr/bin/env bash
# Builds Tamberlyn and starts it; extra arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" default
exec "$root/build/default/src/app/tamberlyn" "$@"
