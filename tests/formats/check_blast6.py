#!/usr/bin/python3
"""Reads vedo's BLAST tabular output with Biopython's SearchIO 'blast-tab':
check_blast6.py FILE.tsv RECORDS

Every line must come out as one HSP with the values of its columns, and there must be RECORDS
of them. Prints "ok N" or the first fault (exit 1)."""
import sys
import warnings

from Bio import BiopythonDeprecationWarning, SearchIO

warnings.simplefilter("ignore", BiopythonDeprecationWarning)


def main():
    path, expected = sys.argv[1], int(sys.argv[2])
    lines = [l.rstrip("\n").split("\t") for l in open(path)]
    seen = []
    for qresult in SearchIO.parse(path, "blast-tab"):
        for hit in qresult:
            for hsp in hit:
                seen.append((qresult.id, hit.id, hsp.query_start + 1, hsp.query_end,
                             hsp.hit_start + 1, hsp.hit_end, hsp.evalue, hsp.bitscore,
                             hsp.ident_pct, hsp.aln_span, hsp.mismatch_num, hsp.gapopen_num))
    wanted = []
    for f in lines:
        qs, qe, ss, se = (int(x) for x in f[6:10])
        wanted.append((f[0], f[1], min(qs, qe), max(qs, qe), min(ss, se), max(ss, se),
                       float(f[10]), float(f[11]), float(f[2]), int(f[3]), int(f[4]), int(f[5])))
    if sorted(seen) != sorted(wanted):
        print(f"SearchIO gives {len(seen)} HSPs, the file has {len(wanted)} lines; first "
              f"difference: {sorted(set(wanted) ^ set(seen))[:1]}")
        sys.exit(1)
    if len(seen) != expected:
        print(f"{len(seen)} records instead of {expected}")
        sys.exit(1)
    print(f"ok {len(seen)}")


main()
