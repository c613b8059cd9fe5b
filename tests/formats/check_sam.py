"""Reads a --format sam output with pysam and checks every record against the two input files.

    check_sam.py OUT.sam FIRST.fa SECOND.fa COUNT

The first file is the reference, the second the query (the same file for a one-file run). For
each record: the header's @SQ lines are the first file's sequences and lengths; the CIGAR, spelled
against the reference from POS and against the query from its hard clips (on the reverse strand
against the query's reverse complement), gives back SEQ letter for letter and the reference
letters; '=' pairs identical letters, 'X' differing ones or an N; NM counts the X, I and D
letters; the clips and SEQ add up to the query's length; MAPQ 255, no mate, no quality. Each
query name has exactly one primary record, one of those with its highest AS, and the only flags
are 0x10 and 0x800. Prints "ok COUNT" when all of COUNT records pass, else the first problems.
"""

import sys

import pysam

COMPLEMENT = str.maketrans("ACGTRYKMSWBDHVN", "TGCAYRMKSWVHDBN")


def read_fasta(path):
    """First word of each header -> letters, upper case, U as T, in file order."""
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith(">"):
                if name is not None:
                    seqs[name] = "".join(parts)
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line.strip().upper().replace("U", "T"))
    if name is not None:
        seqs[name] = "".join(parts)
    return seqs


def check_record(r, ref, query, problems):
    where = f"record {r.query_name} at {r.reference_name}:{r.reference_start + 1}"
    if r.flag & ~(0x10 | 0x800):
        problems.append(f"{where}: flag {r.flag}")
    if r.mapping_quality != 255 or r.next_reference_id != -1 or r.next_reference_start != -1 \
            or r.template_length != 0 or r.query_qualities is not None:
        problems.append(f"{where}: MAPQ, mate or QUAL fields")
    ops = r.cigartuples
    clips = [n for op, n in ops if op == pysam.CHARD_CLIP]
    inner = [(op, n) for op, n in ops if op != pysam.CHARD_CLIP]
    if any(op == pysam.CHARD_CLIP for op, _ in ops[1:-1]) or not inner:
        problems.append(f"{where}: hard clips inside the CIGAR")
        return
    left = ops[0][1] if ops[0][0] == pysam.CHARD_CLIP else 0
    right = ops[-1][1] if len(ops) > 1 and ops[-1][0] == pysam.CHARD_CLIP else 0
    seq = r.query_sequence
    if left + len(seq) + right != len(query) or sum(clips) != left + right:
        problems.append(f"{where}: clips {left}+{right} and SEQ {len(seq)} != {len(query)}")
        return
    strand = query.translate(COMPLEMENT)[::-1] if r.is_reverse else query
    if strand[left:left + len(seq)] != seq:
        problems.append(f"{where}: SEQ is not the query's aligned part")
    i, j, edits = r.reference_start, 0, 0
    for op, n in inner:
        if op in (pysam.CEQUAL, pysam.CDIFF):
            for k in range(n):
                a, b = ref[i + k], seq[j + k]
                same = a == b and a != "N"
                if same != (op == pysam.CEQUAL):
                    problems.append(f"{where}: {a}/{b} under {'=' if same else 'X'}")
                    return
            edits += n if op == pysam.CDIFF else 0
            i, j = i + n, j + n
        elif op == pysam.CINS:
            edits, j = edits + n, j + n
        elif op == pysam.CDEL:
            edits, i = edits + n, i + n
        else:
            problems.append(f"{where}: CIGAR op {op}")
            return
    if i > len(ref) or j != len(seq) or r.reference_end != i:
        problems.append(f"{where}: the CIGAR's span does not fit")
    if r.get_tag("NM") != edits:
        problems.append(f"{where}: NM {r.get_tag('NM')} != {edits}")
    for tag in ("AS", "ZE"):
        if not r.has_tag(tag):
            problems.append(f"{where}: no {tag}")


def main():
    path, first, second, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    refs, queries = read_fasta(first), read_fasta(second)
    problems, n = [], 0
    best, primaries = {}, {}
    with pysam.AlignmentFile(path, "r", check_sq=False) as sam:
        header = sam.header.to_dict()
        sq = [(s["SN"], s["LN"]) for s in header.get("SQ", [])]
        if sq != [(name, len(letters)) for name, letters in refs.items()]:
            problems.append(f"@SQ lines {sq[:3]}... are not the first file's sequences")
        if header.get("HD", {}).get("VN") != "1.6" or header["PG"][0]["ID"] != "vedo":
            problems.append("@HD or @PG")
        for r in sam:
            n += 1
            check_record(r, refs[r.reference_name], queries[r.query_name], problems)
            score = r.get_tag("AS")
            best[r.query_name] = max(best.get(r.query_name, score), score)
            if not r.is_supplementary:
                primaries.setdefault(r.query_name, []).append(score)
    for name, top in best.items():
        if len(primaries.get(name, [])) != 1 or primaries[name][0] != top:
            problems.append(f"query {name}: primary scores {primaries.get(name)}, best {top}")
    if n != count:
        problems.append(f"{n} records instead of {count}")
    if problems:
        print("\n".join(problems[:20]))
        sys.exit(1)
    print(f"ok {n}")


if __name__ == "__main__":
    main()
