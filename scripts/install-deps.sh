#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt (and any extra list
# given as arguments) when some are missing. Safe to run again and again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/debian-packages.txt" "$@")
want=$(sed -e 's/#.*//' -e '/^\s*$/d' "${lists[@]}" | tr -s ' \n' '\n' | sort -u)
missing=()
for p in $want; do
  # nodejs/npm may come from elsewhere; a working node of 20 or later is enough.
  if [ "$p" = nodejs ] || [ "$p" = npm ]; then
    if command -v node >/dev/null && command -v npm >/dev/null &&
       [ "$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)" -ge 20 ]; then
      continue
    fi
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
