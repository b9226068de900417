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
rm -rf "$unit/run"

echo
echo "== boot: QZ_LAUNCHER starts (time scale $UNIT_TIME_SCALE) =="
"$bin/QZ_LAUNCHER" &
launcher=$!
trap 'kill $launcher 2>/dev/null || true' EXIT

# The pass ends by hiding the dialog; the launcher then stays resident.
for _ in $(seq 1 600); do
  grep -q 'hidden' "$unit/run/ui.log" 2>/dev/null && break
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
echo "The unit image stays in ./$unit; look at it, or boot it again with"
echo "  UNIT_ROOT=$unit $bin/QZ_LAUNCHER"
