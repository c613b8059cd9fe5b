#!/usr/bin/env python3
"""Compares vedo --one-to-one with nucmer + delta-filter -1 (Debian package mummer) on a pair.

Both choose alignments that use each part of each genome about once. For each tool: the number
of alignments, their total length, the bases of each genome they cover. Then their agreement:
the bases of each genome covered by both, over those covered by either (Jaccard), and the
aligned pairs: each base of genome 2 covered by both is mapped to a base of genome 1 by each
tool (along its alignment, positions interpolated between the ends, the strands taken into
account); the pair agrees when both tools map it to the same strand and to genome-1 positions
at most --slack apart. Not a test: the figures go to bench/RESULTS.md.

    bench/one_to_one/compare.py [--vedo build/vedo] [--data ../shared/data] [--work DIR]
        [--first Ecoli_K12_MG1655.fa] [--second Ecoli_536.fa] [-- further vedo options]
"""
import argparse
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def lengths(path):
    """The sequences of a FASTA file, (first word, whole header with blanks as _) -> length."""
    out, name = {}, None
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                name = (line[1:].split()[0], "_".join(line[1:].split()))
                out[name] = 0
            elif name is not None:
                out[name] += len(line.strip())
    return out


def offsets(seqs):
    """Each sequence's offset in the genome, by its first word (nucmer) and by its header with
    blanks as _ (vedo's -d 2), and the genome's length."""
    at, out = 0, {}
    for names, n in seqs.items():
        for name in names:
            out[name] = at
        at += n
    return out, at


def vedo_alignments(vedo, first, second, extra, work):
    """(name1, s1, e1, name2, s2, e2, reverse, pairs) per PAF record: 1-based inclusive spans,
    s2 <= e2, and the aligned pairs as runs (genome-1 start, genome-2 start, count, step2), each
    0-based in its sequence, step2 -1 where genome 2 runs downwards (the reverse strand)."""
    out = os.path.join(work, "vedo.paf")
    start = time.monotonic()
    subprocess.run([vedo, first, second, "--format", "paf", "--quiet", "--one-to-one", *extra,
                    "-o", out], check=True)
    wall = time.monotonic() - start
    recs = []
    with open(out) as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            qs, qe, ts, te = int(c[2]), int(c[3]), int(c[7]), int(c[8])
            reverse = c[4] == "-"
            cigar = next(x[5:] for x in c[12:] if x.startswith("cg:Z:"))
            runs, t = [], ts
            q, step = (qe - 1, -1) if reverse else (qs, 1)
            for n, op in re.findall(r"(\d+)([MIDX=])", cigar):
                n = int(n)
                if op in "M=X":
                    runs.append((t, q, n, step))
                    t += n
                    q += step * n
                elif op == "I":
                    q += step * n
                else:
                    t += n
            recs.append((c[5], ts + 1, te, c[0], qs + 1, qe, reverse, runs))
    return recs, wall


def nucmer_alignments(first, second, work):
    """The same from nucmer, delta-filter -1 and the indels of the delta file."""
    prefix = os.path.join(work, "nucmer")
    start = time.monotonic()
    subprocess.run(["nucmer", "--prefix=" + prefix, first, second], check=True,
                   stderr=subprocess.DEVNULL)
    with open(prefix + ".1delta", "w") as out:
        subprocess.run(["delta-filter", "-1", prefix + ".delta"], stdout=out, check=True)
    wall = time.monotonic() - start
    recs = []
    with open(prefix + ".1delta") as f:
        lines = f.read().splitlines()[2:]
    at, name1, name2 = 0, None, None
    while at < len(lines):
        line = lines[at]
        at += 1
        if line.startswith(">"):
            name1, name2 = line[1:].split()[:2]
            continue
        s1, e1, s2, e2 = (int(v) for v in line.split()[:4])
        reverse = s2 > e2
        step = -1 if reverse else 1
        runs, t, q = [], s1 - 1, s2 - 1
        while True:
            d = int(lines[at])
            at += 1
            if d == 0:
                break
            n = abs(d) - 1
            runs.append((t, q, n, step))
            t += n
            q += step * n
            if d > 0:
                t += 1  # a letter of genome 1 against a gap
            else:
                q += step  # a letter of genome 2 against a gap
        runs.append((t, q, e1 - t, step))
        recs.append((name1, s1, e1, name2, min(s2, e2), max(s2, e2), reverse, runs))
    return recs, wall


