#!/usr/bin/env python3
"""A synthetic pair of large genomes with realistic structure and the truth of their homology.

    generate.py --length 10 --out DIR [--seed 1] [--divergence 0.10] [...]

An ancestor of --length megabases (GC 41 %) holds copies of 30 interspersed repeat families
(consensus 150 bp to 6 kb, each copy a fragment of its consensus diverged from it by the
family's age, on either strand) making --repeats of it, and microsatellites (units of 1-6 bp)
making --microsatellites of it; the rest is random. Two descendants evolve from it apart: on
each branch, inversions and translocations (segments moved elsewhere, half of them turned
round), then indels (short ones of geometric length, long ones of 10-200 bp; insertions of
random letters, deletions), then substitutions (transitions twice as likely as transversions)
at half of --divergence each, so that the two descendants differ at about --divergence of their
aligned letters, indels apart.

Written to DIR:
  d1.fa, d2.fa            the two descendants (one sequence each, named d1 and d2)
  d1.masked.fa, ...       the same, repeat and microsatellite letters in lower case
  pairs.tsv               the true pairs of d1 and d2, in runs: "d2_start length d1_start
                          strand" (0-based): d2 base d2_start + k descends from the same ancestor
                          base as d1 base d1_start + k (strand +) or d1_start - k (strand -), for
                          k < length; d2 bases in no run have no partner in d1
  d1.runs.tsv, d2.runs.tsv  each descendant against the ancestor, in runs: "start length
                          ancestor_start strand", base start + k from ancestor base
                          ancestor_start + k (+) or ancestor_start - k (-)
  ancestor.fa             with --ancestor only
  model.txt               the options and the counts of what was drawn
Everything comes from Python's own generator seeded with --seed (the same options give the same
files byte for byte); the letters are drawn whole blocks at a time (random bytes mapped through
translation tables, substitutions combined through big-integer arithmetic), so that 100 Mb takes
a few minutes of one processor.
"""
import argparse
import bisect
import functools
import math
import os
import random
import sys

LETTERS = b"ACGTacgt"
COMPLEMENT = bytes.maketrans(b"ACGTacgt", b"TGCAtgca")
TO_CODE = bytes.maketrans(LETTERS, bytes(range(8)))
FAMILIES = 30
LINE_WIDTH = 80


def gc_table(gc):
    """A translation of random bytes into letters with the chance gc of C or G."""
    cg = round(256 * gc)
    c = cg // 2
    at = 256 - cg
    a = at // 2
    return bytes(b"A" * a + b"C" * c + b"G" * (cg - c) + b"T" * (at - a))


def random_letters(rng, n, table):
    return rng.randbytes(n).translate(table)


def substitution_table():
    """Entry 4 * letter code + event: the letter after the event (0 none, 1 transition, 2 and 3
    the two transversions); letter codes 0-7 are ACGTacgt, the case is kept."""
    out = bytearray(256)
    ts = {"A": "G", "G": "A", "C": "T", "T": "C"}
    tv = {"A": "CT", "G": "CT", "C": "AG", "T": "AG"}
    for code, letter in enumerate("ACGTacgt"):
        up = letter.upper()
        for event, new in enumerate((up, ts[up], tv[up][0], tv[up][1])):
            out[4 * code + event] = ord(new if letter.isupper() else new.lower())
    return bytes(out)


SUBSTITUTE = substitution_table()


@functools.lru_cache(maxsize=None)
def event_table(rate):
    """Random byte pairs -> event codes: a substitution where both bytes fall under their bound
    (rate quantised to 1/65536), a transition for 2/3 of the third byte's values."""
    k = max(0, min(65536, round(rate * 65536)))
    # k = k1 * k2 with both at most 256, as near as integers allow
    best = (256, 0)
    for k1 in range(1, 257):
        k2 = min(256, round(k / k1))
        if abs(k1 * k2 - k) < abs(best[0] * best[1] - k):
            best = (k1, k2)
    k1, k2 = best if k else (0, 0)
    first = bytes([0xFF if b < k1 else 0 for b in range(256)])
    second = bytes([0xFF if b < k2 else 0 for b in range(256)])
    kind = bytes([1 if b < 171 else (2 if b < 214 else 3) for b in range(256)])
    return first, second, kind


