#!/usr/bin/env python3
"""vedo and its peers on large synthetic genome pairs: time, memory and the true homology.

    bench/large/run.py --vedo build/vedo [--vedo-set "OPTIONS"]... [--sizes 5,10,20] \
        [--tools vedo,last,last-near,minimap2] [--threads 4] [--timeout 300] [--work DIR]

For each size (megabases) generate.py writes a pair (d1, d2; kept in --work and reused when
there), and each tool aligns d2 (the query) against d1 (the first file: indexed, database,
target), one run after the other. Each run is timed from outside: wall time, processor time
(user + system of the run's processes, from wait4), peak memory (the largest resident set of
one process). A run longer than --timeout is killed and shown as "not done". The alignments are
scored against the truth, kept at E <= --evalue where the tool gives an E-value (vedo's ZE:f,
LAST's E=), all of minimap2's:
  coverage  d2 bases with a partner in d1 that some kept alignment aligns (to any d1 base)
  recall    d2 bases with a partner in d1 that some kept alignment aligns to that partner, on
            the right strand, over the d2 bases with a partner
  wrong     aligned pairs (columns with a letter of both) that are not true, over all of them
and the growth exponent of the processor time and the wall time from one size to the next (the
slope of log time against log size). Progress goes to standard error.
"""
import argparse
import bisect
import json
import math
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402

sys.path.insert(0, os.path.dirname(HERE))
from tools import pick_tools, work_directory  # noqa: E402

# name: (heading, programs it needs)
PEERS = {
    "last": ("LAST", ["lastdb", "lastal"]),
    "last-near": ("LAST -uNEAR", ["lastdb", "lastal"]),
    "minimap2": ("minimap2 -x asm20 -c", ["minimap2"]),
}
DEFAULT_TOOLS = "vedo,last,last-near,minimap2"
SEQ1, SEQ2 = "d1", "d2"


class InputError(ValueError):
    pass


# --- the truth and the scoring -----------------------------------------------------------------

class PairTruth:
    """generate.py's pairs.tsv: runs (d2_start, length, d1_start, strand), sorted by d2_start."""

    def __init__(self, path, len2):
        self.d2, self.d1, self.n, self.s = [], [], [], []
        with open(path) as f:
            for no, line in enumerate(f, 1):
                if line.startswith("#") or not line.strip():
                    continue
                w = line.split()
                if len(w) != 4 or w[3] not in "+-":
                    raise InputError("%s:%d: expected d2_start length d1_start strand" % (path, no))
                self.d2.append(int(w[0]))
                self.n.append(int(w[1]))
                self.d1.append(int(w[2]))
                self.s.append(1 if w[3] == "+" else -1)
        self.len2 = len2
        self.homologous = bytearray(len2)
        last = 0
        for d2, n in zip(self.d2, self.n):
            if d2 < last or d2 + n > len2:
                raise InputError("%s: runs overlapping or outside d2" % path)
            self.homologous[d2:d2 + n] = b"\x01" * n
            last = d2 + n
        self.true_pairs = sum(self.n)


def block(p1, dir1, p2, dir2, n):
    """An ungapped block of n columns (d1 position, step; d2 position, step at its first column)
    as (d2_start, d1 at d2_start, n, strand): d2_start + k pairs with d1 + strand * k."""
    if dir2 > 0:
        return p2, p1, n, dir1
    return p2 - (n - 1), p1 + dir1 * (n - 1), n, -dir1


def _ends(name, where):
    if name == SEQ1:
        return 1
    if name == SEQ2:
        return 2
    raise InputError("%s: sequence %r is neither %s nor %s" % (where, name, SEQ1, SEQ2))


CIGAR = re.compile(r"(\d+)([MIDNX=])")


