#!/usr/bin/env python3
"""bench/summary.py - the one table of `make bench`: every goal side by side.

    summary.py RESULTS_DIR

Reads every RESULTS_DIR/*.tsv the bench parts wrote (bench/measure.py
--header names the columns: one line per comparison and work size, the
median CPU and wall seconds of one operation, ours and the peer's) and
prints two Markdown tables:

  - the goals: at the largest size measured, ours, the peer's, their ratio
    (the other figure's ratio in brackets), whether the goal is met at
    every size measured, or at the largest where the goal says so (and,
    where it says so, whether our cost grew from the smallest size to the
    largest by no more than a given multiple of the peer's growth), and how
    each cost grew from the smallest size to 4x and 16x of it;
  - the growth: every size of every comparison.

Each goal is judged on one figure, and every column of its row but the
bracketed ratio gives that one: CPU time, the figure to read on a shared
machine, for most; wall time for a goal on what a person waits for while
several processes and threads run side by side (the whole boot).

A figure whose part ran under a load average above BUSY_LOAD (before or
after it, RESULTS_DIR/load.txt: part, load before, load after) is marked
"busy" with that load: such a ratio says less than a quiet one.

Exit status 0 even when a goal is missed (the table says so); 1 when there
are no results at all.
"""
import csv
import glob
import os
import sys
from typing import NamedTuple, Optional


class Goal(NamedTuple):
    cid: str              # comparison id
    what: str
    ours: str
    peer: str
    limit: float          # highest ratio of our time over the peer's
    text: str             # the goal as the table shows it
    growth_limit: Optional[float]  # highest ratio of our growth from the smallest to the largest
                                   # size over the peer's, or None
    judged_on: str = "cpu"         # the figure the goal is judged on: "cpu" or "wall"
    largest_only: bool = False     # judged at the largest size measured only (else at every size)


# The keys of a results entry holding ours and the peer's time, per figure.
FIGURES = {"cpu": ("ours", "peer"), "wall": ("ours_wall", "peer_wall")}

GOALS = [Goal(*g) for g in [
    ("parse_pugixml", "markup parse", "SetText", "pugixml load_buffer", 1.0, "at least as fast", None),
    ("parse_tinyxml2", "markup parse", "SetText", "tinyxml2 Parse", 1.0, "at least as fast", None),
    ("load_pugixml", "manifest load", "LoadFile", "pugixml load_buffer", 1.0, "at least as fast", None),
    ("sumwords_memcpy", "word sum", "SumWords32", "memcpy", 1.0, ">= memcpy bandwidth", None),
    ("build_tar", "package build", "qzpkg build", "tar cf", 1.3, "<= 1.3x, growth <= 1.2x tar's", 1.2),
    ("verify_cksum", "package verify", "qzpkg verify", "cksum", 1.0, "<= 1x", None),
    ("install_cp", "install", "Instar", "cp -r + read back", 1.3, "<= 1.3x, growth <= 1.2x the peer's", 1.2),
    ("bmp_ffmpeg", "BMP to RGB565", "unitsim logo", "ffmpeg", 1.0, "<= 1x (no slower)", None),
    # The whole boot is judged with a large package: with a small one its time
    # is the unit's own pauses and the programs' start, which no copy has.
    ("boot_cp", "whole boot", "unitsim boot", "cp -r + cksum", 1.5, "<= 1.5x at the largest (wall)", None, "wall",
     True),
]]


BUSY_LOAD = 1.5


def read_loads(folder):
    """part -> the higher of the load averages before and after it."""
    loads = {}
    try:
        with open(os.path.join(folder, "load.txt")) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 3:
                    loads[fields[0]] = max(float(fields[1]), float(fields[2]))
    except (OSError, ValueError):
        pass
    return loads


def read_rows(folder):
    rows = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.tsv"))):
        with open(path, newline="") as f:
            for r in csv.DictReader(f, delimiter="\t"):
                try:
                    entry = {
                        "scale": int(r["scale"]),
                        "size": r["size"],
                        "ours": float(r["ours_cpu_s"]),
                        "peer": float(r["peer_cpu_s"]),
                        "ours_wall": float(r["ours_wall_s"]),
                        "peer_wall": float(r["peer_wall_s"]),
                        "part": os.path.basename(path)[: -len(".tsv")],
                    }
                except (KeyError, TypeError, ValueError):
                    sys.exit(f"summary: {path}: malformed line {r}")
                # A later line of the same size replaces an earlier one.
                byscale = rows.setdefault(r["comparison"], {})
                byscale[entry["scale"]] = entry
    return rows


