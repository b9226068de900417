#!/usr/bin/env bash
# unitsim boot --gui --screenshot on the demo's card, through the script
# that makes the README's screenshots: the boot finishes under Wine and the
# launcher's dialog, the updater's progress and the final message box are
# saved as 800x480 PNG files, and the screen changed between them.
#   gui_boot.sh HOST_BIN WIN_BIN
# Exit 0 passed, 1 failed, 77 when the host build is not there (skipped).
set -euo pipefail
host_bin=$1 win_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$host_bin/unitsim" ] || { echo "gui_boot: no host build ($host_bin/unitsim); skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
QZ_BIN=$host_bin QZ_WIN_BIN=$win_bin UNIT_TIME_SCALE=0.3 bash "$here/../../scripts/screenshots.sh" "$out"
status=0
for name in launcher updater final; do
  size=$(identify -format '%wx%h' "$out/$name.png" 2>/dev/null || echo none)
  if [ "$size" != 800x480 ]; then
    echo "gui_boot: $name.png is $size, not an 800x480 PNG"
    status=1
  fi
done
# The screen changed between them: the updater's dialog came, then the
# message box (which pictures are alike depends on timing under load, so
# only these two differences are certain).
same() { cmp -s "$out/$1.png" "$out/$2.png"; }
if same launcher updater || same launcher final; then
  echo "gui_boot: the updater's dialog or the message box is not on the screenshots"
  status=1
fi
exit $status
