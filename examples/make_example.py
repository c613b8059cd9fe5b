#!/usr/bin/env python3
"""Writes the example pair: an ancestor-like sequence and a descendant evolved from it.

The descendant carries ~10% substitutions (two thirds transitions), short insertions and
deletions, one 400 bp inversion, and one 300 bp segment copied elsewhere (a repeat), so a
comparison shows forward and reverse-strand alignments and a self comparison shows the repeat.
Deterministic: the same script always writes the same files.
"""
import random

rng = random.Random(20261223)
BASES = "ACGT"
TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}


def random_sequence(n):
    return "".join(rng.choice(BASES) for _ in range(n))


def mutate(seq, rate):
    out = []
    for b in seq:
        r = rng.random()
        if r < rate * 2 / 3:
            out.append(TRANSITION[b])
        elif r < rate:
            out.append(rng.choice([c for c in BASES if c != b and c != TRANSITION[b]]))
        elif r < rate + 0.01:
            continue  # deletion
        elif r < rate + 0.02:
            out.append(b + random_sequence(rng.randint(1, 4)))  # insertion
        else:
            out.append(b)
    return "".join(out)


def reverse_complement(seq):
    return seq.translate(str.maketrans("ACGT", "TGCA"))[::-1]


def write_fasta(path, name, seq):
    with open(path, "w") as f:
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


ancestor = random_sequence(6000)
repeat = ancestor[1000:1300]
first = ancestor[:4500] + repeat + ancestor[4500:]  # the repeat appears twice in the first file
second = mutate(ancestor, 0.10)
second = second[:2500] + reverse_complement(second[2500:2900]) + second[2900:]
write_fasta("examples/genome_a.fa", "genome_a ancestor with a 300 bp repeat", first)
write_fasta("examples/genome_b.fa", "genome_b descendant with an inversion", second)
