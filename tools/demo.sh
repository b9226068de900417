#!/usr/bin/env bash
# make demo: one whole boot of a sample unit, as a package maker runs it.
#
#   1. unitsim init   a fresh unit image ./demo-unit (default profile), with
#                     the sample files of tools/demo/unit/ on its flash disk
#   2. qzpkg build    a package from tools/demo/tree/, deleting a file and a
#                     folder and making a folder
#   3. unitsim card   the package, the updater, a boot logo, a Bluetooth
#                     name and a settings file on the storage card
#   4. unitsim plan   what the boot will do
#   5. unitsim boot   the boot itself (--yes: message boxes answered at once),
#                     then the report: files installed, message boxes, the
#                     logo drawn as a PNG
# UNIT_TIME_SCALE (real seconds per unit second, default 1; 0.2 is faster); DEMO_UNIT names
# the image folder; QZ_BIN the folder of the built programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${QZ_BIN:-build/bin}
unit=${DEMO_UNIT:-demo-unit}
scale=${UNIT_TIME_SCALE:-1}
work="$unit.work"   # the package, logo and settings made for the card

for program in unitsim qzpkg QZ_LAUNCHER Instar unitshell; do
  [[ -x "$bin/$program" ]] || { echo "demo: $bin/$program is not built (make build)" >&2; exit 1; }
done

step() { printf '\n== %s ==\n' "$*"; }

step "1. a fresh unit image: $unit"
rm -rf "$unit" "$work"
mkdir -p "$work"
"$bin/unitsim" init "$unit"
cp -R tools/demo/unit/. "$unit/fs/"
echo "its flash disk before the boot:"
(cd "$unit/fs" && find FlashDisk -type f | sort | sed 's/^/  /')

step "2. the package: qzpkg build tools/demo/tree"
"$bin/qzpkg" build tools/demo/tree -o "$work/QQ" \
  --delete '\FlashDisk\APP\old.log' --delete-dir '\FlashDisk\OLDMAPS' --mkdir '\FlashDisk\Logs'

# The boot logo: an 800 x 480 24-bit BMP, a colour ramp, rows bottom up.
{
  printf '\x42\x4d\x36\x94\x11\x00\x00\x00\x00\x00\x36\x00\x00\x00'   # file header
  printf '\x28\x00\x00\x00\x20\x03\x00\x00\xe0\x01\x00\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x00\x94\x11\x00'; head -c 16 /dev/zero     # info header
  for ((y = 0; y < 480; y++)); do
    printf -v px '\\x%02x\\x%02x\\x%02x' $((40 + y / 3)) $((60 + y / 4)) $((200 - y / 3))
    printf "$px%.0s" {1..800}
  done
} > "$work/LOGO.bmp"
# The settings file the Bluetooth name goes into (at byte 236).
{ printf '[SystemSettings]\r\n'; head -c 290 /dev/zero | tr '\0' ' '; } > "$work/systemsettings_bak.ini"

step "3. the storage card"
"$bin/unitsim" card "$unit" --package "$work/QQ" --logo "$work/LOGO.bmp" --btname "Demo Car" \
  --settings "$work/systemsettings_bak.ini"

step "4. what the boot will do: unitsim plan"
"$bin/unitsim" plan "$unit"

step "5. the boot: unitsim boot --yes (time scale $scale)"
status=0
"$bin/unitsim" boot "$unit" --yes --time-scale "$scale" || status=$?

echo
echo "The image stays in $unit: boot it again with"
echo "  $bin/unitsim boot $unit          (answer the message boxes with Enter)"
exit "$status"
