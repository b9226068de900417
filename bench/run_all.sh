#!/usr/bin/env bash
# bench/run_all.sh - every benchmark of `make bench`, then one summary table
# of every goal side by side (bench/summary.py).
#
#   bench/run_all.sh [BUILD_DIR]          (default: build)
#   BENCH_QUICK=1 bench/run_all.sh ...    every part at its smallest size only,
#                                         few repetitions: checks the pipeline
#
# Each part writes its figures to RESULTS_DIR (default BUILD_DIR/bench-results;
# the figures of an earlier run there are removed first): markup.tsv,
# sumwords.tsv, logo.tsv, package.tsv,
# install.tsv, boot.tsv, one line per comparison and size (bench/measure.py --header),
# and the summary goes to the terminal and to RESULTS_DIR/summary.md. A part
# that fails does not stop the others; the exit status says that one did.
# The load average (1 minute) before and after each part is printed and kept
# in RESULTS_DIR/load.txt; the summary marks the figures of a part taken
# under a load above 1.5, so a quiet figure can be told from a busy one.
set -uo pipefail

build=${1:-${BUILD_DIR:-build}}
here=$(cd "$(dirname "$0")" && pwd)
export RESULTS_DIR=${RESULTS_DIR:-$build/bench-results}
RESULTS_DIR=$(realpath -m "$RESULTS_DIR")
quick=${BENCH_QUICK:-0}
export BENCH_QUICK=$quick
mkdir -p "$RESULTS_DIR" || exit 1
# Only what the parts write: RESULTS_DIR may be a folder with other files.
rm -f "$RESULTS_DIR"/{markup,sumwords,logo,package,install,boot}.tsv{,.part} \
  "$RESULTS_DIR"/{markup,sumwords}.json "$RESULTS_DIR"/summary.md "$RESULTS_DIR"/load.txt

failed=()
load1() { cut -d' ' -f1 /proc/loadavg; }
part() {
  local name=$1; shift
  local before after
  before=$(load1)
  echo
  echo "=== $name (load average before: $before)"
  "$@" || { echo "bench: $name FAILED" >&2; failed+=("$name"); }
  after=$(load1)
  echo "=== $name done (load average after: $after)"
  printf '%s\t%s\t%s\n' "$name" "$before" "$after" >> "$RESULTS_DIR/load.txt"
}

# Google Benchmark parts: medians of repetitions taken in random order.
if [ "$quick" = 1 ]; then
  gbench=(--benchmark_repetitions=1 --benchmark_min_time=0.05)
else
  gbench=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true)
fi
gbench_part() {
  local prog=$1 name=$2; shift 2
  "$build/bin/$prog" "${gbench[@]}" --benchmark_out="$RESULTS_DIR/$name.json" --benchmark_out_format=json &&
    { python3 "$here/measure.py" --header
      python3 "$here/gbench_tsv.py" "$RESULTS_DIR/$name.json" "$@"; } > "$RESULTS_DIR/$name.tsv.part" &&
    mv "$RESULTS_DIR/$name.tsv.part" "$RESULTS_DIR/$name.tsv"
}

part markup gbench_part bench_markup markup \
  parse_pugixml=Parse/ours_SetText,Parse/pugixml \
  parse_tinyxml2=Parse/ours_SetText,Parse/tinyxml2 \
  parse_rapidxml=Parse/ours_SetText,Parse/rapidxml \
  load_pugixml=Load/ours_LoadFile,Load/pugixml_load_buffer \
  load_pugixml_load_file=Load/ours_LoadFile,Load/pugixml_load_file
part markup_memory "$build/bin/bench_markup_memory"
part sumwords gbench_part bench_sumwords sumwords \
  sumwords_memcpy=SumWords32,memcpy \
  sumwords_plain=SumWords32,PlainWords
part logo bash "$here/logo/run.sh" "$build"
part package bash "$here/package/run.sh" "$build"
part install bash "$here/install/run.sh" "$build"
part boot bash "$here/boot/run.sh" "$build"

echo
echo "=== summary ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)$([ "$quick" = 1 ] && echo ', BENCH_QUICK=1: smallest sizes only'))"
python3 "$here/summary.py" "$RESULTS_DIR" | tee "$RESULTS_DIR/summary.md"
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
