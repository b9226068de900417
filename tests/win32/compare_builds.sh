#!/usr/bin/env bash
# Boots copies of the same unit images with the host build's programs and
# with the Windows build's under Wine, and compares what the unit ends
# with: every file under fs/ and hw/ (size, content, read-only or not),
# run/debug.log byte for byte, and the events of run/ui.log (dialogs,
# message box texts and answers) without their times and process ids (the
# progress lines apart: they depend on timing). Only the updater on the
# card differs: each build boots its own.
#
# The cards (made by the host's unitsim and qzpkg):
#   demo       the demo's package (files installed, fstd.dll moved aside, a
#              file and a folder deleted, a folder made), a boot logo, a
#              Bluetooth name and a settings file; booted twice, so the
#              second boot replaces what the first made read-only
#   damaged    the same package with its last payload byte changed: the
#              checksum message, the file still put in place
#   nopackage  the updater without a package: "file not open"
#   auto       the demo's package with AutoUpdateAp.ini: no final message box
#   toolong    a package whose manifest length word says 1,000,001 bytes,
#              one more than the unit reads
#
#   compare_builds.sh HOST_BIN WIN_BIN WINE_DIR
# Exit 0 same, 1 different, 77 when the host build is not there (skipped).
set -euo pipefail
host_bin=$1 win_bin=$2 wine_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
wine_env=("$source_dir/scripts/wine-env.sh" --dir "$wine_dir")
for p in unitsim qzpkg QZ_LAUNCHER Instar; do
  [ -x "$host_bin/$p" ] || { echo "compare_builds: no host build ($host_bin/$p); skipped"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${QZ_KEEP:-}" ] && trap - EXIT && echo "compare_builds: kept in $work"

export UNIT_TIME_SCALE=0.02 UNIT_SCREEN=off
updater=(--updater "$host_bin/Instar")
card_updater='fs/Storage Card/QZGPSINSTALL/Instar_noauto.exe'

bash "$source_dir/tools/demo/card-files.sh" "$work/files" >/dev/null
"$host_bin/qzpkg" build "$source_dir/tools/demo/tree" -o "$work/files/QQ" \
  --delete '\FlashDisk\APP\old.log' --delete-dir '\FlashDisk\OLDMAPS' --mkdir '\FlashDisk\Logs' >/dev/null
cp "$work/files/QQ" "$work/files/QQ.damaged"
size=$(stat -c %s "$work/files/QQ.damaged")
last=$(tail -c 1 "$work/files/QQ.damaged" | od -An -tu1 | tr -d ' ')
printf "\\x$(printf %02x $(((last + 1) % 256)))" |
  dd of="$work/files/QQ.damaged" bs=1 seek=$((size - 1)) conv=notrunc status=none

# The length word (at 1989, scrambled by the build's constant 0x5A) of
# 1,000,001 = 0x000F4241.
cp "$work/files/QQ" "$work/files/QQ.toolong"
printf '\xe7\xe8\xb5\xa6' | dd of="$work/files/QQ.toolong" bs=1 seek=1989 conv=notrunc status=none

image() {  # name card-args...
  local dir=$work/$1
  shift
  "$host_bin/unitsim" init "$dir" >/dev/null
  cp -R "$source_dir/tools/demo/unit/." "$dir/fs/"
  "$host_bin/unitsim" card "$dir" "$@" >/dev/null
  rm -f "$dir/run/"*.log
}
image demo "${updater[@]}" --package "$work/files/QQ" --logo "$work/files/LOGO.bmp" \
  --btname "Demo Car" --settings "$work/files/systemsettings_bak.ini"
image damaged "${updater[@]}" --package "$work/files/QQ.damaged"
image nopackage "${updater[@]}"
image auto "${updater[@]}" --package "$work/files/QQ" --auto
image toolong "${updater[@]}" --package "$work/files/QQ.toolong"

wait_for() {  # file extended-regex seconds
  local i
  for i in $(seq 1 $(($3 * 10))); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "compare_builds: /$2/ never appeared in $1" >&2
  return 1
}

# One boot: the launcher runs its pass, starts the card's updater and waits
# for it, then hides its dialog and stays resident; it is ended then.
boot() {  # build image-dir
  if [ "$1" = host ]; then
    UNIT_ROOT="$2" "$host_bin/QZ_LAUNCHER" </dev/null >/dev/null 2>&1 &
  else
    UNIT_ROOT="$2" "${wine_env[@]}" run -- "$win_bin/QZ_LAUNCHER.exe" </dev/null >/dev/null 2>&1 &
  fi
  pids+=($!)
  local ok=0
  wait_for "$2/run/ui.log" 'QZ_LAUNCHER[^ ]*\[[0-9]+\] dialog 102 hidden' 120 || ok=1
  kill "${pids[-1]}" 2>/dev/null || true
  wait "${pids[-1]}" 2>/dev/null || true
  return $ok
}

# What the unit holds: one line per folder and file of fs/ and hw/ (the
# card's updater aside), a file with its size, a digest of its bytes and
# "ro" when it has no write bit (read-only on both builds).
state() {  # image-dir
  (
    cd "$1"
    find fs hw -mindepth 1 -print0 | sort -z | while IFS= read -r -d '' p; do
      if [ "$p" = "$card_updater" ]; then continue; fi
      if [ -d "$p" ]; then
        echo "folder $p"
      else
        local mode ro=""
        mode=$(stat -c %A "$p")
        [[ $mode == ??-??-??-* ]] && ro=" ro"
        echo "file $p $(stat -c %s "$p") $(sha256sum <"$p" | cut -c1-16)$ro"
      fi
    done
  )
}

# The dialog's 100 ms timer shows how far the worker has got, so the
# progress lines depend on timing: which positions appear, where the range
# line falls among the dialog's and the worker's other events (a timer due
# before the dialog's loop first goes idle ticks before the dialog is
# shown), and whether a short update ends before the timer has ticked at
# all (a window timer runs every 10 ms at the least on Windows, every 2 ms
# on the host at this time scale). The events are compared without them;
# the range lines apart (ranges): where both builds show one, it is the
# same. The Windows tests check the bar itself (tests/win32/dialogs_test.cpp).
events() { sed -E 's/^ *[0-9]+ [^ ]+\[[0-9]+\] //' "$1" | grep -v ' progress ' || true; }
ranges() { grep -oE ' progress range .*$' "$1" | sort -u || true; }

status=0
compare() {  # what file-a file-b
  if ! diff -u "$2" "$3"; then
    echo "compare_builds: $1 differs (host first, then Windows)"
    status=1
  fi
}

run_card() {  # name boots
  local name=$1 boots=$2 build n
  for build in host win; do
    cp -a "$work/$name" "$work/$name.$build"
    if [ $build = win ]; then
      cp "$win_bin/Instar.exe" "$work/$name.$build/$card_updater"
    fi
  done
  for n in $(seq 1 "$boots"); do
    for build in host win; do
      local dir=$work/$name.$build
      rm -f "$dir/run/"*.log
      boot $build "$dir" || status=1
      events "$dir/run/ui.log" >"$work/$name.$build.ui"
      ranges "$dir/run/ui.log" >"$work/$name.$build.ranges"
      state "$dir" >"$work/$name.$build.state"
    done
    compare "$name boot $n: the files" "$work/$name.host.state" "$work/$name.win.state"
    compare "$name boot $n: debug.log" "$work/$name.host/run/debug.log" "$work/$name.win/run/debug.log"
    compare "$name boot $n: ui.log" "$work/$name.host.ui" "$work/$name.win.ui"
    if [ -s "$work/$name.host.ranges" ] && [ -s "$work/$name.win.ranges" ]; then
      compare "$name boot $n: the progress range" "$work/$name.host.ranges" "$work/$name.win.ranges"
    fi
    echo "compare_builds: $name boot $n: $(grep -c '' "$work/$name.host.state") files and folders," \
      "$(grep -c '' "$work/$name.host/run/debug.log") debug lines," \
      "$(grep -c ' shown$' "$work/$name.host.ui") message boxes and dialogs shown"
  done
}

run_card demo 2
run_card damaged 1
run_card nopackage 1
run_card auto 1
run_card toolong 1

# The cards must have done what they are for, or equal results prove little.
expect() {  # what file extended-regex
  grep -qE "$3" "$2" || { echo "compare_builds: $1: /$3/ not in $2"; status=1; }
}
expect "demo, second boot: the only message box" "$work/demo.host.ui" \
  '^messagebox "[^"]*" "Update complete,Please restart" icon exclamation shown$'
[ "$(grep -c '^messagebox .* shown$' "$work/demo.host.ui")" = 1 ] ||
  { echo "compare_builds: demo, second boot: a failure message box"; status=1; }
expect "demo: installed and read-only" "$work/demo.host.state" '^file fs/FlashDisk/APP/navi.ini .* ro$'
expect "demo: fstd.dll moved aside" "$work/demo.host.state" '^file fs/FlashDisk/FBoot/fstd.123 '
expect "damaged" "$work/damaged.host.ui" 'CHECKSUM ERROR'
expect "nopackage" "$work/nopackage.host.ui" 'file not open'
expect "auto: installed" "$work/auto.host.state" '^file fs/FlashDisk/APP/navi.ini .* ro$'
if grep -q 'Update complete' "$work/auto.host.ui"; then
  echo "compare_builds: auto: a final message box"
  status=1
fi
if grep -q '^file fs/FlashDisk/APP/readme.txt ' "$work/toolong.host.state"; then
  echo "compare_builds: toolong: installed all the same"
  status=1
fi
[ $status -eq 0 ] && echo "compare_builds: the same files, debug.log and screen from both builds"
exit $status