def read_paf(path):
    """(evalue or None, [blocks]) per PAF record with a cg:Z CIGAR (vedo, minimap2 -c)."""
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
                raise InputError("%s: no cg:Z tag" % where)
            evalue = float(tags["ZE"]) if "ZE" in tags else None
            qi, ti = _ends(w[0], where), _ends(w[5], where)
            if qi == ti:
                raise InputError("%s: a sequence aligned to itself" % where)
            qs, qe, ts, te = int(w[2]), int(w[3]), int(w[7]), int(w[8])
            qdir = 1 if w[4] == "+" else -1
            q = qs if qdir > 0 else qe - 1
            t = ts
            blocks = []
            run = 0
            cg = tags["cg"]
            if CIGAR.sub("", cg):
                raise InputError("%s: a malformed CIGAR" % where)
            for num, op in CIGAR.findall(cg):
                n = int(num)
                if op in "M=X":
                    run += n
                    continue
                if run:
                    blocks.append(_paf_block(qi, q, qdir, t, run))
                    q += qdir * run
                    t += run
                    run = 0
                if op == "I":
                    q += qdir * n
                elif op in "DN":
                    t += n
            if run:
                blocks.append(_paf_block(qi, q, qdir, t, run))
                q += qdir * run
                t += run
            if t != te or q != (qe if qdir > 0 else qs - 1):
                raise InputError("%s: the CIGAR does not end at the record's ends" % where)
            yield evalue, blocks


def _paf_block(qi, q, qdir, t, n):
    if qi == 2:
        return block(t, 1, q, qdir, n)
    return block(q, qdir, t, 1, n)


GAPS = re.compile(r"-+")


def _row_blocks(text_a, text_b, where):
    """(column offset in letters of a, in letters of b, n) of each run of columns with letters
    in both rows."""
    gaps = sorted([(m.start(), m.end(), 0) for m in GAPS.finditer(text_a)]
                  + [(m.start(), m.end(), 1) for m in GAPS.finditer(text_b)])
    out = []
    col = oa = ob = 0
    for s, e, row in gaps:
        if s < col:
            raise InputError("%s: a column without letters" % where)
        if s > col:
            out.append((oa, ob, s - col))
            oa += s - col
            ob += s - col
        if row == 0:
            ob += e - s
        else:
            oa += e - s
        col = e
    if len(text_a) > col:
        out.append((oa, ob, len(text_a) - col))
    return out


def read_maf(path):
    """(evalue or None, [blocks]) per MAF alignment of d1 and d2 (vedo, lastal)."""
    rows = []
    evalue = None

    def finish(where):
        if len(rows) != 2 or {r[0] for r in rows} != {1, 2}:
            raise InputError("%s: an alignment without one %s and one %s row" % (
                where, SEQ1, SEQ2))
        r1, r2 = sorted(rows)
        if len(r1[4]) != len(r2[4]):
            raise InputError("%s: rows of different lengths" % where)
        out = []
        for o1, o2, n in _row_blocks(r1[4], r2[4], where):
            p1 = r1[1] + o1 if r1[2] > 0 else r1[3] - 1 - (r1[1] + o1)
            p2 = r2[1] + o2 if r2[2] > 0 else r2[3] - 1 - (r2[1] + o2)
            out.append(block(p1, r1[2], p2, r2[2], n))
        return out

    with open(path) as f:
        for no, line in enumerate(f, 1):
            where = "%s:%d" % (path, no)
            if line.startswith("a"):
                if rows:
                    yield evalue, finish(where)
                rows = []
                evalue = None
                for field in line.split()[1:]:
                    if field.startswith("E="):
                        evalue = float(field[2:])
            elif line.startswith("s "):
                w = line.split()
                if len(w) != 7:
                    raise InputError("%s: an 's' line without 7 fields" % where)
                which = _ends(w[1], where)
                letters = len(w[6]) - w[6].count("-")
                if letters != int(w[3]):
                    raise InputError("%s: the row's letters do not fit its size" % where)
                rows.append((which, int(w[2]), 1 if w[4] == "+" else -1, int(w[5]), w[6]))
            elif not line.strip() and rows:
                yield evalue, finish(where)
                rows = []
    if rows:
        yield evalue, finish(path)


READERS = {"paf": read_paf, "maf": read_maf}


