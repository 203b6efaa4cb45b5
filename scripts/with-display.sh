#!/usr/bin/env bash
# Runs a command against a private Xvfb server (its own display number, chosen by
# the server, so parallel test runs never collide) inside its own D-Bus session.
#   TB_SCREEN   screen geometry, default 1920x1080x24
set -euo pipefail
screen=${TB_SCREEN:-1920x1080x24}
dir=$(mktemp -d)
trap 'kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/fd" 2>"$dir/xvfb.log" &
xpid=$!
read -r -t 20 num <"$dir/fd" || { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$num"
unset WAYLAND_DISPLAY
if command -v dbus-run-session >/dev/null 2>&1 && [ -z "${TB_NO_DBUS:-}" ]; then
  dbus-run-session -- "$@"
else
  "$@"
fi
