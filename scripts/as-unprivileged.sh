#!/usr/bin/env bash
# Runs a command as the unprivileged user "nobody" when started as root, as is otherwise: tests of
# what a user may not do (write into a read-only folder) prove nothing as root, who may.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all -- "$@"
fi
exec "$@"