def substitute(rng, seq, tables):
    """seq (ACGTacgt) with substitutions drawn at every letter; returns (new letters, count)."""
    n = len(seq)
    if n == 0:
        return bytes(seq), 0
    first, second, kind = tables
    flags = (int.from_bytes(rng.randbytes(n).translate(first), "little")
             & int.from_bytes(rng.randbytes(n).translate(second), "little"))
    events = flags & int.from_bytes(rng.randbytes(n).translate(kind), "little")
    codes = int.from_bytes(bytes(seq).translate(TO_CODE), "little")
    mixed = ((codes << 2) + events).to_bytes(n, "little")
    count = n - (events.to_bytes(n, "little").count(0))
    return mixed.translate(SUBSTITUTE), count


def reverse_complement(seq):
    return seq.translate(COMPLEMENT)[::-1]


def geometric(rng, p):
    """Trials before the first success of chance p (0, 1, 2, ...)."""
    return int(math.log(1.0 - rng.random()) / math.log(1.0 - p))


def small_indels(rng, seq, rate):
    """A repeat copy's own short indels (lengths 1-4), no truth kept."""
    out = bytearray()
    pos = 0
    n = len(seq)
    while True:
        step = geometric(rng, rate)
        if pos + step >= n:
            out += seq[pos:]
            return bytes(out)
        out += seq[pos:pos + step]
        pos += step
        ln = 1 + geometric(rng, 0.5) % 4
        if rng.random() < 0.5:
            out += bytes(rng.choice(b"acgt") for _ in range(ln))
        else:
            pos += ln


def make_families(rng, table):
    """(consensus in lower case, age) of each family: short ones with many copies, long ones
    (LINE-like, copies mostly 5'-truncated) with fewer."""
    fams = []
    for i in range(FAMILIES):
        if i < 12:
            ln = rng.randint(150, 400)
        elif i < 22:
            ln = rng.randint(800, 3000)
        else:
            ln = rng.randint(3000, 6500)
        age = rng.uniform(0.02, 0.25)
        fams.append((random_letters(rng, ln, table).lower(), age, i >= 22))
    return fams


