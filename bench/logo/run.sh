#!/usr/bin/env bash
# bench/logo/run.sh - unitsim logo --bmp (800x480 24-bit BMP to RGB565) as a
# whole process, side by side with ffmpeg, ImageMagick and an empty C++
# process (the floor), and a check that our pixels equal ffmpeg's.
#
#   bench/logo/run.sh [BUILD_DIR]     (default: build)
# Needs hyperfine, ffmpeg and convert (ImageMagick).
set -euo pipefail

build=${1:-${BUILD_DIR:-build}}
unitsim=$(realpath "$build/bin/unitsim")
for tool in hyperfine ffmpeg convert c++; do
  command -v "$tool" >/dev/null || { echo "bench/logo: $tool not found" >&2; exit 1; }
done
[ -x "$unitsim" ] || { echo "bench/logo: $unitsim not built" >&2; exit 1; }

work=$(mktemp -d /tmp/bench-logo-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A picture with detail in every channel (fixed seed: the same file each run).
convert -seed 7 -size 800x480 plasma:fractal -type truecolor BMP3:in.bmp
printf 'int main() { return 0; }\n' > empty.cpp
c++ -O2 -o empty_cpp empty.cpp -lstdc++

hyperfine -N --warmup 20 --runs "${RUNS:-200}" --export-json times.json \
  -n unitsim "$unitsim logo --bmp in.bmp --kind 1 --screen 800x480 -o out.raw" \
  -n ffmpeg "ffmpeg -loglevel error -y -i in.bmp -f rawvideo -pix_fmt rgb565le -sws_flags neighbor out_ffmpeg.raw" \
  -n convert "convert in.bmp rgb:out.rgb" \
  -n empty_cpp "./empty_cpp"

python3 - <<'PY'
import json, statistics
r = {x["command"]: x for x in json.load(open("times.json"))["results"]}
floor = statistics.median(r["empty_cpp"]["times"])
print("\n| process | median ms | mean ms | ratio to floor |")
print("|---|---|---|---|")
for name in ("unitsim", "ffmpeg", "convert", "empty_cpp"):
    t = r[name]["times"]
    print(f"| {name} | {statistics.median(t)*1e3:.1f} | {statistics.mean(t)*1e3:.1f} | {statistics.median(t)/floor:.2f} |")
PY

if cmp -s out.raw out_ffmpeg.raw; then
  echo "pixels: unitsim and ffmpeg (neighbor) identical ($(stat -c %s out.raw) bytes)"
else
  echo "pixels: unitsim and ffmpeg DIFFER" >&2
  exit 1
fi
