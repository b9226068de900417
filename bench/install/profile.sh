#!/usr/bin/env bash
# bench/install/profile.sh - where one install of the bench's package goes:
# user and kernel time per stage (perf), the system calls (strace -c), and
# the wall, user and system time and peak RSS of a plain run.
#
#   bench/install/profile.sh [BUILD_DIR] [MIB]   (defaults: build, 1024)
# Needs perf (linux-perf), strace, GNU time, python3. The tree is the one
# bench/install/run.sh makes (same generator, same seed); WORK keeps tree
# and package between runs (default: a temp folder removed at the end).
# Output: WORK/profile-*.txt and the table on stdout.
set -euo pipefail

build=${1:-${BUILD_DIR:-build}}
mib=${2:-1024}
here=$(cd "$(dirname "$0")" && pwd)
qzpkg=$(realpath "$build/bin/qzpkg")
unitsim=$(realpath "$build/bin/unitsim")
for tool in perf strace python3; do
  command -v "$tool" >/dev/null || { echo "bench/install/profile: $tool not found" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench/install/profile: GNU time not found" >&2; exit 1; }

if [ -n "${WORK:-}" ]; then
  work=$(realpath -m "$WORK"); mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/profile-install-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
bench_name=bench/install/profile
# shellcheck source=../unit_tree.sh
. "$here/../unit_tree.sh"

if [ ! -f "QQ.$mib" ]; then
  # The tree and package of bench/install/run.sh.
  prepare_size "$mib" > /dev/null
  mv QQ "QQ.$mib"
  rm -rf tree tree.sums build.out
fi

# A fresh image with the package on its card, synced: what each run meets.
fresh() { fresh_image "QQ.$mib"; }
run() {
  UNIT_ROOT="$work/image" UNIT_MODULE='\Storage Card\QZGPSINSTALL\Instar_noauto.exe' \
    UNIT_TIME_SCALE="${TIME_SCALE:-0.01}" UNIT_SCREEN=off \
    "$@" "image/fs/Storage Card/QZGPSINSTALL/Instar_noauto.exe" < /dev/null > /dev/null 2>&1
}
load() { cut -d' ' -f1-3 /proc/loadavg; }

fresh; echo "load before: $(load)"
run /usr/bin/time -f '%e %U %S %M' -o profile-time.txt
read -r wall user sys rss < profile-time.txt
echo "plain run: wall $wall s, user $user s, system $sys s, peak RSS $((rss / 1024)) MiB (load $(load))"

fresh
run strace -f -c -o profile-strace.txt
echo "system calls: $work/profile-strace.txt (load $(load))"

fresh
run perf record -q -F 1999 -e cpu-clock --call-graph dwarf,16384 -o profile.data
echo "profile taken (load $(load))"
perf script -i profile.data -F comm,tid,ip,sym,dso 2> /dev/null > profile-script.txt
python3 "$here/profile_stages.py" profile-script.txt | tee profile-stages.txt
echo "files in $work"
