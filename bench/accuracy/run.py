#!/usr/bin/env python3
"""vedo and its peers on simulated evolution, scored against the truth (bench/README.md).

    bench/accuracy/run.py --vedo build/vedo [--vedo-set "--some --options"]... \
        [--rates 5,20,30,35,40] [--seeds 1,2] [--tools ...] [--jobs 4] [--markdown FILE]

For each substitution rate (percent) and seed, simulate.py writes a pair (the ancestor is the
first file of every tool: indexed, target, subject; the descendant the second, the query), each
tool aligns it, and evaluate.py scores its alignments at E <= --evalue where the tool gives an
E-value. The table gives, per rate, the mean over the seeds of recall / wrong / alignments /
redundant for each tool; a second table the mean wall time of each tool's run. vedo runs with
its default options and once more with each --vedo-set. Tools missing from PATH are skipped with
a note. Progress goes to standard error.
"""
import argparse
import json
import multiprocessing
import os
import shlex
import shutil
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import evaluate  # noqa: E402
import simulate  # noqa: E402

sys.path.insert(0, os.path.dirname(HERE))
from tools import pick_tools, work_directory  # noqa: E402

BLAST_FIELDS = "6 qseqid sseqid qstart qend sstart send evalue qseq sseq"
# name: (column heading, programs it needs)
PEERS = {
    "lastz": ("lastz", ["lastz"]),
    "blastn": ("blastn -task blastn", ["blastn"]),
    "last": ("LAST -uNEAR", ["lastdb", "lastal"]),
    "last-train": ("LAST -uNEAR after last-train", ["lastdb", "lastal", "last-train"]),
    "minimap2": ("minimap2 -x asm20 --eqx -c", ["minimap2"]),
}
DEFAULT_TOOLS = "vedo,lastz,blastn,last,last-train,minimap2"


def run_to(cmd, out_path, cwd):
    """Runs cmd with its standard output in out_path; returns the wall time."""
    start = time.monotonic()
    with open(out_path, "w") as out:
        p = subprocess.run(cmd, stdout=out, stderr=subprocess.PIPE, cwd=cwd)
    if p.returncode != 0:
        msg = [x.strip() for x in p.stderr.decode(errors="replace").splitlines() if x.strip()]
        raise RuntimeError("%s: status %d%s" % (" ".join(cmd), p.returncode,
                                                ": " + " ".join(msg[:2]) if msg else ""))
    return time.monotonic() - start


def tool_runs(tool, a, work):
    """(format, output file, [(argv, standard output file)]) of one tool's run."""
    if tool.startswith("vedo"):
        opts = tool[len("vedo"):].strip()
        out = os.path.join(work, "vedo-%08x.paf" % zlib.crc32(opts.encode()))
        return "paf", out, [([a.vedo, "--quiet", "--format", "paf", *shlex.split(opts),
                              "ancestor.fa", "descendant.fa"], out)]
    if tool == "lastz":
        out = os.path.join(work, "lastz.maf")
        return "maf", out, [(["lastz", "ancestor.fa", "descendant.fa", "--format=maf"], out)]
    if tool == "blastn":
        out = os.path.join(work, "blastn.tsv")
        return "blast6", out, [(["blastn", "-task", "blastn", "-query", "descendant.fa",
                                 "-subject", "ancestor.fa", "-outfmt", BLAST_FIELDS], out)]
    if tool == "last":
        out = os.path.join(work, "last.maf")
        return "maf", out, [(["lastdb", "-uNEAR", "-P1", "lastdb", "ancestor.fa"], os.devnull),
                            (["lastal", "-P1", "lastdb", "descendant.fa"], out)]
    if tool == "last-train":
        out = os.path.join(work, "last-train.maf")
        par = os.path.join(work, "last-train.par")
        return "maf", out, [(["lastdb", "-uNEAR", "-P1", "lastdb", "ancestor.fa"], os.devnull),
                            (["last-train", "-P1", "lastdb", "descendant.fa"], par),
                            (["lastal", "-P1", "-p", par, "lastdb", "descendant.fa"], out)]
    if tool == "minimap2":
        out = os.path.join(work, "minimap2.paf")
        return "paf", out, [(["minimap2", "-x", "asm20", "--eqx", "-c", "-t", "1",
                              "ancestor.fa", "descendant.fa"], out)]
    raise ValueError(tool)


def run_case(job):
    """Simulates one (rate, seed) pair and scores every tool on it."""
    a, rate, seed, tools = job
    work = os.path.join(a.work, "rate%g_seed%d" % (rate, seed))
    simulate.main(["--rate", str(rate / 100.0), "--seed", str(seed), "--out", work])
    truth = evaluate.Truth(os.path.join(work, "truth.tsv"))
    results = {}
    for tool in tools:
        fmt, out, cmds = tool_runs(tool, a, work)
        try:
            wall = sum(run_to(cmd, dest, work) for cmd, dest in cmds)
            m = evaluate.evaluate(truth, fmt, out, a.evalue)
            m["wall"] = wall
            results[tool] = m
        except (RuntimeError, OSError, ValueError) as e:
            results[tool] = {"error": str(e)}
        print("rate %g%% seed %d: %s done" % (rate, seed, tool), file=sys.stderr, flush=True)
    return rate, seed, results


def heading(tool):
    if tool == "vedo":
        return "vedo"
    if tool.startswith("vedo"):
        return "vedo %s" % tool[len("vedo"):].strip()
    return PEERS[tool][0]


def number(x):
    return "{:,.0f}".format(x) if abs(x - round(x)) < 1e-9 else "{:,.1f}".format(x)


