#!/usr/bin/python3
"""Strict reader of vedo's PAF: check_paf.py FILE.paf TARGET.fa QUERY.fa [RECORDS]

Every line must have the 12 PAF columns with their types, then TAG:TYPE:VALUE tags among which
NM:i, AS:i, ZE:f and cg:Z. The CIGAR (M/I/D or =/X) must span the target and query ranges, and
NM, column 10 (identical pairs) and column 11 (all columns) must agree with the CIGAR and the
letters of the two files (the query reverse-complemented on '-'). Sequences are named by the
first word of their header. With RECORDS, the file must hold exactly that many lines.
Prints "ok N" and exits 0, or prints the first fault and exits 1."""
import re
import sys

COMPLEMENT = str.maketrans("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv")
LETTERS = set("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb")


def read_fasta(path):
    seqs, name = {}, None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line[:1] in (">", "#", ":"):
                words = line[1:].split()
                name = words[0] if words else ""
                seqs.setdefault(name, [])
            elif name is not None:
                seqs[name].append("".join(c for c in line if c in LETTERS))
    return {k: "".join(v) for k, v in seqs.items()}


def fold(c):
    c = c.upper()
    return "T" if c == "U" else c


def fail(n, text):
    print(f"line {n}: {text}")
    sys.exit(1)


def main():
    paf, target_fa, query_fa = sys.argv[1:4]
    expected = int(sys.argv[4]) if len(sys.argv) > 4 else None
    targets, queries = read_fasta(target_fa), read_fasta(query_fa)
    n = 0
    for n, line in enumerate(open(paf), 1):
        f = line.rstrip("\n").split("\t")
        if len(f) < 12:
            fail(n, f"{len(f)} columns")
        try:
            qlen, qs, qe = int(f[1]), int(f[2]), int(f[3])
            tlen, ts, te = int(f[6]), int(f[7]), int(f[8])
            matches, block, mapq = int(f[9]), int(f[10]), int(f[11])
        except ValueError:
            fail(n, "a numeric column is not an integer")
        strand = f[4]
        if strand not in "+-" or len(strand) != 1:
            fail(n, f"strand {strand!r}")
        if not (0 <= qs < qe <= qlen and 0 <= ts < te <= tlen and 0 <= mapq <= 255):
            fail(n, "coordinates out of range")
        if f[0] not in queries or len(queries[f[0]]) != qlen:
            fail(n, f"query {f[0]!r} of length {qlen} is not in {query_fa}")
        if f[5] not in targets or len(targets[f[5]]) != tlen:
            fail(n, f"target {f[5]!r} of length {tlen} is not in {target_fa}")
        tags = {}
        for t in f[12:]:
            m = re.fullmatch(r"([A-Za-z][A-Za-z0-9]):([AifZHB]):(.*)", t)
            if not m:
                fail(n, f"tag {t!r}")
            tags[m.group(1)] = (m.group(2), m.group(3))
        for tag, kind in (("NM", "i"), ("AS", "i"), ("ZE", "f"), ("cg", "Z")):
            if tag not in tags or tags[tag][0] != kind:
                fail(n, f"no {tag}:{kind}")
        nm, _ = int(tags["NM"][1]), int(tags["AS"][1])
        if float(tags["ZE"][1]) < 0:
            fail(n, "negative E-value")
        cigar = tags["cg"][1]
        ops = re.findall(r"(\d+)([MIDX=])", cigar)
        if "".join(a + b for a, b in ops) != cigar or not ops:
            fail(n, f"CIGAR {cigar!r}")
        t = targets[f[5]][ts:te]
        q = queries[f[0]][qs:qe]
        if strand == "-":
            q = q.translate(COMPLEMENT)[::-1]
        ti = qi = same = edits = columns = 0
        for count, op in ops:
            count = int(count)
            columns += count
            if op in "M=X":
                for k in range(count):
                    if ti + k >= len(t) or qi + k >= len(q):
                        fail(n, "CIGAR longer than the ranges")
                    equal = fold(t[ti + k]) == fold(q[qi + k])
                    if (op == "=" and not equal) or (op == "X" and equal):
                        fail(n, f"{op} over {t[ti + k]}/{q[qi + k]}")
                    same += equal
                    edits += not equal
                ti += count
                qi += count
            elif op == "D":
                ti += count
                edits += count
            else:
                qi += count
                edits += count
        if ti != te - ts or qi != qe - qs:
            fail(n, f"CIGAR spans {ti}/{qi}, the ranges {te - ts}/{qe - qs}")
        if block != columns:
            fail(n, f"column 11 is {block}, the CIGAR has {columns} columns")
        if matches != same:
            fail(n, f"column 10 is {matches}, the letters give {same}")
        if nm != edits:
            fail(n, f"NM is {nm}, the CIGAR and letters give {edits}")
    if expected is not None and n != expected:
        fail(n, f"{n} records instead of {expected}")
    print(f"ok {n}")


main()
