#!/usr/bin/env python3
"""Simulated evolution of a DNA sequence, with the origin of every descendant base recorded.

    simulate.py --rate 0.20 --seed 1 --out DIR [model options]

writes DIR/ancestor.fa, DIR/descendant.fa and DIR/truth.tsv. The model, in this order:

1. The ancestor: --length random letters, G or C each with probability --gc / 2.
2. Rearrangements, at random places that do not overlap: one segment of --inversion letters is
   reverse-complemented in place, and one segment of --duplication letters is followed by a
   second copy of itself (a tandem duplication). Both copies then evolve on their own.
3. Substitutions: each letter changes with probability --rate; a change is a transition with
   probability tstv / (tstv + 1) (--tstv, default 2), otherwise one of the two transversions,
   each as likely.
4. Indels, in one walk along the sequence: before each letter, with probability --long-rate a
   long indel (length uniform in --long-min..--long-max), else with probability --indel-rate a
   short one (length geometric on 1, 2, ... with mean --indel-mean); each an insertion of random
   letters or a deletion of the letters that follow, with equal probability.

The truth file lists, in runs, for each descendant base the ancestor base it descends from and
the strand: tab-separated lines `descendant_start length ancestor_start strand` (0-based
positions on the forward strands). On strand `+` the run's descendant base d descends from the
ancestor base ancestor_start + (d - descendant_start), on `-` from ancestor_start - (d -
descendant_start), as the complement of its letter. Inserted bases have `.` as ancestor_start and
strand. Header lines (`#`) name the sequences, their lengths and the parameters. The same seed
and parameters give the same files, byte for byte (Python's own generator, no other module).
"""
import argparse
import os
import random
import sys

COMPLEMENT = {"A": "T", "C": "G", "G": "C", "T": "A"}
TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}
TRANSVERSIONS = {"A": "CT", "G": "CT", "C": "AG", "T": "AG"}


def random_letters(rng, n, gc):
    out = []
    for _ in range(n):
        u = rng.random()
        if u < gc:
            out.append("G" if u < gc / 2 else "C")
        else:
            out.append("A" if u < gc + (1 - gc) / 2 else "T")
    return out


def geometric(rng, mean):
    """A length on 1, 2, ... with the given mean."""
    p = 1.0 / mean
    n = 1
    while rng.random() >= p:
        n += 1
    return n


def place_rearrangements(rng, n, inversion, duplication):
    """Starts of the inverted and the duplicated segment, apart from each other."""
    if inversion + duplication > n:
        raise ValueError("the inversion and the duplication do not fit in the ancestor")
    for _ in range(1000):
        inv = rng.randrange(0, n - inversion + 1) if inversion else 0
        dup = rng.randrange(0, n - duplication + 1) if duplication else 0
        if not inversion or not duplication or dup + duplication <= inv or inv + inversion <= dup:
            return inv, dup
    raise ValueError("no room for the inversion and the duplication apart")


def simulate(p):
    """Returns (ancestor letters, descendant as a list of (letter, origin, strand), summary).

    origin is the ancestor position or -1 for an inserted letter, strand 1 or -1 (0 inserted)."""
    rng = random.Random(p.seed)
    n = p.length
    anc = random_letters(rng, n, p.gc)
    inv, dup = place_rearrangements(rng, n, p.inversion, p.duplication)
    # Ancestor segments in order, each copied forward or reverse-complemented.
    pieces = []
    cuts = sorted({0, n, inv, inv + p.inversion, dup, dup + p.duplication})
    for s, e in zip(cuts, cuts[1:]):
        if p.inversion and s == inv and e == inv + p.inversion:
            pieces.append([(COMPLEMENT[anc[i]], i, -1) for i in range(e - 1, s - 1, -1)])
        elif p.duplication and s == dup and e == dup + p.duplication:
            pieces.append([(anc[i], i, 1) for i in range(s, e)])
            pieces.append([(anc[i], i, 1) for i in range(s, e)])
        else:
            pieces.append([(anc[i], i, 1) for i in range(s, e)])
    desc = [x for piece in pieces for x in piece]
    summary = {"inversion": (inv, p.inversion), "duplication": (dup, p.duplication)}

    transition_share = p.tstv / (p.tstv + 1.0)
    subs = transitions = 0
    for k, (c, o, s) in enumerate(desc):
        if rng.random() < p.rate:
            subs += 1
            if rng.random() < transition_share:
                transitions += 1
                c = TRANSITION[c]
            else:
                c = TRANSVERSIONS[c][0 if rng.random() < 0.5 else 1]
            desc[k] = (c, o, s)
    summary["substitutions"] = subs
    summary["transitions"] = transitions

    out = []
    counts = {"short insertions": 0, "short deletions": 0, "long insertions": 0,
              "long deletions": 0, "inserted letters": 0, "deleted letters": 0}
    k = 0
    while k < len(desc):
        u = rng.random()
        length = 0
        if u < p.long_rate:
            kind = "long"
            length = rng.randint(p.long_min, p.long_max)
        elif u < p.long_rate + p.indel_rate:
            kind = "short"
            length = geometric(rng, p.indel_mean)
        if length:
            if rng.random() < 0.5:
                counts[kind + " insertions"] += 1
                counts["inserted letters"] += length
                out.extend((c, -1, 0) for c in random_letters(rng, length, p.gc))
            else:
                counts[kind + " deletions"] += 1
                deleted = min(length, len(desc) - k)
                counts["deleted letters"] += deleted
                k += deleted
                continue
        out.append(desc[k])
        k += 1
    summary.update(counts)
    return anc, out, summary


