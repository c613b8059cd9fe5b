#!/usr/bin/env python3
"""How exactly a tool's alignments of a simulated pair match the recorded truth.

    evaluate.py TRUTH FORMAT FILE [--evalue 1e-3 | --evalue none]

TRUTH is simulate.py's truth.tsv; FORMAT one of
  maf     vedo --format maf, lastz --format=maf, lastal (its `E=` is the E-value)
  paf     vedo --format paf (`ZE:f` is the E-value, `cg:Z` M/I/D), minimap2 -c --eqx (=/X/I/D)
  blast6  blastn -outfmt "6 qseqid sseqid qstart qend sstart send evalue qseq sseq"
The rows (columns) of each record are told apart by the sequence names of the truth's header,
so either sequence may be the first one (indexed, target, subject) of the run.

An aligned pair is a column with a letter of both sequences: (ancestor position a, descendant
position d, strand), positions on the forward strands, strand `-` when one of the two rows is
reverse-complemented. It is true when the truth says d descends from a on that strand.
Alignments whose E-value is above --evalue (default 1e-3) are left out; records without an
E-value (lastz, minimap2) are all kept. Over the alignments kept, counting every column of every
alignment (a pair printed twice counts twice):
  recall      distinct true pairs reported / descendant bases with an ancestor base (true pairs)
  wrong       reported pairs that are not true / reported pairs
  alignments  alignments kept
  redundant   (ancestor base, strand) couples covered by two or more reported pairs, summed over
              both strands (the bases an alignment shows again, rightly as in a duplication or
              not)
"""
import argparse
import sys
from array import array

MEASURES = ("recall", "wrong", "alignments", "redundant", "pairs")


class InputError(ValueError):
    pass


class Truth:
    """ancestor[d] (-1: inserted) and strand[d] (1 '+', -1 '-', 0 inserted) per descendant base."""

    def __init__(self, path):
        self.names = {}
        self.lengths = {}
        runs = []
        with open(path) as f:
            for no, line in enumerate(f, 1):
                w = line.split()
                if line.startswith("#"):
                    if len(w) >= 4 and w[1] in ("ancestor", "descendant"):
                        self.names[w[1]] = w[2]
                        self.lengths[w[1]] = int(w[3])
                    continue
                if len(w) != 4:
                    raise InputError("%s:%d: expected 4 columns" % (path, no))
                runs.append((int(w[0]), int(w[1]), -1 if w[2] == "." else int(w[2]),
                             {"+": 1, "-": -1, ".": 0}[w[3]]))
        if set(self.names) != {"ancestor", "descendant"}:
            raise InputError("%s: no '# ancestor' and '# descendant' header lines" % path)
        n = self.lengths["descendant"]
        self.ancestor = array("l", [-1]) * n
        self.strand = array("b", [0]) * n
        for d0, ln, a0, s in runs:
            if d0 < 0 or d0 + ln > n:
                raise InputError("%s: a run outside the descendant" % path)
            if a0 >= 0:
                for k in range(ln):
                    self.ancestor[d0 + k] = a0 + s * k
                    self.strand[d0 + k] = s
        self.true_pairs = sum(1 for s in self.strand if s)


def _role(truth, name, where):
    if name == truth.names["ancestor"]:
        return "ancestor"
    if name == truth.names["descendant"]:
        return "descendant"
    raise InputError("%s: sequence %r is neither %r nor %r" % (
        where, name, truth.names["ancestor"], truth.names["descendant"]))


def _row_positions(text, start, strand, size):
    """Forward-strand position of each column's letter in a gapped row (None for a gap)."""
    out = []
    k = start
    for c in text:
        if c == "-":
            out.append(None)
        else:
            out.append(k if strand > 0 else size - 1 - k)
            k += 1
    return out, k


def read_maf(path, truth):
    """Yields (evalue or None, strand, [(a, d), ...]) per alignment block."""
    block = None

    def finish(where):
        if block is None:
            return None
        rows = block["rows"]
        if len(rows) != 2 or {r[0] for r in rows} != {"ancestor", "descendant"}:
            raise InputError("%s: a block without one ancestor and one descendant row" % where)
        rows = dict((r[0], r[1:]) for r in rows)
        (pa, sa), (pd, sd) = rows["ancestor"], rows["descendant"]
        pairs = [(a, d) for a, d in zip(pa, pd) if a is not None and d is not None]
        return block["evalue"], sa * sd, pairs

    with open(path) as f:
        for no, line in enumerate(f, 1):
            where = "%s:%d" % (path, no)
            if line.startswith("a"):
                done = finish(where)
                if done:
                    yield done
                evalue = None
                for field in line.split()[1:]:
                    if field.startswith("E="):
                        evalue = float(field[2:])
                block = {"evalue": evalue, "rows": []}
            elif line.startswith("s ") and block is not None:
                w = line.split()
                if len(w) != 7:
                    raise InputError("%s: an 's' line without 7 fields" % where)
                role = _role(truth, w[1], where)
                start, size, strand = int(w[2]), int(w[5]), 1 if w[4] == "+" else -1
                if size != truth.lengths[role]:
                    raise InputError("%s: %s has %d letters, not %d" % (
                        where, w[1], size, truth.lengths[role]))
                pos, end = _row_positions(w[6], start, strand, size)
                if start < 0 or end != start + int(w[3]) or end > size:
                    raise InputError("%s: the row's letters do not fit its start and size" % where)
                block["rows"].append((role, pos, strand))
            elif not line.strip():
                done = finish(where)
                if done:
                    yield done
                block = None
    done = finish(path)
    if done:
        yield done


