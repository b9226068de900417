#!/usr/bin/env python3
"""bench/measure.py - times whole commands, taking turns, for the bench scripts.

    measure.py --runs N [--warmup W] [--prepare SHELL] --json OUT NAME 'COMMAND' [NAME 'COMMAND' ...]

Each round runs every command once, in the order given (after the prepare
command, untimed), so that a noisy stretch of a shared machine hits them all
alike. A command is split like a shell line but run without a shell, so its
CPU time is its own. Per run it records the wall time and the CPU time
(user + system of the process and its waited-for children, from wait4);
one more run of each under GNU time gives its peak RSS (a child of this
Python process would report Python's own RSS). OUT gets
{NAME: {"wall": [...], "cpu": [...], "rss_kib": N}}; a short table of
medians goes to stdout. A command that fails stops the run.

    measure.py --once OUT COMMAND [ARG...]

runs one command (stdin, stdout and stderr left as they are) under GNU time
and writes "WALL_S CPU_S PEAK_RSS_KIB" to OUT; its exit status is the
command's. (The wall and CPU times include GNU time's own, about a
millisecond.)

    measure.py --row OUT.json COMPARISON SCALE SIZE OURS PEER  >> part.tsv

prints one line of the results files that bench/summary.py reads: the
medians of OURS and PEER from OUT.json;

    measure.py --header

the line of column names those files begin with.
"""
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

GNU_TIME = "/usr/bin/time"

TSV_FIELDS = ["comparison", "scale", "size", "ours_cpu_s", "peer_cpu_s", "ours_wall_s", "peer_wall_s"]


def start_and_wait(argv, quiet=False):
    """(exit code, wall s, CPU s, peak RSS KiB) of one run; quiet: stdin and
    stdout from and to /dev/null. posix_spawn (vfork in glibc) keeps the
    start's own cost out of the child's CPU time."""
    actions = []
    if quiet:
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    try:
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    except OSError as e:
        sys.exit(f"measure: cannot start {argv[0]}: {e.strerror}")
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def under_gnu_time(argv, quiet=False):
    """(exit code, wall s, CPU s, peak RSS KiB or 0) of one run under GNU time."""
    if not os.access(GNU_TIME, os.X_OK):
        code, wall, cpu, _ = start_and_wait(argv, quiet)
        return code, wall, cpu, 0
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as out:
        code, wall, cpu, _ = start_and_wait([GNU_TIME, "-f", "%M", "-o", out.name, *argv], quiet)
        lines = out.read().split()
    return code, wall, cpu, int(lines[-1]) if lines and lines[-1].isdigit() else 0


def run_once(argv):
    code, wall, cpu, rss = start_and_wait(argv, quiet=True)
    if code != 0:
        sys.exit(f"measure: {shlex.join(argv)} failed with status {code}")
    return wall, cpu, rss


def once(args):
    if len(args) < 2:
        sys.exit(__doc__)
    code, wall, cpu, rss = under_gnu_time(args[1:])
    with open(args[0], "w") as f:
        f.write(f"{wall:.6f} {cpu:.6f} {rss}\n")
    sys.exit(code if code >= 0 else 128 - code)


def measure(args):
    runs, warmup, prepare, out = 5, 0, None, None
    pairs = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("--runs", "--warmup", "--prepare", "--json"):
            if i + 1 >= len(args):
                sys.exit(f"measure: {a} needs a value")
            v = args[i + 1]
            if a == "--runs":
                runs = int(v)
            elif a == "--warmup":
                warmup = int(v)
            elif a == "--prepare":
                prepare = v
            else:
                out = v
            i += 2
        else:
            if i + 1 >= len(args):
                sys.exit(f"measure: command {a} has no command line")
            pairs.append((a, shlex.split(args[i + 1])))
            i += 2
    if not pairs or not out or runs < 1:
        sys.exit(__doc__)
    results = {name: {"wall": [], "cpu": [], "rss_kib": 0} for name, _ in pairs}
    for round_ in range(warmup + runs):
        for name, argv in pairs:
            if prepare:
                subprocess.run(prepare, shell=True, check=True)
            wall, cpu, _ = run_once(argv)
            if round_ >= warmup:
                results[name]["wall"].append(wall)
                results[name]["cpu"].append(cpu)
    for name, argv in pairs:
        if prepare:
            subprocess.run(prepare, shell=True, check=True)
        code, _, _, rss = under_gnu_time(argv, quiet=True)
        if code != 0:
            sys.exit(f"measure: {shlex.join(argv)} failed with status {code}")
        results[name]["rss_kib"] = rss
    with open(out, "w") as f:
        json.dump(results, f)
    print(f"{'command':<24} {'wall s (median)':>16} {'CPU s (median)':>15} {'peak RSS MiB':>13}   ({runs} runs)")
    for name, r in results.items():
        rss = f"{r['rss_kib'] / 1024:.1f}" if r["rss_kib"] else "n/a"  # n/a: no GNU time
        print(f"{name:<24} {statistics.median(r['wall']):>16.4f} {statistics.median(r['cpu']):>15.4f} {rss:>13}")


def row(args):
    if len(args) != 6:
        sys.exit(__doc__)
    path, comparison, scale, size, ours, peer = args
    with open(path) as f:
        r = json.load(f)
    med = lambda name, key: statistics.median(r[name][key])
    print("\t".join([comparison, scale, size, f"{med(ours, 'cpu'):.6g}", f"{med(peer, 'cpu'):.6g}",
                     f"{med(ours, 'wall'):.6g}", f"{med(peer, 'wall'):.6g}"]))


def main():
    args = sys.argv[1:]
    if args[:1] == ["--once"]:
        once(args[1:])
    elif args[:1] == ["--row"]:
        row(args[1:])
    elif args[:1] == ["--header"]:
        print("\t".join(TSV_FIELDS))
    else:
        measure(args)


if __name__ == "__main__":
    main()
