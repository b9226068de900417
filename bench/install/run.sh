#!/usr/bin/env bash
# bench/install/run.sh - the updater installing a package on a fresh unit
# image, side by side with `cp -r` of the same tree and `cp -r` plus
# reading the copies back (cksum of each), at three package sizes: 64, 256
# and 1024 MiB, the same mix of files at each; wall time, CPU time and peak
# RSS (wait4, bench/measure.py --once), the median of RUNS rounds, the
# three commands taking turns in each round. Every install is checked: the
# unit holds every file of the tree (size and cksum) and showed no message
# box.
#
#   bench/install/run.sh [BUILD_DIR]     (default: build)
# Needs cksum, python3, and qzpkg, unitsim and Instar built. RUNS sets the
# rounds (default 5); BENCH_QUICK=1 runs 64 MiB only, 2 rounds; TMPDIR where the
# ~4 GiB of tree, package, copies and image go (one file system: cp and
# the updater write to the same disk); TIME_SCALE the real seconds per unit
# second (default 0.01: the pauses cost 30 ms; smaller makes the dialog's
# 100 ms timer tick every few microseconds, which costs more CPU than it
# saves). The figures go to $RESULTS_DIR/install.tsv (default
# BUILD_DIR/bench-results) for bench/summary.py.
set -euo pipefail

build=${1:-${BUILD_DIR:-build}}
here=$(cd "$(dirname "$0")/.." && pwd)
qzpkg=$(realpath "$build/bin/qzpkg")
unitsim=$(realpath "$build/bin/unitsim")
results=$(realpath -m "${RESULTS_DIR:-$build/bench-results}")
for tool in cksum python3 sync; do
  command -v "$tool" >/dev/null || { echo "bench/install: $tool not found" >&2; exit 1; }
done
for prog in "$qzpkg" "$unitsim" "$(dirname "$unitsim")/Instar"; do
  [ -x "$prog" ] || { echo "bench/install: $prog not built" >&2; exit 1; }
done

mkdir -p "$results"
runs=${RUNS:-5}
scale=${TIME_SCALE:-0.01}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
bench_name=bench/install
# shellcheck source=../unit_tree.sh
. "$here/unit_tree.sh"

# One unit second = $scale real seconds. The updater waits 2 unit seconds
# on its dialog (the shell's close, then the worker's start), and tries the
# Install.ini refresh 10 times 0.1 unit seconds when the card has no
# Install-OS.ini, as here.
pauses_ms=$(awk -v s="$scale" 'BEGIN { printf "%.1f", 3 * s * 1000 }')

sizes=(64 256 1024)
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  sizes=(64)
  runs=${RUNS:-2}
fi
tsv="$results/install.tsv"
python3 "$here/measure.py" --header > "$tsv.part"
for mib in "${sizes[@]}"; do
  prepare_size "$mib"

  rows=()
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "load average before $mib MiB: $load_before"
  for ((run = 1; run <= runs; run++)); do
    # cp -r alone.
    rm -rf copy; sync
    timed cp.time cp -r tree copy

    # cp -r and every copy read back.
    time_copy_and_read_back cpr.time

    # The updater on a fresh image, started as the launcher starts it: from
    # the card, with the package and the no-final-box marker beside it.
    fresh_image
    UNIT_ROOT="$work/image" UNIT_MODULE='\Storage Card\QZGPSINSTALL\Instar_noauto.exe' \
      UNIT_TIME_SCALE="$scale" UNIT_SCREEN=off \
      timed install.time "image/fs/Storage Card/QZGPSINSTALL/Instar_noauto.exe" < /dev/null > install.out 2>&1 || {
        echo "bench/install: the updater failed" >&2; cat install.out >&2; exit 1; }
    check_unit image
    rm -rf image

    read -r a _ _ < cp.time; read -r b _ _ < cpr.time; read -r c u m < install.time
    echo "round $run: cp -r $a s, cp -r + read back $b s, install $c s (CPU $u s, peak RSS $m KiB)"
    rows+=("$(cat cp.time cpr.time install.time | tr '\n' ' ')")
  done

  load="$load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
  printf '%s\n' "${rows[@]}" > rounds.txt
  python3 - "$largest" "$pauses_ms" "$scale" "$load" "$mib" <<'PY' >> "$tsv.part"
import statistics, sys
largest, pauses_ms, scale, load, size = sys.argv[1:6]
rows = [list(map(float, line.split())) for line in open("rounds.txt") if line.strip()]
def med(i):
    return statistics.median(r[i] for r in rows)
# Each round: wall, CPU (user + system), peak RSS KiB of cp -r, cp -r + read back, install.
cp, cpr, ins = med(0), med(3), med(6)
cpu = [med(k + 1) for k in (0, 3, 6)]
rss = max(r[8] for r in rows)
mib = int(largest) / 2**20
out = sys.stderr  # the table is for the reader; stdout is the results file
print(f"\n{size} MiB, {len(rows)} rounds, medians: wall s (CPU s = user + system)\n", file=out)
print("| cp -r | cp -r + read back | install | install / (cp -r + read back), wall (CPU) | install peak RSS MiB | largest file MiB |", file=out)
print("|---|---|---|---|---|---|", file=out)
print(f"| {cp:.3f} ({cpu[0]:.3f}) | {cpr:.3f} ({cpu[1]:.3f}) | {ins:.3f} ({cpu[2]:.3f}) | "
      f"{ins / cpr:.2f} ({cpu[2] / cpu[1]:.2f}) (goal <= 1.3, CPU) | {rss / 1024:.1f} (goal < 64) | {mib:.0f} |", file=out)
print(f"\npauses inside the install: {pauses_ms} ms (UNIT_TIME_SCALE={scale}); load average: {load}", file=out)
print("goals: met" if cpu[2] / cpu[1] <= 1.3 and rss < 64 * 1024 else "goals: MISSED", file=out)
scale_factor = int(size) // 64
print(f"install_cp\t{scale_factor}\t{size} MiB\t{cpu[2]:.6g}\t{cpu[1]:.6g}\t{ins:.6g}\t{cpr:.6g}")
print(f"install_cp_only\t{scale_factor}\t{size} MiB\t{cpu[2]:.6g}\t{cpu[0]:.6g}\t{ins:.6g}\t{cp:.6g}")
PY
done
rm -rf tree QQ
mv "$tsv.part" "$tsv"
echo "install: figures in $tsv"