def seconds(s):
    if s >= 1:
        return f"{s:.3f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.3g} ms"
    return f"{s * 1e6:.3g} µs"


def growth(sizes, key, scale):
    base = sizes.get(1)
    other = sizes.get(scale)
    if not base or not other or base[key] <= 0:
        return "-"
    return f"{other[key] / base[key]:.2f}"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = read_rows(sys.argv[1])
    loads = read_loads(sys.argv[1])

    def busy(entry):
        load = loads.get(entry["part"])
        return f" busy (load {load:.2f})" if load is not None and load > BUSY_LOAD else ""

    if not rows:
        print(f"summary: no results in {sys.argv[1]}", file=sys.stderr)
        return 1

    print("\nGoals (time of one operation, median: CPU time, or wall time where the goal says (wall); ratio = ours / peer,")
    print("lower is better; the other figure's ratio in brackets; met = the goal holds at every size measured (at the largest, where the goal says so);")
    print("growth = time at 4x and 16x of the smallest size over it)\n")
    print("| comparison | goal | size | ours | peer | ratio (other) | met "
          "| ours 4x/1x | ours 16x/1x | peer 4x/1x | peer 16x/1x |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for goal in GOALS:
        sizes = rows.get(goal.cid)
        title = f"{goal.what}: {goal.ours} vs {goal.peer}"
        if not sizes:
            print(f"| {title} | {goal.text} | - | - | - | - | not measured | - | - | - | - |")
            continue
        ours, peer = FIGURES[goal.judged_on]
        other = "wall" if goal.judged_on == "cpu" else "cpu"
        other_ours, other_peer = FIGURES[other]
        top = sizes[max(sizes)]
        ratio = top[ours] / top[peer]
        other_ratio = top[other_ours] / top[other_peer]
        # The bracket of a CPU goal is the wall ratio, as it always was; any other names its figure.
        other_text = f"{other_ratio:.2f}" if goal.judged_on == "cpu" else f"{other.upper()} {other_ratio:.2f}"
        judged = [max(sizes)] if goal.largest_only else sorted(sizes)
        missed = [f"{s}x" for s in judged if sizes[s][ours] / sizes[s][peer] > goal.limit]
        if goal.growth_limit is not None and len(sizes) > 1:
            low, high = sizes[min(sizes)], sizes[max(sizes)]
            ours_growth = high[ours] / low[ours]
            peer_growth = high[peer] / low[peer]
            if ours_growth > goal.growth_limit * peer_growth:
                missed.append(f"growth ({ours_growth:.1f}x against {peer_growth:.1f}x)")
        met = "met" if not missed else "MISSED at " + ", ".join(missed)
        print(f"| {title} | {goal.text} | {top['size']} | {seconds(top[ours])} | {seconds(top[peer])} | "
              f"{ratio:.2f} ({other_text}){busy(top)} | {met} | {growth(sizes, ours, 4)} | {growth(sizes, ours, 16)} | "
              f"{growth(sizes, peer, 4)} | {growth(sizes, peer, 16)} |")

    print("\nGrowth (time of one operation, median, at each size measured: CPU time, or wall time for a goal")
    print("judged on it, marked (wall); ratio = ours / peer)\n")
    print("| comparison | sizes | ours | peer | ratio |")
    print("|---|---|---|---|---|")
    judged_on = {g.cid: g.judged_on for g in GOALS}
    for cid in list(judged_on) + sorted(set(rows) - set(judged_on)):
        sizes = [e for _, e in sorted(rows.get(cid, {}).items())]
        if not sizes:
            continue
        on = judged_on.get(cid, "cpu")
        ours, peer = FIGURES[on]
        label = cid if on == "cpu" else f"{cid} ({on})"
        sizes_text = " / ".join(e["size"] for e in sizes)
        ours_text = " / ".join(seconds(e[ours]) for e in sizes)
        peer_text = " / ".join(seconds(e[peer]) for e in sizes)
        ratio = " / ".join(f"{e[ours] / e[peer]:.2f}" for e in sizes) + busy(sizes[0])
        print(f"| {label} | {sizes_text} | {ours_text} | {peer_text} | {ratio} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