def score(truth, alignments, max_evalue):
    """coverage, recall, wrong, alignments, pairs over (evalue, blocks) records."""
    found = bytearray(truth.len2)
    covered = bytearray(truth.len2)
    kept = reported = right = 0
    starts = truth.d2
    for evalue, blocks in alignments:
        if max_evalue is not None and evalue is not None and evalue > max_evalue:
            continue
        kept += 1
        for d2, d1, n, s in blocks:
            if d2 < 0 or d2 + n > truth.len2:
                raise InputError("an aligned block outside d2")
            reported += n
            covered[d2:d2 + n] = b"\x01" * n
            k = max(0, bisect.bisect_right(starts, d2) - 1)
            while k < len(starts) and starts[k] < d2 + n:
                ts, tn = starts[k], truth.n[k]
                lo, hi = max(d2, ts), min(d2 + n, ts + tn)
                if lo < hi and truth.s[k] == s and (
                        truth.d1[k] - ts == d1 - d2 if s > 0 else truth.d1[k] + ts == d1 + d2):
                    found[lo:hi] = b"\x01" * (hi - lo)
                    right += hi - lo
                k += 1
    both = (int.from_bytes(covered, "little")
            & int.from_bytes(truth.homologous, "little")).to_bytes(truth.len2, "little")
    tp = truth.true_pairs or 1
    return {"coverage": both.count(1) / tp, "recall": found.count(1) / tp,
            "wrong": (reported - right) / reported if reported else 0.0,
            "alignments": kept, "pairs": reported}


def evaluate(truth, fmt, path, max_evalue=1e-3):
    return score(truth, READERS[fmt](path), max_evalue)


# --- the runs ----------------------------------------------------------------------------------

def timed(cmd, out_path, err_path, cwd, budget):
    """Runs cmd (stdout to out_path); returns wall, cpu, peak KiB, status (None: killed)."""
    with open(out_path, "wb") as out, open(err_path, "ab") as err:
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=out, stderr=err, cwd=cwd, start_new_session=True)
        while True:
            pid, status, ru = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > budget:
                os.killpg(p.pid, signal.SIGKILL)
                pid, status, ru = os.wait4(p.pid, 0)
                status = None
                break
            time.sleep(0.05)
        p.returncode = 0  # reaped here, not by Popen
    wall = time.monotonic() - start
    code = None if status is None else os.waitstatus_to_exitcode(status)
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss, code


def tool_runs(tool, a, work, f1, f2):
    """(format, output file, [argv, ...]) of one tool's run; the last command writes the output."""
    th = str(a.threads)
    if tool.startswith("vedo"):
        opts = tool[len("vedo"):].strip()
        out = os.path.join(work, "vedo-%s.paf" % re.sub(r"[^A-Za-z0-9]+", "_", opts).strip("_"))
        return "paf", out, [[a.vedo, "--quiet", "--format", "paf", "--threads", th,
                             *shlex.split(opts), f1, f2]]
    if tool in ("last", "last-near"):
        db = os.path.join(work, tool + "-db")
        near = ["-uNEAR"] if tool == "last-near" else []
        return "maf", os.path.join(work, tool + ".maf"), [
            ["lastdb", *near, "-P" + th, db, f1], ["lastal", "-P" + th, db, f2]]
    if tool == "minimap2":
        return "paf", os.path.join(work, "minimap2.paf"), [
            ["minimap2", "-x", "asm20", "-c", "--eqx", "-t", th, f1, f2]]
    raise ValueError(tool)


def run_tool(tool, a, work, truth, f1, f2):
    fmt, out, cmds = tool_runs(tool, a, work, f1, f2)
    err = out + ".err"
    if os.path.exists(err):
        os.remove(err)
    m = {"wall": 0.0, "cpu": 0.0, "peak": 0}
    for i, cmd in enumerate(cmds):
        dest = out if i == len(cmds) - 1 else os.devnull
        wall, cpu, peak, code = timed(cmd, dest, err, work, a.timeout - m["wall"])
        m["wall"] += wall
        m["cpu"] += cpu
        m["peak"] = max(m["peak"], peak)
        if code is None:
            m["status"] = "not done"
            return m
        if code != 0:
            with open(err, errors="replace") as f:
                msg = " ".join(x.strip() for x in f.read().splitlines()[-2:])
            m["status"] = "failed"
            m["error"] = "%s: status %d: %s" % (" ".join(cmd), code, msg)
            return m
    m["status"] = "done"
    m.update(evaluate(truth, fmt, out, a.evalue))
    if not a.keep_outputs:
        os.remove(out)
    return m