def tables(a, tools, results):
    """Markdown of the accuracy table, the time table and the notes."""
    lines = ["| substitutions | " + " | ".join(heading(t) for t in tools) + " |",
             "|---|" + "---|" * len(tools)]
    times = ["| substitutions | " + " | ".join(heading(t) for t in tools) + " |",
             "|---|" + "---|" * len(tools)]
    notes = []
    for rate in a.rates:
        cells, tcells = [], []
        for t in tools:
            ms = [results[(rate, s)][t] for s in a.seeds]
            errs = [m["error"] for m in ms if "error" in m]
            if errs:
                cells.append("failed")
                tcells.append("-")
                notes.append("%s at %g %%: %s" % (heading(t), rate, errs[0]))
                continue
            mean = {k: sum(m[k] for m in ms) / len(ms) for k in evaluate.MEASURES + ("wall",)}
            cells.append("%.3f / %.1f %% / %s / %s" % (mean["recall"], 100 * mean["wrong"],
                                                       number(mean["alignments"]),
                                                       number(mean["redundant"])))
            tcells.append("%.2f" % mean["wall"])
        lines.append("| %g %% | %s |" % (rate, " | ".join(cells)))
        times.append("| %g %% | %s |" % (rate, " | ".join(tcells)))
    return lines, times, notes


def per_seed(a, tools, results):
    lines = ["| substitutions | seed | tool | recall | wrong | alignments | redundant | pairs |",
             "|---|---|---|---|---|---|---|---|"]
    for rate in a.rates:
        for s in a.seeds:
            for t in tools:
                m = results[(rate, s)][t]
                if "error" in m:
                    continue
                lines.append("| %g %% | %d | %s | %.4f | %.2f %% | %d | %d | %d |" % (
                    rate, s, heading(t), m["recall"], 100 * m["wrong"], m["alignments"],
                    m["redundant"], m["pairs"]))
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vedo", default=os.path.join(HERE, "..", "..", "build", "vedo"))
    ap.add_argument("--vedo-set", action="append", default=[], metavar="OPTIONS",
                    help="vedo once more with these options (repeatable)")
    ap.add_argument("--rates", default="5,20,30,35,40", help="substitution rates in percent")
    ap.add_argument("--seeds", default="1,2")
    ap.add_argument("--tools", default=DEFAULT_TOOLS,
                    help="among %s (vedo includes every --vedo-set)" % DEFAULT_TOOLS)
    ap.add_argument("--evalue", type=float, default=1e-3,
                    help="largest E-value kept where a tool gives one")
    ap.add_argument("--jobs", type=int, default=4, help="pairs worked on at once")
    ap.add_argument("--work", help="keep the pairs and outputs in this directory")
    ap.add_argument("--markdown", help="write the report to this file too")
    ap.add_argument("--json", help="write every measure of every run to this file")
    ap.add_argument("--per-seed", action="store_true", help="also a table of each run")
    ap.add_argument("--commit", help="the commit vedo was built from, for the report (default: "
                    "the HEAD of the checkout holding the binary)")
    a = ap.parse_args()
    try:
        a.rates = [float(x) for x in a.rates.split(",")]
        a.seeds = [int(x) for x in a.seeds.split(",")]
    except ValueError:
        sys.exit("run.py: --rates and --seeds are comma-separated numbers")
    if any(not 0 <= r <= 100 for r in a.rates) or a.jobs < 1:
        sys.exit("run.py: rates are percentages, --jobs at least 1")
    asked = [t for t in a.tools.split(",") if t]
    a.vedo = os.path.abspath(a.vedo)
    tools, notes = pick_tools(asked, a.vedo, a.vedo_set, PEERS, DEFAULT_TOOLS, heading)
    a.work, temp = work_directory(a.work, "vedo-accuracy-")
    start = time.monotonic()
    jobs = [(a, r, s, tools) for r in a.rates for s in a.seeds]
    try:
        with multiprocessing.Pool(min(a.jobs, len(jobs))) as pool:
            results = {(r, s): res for r, s, res in pool.imap_unordered(run_case, jobs)}
    finally:
        if temp:
            shutil.rmtree(temp, ignore_errors=True)
    elapsed = time.monotonic() - start

    acc, times, more = tables(a, tools, results)
    version = ""
    if "vedo" in tools:
        p = subprocess.run([a.vedo, "-v"], capture_output=True, text=True)
        version = (p.stdout + p.stderr).strip()
        if not a.commit:
            g = subprocess.run(["git", "-C", os.path.dirname(a.vedo), "rev-parse", "--short",
                                "HEAD"], capture_output=True, text=True)
            a.commit = g.stdout.strip() if g.returncode == 0 else "unknown"
    report = ["Simulated pairs (bench/accuracy/simulate.py defaults), seeds %s, mean of the seeds; "
              "alignments kept at E <= %g where a tool gives E-values. Each cell: recall / wrong "
              "/ alignments / redundant." % (", ".join(map(str, a.seeds)), a.evalue),
              "vedo: %s (%s, commit %s)." % (a.vedo, version, a.commit) if version else "", ""]
    report += acc + ["", "Mean wall time of a run (seconds; LAST includes lastdb, last-train "
                     "the training):", ""] + times
    if a.per_seed:
        report += [""] + per_seed(a, tools, results)
    report += [""] + ["- " + n for n in notes + more]
    report.append("\nWhole run: %.0f s with --jobs %d." % (elapsed, a.jobs))
    text = "\n".join(line for line in report) + "\n"
    sys.stdout.write(text)
    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write(text)
    if a.json:
        with open(a.json, "w") as f:
            json.dump([{"rate": r, "seed": s, "tool": heading(t), **results[(r, s)][t]}
                       for r in a.rates for s in a.seeds for t in tools], f, indent=1)


if __name__ == "__main__":
    main()