def covered(recs, off, total, genome):
    mask = bytearray(total)
    for r in recs:
        name, s, e = (r[0], r[1], r[2]) if genome == 1 else (r[3], r[4], r[5])
        base = off[name]
        mask[base + s - 1:base + e] = b"\x01" * (e - s + 1)
    return mask


def mapping(recs, off1, off2, total2):
    """For each base of genome 2, the genome-1 base it is aligned with (-1: none) and the strand."""
    pos = array.array("q", [-1]) * total2
    rev = bytearray(total2)
    for n1, _, _, n2, _, _, reverse, runs in recs:
        b1, b2 = off1[n1], off2[n2]
        for t, q, n, step in runs:
            for k in range(n):
                j = b2 + q + step * k
                pos[j] = b1 + t + k
                rev[j] = 1 if reverse else 0
    return pos, rev


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--vedo", default=os.path.join(here, "..", "..", "build", "vedo"))
    ap.add_argument("--data", default=os.path.join(here, "..", "..", "..", "shared", "data"))
    ap.add_argument("--work")
    ap.add_argument("--first", default="Ecoli_K12_MG1655.fa")
    ap.add_argument("--second", default="Ecoli_536.fa")
    ap.add_argument("--slack", type=int, default=0)
    ap.add_argument("extra", nargs="*")
    a = ap.parse_args()
    for tool in ("nucmer", "delta-filter", "show-coords"):
        if not shutil.which(tool):
            sys.exit(f"{tool} not found on PATH (Debian package mummer)")
    first, second = os.path.join(a.data, a.first), os.path.join(a.data, a.second)
    work = a.work or tempfile.mkdtemp(prefix="vedo-one-to-one-")
    os.makedirs(work, exist_ok=True)
    seq1, seq2 = lengths(first), lengths(second)
    off1, total1 = offsets(seq1)
    off2, total2 = offsets(seq2)

    runs = {"vedo --one-to-one " + " ".join(a.extra): vedo_alignments(a.vedo, first, second,
                                                                     a.extra, work),
            "nucmer + delta-filter -1": nucmer_alignments(first, second, work)}
    names = list(runs)
    print(f"{a.first} ({total1} bases) / {a.second} ({total2} bases)\n")
    print("| tool | wall s | alignments | aligned bases (genome 2) | genome 1 covered | "
          "genome 2 covered |")
    print("|---|---|---|---|---|---|")
    masks = {}
    for name in names:
        recs, wall = runs[name]
        m1, m2 = covered(recs, off1, total1, 1), covered(recs, off2, total2, 2)
        masks[name] = (m1, m2)
        print(f"| {name} | {wall:.1f} | {len(recs)} | {sum(r[5] - r[4] + 1 for r in recs)} | "
              f"{sum(m1)} ({100 * sum(m1) / total1:.2f} %) | "
              f"{sum(m2)} ({100 * sum(m2) / total2:.2f} %) |")
    print()
    for g, total in ((1, total1), (2, total2)):
        x, y = masks[names[0]][g - 1], masks[names[1]][g - 1]
        both = sum(1 for u, v in zip(x, y) if u and v)
        either = sum(1 for u, v in zip(x, y) if u or v)
        print(f"genome {g}: covered by both {both} ({100 * both / total:.2f} % of it), "
              f"Jaccard of the covered bases {both / either:.4f}")
    (p0, r0), (p1, r1) = (mapping(runs[n][0], off1, off2, total2) for n in names)
    both = agree = 0
    for j in range(total2):
        if p0[j] < 0 or p1[j] < 0:
            continue
        both += 1
        if r0[j] == r1[j] and abs(p0[j] - p1[j]) <= a.slack:
            agree += 1
    only0 = sum(1 for j in range(total2) if p0[j] >= 0) - both
    only1 = sum(1 for j in range(total2) if p1[j] >= 0) - both
    print(f"aligned pairs (genome-2 bases paired by both): {both}; same strand and genome-1 "
          f"position within {a.slack}: {agree} ({100 * agree / both:.2f} %); Jaccard of the "
          f"aligned pairs {agree / (both + only0 + only1):.4f}")
    if not a.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
