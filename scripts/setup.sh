#!/usr/bin/env bash
# Installs the Debian packages of the given lists (default: the one the build
# and the tests need, debian-packages.txt) that are missing. Runs as root on a
# fresh Debian machine; does nothing when all are there.
#   setup.sh [bench] [fuzz] [win]   adds debian-packages-bench.txt / -fuzz.txt /
#                                   -win.txt (MinGW-w64 and Wine)
#   setup.sh --check [LIST...]      installs nothing: exit 0 when all are
#                                   there, 1 when some are missing
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
lists=("$here/debian-packages.txt")
for extra in "$@"; do lists+=("$here/debian-packages-$extra.txt"); done
mapfile -t wanted < <(cat "${lists[@]}" | grep -vE '^\s*(#|$)')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
[ $check -eq 1 ] && exit 1
echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
