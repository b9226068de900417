#!/usr/bin/env bash
# Runs the host build's and the Windows build's programs on copies of one
# unit image made by the host's `unitsim init`, and compares what the unit
# shows: run/debug.log byte for byte, and the events of run/ui.log (without
# their times and process ids).
#   compare_builds.sh HOST_BIN WIN_BIN WINE_DIR
# Exit 0 same, 1 different, 77 when the host build is not there (skipped).
set -euo pipefail
host_bin=$1 win_bin=$2 wine_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
wine_env=("$here/../../scripts/wine-env.sh" --dir "$wine_dir")
for p in unitsim QZ_LAUNCHER Instar; do
  [ -x "$host_bin/$p" ] || { echo "compare_builds: no host build ($host_bin/$p); skipped"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export UNIT_TIME_SCALE=0.02 UNIT_SCREEN=off
"$host_bin/unitsim" init "$work/image" >/dev/null
rm -f "$work/image/run/"*.log

wait_for() {  # file text seconds
  local i
  for i in $(seq 1 $(($3 * 10))); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "compare_builds: \"$2\" never appeared in $1" >&2
  return 1
}

events() { sed -E 's/^ *[0-9]+ [^ ]+\[[0-9]+\] //' "$1"; }

status=0
compare() {  # what file-a file-b
  if ! diff -u "$2" "$3"; then
    echo "compare_builds: $1 differs (host first, then Windows)"
    status=1
  fi
}

# The launcher stays resident after its pass: each is ended once its
# dialog is hidden.
for build in host win; do
  cp -a "$work/image" "$work/$build"
  if [ $build = host ]; then
    UNIT_ROOT="$work/$build" "$host_bin/QZ_LAUNCHER" </dev/null >/dev/null 2>&1 &
  else
    UNIT_ROOT="$work/$build" "${wine_env[@]}" run -- "$win_bin/QZ_LAUNCHER.exe" </dev/null >/dev/null 2>&1 &
  fi
  pids+=($!)
  wait_for "$work/$build/run/ui.log" "dialog 102 hidden" 60
  kill "${pids[-1]}" 2>/dev/null || true
done
compare "QZ_LAUNCHER debug.log" "$work/host/run/debug.log" "$work/win/run/debug.log"
compare "QZ_LAUNCHER ui.log" <(events "$work/host/run/ui.log") <(events "$work/win/run/ui.log")

# The updater runs to its end (no package on the card: it says so).
for build in host win; do
  rm -rf "$work/$build"
  cp -a "$work/image" "$work/$build"
  if [ $build = host ]; then
    UNIT_ROOT="$work/$build" timeout 60 "$host_bin/Instar" </dev/null >/dev/null 2>&1
  else
    UNIT_ROOT="$work/$build" QZ_WINE_TIMEOUT=60 "${wine_env[@]}" run -- "$win_bin/Instar.exe" </dev/null >/dev/null 2>&1
  fi
done
compare "Instar ui.log" <(events "$work/host/run/ui.log") <(events "$work/win/run/ui.log")
[ $status -eq 0 ] && echo "compare_builds: the same debug.log and screen from both builds"
exit $status