def truth_runs(desc):
    """(descendant start, length, ancestor start or -1, strand) runs of the descendant."""
    runs = []
    for d, (_, o, s) in enumerate(desc):
        if runs:
            d0, ln, o0, s0 = runs[-1]
            if s == s0 and (o == -1 and o0 == -1 or o != -1 and o0 != -1 and o == o0 + s * ln):
                runs[-1] = (d0, ln + 1, o0, s0)
                continue
        runs.append((d, 1, o, s))
    return runs


def write_fasta(path, name, letters, width=60):
    with open(path, "w") as f:
        f.write(">%s\n" % name)
        for i in range(0, len(letters), width):
            f.write("".join(letters[i:i + width]) + "\n")


def write_truth(path, p, anc, desc, runs, summary):
    with open(path, "w") as f:
        f.write("# ancestor %s %d\n" % (p.ancestor_name, len(anc)))
        f.write("# descendant %s %d\n" % (p.descendant_name, len(desc)))
        f.write("# parameters %s\n" % " ".join(
            "%s=%s" % (k, getattr(p, k)) for k in
            ("seed", "length", "gc", "rate", "tstv", "indel_rate", "indel_mean", "long_rate",
             "long_min", "long_max", "inversion", "duplication")))
        f.write("# inversion ancestor %d-%d, duplication ancestor %d-%d (0-based, end excluded)\n"
                % (summary["inversion"][0], sum(summary["inversion"]), summary["duplication"][0],
                   sum(summary["duplication"])))
        f.write("# descendant_start\tlength\tancestor_start\tstrand\n")
        for d, ln, o, s in runs:
            if o < 0:
                f.write("%d\t%d\t.\t.\n" % (d, ln))
            else:
                f.write("%d\t%d\t%d\t%s\n" % (d, ln, o, "+" if s > 0 else "-"))


def parser():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rate", type=float, required=True, help="substitutions per site, 0..1")
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--out", required=True, help="directory of the three files (made if missing)")
    ap.add_argument("--length", type=int, default=200000)
    ap.add_argument("--gc", type=float, default=0.5)
    ap.add_argument("--tstv", type=float, default=2.0, help="transitions per transversion")
    ap.add_argument("--indel-rate", type=float, default=0.02, help="short indels per site")
    ap.add_argument("--indel-mean", type=float, default=3.0, help="mean short indel length")
    ap.add_argument("--long-rate", type=float, default=0.0005, help="long indels per site")
    ap.add_argument("--long-min", type=int, default=8)
    ap.add_argument("--long-max", type=int, default=60)
    ap.add_argument("--inversion", type=int, default=20000, help="inverted letters (0: none)")
    ap.add_argument("--duplication", type=int, default=2000, help="duplicated letters (0: none)")
    ap.add_argument("--ancestor-name", default="ancestor")
    ap.add_argument("--descendant-name", default="descendant")
    return ap


def check(p):
    if not 0 <= p.rate <= 1 or not 0 <= p.gc <= 1:
        raise ValueError("--rate and --gc are shares between 0 and 1")
    if p.length < 1 or p.inversion < 0 or p.duplication < 0:
        raise ValueError("--length must be positive, --inversion and --duplication not negative")
    if p.indel_rate < 0 or p.long_rate < 0 or p.indel_rate + p.long_rate > 1:
        raise ValueError("--indel-rate and --long-rate are shares between 0 and 1")
    if p.indel_mean < 1 or p.tstv < 0 or not 1 <= p.long_min <= p.long_max:
        raise ValueError("--indel-mean at least 1, --tstv not negative, 1 <= --long-min <= "
                         "--long-max")


def main(argv=None):
    p = parser().parse_args(argv)
    try:
        check(p)
        anc, desc, summary = simulate(p)
    except ValueError as e:
        sys.exit("simulate.py: %s" % e)
    os.makedirs(p.out, exist_ok=True)
    write_fasta(os.path.join(p.out, "ancestor.fa"), p.ancestor_name, anc)
    write_fasta(os.path.join(p.out, "descendant.fa"), p.descendant_name, [c for c, _, _ in desc])
    write_truth(os.path.join(p.out, "truth.tsv"), p, anc, desc, truth_runs(desc), summary)
    return summary


if __name__ == "__main__":
    main()
