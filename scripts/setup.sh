#!/usr/bin/env bash
# Installs the Debian packages of the given lists (default: the one the build
# and the tests need, debian-packages.txt) that are missing. Runs as root on a
# fresh Debian machine; does nothing when all are there.
#   setup.sh [bench] [fuzz] [win]   adds debian-packages-bench.txt / -fuzz.txt /
#                                   -win.txt (MinGW-w64 and Wine)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/debian-packages.txt")
for extra in "$@"; do lists+=("$here/debian-packages-$extra.txt"); done
mapfile -t wanted < <(cat "${lists[@]}" | grep -vE '^\s*(#|$)')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
