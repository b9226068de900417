#!/usr/bin/env bash
# bench/boot/run.sh - the whole boot of a unit with a package on its card
# (`unitsim boot`: the shell, QZ_LAUNCHER, the updater installing the
# package, the report), side by side with `cp -r` of the same tree plus
# reading every copy back (cksum of each), at three package sizes: 64, 256
# and 1024 MiB, the tree of bench/install/run.sh at each; wall time and CPU
# time (wait4, bench/measure.py --once), the median of RUNS rounds, the two
# taking turns in each round.
#
# Each round makes a fresh image (`unitsim init`), puts the package and
# AutoUpdateAp.ini on its card (`unitsim card --package QQ --auto`) and
# syncs, untimed; then times `unitsim boot image --yes --time-scale SCALE
# --quiet`. The CPU time is that of the whole unit: unitsim waits for the
# shell and the launcher it starts, the launcher waits for the updater it
# starts (and unitsim, as the subreaper, for an updater whose launcher
# ended first), so the user and system time of every program of the boot,
# all their threads, are in the figure wait4 gives for unitsim. The goal is
# judged on wall time (what a person waits for: the boot runs several
# processes and threads side by side), with the largest package; the CPU
# time is shown beside it.
# Every boot is checked: unitsim's exit code is 0 (the boot finished and
# the unit did all the card asked: no message box but the final one, every
# entry carried out), and the unit holds every file of the tree (size and
# cksum, bench/install/run.sh's check_unit). A failed boot fails the bench.
#
#   bench/boot/run.sh [BUILD_DIR]     (default: build)
# Needs cksum, python3, and qzpkg, unitsim, unitshell, QZ_LAUNCHER and
# Instar built. RUNS sets the rounds (default 5); BENCH_QUICK=1 runs 64 MiB
# only, 2 rounds; SIZES="256 1024" some sizes only, in MiB (multiples of
# 64; overrides BENCH_QUICK's size); TMPDIR where the ~4 GiB of tree,
# package, copy and image go (one file system: cp and the updater write to
# the same disk); TIME_SCALE the real seconds per unit second (default
# 0.01, as bench/install/run.sh). The figures go to $RESULTS_DIR/boot.tsv
# (default BUILD_DIR/bench-results) for bench/summary.py, comparison
# boot_cp; the table of each size goes to stderr.
set -euo pipefail

build=${1:-${BUILD_DIR:-build}}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "$build/bin")
qzpkg=$bin/qzpkg
unitsim=$bin/unitsim
results=$(realpath -m "${RESULTS_DIR:-$build/bench-results}")
for tool in cksum python3 sync; do
  command -v "$tool" >/dev/null || { echo "bench/boot: $tool not found" >&2; exit 1; }
done
for prog in qzpkg unitsim unitshell QZ_LAUNCHER Instar; do
  [ -x "$bin/$prog" ] || { echo "bench/boot: $bin/$prog not built" >&2; exit 1; }
done

sizes=(64 256 1024)
runs=${RUNS:-5}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  sizes=(64)
  runs=${RUNS:-2}
fi
if [ -n "${SIZES:-}" ]; then
  read -r -a sizes <<< "$SIZES"
fi
for mib in "${sizes[@]}"; do
  [[ $mib =~ ^[0-9]+$ ]] && [ "$mib" -ge 64 ] && [ $((mib % 64)) = 0 ] ||
    { echo "bench/boot: SIZES: $mib is not a multiple of 64 MiB" >&2; exit 1; }
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench/boot: RUNS must be a number above 0" >&2; exit 1; }
scale=${TIME_SCALE:-0.01}

mkdir -p "$results"
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-boot-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

bench_name=bench/boot
# The tree, the package and the unit's check of bench/install/run.sh, so
# that the two benches agree.
# shellcheck source=../unit_tree.sh
. "$here/unit_tree.sh"

tsv="$results/boot.tsv"
python3 "$here/measure.py" --header > "$tsv.part"
for mib in "${sizes[@]}"; do
  prepare_size "$mib"

  rows=()
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "load average before $mib MiB: $load_before"
  for ((run = 1; run <= runs; run++)); do
    # cp -r and every copy read back.
    time_copy_and_read_back cpr.time

    # The whole boot of a fresh image with the package on its card.
    fresh_image
    if ! timed boot.time "$unitsim" boot image --yes --time-scale "$scale" --quiet < /dev/null > boot.out 2>&1; then
      echo "bench/boot: the boot failed (round $run, $mib MiB); its report:" >&2
      cat boot.out >&2
      exit 1
    fi
    check_unit image
    rm -rf image

    read -r a u _ < cpr.time; read -r b v _ < boot.time
    echo "round $run: cp -r + read back $a s (CPU $u s), boot $b s (CPU $v s)"
    rows+=("$(cat cpr.time boot.time | tr '\n' ' ')")
  done

  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  printf '%s\n' "${rows[@]}" > rounds.txt
  python3 - "$scale" "$load_before" "$load_after" "$mib" <<'PY' >> "$tsv.part"
import statistics, sys
scale, load_before, load_after, size = sys.argv[1:5]
BUSY_LOAD = 1.5  # bench/summary.py's
rows = [list(map(float, line.split())) for line in open("rounds.txt") if line.strip()]
def med(i):
    return statistics.median(r[i] for r in rows)
# Each round: wall, CPU (user + system), peak RSS KiB of cp -r + read back, then of the boot.
cpr, boot = med(0), med(3)
cpu = [med(1), med(4)]
def load(text):
    return text + (" (busy: above 1.5)" if float(text.split()[0]) > BUSY_LOAD else "")
out = sys.stderr  # the table is for the reader; stdout is the results file
print(f"\n{size} MiB, {len(rows)} rounds, medians: wall s (CPU s = user + system, every program of the boot)\n",
      file=out)
print("| cp -r + read back | whole boot | boot / (cp -r + read back), wall (CPU) |", file=out)
print("|---|---|---|", file=out)
print(f"| {cpr:.3f} ({cpu[0]:.3f}) | {boot:.3f} ({cpu[1]:.3f}) | "
      f"{boot / cpr:.2f} ({cpu[1] / cpu[0]:.2f}) (goal <= 1.5, wall) |", file=out)
print(f"\nUNIT_TIME_SCALE={scale}; load average (1, 5, 15 min): {load(load_before)} before, "
      f"{load(load_after)} after", file=out)
# Judged with the largest package (bench/summary.py): with a small one the
# boot is the unit's own pauses and its programs' start, which no copy has.
print(("goal: met" if boot / cpr <= 1.5 else "goal: MISSED") +
      ("" if int(size) >= 1024 else " (the goal is judged at 1024 MiB)"), file=out)
print(f"boot_cp\t{int(size) // 64}\t{size} MiB\t{cpu[1]:.6g}\t{cpu[0]:.6g}\t{boot:.6g}\t{cpr:.6g}")
PY
done
rm -rf tree QQ
mv "$tsv.part" "$tsv"
echo "boot: figures in $tsv"