def read_paf(path, truth):
    """PAF with a cg:Z CIGAR along the target's forward strand (M, =, X, I, D)."""
    with open(path) as f:
        for no, line in enumerate(f, 1):
            if not line.strip():
                continue
            where = "%s:%d" % (path, no)
            w = line.rstrip("\n").split("\t")
            if len(w) < 12:
                raise InputError("%s: fewer than 12 columns" % where)
            tags = dict((t[:2], t[5:]) for t in w[12:] if len(t) > 5 and t[2] == ":")
            if "cg" not in tags:
                raise InputError("%s: no cg:Z tag (minimap2 needs -c)" % where)
            evalue = float(tags["ZE"]) if "ZE" in tags else None
            qrole, trole = _role(truth, w[0], where), _role(truth, w[5], where)
            if qrole == trole:
                raise InputError("%s: a sequence aligned to itself" % where)
            qlen, qs, qe, strand = int(w[1]), int(w[2]), int(w[3]), 1 if w[4] == "+" else -1
            tlen, ts, te = int(w[6]), int(w[7]), int(w[8])
            if qlen != truth.lengths[qrole] or tlen != truth.lengths[trole]:
                raise InputError("%s: sequence lengths differ from the truth's" % where)
            q = qs if strand > 0 else qe - 1
            t = ts
            pairs = []
            num = ""
            for c in tags["cg"]:
                if c.isdigit():
                    num += c
                    continue
                if not num:
                    raise InputError("%s: a CIGAR operation without a length" % where)
                n = int(num)
                num = ""
                if c in "M=X":
                    for _ in range(n):
                        pairs.append((t, q) if trole == "ancestor" else (q, t))
                        t += 1
                        q += strand
                elif c == "I":
                    q += strand * n
                elif c == "D":
                    t += n
                else:
                    raise InputError("%s: CIGAR operation %r" % (where, c))
            if num or t != te or (q != qe if strand > 0 else q != qs - 1):
                raise InputError("%s: the CIGAR does not end at the record's ends" % where)
            yield evalue, strand, pairs


def read_blast6(path, truth):
    """qseqid sseqid qstart qend sstart send evalue qseq sseq (1-based, ends included)."""
    with open(path) as f:
        for no, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            where = "%s:%d" % (path, no)
            w = line.split()
            if len(w) != 9:
                raise InputError("%s: expected 9 columns (qseqid sseqid qstart qend sstart send "
                                 "evalue qseq sseq)" % where)
            qrole, srole = _role(truth, w[0], where), _role(truth, w[1], where)
            if qrole == srole:
                raise InputError("%s: a sequence aligned to itself" % where)
            qs, qe, ss, se = (int(x) for x in w[2:6])
            qstep = 1 if qe >= qs else -1
            sstep = 1 if se >= ss else -1
            q, s = qs - 1, ss - 1
            pairs = []
            if len(w[7]) != len(w[8]):
                raise InputError("%s: qseq and sseq differ in length" % where)
            for a, b in zip(w[7], w[8]):
                if a != "-" and b != "-":
                    pairs.append((q, s) if qrole == "ancestor" else (s, q))
                if a != "-":
                    q += qstep
                if b != "-":
                    s += sstep
            if q != qe - 1 + qstep or s != se - 1 + sstep:
                raise InputError("%s: the aligned letters do not fit the ends" % where)
            yield float(w[6]), qstep * sstep, pairs


READERS = {"maf": read_maf, "paf": read_paf, "blast6": read_blast6}


def measure(truth, alignments, max_evalue=1e-3):
    """The measures of the module's doc string over (evalue, strand, pairs) records."""
    na = truth.lengths["ancestor"]
    nd = truth.lengths["descendant"]
    found = bytearray(nd)
    cover = {1: array("l", [0]) * na, -1: array("l", [0]) * na}
    kept = reported = wrong = 0
    tanc, tstr = truth.ancestor, truth.strand
    for evalue, strand, pairs in alignments:
        if max_evalue is not None and evalue is not None and evalue > max_evalue:
            continue
        kept += 1
        cov = cover[strand]
        for a, d in pairs:
            if not (0 <= a < na and 0 <= d < nd):
                raise InputError("an aligned pair (%d, %d) outside the sequences" % (a, d))
            reported += 1
            cov[a] += 1
            if tanc[d] == a and tstr[d] == strand:
                found[d] = 1
            else:
                wrong += 1
    redundant = sum(1 for c in cover[1] if c >= 2) + sum(1 for c in cover[-1] if c >= 2)
    return {"recall": sum(found) / truth.true_pairs if truth.true_pairs else 0.0,
            "wrong": wrong / reported if reported else 0.0, "alignments": kept,
            "redundant": redundant, "pairs": reported}


def evaluate(truth, fmt, path, max_evalue=1e-3):
    if fmt not in READERS:
        raise InputError("format %r: one of %s" % (fmt, ", ".join(sorted(READERS))))
    return measure(truth, READERS[fmt](path, truth), max_evalue)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("truth")
    ap.add_argument("format", choices=sorted(READERS))
    ap.add_argument("file")
    ap.add_argument("--evalue", default="1e-3", help="largest E-value kept, or none")
    a = ap.parse_args(argv)
    try:
        max_e = None if a.evalue == "none" else float(a.evalue)
        m = evaluate(Truth(a.truth), a.format, a.file, max_e)
    except (OSError, ValueError) as e:
        sys.exit("evaluate.py: %s" % e)
    print("recall %.4f  wrong %.2f %%  alignments %d  redundant %d  pairs %d" % (
        m["recall"], 100 * m["wrong"], m["alignments"], m["redundant"], m["pairs"]))


if __name__ == "__main__":
    main()
