#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/<name>/<name>_fuzz.cpp) with clang
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz/
# and runs each for FUZZ_SECONDS over its corpus. New inputs go to
# build-fuzz/corpus/<name>/ (the seeds under fuzz/corpus/ stay as they are);
# crashes to build-fuzz/crashes/.
#
#   bash fuzz/run.sh [SECONDS]        (make fuzz FUZZ_SECONDS=600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build="$root/build-fuzz"
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}
cc=${FUZZ_CC:-$(command -v clang-14 || command -v clang)}

# Every library gets coverage and the sanitizers; UB stops the run like a crash.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all" \
  -DQZ_SANITIZE=address,undefined -DQZ_FUZZ=ON >/dev/null
targets=()
for src in "$root"/fuzz/*/*_fuzz.cpp; do
  name=$(basename "$src" _fuzz.cpp)
  targets+=("$name")
done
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
