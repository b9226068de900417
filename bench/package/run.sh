#!/usr/bin/env bash
# bench/package/run.sh - qzpkg build of a tree side by side with `tar cf` of
# the same tree, and qzpkg verify of the package side by side with `cksum`
# of it (and verify --json beside sha256sum), at three tree sizes: 64, 256
# and 1024 MiB, the same mix of files at each (files in the page cache,
# dirty pages synced before every build run). The commands take turns in
# every round; per command the median wall and CPU time and the peak RSS.
#
#   bench/package/run.sh [BUILD_DIR]     (default: build)
# Needs python3, GNU tar, cksum and sha256sum. RUNS sets the build rounds
# (default 5; verify gets twice as many); BENCH_QUICK=1 runs 64 MiB only,
# 3 rounds;
# TMPDIR is where tree, package and archive go (3 times the tree size); the
# figures go to $RESULTS_DIR/package.tsv (default BUILD_DIR/bench-results)
# for bench/summary.py.
set -euo pipefail

build=${1:-${BUILD_DIR:-build}}
here=$(cd "$(dirname "$0")/.." && pwd)
qzpkg=$(realpath "$build/bin/qzpkg")
results=$(realpath -m "${RESULTS_DIR:-$build/bench-results}")
for tool in tar cksum sha256sum python3 sync; do
  command -v "$tool" >/dev/null || { echo "bench/package: $tool not found" >&2; exit 1; }
done
[ -x "$qzpkg" ] || { echo "bench/package: $qzpkg not built" >&2; exit 1; }
mkdir -p "$results"

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The tree of MIB MiB: four files of 200/1024 of it and 2000*MIB/1024 files
# of 1 byte to 224 KiB in 20 folders (at 1 GiB: four of 200 MiB and 2,000
# small ones); bytes from a seeded generator (the same every run).
make_tree() {
  python3 - "$1" <<'PY'
import os, random, sys
total = int(sys.argv[1]) << 20
rng = random.Random(7)
block = rng.randbytes(4 << 20)
def write(path, size, salt):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        at = (salt * 65537) % len(block)
        while size > 0:
            piece = block[at:at + size]
            f.write(piece)
            size -= len(piece)
            at = 0
big = total * 200 // 1024
for i in range(4):
    write(f"tree/FlashDisk/APP/big{i}.bin", big, i)
left = total - 4 * big
count = max(20, 2000 * total // (1 << 30))
sizes = [rng.randint(1, 224 << 10) for _ in range(count)]
scale = left / sum(sizes)
sizes = [max(1, int(s * scale)) for s in sizes]
sizes[-1] += left - sum(sizes)
for i, s in enumerate(sizes):
    write(f"tree/FlashDisk/Set{i % 20}/file{i}.bin", s, i + 4)
PY
}

sizes=(64 256 1024)
runs=${RUNS:-5}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  sizes=(64)
  runs=${RUNS:-3}
fi
tsv="$results/package.tsv"
python3 "$here/measure.py" --header > "$tsv.part"
for mib in "${sizes[@]}"; do
  scale=$((mib / 64))
  rm -rf tree out.qq out.tar QQ
  make_tree "$mib"
  echo "package: tree of $(find tree -type f | wc -l) files, $(du -sb tree | cut -f1) bytes"
  cat $(find tree -type f) > /dev/null  # every file in the page cache
  echo "load average before $mib MiB: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 "$here/measure.py" --runs "$runs" --warmup 1 --prepare sync --json build.json \
    "qzpkg build" "$qzpkg build tree -o out.qq" \
    "tar cf" "tar cf out.tar tree"
  "$qzpkg" build tree -o QQ > /dev/null
  python3 "$here/measure.py" --runs "$((runs * 2))" --warmup 2 --json verify.json \
    "qzpkg verify" "$qzpkg verify QQ" \
    "cksum" "cksum QQ" \
    "qzpkg verify --json" "$qzpkg verify --json QQ" \
    "sha256sum" "sha256sum QQ"
  echo "package: $(stat -c %s QQ) bytes; load average after $mib MiB: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 "$here/measure.py" --row build.json build_tar "$scale" "$mib MiB" "qzpkg build" "tar cf" >> "$tsv.part"
  python3 "$here/measure.py" --row verify.json verify_cksum "$scale" "$mib MiB" "qzpkg verify" cksum >> "$tsv.part"
  python3 "$here/measure.py" --row verify.json verify_json_sha256sum "$scale" "$mib MiB" \
    "qzpkg verify --json" sha256sum >> "$tsv.part"
done
mv "$tsv.part" "$tsv"
echo "package: figures in $tsv"
