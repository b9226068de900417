#!/usr/bin/env bash
# bench/package/run.sh - qzpkg build of a 1 GiB tree side by side with
# `tar cf` of the same tree, and qzpkg verify of the package side by side
# with `cksum` of it (hyperfine, files in the page cache, dirty pages synced
# before every run); peak RSS of build and verify (/usr/bin/time).
#
#   bench/package/run.sh [BUILD_DIR]     (default: build)
# Needs hyperfine, GNU tar, cksum, sha256sum, /usr/bin/time and python3.
# RUNS sets the runs of each command (default 5); TMPDIR where the 3 GiB of
# tree, package and archive go.
set -euo pipefail

build=${1:-${BUILD_DIR:-build}}
qzpkg=$(realpath "$build/bin/qzpkg")
for tool in hyperfine tar cksum sha256sum python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/package: $tool not found" >&2; exit 1; }
done
[ -x "$qzpkg" ] || { echo "bench/package: $qzpkg not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The tree: four files of 200 MiB and 2,000 files of 1 byte to 224 KiB in
# 20 folders, 1 GiB in all; bytes from a seeded generator (the same every run).
python3 - <<'PY'
import os, random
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
big = 200 << 20
for i in range(4):
    write(f"tree/FlashDisk/APP/big{i}.bin", big, i)
left = (1 << 30) - 4 * big
sizes = [rng.randint(1, 224 << 10) for _ in range(2000)]
scale = left / sum(sizes)
sizes = [max(1, int(s * scale)) for s in sizes]
sizes[-1] += left - sum(sizes)
for i, s in enumerate(sizes):
    write(f"tree/FlashDisk/Set{i % 20}/file{i}.bin", s, i + 4)
PY
echo "tree: $(find tree -type f | wc -l) files, $(du -sb tree | cut -f1) bytes"

# Warm: every file of the tree in the page cache.
cat $(find tree -type f) > /dev/null

runs=${RUNS:-5}
hyperfine -N --warmup 1 --runs "$runs" --prepare 'sync' --export-json build.json \
  -n "qzpkg build" "$qzpkg build tree -o out.qq" \
  -n "tar cf" "tar cf out.tar tree"
"$qzpkg" build tree -o QQ > /dev/null
hyperfine -N --warmup 2 --runs "$((runs * 2))" --export-json verify.json \
  -n "qzpkg verify" "$qzpkg verify QQ" \
  -n "cksum" "cksum QQ" \
  -n "qzpkg verify --json" "$qzpkg verify --json QQ" \
  -n "sha256sum" "sha256sum QQ"

rss() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
rss_build=$(rss "$qzpkg" build tree -o out.qq)
rss_verify=$(rss "$qzpkg" verify QQ)
rss_json=$(rss "$qzpkg" verify --json QQ)
rss_tar=$(rss tar cf out.tar tree)
rss_cksum=$(rss cksum QQ)

RSS="build=$rss_build verify=$rss_verify json=$rss_json tar=$rss_tar cksum=$rss_cksum" \
SIZE=$(stat -c %s QQ) python3 - <<'PY'
import json, os, statistics
def load(name):
    return {x["command"]: x for x in json.load(open(name))["results"]}
size = int(os.environ["SIZE"])
rss = dict(kv.split("=") for kv in os.environ["RSS"].split())
rows = [("build", "qzpkg build", "tar cf", "build", "tar"),
        ("verify", "qzpkg verify", "cksum", "verify", "cksum"),
        ("verify", "qzpkg verify --json", "sha256sum", "json", None)]
print(f"\npackage: {size} bytes\n")
print("(wall: median elapsed time; CPU: mean user + system time, the figure to read on a shared machine)\n")
print("| command | wall s | CPU s | GB/s (wall) | against | its wall s | its CPU s | ratio wall | ratio CPU | peak RSS MB |")
print("|---|---|---|---|---|---|---|---|---|---|")
def cpu(x):
    return x["user"] + x["system"]
for group, ours, peer, key, peerkey in rows:
    r = load(f"{group}.json")
    m, p = statistics.median(r[ours]["times"]), statistics.median(r[peer]["times"])
    cm, cp = cpu(r[ours]), cpu(r[peer])
    print(f"| {ours} | {m:.3f} | {cm:.3f} | {size / m / 1e9:.2f} | {peer} | {p:.3f} | {cp:.3f} | {m / p:.2f} | {cm / cp:.2f} | {int(rss[key]) / 1024:.1f} |")
print(f"\npeak RSS of tar cf {int(rss['tar']) / 1024:.1f} MB, of cksum {int(rss['cksum']) / 1024:.1f} MB")
PY
