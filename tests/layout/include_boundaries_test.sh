#!/usr/bin/env bash
# The platform layer's boundaries, checked on the sources:
#   - platform/core/ is built into both builds, so it includes no header of
#     POSIX, Linux or Windows, and no backend header;
#   - platform/posix/ and platform/win32/ never include each other;
#   - code outside platform/ includes no backend header: it reaches the
#     system through ce::, core/ and sim/. The backends' own tests are the
#     exception: tests/platform/posix/ for posix/, tests/win32/ for win32/.
#   include_boundaries_test.sh SOURCE_DIR
# Exit 0 when every boundary holds, 1 with the offending lines otherwise.
set -uo pipefail
src=${1:?usage: include_boundaries_test.sh SOURCE_DIR}
cd "$src" || exit 1
status=0

# Prints the offending lines under a heading, and marks the run failed.
report() {
  local heading=$1 lines=$2
  [ -z "$lines" ] && return
  echo "$heading:"
  printf '%s\n' "$lines" | sed 's/^/  /'
  status=1
}

sources() { git ls-files -- "$@" | grep -E '\.(c|cc|cpp|h|hpp|inc)$'; }

system_headers='#[[:space:]]*include[[:space:]]*<(unistd|fcntl|dirent|pthread|poll|termios|spawn|dlfcn|signal|windows|winbase|winsock2?|ws2tcpip|io|direct|process|shlobj|commctrl)\.h>|#[[:space:]]*include[[:space:]]*<(sys|arpa|netinet|linux)/'
backend_headers='#[[:space:]]*include[[:space:]]*"(posix|win32)/'

report "platform/core/ includes a system header" \
  "$(sources platform/core | xargs -r grep -nE "$system_headers")"
report "platform/core/ includes a backend header" \
  "$(sources platform/core | xargs -r grep -nE "$backend_headers")"
report "platform/win32/ includes a posix/ header" \
  "$(sources platform/win32 | xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"posix/')"
report "platform/posix/ includes a win32/ header" \
  "$(sources platform/posix | xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"win32/')"
report "code outside platform/ includes a backend header" \
  "$(git ls-files | grep -E '\.(c|cc|cpp|h|hpp|inc)$' | grep -vE '^(platform|tests/platform/posix|tests/win32)/' |
     xargs -r grep -nE "$backend_headers")"
report "a posix/ header in the Windows build's tests" \
  "$(sources tests/win32 | xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"posix/')"
report "a win32/ header in the POSIX backend's tests" \
  "$(sources tests/platform/posix | xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"win32/')"

# A check that finds nothing because the folders moved would pass forever.
for d in platform/core platform/posix platform/win32; do
  [ -n "$(sources "$d")" ] || { echo "$d: no sources (the layout moved; update this check)"; status=1; }
done
[ $status -eq 0 ] && echo "include boundaries hold"
exit $status
