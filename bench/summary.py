#!/usr/bin/env python3
"""bench/summary.py - the one table of `make bench`: every goal side by side.

    summary.py RESULTS_DIR

Reads every RESULTS_DIR/*.tsv the bench parts wrote (bench/measure.py
--header names the columns: one line per comparison and work size, the
median CPU and wall seconds of one operation, ours and the peer's) and
prints two Markdown tables:

  - the goals: at the largest size measured, ours, the peer's, their ratio
    (CPU time, the figure to read on a shared machine; wall in brackets),
    whether the goal is met at every size measured (and, where the goal
    says so, whether our cost grew from the smallest size to the largest
    by no more than a given multiple of the peer's growth), and how each
    cost grew from the smallest size to 4x and 16x of it;
  - the growth: every size of every comparison.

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

# comparison id -> (what, ours, peer, highest ratio of our time over the peer's, goal text,
# highest ratio of our growth from the smallest to the largest size over the peer's, or None)
GOALS = [
    ("parse_pugixml", "markup parse", "SetText", "pugixml load_buffer", 1.0, "at least as fast", None),
    ("parse_tinyxml2", "markup parse", "SetText", "tinyxml2 Parse", 1.0, "at least as fast", None),
    ("load_pugixml", "manifest load", "LoadFile", "pugixml load_buffer", 1.0, "at least as fast", None),
    ("sumwords_memcpy", "word sum", "SumWords32", "memcpy", 1.0, ">= memcpy bandwidth", None),
    ("build_tar", "package build", "qzpkg build", "tar cf", 1.3, "<= 1.3x, growth <= 1.2x tar's", 1.2),
    ("verify_cksum", "package verify", "qzpkg verify", "cksum", 1.0, "<= 1x", None),
    ("install_cp", "install", "Instar", "cp -r + read back", 1.3, "<= 1.3x, growth <= 1.2x the peer's", 1.2),
    ("bmp_ffmpeg", "BMP to RGB565", "unitsim logo", "ffmpeg", 1.0, "<= 1x (no slower)", None),
]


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

    print("\nGoals (CPU time of one operation, median; ratio = ours / peer, lower is better; wall ratio in brackets;")
    print("met = the goal holds at every size measured; growth = time at 4x and 16x of the smallest size over it)\n")
    print("| comparison | goal | size | ours | peer | ratio (wall) | met "
          "| ours 4x/1x | ours 16x/1x | peer 4x/1x | peer 16x/1x |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for cid, what, ours, peer, limit, text, growth_limit in GOALS:
        sizes = rows.get(cid)
        title = f"{what}: {ours} vs {peer}"
        if not sizes:
            print(f"| {title} | {text} | - | - | - | - | not measured | - | - | - | - |")
            continue
        top = sizes[max(sizes)]
        ratio = top["ours"] / top["peer"]
        wall = top["ours_wall"] / top["peer_wall"]
        missed = [f"{s}x" for s, e in sorted(sizes.items()) if e["ours"] / e["peer"] > limit]
        if growth_limit is not None and len(sizes) > 1:
            low, high = sizes[min(sizes)], sizes[max(sizes)]
            ours_growth = high["ours"] / low["ours"]
            peer_growth = high["peer"] / low["peer"]
            if ours_growth > growth_limit * peer_growth:
                missed.append(f"growth ({ours_growth:.1f}x against {peer_growth:.1f}x)")
        met = "met" if not missed else "MISSED at " + ", ".join(missed)
        print(f"| {title} | {text} | {top['size']} | {seconds(top['ours'])} | {seconds(top['peer'])} | "
              f"{ratio:.2f} ({wall:.2f}){busy(top)} | {met} | {growth(sizes, 'ours', 4)} | {growth(sizes, 'ours', 16)} | "
              f"{growth(sizes, 'peer', 4)} | {growth(sizes, 'peer', 16)} |")

    print("\nGrowth (CPU time of one operation, median, at each size measured; ratio = ours / peer)\n")
    print("| comparison | sizes | ours | peer | ratio |")
    print("|---|---|---|---|---|")
    known = [g[0] for g in GOALS]
    for cid in known + sorted(set(rows) - set(known)):
        sizes = [e for _, e in sorted(rows.get(cid, {}).items())]
        if not sizes:
            continue
        sizes_text = " / ".join(e["size"] for e in sizes)
        ours = " / ".join(seconds(e["ours"]) for e in sizes)
        peer = " / ".join(seconds(e["peer"]) for e in sizes)
        ratio = " / ".join(f"{e['ours'] / e['peer']:.2f}" for e in sizes) + busy(sizes[0])
        print(f"| {cid} | {sizes_text} | {ours} | {peer} | {ratio} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
