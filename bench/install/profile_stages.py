#!/usr/bin/env python3
"""Splits the samples of one install (perf script output with call chains)
into the install's stages, user and kernel time apart.

  profile_stages.py PERF_SCRIPT_TXT

A sample belongs to the first stage of RULES whose test matches its chain
(all frames, leaf to root); kernel when its leaf lies in the kernel. The
process's first thread runs the dialog (its timer and message loop) and the
start-up; the worker thread does the install."""
import collections
import re
import sys

# (stage, symbols any of which marks it, symbols one of which must be there too)
RULES = [
    ("unscramble and sum (package bytes)", ["UnscrambleAndSum"], None),
    ("sum of the read-back", ["SumWords32"], None),
    ("manifest load and parse", ["XmlDocument::LoadFile", "XmlDocument::ReadTextFile", "XmlDocument::Parse"], None),
    ("manifest copy per entry", ["XmlDocument::CopyFrom", "XmlDocument::XmlDocument(XmlDocument const&)"], None),
    ("debug log", ["NKDbgPrintfW"], None),
    ("write", ["ce::WriteFile"], None),
    ("read-back read", ["ce::ReadFile"], ["SumBack"]),
    ("package read", ["ce::ReadFile"], ["CopyPayload"]),
    ("read (caller inlined)", ["ce::ReadFile"], None),
    ("renames", ["ce::MoveFileExW", "CommitReplace"], None),
    ("layer: opens, closes, lookups, attributes, share locks",
     ["ce::CreateFileW", "ce::CloseHandle", "ce::GetFileAttributesW", "ce::SetFileAttributesW",
      "ce::DeleteFileW", "ce::CreateDirectoryW", "ce::FindFirstFileW", "ce::FindNextFileW",
      "ResolveUnitPath", "AcquireShare", "CheckDeleteShare", "NoteFolderChange", "BeginReplace",
      "ce::GetFileSize", "ce::SetFilePointer"], None),
    ("allocation", ["malloc", "free", "operator new", "operator delete", "_int_malloc", "_int_free"], None),
]

HEADER = re.compile(r"^(\S.*?)\s+(\d+)\s*$")
FRAME = re.compile(r"^\s+([0-9a-f]+)\s+(.*?)\s+\((.*)\)\s*$")


def samples(lines):
    head, frames = None, []
    for line in lines:
        if not line.strip():
            if head:
                yield head, frames
            head, frames = None, []
            continue
        if head is None:
            m = HEADER.match(line.rstrip())
            head = (m.group(1), int(m.group(2))) if m else ("?", 0)
            continue
        m = FRAME.match(line)
        if m:
            sym = re.sub(r"\+0x[0-9a-f]+$", "", m.group(2))
            frames.append((sym, m.group(3)))
    if head:
        yield head, frames


def stage_of(frames):
    syms = [s for s, _ in frames]
    for name, marks, needs in RULES:
        if any(any(mark in s for s in syms) for mark in marks):
            if needs is None or any(any(n in s for s in syms) for n in needs):
                return name
    return "other"


def main():
    counts = collections.Counter()
    first_tid = None
    total = 0
    with open(sys.argv[1], errors="replace") as f:
        for (comm, tid), frames in samples(f):
            if not frames:
                continue
            if first_tid is None or tid < first_tid:
                first_tid = tid if first_tid is None else min(first_tid, tid)
            kernel = "kernel" in frames[0][1] or frames[0][1].startswith("[")
            counts[(tid, stage_of(frames), kernel)] += 1
            total += 1
    table = collections.Counter()
    for (tid, stage, kernel), n in counts.items():
        if tid == first_tid:
            stage = "dialog thread and start-up (first thread)"
        table[(stage, kernel)] += n
    stages = sorted({s for s, _ in table}, key=lambda s: -(table[(s, False)] + table[(s, True)]))
    print(f"{total} samples")
    print("| stage | user % | kernel % | together % |")
    print("|---|---|---|---|")
    for s in stages:
        u, k = table[(s, False)], table[(s, True)]
        print(f"| {s} | {100 * u / total:.1f} | {100 * k / total:.1f} | {100 * (u + k) / total:.1f} |")
    u = sum(n for (s, k), n in table.items() if not k)
    print(f"| all | {100 * u / total:.1f} | {100 * (total - u) / total:.1f} | 100 |")


if __name__ == "__main__":
    main()
