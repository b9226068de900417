# bench/unit_tree.sh - what the benches of a whole install share (sourced
# by bench/install/run.sh, bench/install/profile.sh and bench/boot/run.sh):
# the tree they install, the package made of it, the check of a unit that
# installed it, and the timing of one command. Needs `qzpkg`, `unitsim`,
# and `bench_name` for the messages ("bench/install").

unit_tree_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The tree of MIB MiB, in the unit's layout: three files of a quarter of it
# each (the largest file decides the updater's memory if it buffered whole
# files) and 2000*MIB/1024 files of 1 byte to ~256 KiB in 40 folders, half
# under FlashDisk, half under DATA (at 1 GiB: three of 256 MiB and 2,000
# small ones). Bytes from a seeded generator: the same every run.
make_tree() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
top = sys.argv[1]
total = int(sys.argv[2]) << 20
rng = random.Random(11)
pool = rng.randbytes(8 << 20)
def put(rel, size):
    path = os.path.join(top, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    start = rng.randrange(len(pool))
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, len(pool) - start)
            f.write(pool[start:start + n])
            size -= n
            start = 0
large = total // 4
for name in ("FlashDisk/QZGPS/MAP/base.dat", "FlashDisk/QZGPS/MAP/roads.dat", "DATA/MAPDATA/poi.dat"):
    put(name, large)
rest = total - 3 * large
sizes = [rng.randint(1, 256 << 10) for _ in range(max(40, 2000 * total // (1 << 30)))]
sizes = [max(1, s * rest // sum(sizes)) for s in sizes]
sizes[0] += rest - sum(sizes)
for i, s in enumerate(sizes):
    root = "FlashDisk/QZGPS/RES" if i % 2 == 0 else "DATA/RES"
    put(f"{root}{i % 20}/f{i:04d}.bin", s)
PY
}

# The tree of MIB MiB in tree/, the cksum of each of its files in tree.sums
# (which also brings the tree into the page cache for what runs next), and
# the package QQ built from it; `largest` is then its largest file's size.
prepare_size() {
  local mib=$1
  rm -rf tree QQ copy image
  make_tree tree "$mib"
  local files bytes
  files=$(find tree -type f | wc -l)
  bytes=$(du -sb tree | cut -f1)
  largest=$(find tree -type f -printf '%s\n' | sort -n | tail -1)
  echo "tree: $files files, $bytes bytes, largest $largest bytes"
  (cd tree && find . -type f | LC_ALL=C sort | xargs -d '\n' cksum) > tree.sums
  "$qzpkg" build tree -o QQ > build.out
  echo "package: $(stat -c %s QQ) bytes"
}

# Runs a command; writes "wall CPU peak-RSS-KiB" to the file $1.
timed() {
  local out=$1; shift
  python3 "$unit_tree_dir/measure.py" --once "$out" "$@"
}

# The peer: `cp -r` of the tree and a cksum of every copy, timed into the
# file $1, from nothing written back pending (sync) to the copy removed.
time_copy_and_read_back() {
  rm -rf copy; sync
  timed "$1" bash -c 'cp -r tree copy && find copy -type f -exec cksum {} + > copy.sums'
  rm -rf copy
}

# A fresh unit image in image/ with the package $1 (default QQ) on its card
# and the marker that spares the updater's final message box, synced: what
# each install or boot meets.
fresh_image() {
  rm -rf image
  "$unitsim" init image > /dev/null
  "$unitsim" card image --package "${1:-QQ}" --auto > /dev/null
  sync
}

# The unit image $1 installed the tree: no message box of the updater, and
# every file of the tree there with the same bytes.
check_unit() {
  local image=$1
  if grep -q 'messagebox ' "$image/run/ui.log" 2>/dev/null; then
    echo "$bench_name: the updater showed a message box:" >&2
    grep 'messagebox ' "$image/run/ui.log" >&2
    return 1
  fi
  (cd "$image/fs" && find . -type f -path './FlashDisk/QZGPS/*' -o -type f -path './DATA/MAPDATA/*' \
     -o -type f -path './DATA/RES*' | LC_ALL=C sort | xargs -d '\n' cksum) > unit.sums
  if ! cmp -s tree.sums unit.sums; then
    echo "$bench_name: the unit's files differ from the tree:" >&2
    diff tree.sums unit.sums | head -20 >&2
    return 1
  fi
}
