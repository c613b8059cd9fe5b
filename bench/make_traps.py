#!/usr/bin/env python3
"""Inputs that stress one part of the search, written as FASTA.

    make_traps.py KIND [options] > out.fa

Every generator is deterministic: the same arguments give the same file.
"""
import argparse
import random
import sys


def read_fasta(path):
    """The concatenated sequences of a FASTA file, uppercase."""
    parts = []
    with open(path) as f:
        for line in f:
            if not line.startswith(">"):
                parts.append(line.strip().upper())
    return "".join(parts)


def write_fasta(out, name, seq, width=60):
    out.write(">%s\n" % name)
    for i in range(0, len(seq), width):
        out.write(seq[i:i + width] + "\n")


def short_reads(args, out):
    """Many short reads sampled from a source sequence (either strand), with a few % of
    substitutions, insertions and deletions: as the first file, every read is a chunk."""
    if not args.source:
        sys.exit("short_reads needs --source FASTA")
    rng = random.Random(args.seed)
    src = read_fasta(args.source)
    comp = str.maketrans("ACGT", "TGCA")
    lo, hi = args.min_length, args.max_length
    if len(src) < hi:
        sys.exit("short_reads: source shorter than --max-length")
    for r in range(args.count):
        length = rng.randint(lo, hi)
        start = rng.randrange(len(src) - length + 1)
        read = src[start:start + length]
        if rng.random() < 0.5:
            read = read.translate(comp)[::-1]
        bases = []
        for b in read:
            x = rng.random()
            if x < args.mutation * 0.8:
                bases.append(rng.choice([c for c in "ACGT" if c != b]))
            elif x < args.mutation * 0.9:
                bases.append(b + rng.choice("ACGT"))
            elif x < args.mutation:
                pass
            else:
                bases.append(b)
        write_fasta(out, "read%d_%d" % (r + 1, start), "".join(bases))


def random_bases(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def microsat(args, out):
    """Half tandem microsatellites (units of 1..6 letters repeated, --mutation point mutations),
    half i.i.d. random letters, in alternating stretches of --stretch letters. With the same
    seed, a shorter sequence is a prefix of a longer one."""
    rng = random.Random(args.seed)
    parts = []
    total = 0
    micro = False
    while total < args.length:
        n = rng.randint(*args.stretch)
        if micro:
            unit = random_bases(rng, rng.randint(1, 6))
            stretch = []
            for b in (unit * (n // len(unit) + 1))[:n]:
                if rng.random() < args.mutation:
                    b = rng.choice([c for c in "ACGT" if c != b])
                stretch.append(b)
            parts.append("".join(stretch))
        else:
            parts.append(random_bases(rng, n))
        total += n
        micro = not micro
    write_fasta(out, "microsat_%d" % args.length, "".join(parts)[:args.length])


def tandem7(args, out):
    """A perfect tandem repeat of one 7-letter unit."""
    rng = random.Random(args.seed)
    unit = random_bases(rng, 7)
    write_fasta(out, "tandem7_%d" % args.length, (unit * (args.length // 7 + 1))[:args.length])


GENERATORS = {
    "microsat": microsat,
    "short_reads": short_reads,
    "tandem7": tandem7,
}


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("kind", choices=sorted(GENERATORS))
    p.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    p.add_argument("--length", type=int, default=1000000,
                   help="microsat, tandem7: sequence length (default 1000000)")
    p.add_argument("--stretch", type=int, nargs=2, default=[2000, 20000], metavar=("MIN", "MAX"),
                   help="microsat: length range of the stretches (default 2000 20000)")
    p.add_argument("--source", help="short_reads: FASTA the reads are sampled from")
    p.add_argument("--count", type=int, default=2000, help="short_reads: number of reads")
    p.add_argument("--min-length", type=int, default=50, help="short_reads: shortest read")
    p.add_argument("--max-length", type=int, default=200, help="short_reads: longest read")
    p.add_argument("--mutation", type=float, default=0.03,
                   help="microsat, short_reads: share of mutated letters (default 0.03)")
    args = p.parse_args()
    GENERATORS[args.kind](args, sys.stdout)


if __name__ == "__main__":
    main()
