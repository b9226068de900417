#!/usr/bin/env python3
"""bench/gbench_tsv.py - results lines (bench/measure.py --header) from a
Google Benchmark JSON file.

    gbench_tsv.py OUT.json COMPARISON=OURS,PEER ...  >> part.tsv

OURS and PEER are benchmark names without their size ("Parse/ours_SetText"
for "Parse/ours_SetText/4MB"); the size is the last part of the name, a
number and a unit (MB, MiB, ...). The JSON must hold median aggregates
(--benchmark_repetitions with --benchmark_report_aggregates_only) or plain
runs (one run per name); the scale of a size is its number over the
smallest one of the comparison.
"""
import json
import re
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
SIZE = re.compile(r"^(.*)/(\d+)([A-Za-z]+)$")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        benchmarks = json.load(f)["benchmarks"]
    # name -> size -> (cpu s, wall s, size label); medians win over single runs.
    times = {}
    for b in benchmarks:
        kind = b.get("aggregate_name")
        if kind not in (None, "median"):
            continue
        m = SIZE.match(b["run_name"])
        if not m:
            continue
        unit = UNITS[b["time_unit"]]
        slot = times.setdefault(m.group(1), {})
        if kind == "median" or int(m.group(2)) not in slot:
            slot[int(m.group(2))] = (b["cpu_time"] * unit, b["real_time"] * unit, m.group(2) + " " + m.group(3))
    for spec in sys.argv[2:]:
        comparison, _, pair = spec.partition("=")
        ours, _, peer = pair.partition(",")
        if ours not in times or peer not in times:
            sys.exit(f"gbench_tsv: {sys.argv[1]} has no runs of {ours} or {peer}")
        sizes = sorted(set(times[ours]) & set(times[peer]))
        for size in sizes:
            o, p = times[ours][size], times[peer][size]
            scale = round(size / sizes[0])
            print("\t".join([comparison, str(scale), o[2], f"{o[0]:.6g}", f"{p[0]:.6g}", f"{o[1]:.6g}", f"{p[1]:.6g}"]))


if __name__ == "__main__":
    main()
