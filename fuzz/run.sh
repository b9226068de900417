#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/<name>/<name>_fuzz.cpp) with clang
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for
# SECONDS over its corpus, one after the other. New inputs go to
# <build>/corpus/<name>/ (the seeds under fuzz/corpus/ stay as they are);
# crashes to <build>/crashes/.
#
#   bash fuzz/run.sh [SECONDS [TARGET...]]     (make fuzz FUZZ_SECONDS=600)
#
# No TARGET: every target. FUZZ_BUILD names the build folder (default
# build-fuzz/), so that a second campaign can run beside a first one:
#   FUZZ_BUILD=build-mine bash fuzz/run.sh 1800 registry unitini
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
[ $# -gt 0 ] && shift
case $seconds in
  '' | *[!0-9]*) echo "fuzz/run.sh: SECONDS must be a whole number, not \"$seconds\"" >&2; exit 2 ;;
esac
build=${FUZZ_BUILD:-$root/build-fuzz}
case $build in /*) ;; *) build="$root/$build" ;; esac
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}
cc=${FUZZ_CC:-$(command -v clang-14 || command -v clang)}

targets=()
if [ $# -eq 0 ]; then
  for src in "$root"/fuzz/*/*_fuzz.cpp; do
    targets+=("$(basename "$src" _fuzz.cpp)")
  done
else
  for name in "$@"; do
    if [ ! -f "$root/fuzz/$name/${name}_fuzz.cpp" ]; then
      known=$(cd "$root/fuzz" && ls -d */ | tr -d / | grep -v '^corpus$' | tr '\n' ' ')
      echo "fuzz/run.sh: no fuzz target \"$name\" (targets: $known)" >&2
      exit 2
    fi
    targets+=("$name")
  done
fi

# Every library gets coverage and the sanitizers; UB stops the run like a crash.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all" \
  -DQZ_SANITIZE=address,undefined -DQZ_FUZZ=ON >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-2}" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/crashes"
status=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  dict="$root/fuzz/$target/$target.dict"
  [ -f "$dict" ] || dict=""
  echo "fuzz: $target for ${seconds}s"
  "$build/bin/fuzz_$target" "$work" "$root/fuzz/corpus/$target" \
    ${dict:+-dict="$dict"} -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$build/crashes/$target-" -print_final_stats=1 || status=$?
done
exit $status