def repeat_copy(rng, fam):
    consensus, age, long_family = fam
    n = len(consensus)
    if long_family and rng.random() < 0.8:
        ln = max(100, int(n * rng.random() ** 2))  # mostly short 3' ends
        piece = consensus[n - ln:]
    elif rng.random() < 0.3:
        a = rng.randrange(0, n // 2)
        piece = consensus[a:a + rng.randint(n // 4, n - a)]
    else:
        piece = consensus
    div = round(min(0.35, max(0.005, rng.gauss(age, age / 4))), 3)
    piece, _ = substitute(rng, piece, event_table(div))
    piece = small_indels(rng, piece, div / 8)
    return reverse_complement(piece) if rng.random() < 0.5 else piece


def microsatellite(rng):
    unit = bytes(rng.choice(b"acgt") for _ in range(rng.randint(1, 6)))
    ln = rng.randint(20, 200)
    seq = (unit * (ln // len(unit) + 1))[:ln]
    seq, _ = substitute(rng, seq, event_table(0.03))
    return seq


def make_ancestor(rng, length, repeat_share, micro_share, table, counts):
    fams = make_families(rng, table)
    weights = [rng.paretovariate(1.2) * (4 if len(f[0]) < 500 else 1) for f in fams]
    pieces = []
    rep_target = int(length * repeat_share)
    rep = 0
    while rep < rep_target:
        c = repeat_copy(rng, rng.choices(fams, weights)[0])
        pieces.append(c)
        rep += len(c)
    counts["repeat copies"] = len(pieces)
    counts["repeat bases"] = rep
    micro_target = int(length * micro_share)
    micro = 0
    n_rep = len(pieces)
    while micro < micro_target:
        m = microsatellite(rng)
        pieces.append(m)
        micro += len(m)
    counts["microsatellites"] = len(pieces) - n_rep
    counts["microsatellite bases"] = micro
    rng.shuffle(pieces)
    background = max(0, length - rep - micro)
    cuts = sorted(rng.randrange(background + 1) for _ in pieces)
    bg = random_letters(rng, background, table)
    out = []
    prev = 0
    for cut, piece in zip(cuts, pieces):
        out.append(bg[prev:cut])
        out.append(piece)
        prev = cut
    out.append(bg[prev:])
    return b"".join(out)


def split_blocks(blocks, at):
    """Splits the block list [(a0, a1, strand)] so that a block starts at position at."""
    pos = 0
    for i, (a0, a1, s) in enumerate(blocks):
        n = a1 - a0
        if pos == at:
            return i
        if pos < at < pos + n:
            k = at - pos
            if s > 0:
                blocks[i:i + 1] = [(a0, a0 + k, s), (a0 + k, a1, s)]
            else:
                blocks[i:i + 1] = [(a1 - k, a1, s), (a0, a1 - k, s)]
            return i + 1
        pos += n
    return len(blocks)


def segment_length(rng, lo, hi):
    return int(math.exp(rng.uniform(math.log(lo), math.log(hi))))


def rearrange(rng, length, inversions, translocations, counts):
    """The ancestor's pieces in the descendant's order: [(a0, a1, strand)]."""
    blocks = [(0, length, 1)]
    events = ["inv"] * inversions + ["trans"] * translocations
    rng.shuffle(events)
    for ev in events:
        ln = min(segment_length(rng, 1000, 100000), length // 4)
        x = rng.randrange(0, length - ln)
        i = split_blocks(blocks, x)
        j = split_blocks(blocks, x + ln)
        seg = blocks[i:j]
        if ev == "inv" or rng.random() < 0.5:
            seg = [(a0, a1, -s) for a0, a1, s in reversed(seg)]
        if ev == "inv":
            blocks[i:j] = seg
            continue
        del blocks[i:j]
        y = rng.randrange(0, length - ln + 1)
        k = split_blocks(blocks, y)
        blocks[k:k] = seg
    counts["inversions"] = inversions
    counts["translocations"] = translocations
    return blocks


def descend(rng, ancestor, args, table, counts):
    """One descendant: (letters, truth runs [(start, length, ancestor_start, strand)])."""
    length = len(ancestor)
    mb = length / 1e6
    blocks = rearrange(rng, length, max(1, round(args.inversions * mb)),
                       max(1, round(args.translocations * mb)), counts)
    out = []
    runs = []
    pos = 0  # letters written
    indel_rate = args.indels / 2  # per branch
    long_share = 0.05
    step = geometric(rng, indel_rate)
    ins = dels = 0
    for a0, a1, s in blocks:
        seq = ancestor[a0:a1]
        if s < 0:
            seq = reverse_complement(seq)
        i = 0  # within the block, on the block's strand
        n = len(seq)
        while True:
            if i + step >= n:
                take = n - i
                step -= take
                if take:
                    out.append(seq[i:])
                    runs.append((pos, take, a0 + i if s > 0 else a1 - 1 - i, s))
                    pos += take
                break
            if step:
                out.append(seq[i:i + step])
                runs.append((pos, step, a0 + i if s > 0 else a1 - 1 - i, s))
                pos += step
                i += step
            if rng.random() < long_share:
                ln = rng.randint(10, 200)
            else:
                ln = 1 + geometric(rng, 1 / 3)
            if rng.random() < 0.5:
                out.append(random_letters(rng, ln, table))
                pos += ln
                ins += ln
            else:
                dels += min(ln, n - i)
                i = min(n, i + ln)
            step = geometric(rng, indel_rate)
    seq = b"".join(out)
    seq, subs = substitute(rng, seq, event_table(args.divergence / 2))
    counts["inserted bases"] = ins
    counts["deleted bases"] = dels
    counts["substitutions"] = subs
    counts["length"] = len(seq)
    return seq, merge_runs(runs)


def merge_runs(runs):
    out = []
    for r in runs:
        if out:
            d, n, a, s = out[-1]
            if s == r[3] and d + n == r[0] and a + s * n == r[2]:
                out[-1] = (d, n + r[1], a, s)
                continue
        out.append(r)
    return out


def ancestor_interval(run):
    d, n, a, s = run
    return (a, a + n) if s > 0 else (a - n + 1, a + 1)


def true_pairs(runs1, runs2):
    """Runs (d2_start, length, d1_start, strand) of the d1/d2 bases from the same ancestor base."""
    by_anc = sorted((ancestor_interval(r), r) for r in runs1)
    lows = [iv[0] for iv, _ in by_anc]
    out = []
    for r2 in runs2:
        lo2, hi2 = ancestor_interval(r2)
        k = max(0, bisect.bisect_right(lows, lo2) - 1)
        while k < len(by_anc) and by_anc[k][0][0] < hi2:
            (lo1, hi1), r1 = by_anc[k]
            k += 1
            lo, hi = max(lo1, lo2), min(hi1, hi2)
            if lo >= hi:
                continue

            def at(run, a):
                d, _, a0, s = run
                return d + (a - a0) * s

            s2, s1 = r2[3], r1[3]
            first = lo if s2 > 0 else hi - 1  # the ancestor base of the lowest d2 position
            out.append((at(r2, first), hi - lo, at(r1, first), s1 * s2))
    out.sort()
    return out


def write_fasta(path, name, seq):
    with open(path, "wb") as f:
        f.write(b">" + name.encode() + b"\n")
        for i in range(0, len(seq), LINE_WIDTH):
            f.write(seq[i:i + LINE_WIDTH])
            f.write(b"\n")


def write_runs(path, rows, header):
    with open(path, "w") as f:
        f.write("# " + header + "\n")
        f.write("".join("%d\t%d\t%d\t%s\n" % (a, b, c, "+" if s > 0 else "-")
                        for a, b, c, s in rows))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--length", type=float, required=True, help="ancestor length in megabases")
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--gc", type=float, default=0.41)
    ap.add_argument("--repeats", type=float, default=0.30, help="share of repeat copies")
    ap.add_argument("--microsatellites", type=float, default=0.015)
    ap.add_argument("--divergence", type=float, default=0.10,
                    help="substitutions per aligned letter between the descendants")
    ap.add_argument("--indels", type=float, default=0.008,
                    help="indel events per letter between the descendants")
    ap.add_argument("--inversions", type=float, default=1.0, help="per branch and megabase")
    ap.add_argument("--translocations", type=float, default=1.0,
                    help="per branch and megabase")
    ap.add_argument("--ancestor", action="store_true", help="write ancestor.fa too")
    a = ap.parse_args(argv)
    if not (a.length > 0 and 0 <= a.gc <= 1 and 0 <= a.repeats + a.microsatellites < 1
            and 0 <= a.divergence < 1 and 0 < a.indels < 1 and a.inversions >= 0
            and a.translocations >= 0):
        sys.exit("generate.py: a positive --length; shares, rates and --gc between 0 and 1")
    rng = random.Random(a.seed)
    table = gc_table(a.gc)
    os.makedirs(a.out, exist_ok=True)
    length = int(round(a.length * 1e6))
    if length < 20000:
        sys.exit("generate.py: --length of at least 0.02 (20 kb)")
    counts = {}
    anc = make_ancestor(rng, length, a.repeats, a.microsatellites, table, counts)
    report = ["options: " + " ".join("--%s %s" % (k, v) for k, v in sorted(vars(a).items())
                                     if k != "out"),
              "ancestor: %d letters, %s" % (len(anc), ", ".join(
                  "%s %d" % kv for kv in counts.items()))]
    if a.ancestor:
        write_fasta(os.path.join(a.out, "ancestor.fa"), "ancestor", anc.upper())
    all_runs = []
    for name in ("d1", "d2"):
        c = {}
        seq, runs = descend(rng, anc, a, table, c)
        all_runs.append(runs)
        write_fasta(os.path.join(a.out, name + ".masked.fa"), name, seq)
        write_fasta(os.path.join(a.out, name + ".fa"), name, seq.upper())
        write_runs(os.path.join(a.out, name + ".runs.tsv"), runs,
                   "start length ancestor_start strand")
        report.append("%s: %s" % (name, ", ".join("%s %d" % kv for kv in c.items())))
    pairs = true_pairs(*all_runs)
    write_runs(os.path.join(a.out, "pairs.tsv"), pairs, "d2_start length d1_start strand")
    report.append("true pairs: %d in %d runs" % (sum(p[1] for p in pairs), len(pairs)))
    with open(os.path.join(a.out, "model.txt"), "w") as f:
        f.write("\n".join(report) + "\n")


if __name__ == "__main__":
    main()
