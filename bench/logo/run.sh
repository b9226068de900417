#!/usr/bin/env bash
# bench/logo/run.sh - unitsim logo --bmp (24-bit BMP to RGB565, platform
# kind 1) as a whole process, side by side with ffmpeg, ImageMagick and an
# empty C++ process (the floor), at three picture sizes: 800x480 (the
# unit's screen), 1600x960 and 3200x1920 (4 and 16 times the pixels); and a
# check that our pixels equal ffmpeg's at each size.
#
#   bench/logo/run.sh [BUILD_DIR]     (default: build)
# Needs ffmpeg, convert (ImageMagick), c++ and python3. RUNS sets the runs
# at 800x480 (default 200; a size with N times the pixels gets RUNS/N, at
# least 10); BENCH_QUICK=1 runs 800x480 only, 20 times; the figures go to
# $RESULTS_DIR/logo.tsv (default BUILD_DIR/bench-results) for
# bench/summary.py. CPU time (user + system) is the figure to read on a
# shared machine.
set -euo pipefail

build=${1:-${BUILD_DIR:-build}}
here=$(cd "$(dirname "$0")/.." && pwd)
unitsim=$(realpath "$build/bin/unitsim")
results=$(realpath -m "${RESULTS_DIR:-$build/bench-results}")
for tool in ffmpeg convert c++ python3; do
  command -v "$tool" >/dev/null || { echo "bench/logo: $tool not found" >&2; exit 1; }
done
[ -x "$unitsim" ] || { echo "bench/logo: $unitsim not built" >&2; exit 1; }
mkdir -p "$results"

work=$(mktemp -d /tmp/bench-logo-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf 'int main() { return 0; }\n' > empty.cpp
c++ -O2 -o empty_cpp empty.cpp -lstdc++

sizes=("1 800 480" "4 1600 960" "16 3200 1920")
base_runs=${RUNS:-200}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  sizes=("1 800 480")
  base_runs=${RUNS:-20}
fi
tsv="$results/logo.tsv"
python3 "$here/measure.py" --header > "$tsv.part"
for entry in "${sizes[@]}"; do
  read -r scale w h <<< "$entry"
  runs=$((base_runs / scale)); [ "$runs" -lt 10 ] && runs=10
  # A picture with detail in every channel (fixed seed: the same file each run).
  convert -seed 7 -size "${w}x${h}" plasma:fractal -type truecolor BMP3:in.bmp
  echo "logo: ${w}x${h}, $(stat -c %s in.bmp) bytes of BMP, $runs runs"
  python3 "$here/measure.py" --runs "$runs" --warmup 3 --json "times-$scale.json" \
    unitsim "$unitsim logo --bmp in.bmp --kind 1 --screen ${w}x${h} -o out.raw" \
    ffmpeg "ffmpeg -loglevel error -y -i in.bmp -f rawvideo -pix_fmt rgb565le -sws_flags neighbor out_ffmpeg.raw" \
    convert "convert in.bmp rgb:out.rgb" \
    empty_cpp "./empty_cpp"
  if cmp -s out.raw out_ffmpeg.raw; then
    echo "pixels: unitsim and ffmpeg (neighbor) identical ($(stat -c %s out.raw) bytes)"
  else
    echo "bench/logo: pixels of unitsim and ffmpeg DIFFER at ${w}x${h}" >&2
    exit 1
  fi
  python3 "$here/measure.py" --row "times-$scale.json" bmp_ffmpeg "$scale" "${w}x${h}" unitsim ffmpeg >> "$tsv.part"
done
mv "$tsv.part" "$tsv"
echo "logo: figures in $tsv"
