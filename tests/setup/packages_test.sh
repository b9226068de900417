#!/usr/bin/env bash
# Every program the test suite runs comes from a Debian package that
# `make test` installs itself (scripts/debian-packages.txt,
# debian-packages-win.txt and debian-packages-browser.txt), or from an
# essential package that every
# Debian machine has. A test that leans on a package installed by hand, or
# by a CI step of its own, passes here and fails on a fresh machine; this
# check names it instead.
#   packages_test.sh SOURCE_DIR
# Exit 0 when every program is accounted for, 1 otherwise.
set -uo pipefail
src=${1:?usage: packages_test.sh SOURCE_DIR}

# The programs the tests and the tools they drive call, and who calls them.
# A new one goes here together with its package in the lists.
programs=(
  "x86_64-w64-mingw32-g++-posix  the Windows build (cmake/toolchain-mingw-w64.cmake)"
  "x86_64-w64-mingw32-windres    the Windows build's resource scripts"
  "wine                          the Windows suite, unitsim boot --gui"
  "wineserver                    scripts/wine-env.sh"
  "Xvfb                          scripts/wine-env.sh, unitsim boot --gui"
  "xdotool                       unitsim boot --gui (the desktop's window)"
  "import                        unitsim boot --gui --screenshot"
  "identify                      tests/win32/gui_boot.sh"
  "sha256sum                     qzpkg verify --json against it; compare_builds.sh"
  "timeout                       scripts/wine-env.sh"
  "setsid                        tests/win32/compare_builds.sh"
  "cmake                         the build"
  "ninja                         the build"
  "pkg-config                    the build"
  "chromium                      unitsim report --html, loaded by tests/e2e/unitsim_report_html_test.cpp"
  "dot                           scripts/architecture.sh --check (docs/architecture.svg)"
  "git                           tests/layout/include_boundaries_test.sh (the tracked sources)"
)

mapfile -t lists < <(cat "$src/scripts/debian-packages.txt" "$src/scripts/debian-packages-win.txt" \
                         "$src/scripts/debian-packages-browser.txt" |
                     grep -vE '^\s*(#|$)' | awk '{print $1}')
# What installing the lists brings: the listed packages and what they
# depend on, three levels down (wine -> wine64 -> libwine), as installed.
declare -A brought=()
level=("${lists[@]}")
for _ in 1 2 3; do
  next=()
  for p in "${level[@]}"; do
    [ -n "${brought[$p]:-}" ] && continue
    brought[$p]=1
    deps=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}' "$p" 2>/dev/null | tr ',|' '\n\n' |
           sed -E 's/\(.*\)//; s/:any//; s/^ *//; s/ *$//' | grep -v '^$')
    for d in $deps; do next+=("$d"); done
  done
  level=("${next[@]}")
done
for p in "${level[@]}"; do brought[$p]=1; done
listed() {
  local p=${1%%:*}  # "libwine:amd64" is "libwine"
  [ -n "${brought[$p]:-}" ] && return 0
  [ "$(dpkg-query -W -f='${Essential}' "$p" 2>/dev/null)" = yes ]
}

failed=0
for line in "${programs[@]}"; do
  read -r prog why <<<"$line"
  path=$(command -v "$prog") || { echo "MISSING  $prog ($why): not installed by make test"; failed=1; continue; }
  real=$(readlink -f "$path")
  # The package that owns the program, through the link it was reached by
  # when the real file's owner is an alternative's provider.
  owners=$(dpkg -S "$real" 2>/dev/null || dpkg -S "$path" 2>/dev/null) || {
    echo "UNOWNED  $prog ($path): no Debian package holds it"; failed=1; continue; }
  ok=0
  for pkg in $(echo "${owners%%:\ /*}" | tr ',' ' '); do
    listed "$pkg" && ok=1
  done
  if [ $ok -eq 1 ]; then
    echo "ok       $prog: ${owners%%:\ /*}"
  else
    echo "UNLISTED $prog ($why): its package ${owners%%:\ /*} is in none of the lists make test installs"
    failed=1
  fi
done
exit $failed
