#!/usr/bin/python3
"""Reads vedo's MAF with Biopython's MafIO: check_maf.py FILE.maf FIRST.fa SECOND.fa RECORDS

Every block must have two rows, the first file's on '+', and the ungapped text of each row must
spell its input region (a '-' row counted on the reverse complement: start from the end of the
sequence); the file must hold exactly RECORDS blocks, and its header the version line and a '#'
line. Prints "ok N" or the first fault (exit 1)."""
import sys

from Bio import AlignIO, SeqIO
from Bio.Seq import Seq


def read(path):
    return {r.id: str(r.seq) for r in SeqIO.parse(path, "fasta")}


def main():
    maf, first_fa, second_fa, expected = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with open(maf) as f:
        head = [f.readline(), f.readline()]
    if not head[0].startswith("##maf version=1") or not head[1].startswith("# vedo "):
        print(f"header {head!r}")
        sys.exit(1)
    first, second = read(first_fa), read(second_fa)
    n = 0
    for n, block in enumerate(AlignIO.parse(maf, "maf"), 1):
        rows = list(block)
        if len(rows) != 2:
            print(f"block {n}: {len(rows)} rows")
            sys.exit(1)
        # MafIO of Biopython 1.80 keeps the "a" line's values in _annotations.
        score = getattr(block, "_annotations", {}).get("score", block.annotations.get("score"))
        if score is None or int(float(score)) != float(score):
            print(f"block {n}: score {score!r}")
            sys.exit(1)
        for row, seqs, name in ((rows[0], first, "first"), (rows[1], second, "second")):
            a = row.annotations
            start, size, strand, src_size = a["start"], a["size"], a["strand"], a["srcSize"]
            if row.id not in seqs or len(seqs[row.id]) != src_size:
                print(f"block {n}: {name} row {row.id!r} of size {src_size} not in the input")
                sys.exit(1)
            if name == "first" and strand != 1:
                print(f"block {n}: first row on strand {strand}")
                sys.exit(1)
            text = str(row.seq).replace("-", "")
            whole = seqs[row.id]
            if strand == -1:
                region = str(Seq(whole[src_size - start - size:src_size - start])
                             .reverse_complement())
            else:
                region = whole[start:start + size]
            if len(text) != size or text != region:
                print(f"block {n}: {name} row does not spell {row.id}:{start}+{size} ({strand})")
                sys.exit(1)
        if len(rows[0].seq) != len(rows[1].seq):
            print(f"block {n}: rows of different lengths")
            sys.exit(1)
    if n != expected:
        print(f"{n} blocks instead of {expected}")
        sys.exit(1)
    print(f"ok {n}")


main()
