#!/usr/bin/env bash
# make demo: boot a sample unit image and show what the unit does.
#
# Lays out ./demo-unit with unitsim, starts QZ_LAUNCHER on it as the unit
# does at boot, shows its dialog (drawn in this terminal), waits for the
# boot pass to end, starts a second launcher to show that it ends at once,
# then powers the unit off and prints the unit's logs.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${QZ_BIN:-build/bin}
unit=${DEMO_UNIT:-demo-unit}
export UNIT_ROOT="$PWD/$unit"
export UNIT_TIME_SCALE=${UNIT_TIME_SCALE:-1}

"$bin/unitsim" init "$unit" --force
rm -rf "$unit/run" "$unit/hw/raw_logo.bin"

# The card: a new boot logo (an 800 x 480 24-bit BMP, a colour ramp), the
# Bluetooth name and the settings file it goes into.
card="$unit/fs/Storage Card/QZGPSINSTALL"
{
  printf '\x42\x4d\x36\x94\x11\x00\x00\x00\x00\x00\x36\x00\x00\x00'   # file header
  printf '\x28\x00\x00\x00\x20\x03\x00\x00\xe0\x01\x00\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x00\x94\x11\x00'; head -c 16 /dev/zero     # info header
  for ((y = 0; y < 480; y++)); do                                          # rows, bottom up
    printf -v px '\\x%02x\\x%02x\\x%02x' $((40 + y / 3)) $((60 + y / 4)) $((200 - y / 3))
    printf "$px%.0s" {1..800}
  done
} > "$card/LOGO.bmp"
printf 'Demo Car' > "$card/BTName.txt"
{ printf '[SystemSettings]\r\n'; head -c 290 /dev/zero | tr '\0' ' '; } > "$card/systemsettings_bak.ini"
echo "card: LOGO.bmp (800x480), BTName.txt (\"Demo Car\"), systemsettings_bak.ini"

echo
echo "== boot: QZ_LAUNCHER starts (time scale $UNIT_TIME_SCALE) =="
"$bin/QZ_LAUNCHER" &
launcher=$!
trap 'kill $launcher 2>/dev/null || true' EXIT

# The pass ends by hiding the dialog; the launcher then stays resident.
for _ in $(seq 1 600); do
  grep -q 'dialog 102 hidden' "$unit/run/ui.log" 2>/dev/null && break
  sleep 0.05
done

echo
echo "== a second QZ_LAUNCHER while the first is resident =="
set +e
"$bin/QZ_LAUNCHER"
echo "second launcher ended with exit code $?"
set -e

echo
echo "== power off =="
kill "$launcher" 2>/dev/null || true
wait "$launcher" 2>/dev/null || true
trap - EXIT

echo
echo "== $unit/run/debug.log (the kernel debug print) =="
cat "$unit/run/debug.log"
echo
echo "== $unit/run/ui.log (what the screen showed) =="
cat "$unit/run/ui.log"
echo
echo "== what the unit now holds =="
ls -l "$unit/hw/raw_logo.bin" "$unit/fs/DATA/BAK/systemsettings_bak.ini" 2>/dev/null || true
"$bin/unitsim" logo "$unit" -o "$unit/logo.png" || true
echo "Bluetooth name field (offset 236) of the card's settings file:"
od -A d -t x1 -j 236 -N 32 "$card/systemsettings_bak.ini"
echo
echo "The unit image stays in ./$unit; look at it, or boot it again with"
echo "  UNIT_ROOT=$unit $bin/QZ_LAUNCHER"
