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

# The boot logo (an 800 x 480 colour ramp) and the settings file the
# Bluetooth name goes into.
bash tools/demo/card-files.sh "$work"

step "3. the storage card"
"$bin/unitsim" card "$unit" --package "$work/QQ" --logo "$work/LOGO.bmp" --btname "Demo Car" \
  --settings "$work/systemsettings_bak.ini"

step "4. what the boot will do: unitsim plan"
"$bin/unitsim" plan "$unit"

step "5. the boot: unitsim boot --yes (time scale $scale)"
status=0
"$bin/unitsim" boot "$unit" --yes --time-scale "$scale" || status=$?

"$bin/unitsim" report "$unit" --html "$unit/report.html" > /dev/null && echo "The same report as a page: $unit/report.html"

echo
echo "The image stays in $unit: boot it again with"
echo "  $bin/unitsim boot $unit          (answer the message boxes with Enter)"
exit "$status"