def pair_dir(a, size):
    d = os.path.join(a.work, "pair-%gMb-seed%d" % (size, a.seed))
    if not os.path.exists(os.path.join(d, "model.txt")):
        print("generating %g Mb" % size, file=sys.stderr, flush=True)
        generate.main(["--length", str(size), "--seed", str(a.seed), "--out", d])
    return d


def heading(tool):
    if tool == "vedo":
        return "vedo"
    if tool.startswith("vedo"):
        return "vedo %s" % tool[len("vedo"):].strip()
    return PEERS[tool][0]


def slope(x1, y1, x2, y2):
    if y1 <= 0 or y2 <= 0 or x1 == x2:
        return None
    return math.log(y2 / y1) / math.log(x2 / x1)


def report(a, tools, results):
    lines = ["| genome | tool | wall | cpu | peak memory | alignments | coverage | recall "
             "| wrong |",
             "|---|---|---|---|---|---|---|---|---|"]
    notes = []
    for size in a.sizes:
        for t in tools:
            m = results.get((size, t))
            if m is None:
                continue
            head = "| %g Mb | %s |" % (size, heading(t))
            mem = "%.0f MiB" % (m["peak"] / 1024)
            if m["status"] == "not done":
                lines.append("%s not done in %g s (%.0f s cpu) | | %s | | | | |" % (
                    head, a.timeout, m["cpu"], mem))
            elif m["status"] == "failed":
                lines.append("%s failed | | | | | | |" % head)
                notes.append("%s at %g Mb: %s" % (heading(t), size, m["error"]))
            elif m["status"] == "skipped":
                lines.append("%s not run | | | | | | |" % head)
            else:
                lines.append("%s %.1f s | %.1f s | %s | %d | %.2f %% | %.2f %% | %.2f %% |" % (
                    head, m["wall"], m["cpu"], mem, m["alignments"], 100 * m["coverage"],
                    100 * m["recall"], 100 * m["wrong"]))
    done = [s for s in a.sizes]
    growth = []
    if len(done) > 1:
        steps = list(zip(done, done[1:]))
        growth = ["| tool | " + " | ".join("%g to %g Mb" % st for st in steps) + " |",
                  "|---|" + "---|" * len(steps)]
        for t in tools:
            cells = []
            for s1, s2 in steps:
                m1, m2 = results.get((s1, t)), results.get((s2, t))
                if not (m1 and m2 and m1["status"] == m2["status"] == "done"):
                    cells.append("-")
                    continue
                c, w = slope(s1, m1["cpu"], s2, m2["cpu"]), slope(s1, m1["wall"], s2, m2["wall"])
                cells.append("%s (wall %s)" % tuple("%.2f" % x if x is not None else "-"
                                                    for x in (c, w)))
            growth.append("| %s | %s |" % (heading(t), " | ".join(cells)))
    return lines, growth, notes


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vedo", default=os.path.join(HERE, "..", "..", "build", "vedo"))
    ap.add_argument("--vedo-set", action="append", default=[], metavar="OPTIONS",
                    help="vedo once more with these options (repeatable)")
    ap.add_argument("--no-vedo-default", action="store_true",
                    help="run vedo only with the --vedo-set options, not its defaults")
    ap.add_argument("--sizes", default="5,10", help="genome lengths in megabases")
    ap.add_argument("--seed", type=int, default=1, help="generate.py's seed")
    ap.add_argument("--tools", default=DEFAULT_TOOLS, help="among " + DEFAULT_TOOLS)
    ap.add_argument("--threads", type=int, default=4, help="each tool's threads")
    ap.add_argument("--timeout", type=float, default=300, help="wall seconds per run")
    ap.add_argument("--skip-after-timeout", action="store_true",
                    help="a tool not done at one size is not run at the larger ones")
    ap.add_argument("--masked", action="store_true",
                    help="align the soft-masked files (repeats in lower case)")
    ap.add_argument("--evalue", default="1e-3", help="largest E-value kept, or none")
    ap.add_argument("--work", help="keep the pairs (reused) and outputs in this directory")
    ap.add_argument("--keep-outputs", action="store_true", help="keep the alignments")
    ap.add_argument("--markdown", help="write the report to this file too")
    ap.add_argument("--json", help="write every measure to this file")
    ap.add_argument("--commit", help="the commit vedo was built from (default: the HEAD of the "
                    "checkout holding the binary)")
    a = ap.parse_args(argv)
    try:
        a.sizes = sorted(float(x) for x in a.sizes.split(","))
        a.evalue = None if a.evalue == "none" else float(a.evalue)
    except ValueError:
        sys.exit("run.py: --sizes are comma-separated megabases, --evalue a number or none")
    if any(s < 0.02 for s in a.sizes) or a.threads < 1 or a.timeout <= 0:
        sys.exit("run.py: sizes of at least 0.02 Mb, --threads and --timeout positive")
    asked = [t for t in a.tools.split(",") if t]
    a.vedo = os.path.abspath(a.vedo)
    tools, notes = pick_tools(asked, a.vedo, a.vedo_set, PEERS, DEFAULT_TOOLS, heading,
                              vedo_default=not a.no_vedo_default)
    a.work, temp = work_directory(a.work, "vedo-large-")
    version = ""
    if any(t.startswith("vedo") for t in tools):
        # read before the runs: a checkout's build may be replaced while they go on
        p = subprocess.run([a.vedo, "-v"], capture_output=True, text=True)
        version = (p.stdout + p.stderr).strip()
        stamp = os.stat(a.vedo).st_mtime
        if not a.commit:
            g = subprocess.run(["git", "-C", os.path.dirname(a.vedo), "rev-parse", "--short",
                                "HEAD"], capture_output=True, text=True)
            a.commit = g.stdout.strip() if g.returncode == 0 else "unknown"
    results = {}
    given_up = set()
    load_before = os.getloadavg()
    start = time.monotonic()
    try:
        for size in a.sizes:
            d = pair_dir(a, size)
            suffix = ".masked.fa" if a.masked else ".fa"
            f1, f2 = (os.path.join(d, n + suffix) for n in (SEQ1, SEQ2))
            len2 = sum(len(x) - 1 for x in open(f2, "rb") if not x.startswith(b">"))
            truth = PairTruth(os.path.join(d, "pairs.tsv"), len2)
            for t in tools:
                if t in given_up:
                    results[(size, t)] = {"status": "skipped", "peak": 0}
                    continue
                print("%g Mb: %s" % (size, heading(t)), file=sys.stderr, flush=True)
                m = run_tool(t, a, d, truth, f1, f2)
                results[(size, t)] = m
                print("  %s" % json.dumps(m), file=sys.stderr, flush=True)
                if m["status"] == "not done" and a.skip_after_timeout:
                    given_up.add(t)
    finally:
        if temp:
            shutil.rmtree(temp, ignore_errors=True)
    elapsed = time.monotonic() - start
    load_after = os.getloadavg()

    table, growth, more = report(a, tools, results)
    if version and os.stat(a.vedo).st_mtime != stamp:
        more.append("%s was replaced during the runs: its commit is that of the start" % a.vedo)
    text = ["Synthetic pairs (bench/large/generate.py defaults, seed %d%s), d2 against d1, "
            "--threads %d for every tool (LAST: lastdb and lastal -P), one run each; alignments "
            "kept at E <= %s where a tool gives E-values; timeout %g s wall." % (
                a.seed, ", soft-masked files" if a.masked else "", a.threads,
                "%g" % a.evalue if a.evalue is not None else "any", a.timeout)]
    if version:
        text.append("vedo: %s (%s, commit %s)." % (a.vedo, version, a.commit))
    text += [""] + table
    if growth:
        text += ["", "Growth exponent of the processor time (and of the wall time) between "
                 "sizes:", ""] + growth
    if notes or more:
        text += [""] + ["- " + n for n in notes + more]
    text.append("\nWhole run: %.0f s on %d processors; load average (1, 5, 15 min) %s before, "
                "%s after." % (elapsed, os.cpu_count(), ", ".join("%.1f" % x for x in load_before),
                               ", ".join("%.1f" % x for x in load_after)))
    out = "\n".join(text) + "\n"
    sys.stdout.write(out)
    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write(out)
    if a.json:
        with open(a.json, "w") as f:
            json.dump([{"size": s, "tool": heading(t), **m} for (s, t), m in results.items()],
                      f, indent=1)


if __name__ == "__main__":
    main()
