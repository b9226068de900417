#!/usr/bin/env bash
# Makes the screenshots of the README: the demo's card booted with the
# Windows build of the programs under Wine (unitsim boot --gui, on a
# virtual 800x480 screen), saved at every dialog change, and three of them
# kept in OUTDIR (default docs/screenshots):
#   launcher.png   QZ_LAUNCHER's dialog
#   updater.png    the updater's dialog during the install (the progress bar,
#                  the middle one of its screenshots)
#   final.png      the message box at the end
#   screenshots.sh [OUTDIR]
# Needs the host build (build/bin: make build) and the Windows build
# (build-win32/bin: make test-win); QZ_BIN and QZ_WIN_BIN name others.
# UNIT_TIME_SCALE (default 1) scales the programs' pauses; QZ_KEEP=1 keeps
# the work folder (every screenshot, the boot's output) and names it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/docs/screenshots}
bin=${QZ_BIN:-$here/build/bin}
win_bin=${QZ_WIN_BIN:-$here/build-win32/bin}
for p in "$bin/unitsim" "$bin/qzpkg" "$win_bin/QZ_LAUNCHER.exe" "$win_bin/Instar.exe"; do
  [ -x "$p" ] || [ -f "$p" ] || { echo "screenshots: $p is missing (make build; make test-win)" >&2; exit 2; }
done

work=$(mktemp -d)
trap '[ -n "${QZ_KEEP:-}" ] && echo "screenshots: kept $work" || rm -rf "$work"' EXIT
"$bin/unitsim" init "$work/unit" >/dev/null
cp -R "$here/tools/demo/unit/." "$work/unit/fs/"
bash "$here/tools/demo/card-files.sh" "$work" >/dev/null
# The demo's tree and 40 map tiles of 4 MiB beside it, so that the
# updater's bar is seen moving (the demo's seven entries take no time).
cp -R "$here/tools/demo/tree" "$work/tree"
mkdir -p "$work/tree/DATA/Maps/tiles"
for i in $(seq 10 49); do head -c 4194304 /dev/zero | tr '\0' "\\$((i % 8))" >"$work/tree/DATA/Maps/tiles/t$i.dat"; done
"$bin/qzpkg" build "$work/tree" -o "$work/QQ" \
  --delete '\FlashDisk\APP\old.log' --delete-dir '\FlashDisk\OLDMAPS' --mkdir '\FlashDisk\Logs' >/dev/null
"$bin/unitsim" card "$work/unit" --package "$work/QQ" --logo "$work/LOGO.bmp" --btname "Demo Car" \
  --settings "$work/systemsettings_bak.ini" --updater "$win_bin/Instar.exe" >/dev/null

# A virtual screen, whatever screen the caller has: the pictures must not
# depend on it.
status=0
env -u DISPLAY "$bin/unitsim" boot "$work/unit" --gui --win-bin "$win_bin" --yes \
  --time-scale "${UNIT_TIME_SCALE:-1}" --screenshot "$work/shots/boot.png" \
  >"$work/report.txt" 2>"$work/boot.log" || status=$?
if [ $status -ne 0 ]; then
  cat "$work/boot.log" "$work/report.txt" >&2
  echo "screenshots: the boot did not finish" >&2
  exit 1
fi

# "unitsim boot: screenshot FILE: <program> <event>" tells which is which.
pick() {  # name extended-regex [middle]
  local line lines
  lines=$(grep -E "^unitsim boot: screenshot [^ ]+: $2" "$work/boot.log" || true)
  if [ "${3:-}" = middle ]; then
    line=$(sed -n "$(( ($(printf '%s\n' "$lines" | grep -c .) + 1) / 2 ))p" <<<"$lines")
  else line=$(head -n 1 <<<"$lines"); fi
  if [ -z "$line" ]; then
    cat "$work/boot.log" >&2
    echo "screenshots: no screenshot of /$2/" >&2
    exit 1
  fi
  line=${line#unitsim boot: screenshot }
  mkdir -p "$out"
  cp "${line%%: *}" "$out/$1"
  echo "screenshots: $out/$1: ${line#*: }"
}
pick launcher.png 'QZ_LAUNCHER dialog 102 shown'
pick updater.png 'Instar_noauto dialog 102 control 1000 progress pos' middle
pick final.png 'Instar_noauto messagebox "[^"]*" "Update complete,Please restart"'
