#!/usr/bin/env python3
"""Calibration of vedo's E-values on unrelated random DNA, with and without --gapped-stats.

For each GC level and each seed, two i.i.d. random sequences of --length letters (1 Mb by
default) are written, vedo compares them (-d 2, both strands, -E --evalue) once with the default
statistics and once with --gapped-stats, and the alignments whose E-value is at most 1 and at
most 0.1 are counted.

What E promises: each strand's E-value is computed for one strand's search space, E = K m n
e^(-lambda S) with m and n the two lengths, and vedo searches both strands, so the expected
number of chance alignments with E <= x in one run is 2 x. The script prints, per GC level and
statistics, the observed count, the expected count (2 x times the number of runs) and their
ratio, with a 95% interval of the ratio (Poisson).

The run's threshold -E matters: the search tests chains against the threshold before it extends
them, so alignments whose E-value is just below the threshold are found less often. --evalue
(100 by default) keeps the counted levels well below it; --evalue 1 shows what a run at -E 1
reports at E <= 1.

    bench/gapped_stats.py VEDO [--seeds-1 20] [--seeds-01 100] [--jobs 8] [--evalue 100]

Python standard library only. Sequences come from random.Random(seed) with fixed seeds, so two
runs of the script are the same experiment. Not a test: it takes a few minutes.
"""
import argparse
import concurrent.futures
import math
import os
import random
import re
import subprocess
import sys
import tempfile

GC_LEVELS = (0.50, 0.35)
LEVELS = (1.0, 0.1)


def write_random_fasta(path, length, gc, seed):
    rng = random.Random(seed)
    at = (1.0 - gc) / 2.0
    letters = "".join(rng.choices("ACGT", weights=(at, gc / 2.0, gc / 2.0, at), k=length))
    with open(path, "w") as f:
        f.write(">random_%d\n" % seed)
        for i in range(0, length, 80):
            f.write(letters[i:i + 80])
            f.write("\n")


def evalues(vedo, first, second, evalue, extra):
    p = subprocess.run([vedo, first, second, "-d", "2", "-E", str(evalue), *extra],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if p.returncode != 0:
        sys.exit("vedo failed (%d): %s" % (p.returncode, p.stderr.decode(errors="replace")))
    values = []
    for line in p.stdout.decode().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        values.append(float(line.split("\t")[10]))  # the e-value column
    err = p.stderr.decode(errors="replace")
    lam = re.search(r"lambda = (\S+)", err)
    k = re.search(r"K      = (\S+)", err)
    return values, (lam.group(1) if lam else "?", k.group(1) if k else "?")


def one_pair(vedo, length, gc, seed, evalue, workdir):
    first = os.path.join(workdir, "q_%d_%d.fa" % (round(gc * 100), seed))
    second = os.path.join(workdir, "s_%d_%d.fa" % (round(gc * 100), seed))
    write_random_fasta(first, length, gc, 2 * seed)
    write_random_fasta(second, length, gc, 2 * seed + 1)
    result = {}
    try:
        for mode, extra in (("default", []), ("gapped", ["--gapped-stats"])):
            values, params = evalues(vedo, first, second, evalue, extra)
            result[mode] = ([sum(1 for v in values if v <= x) for x in LEVELS], params)
    finally:
        os.remove(first)
        os.remove(second)
    return gc, seed, result


def poisson_interval(n):
    """An approximate 95% interval of a Poisson mean from one count (Wilson-Hilferty)."""
    def quantile(k, z):
        if k <= 0:
            return 0.0
        return k * (1.0 - 1.0 / (9.0 * k) + z / (3.0 * math.sqrt(k))) ** 3
    return quantile(n, -1.96), quantile(n + 1, 1.96)


def value_range(texts):
    values = sorted(float(t) for t in texts)
    if values[0] == values[-1]:
        return "%.4g" % values[0]
    return "%.4g-%.4g" % (values[0], values[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("vedo", help="the vedo binary")
    ap.add_argument("--length", type=int, default=1000000, help="letters of each sequence")
    ap.add_argument("--seeds-1", type=int, default=20, help="runs counted at E <= 1")
    ap.add_argument("--seeds-01", type=int, default=100, help="runs counted at E <= 0.1")
    ap.add_argument("--evalue", type=float, default=100.0, help="the runs' -E threshold")
    ap.add_argument("--jobs", type=int, default=8, help="pairs compared at once (at most 8)")
    ap.add_argument("--first-seed", type=int, default=1)
    args = ap.parse_args()
    jobs = max(1, min(args.jobs, 8))
    runs = max(args.seeds_1, args.seeds_01)
    seeds = list(range(args.first_seed, args.first_seed + runs))

    print("vedo %s, %d letters x %d letters, -d 2 -E %g, both strands; expected count per run "
          "at E <= x is 2 x" % (args.vedo, args.length, args.length, args.evalue))
    results = {}
    with tempfile.TemporaryDirectory(prefix="gapped_stats_") as workdir:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = [pool.submit(one_pair, args.vedo, args.length, gc, seed, args.evalue,
                                   workdir) for gc in GC_LEVELS for seed in seeds]
            for f in concurrent.futures.as_completed(futures):
                gc, seed, r = f.result()
                results[(gc, seed)] = r

    print()
    print("| GC | statistics | lambda | K | level | runs | observed | expected | "
          "observed/expected (95%) |")
    print("|---|---|---:|---:|---|---:|---:|---:|---|")
    for gc in GC_LEVELS:
        for mode in ("default", "gapped"):
            # lambda and K follow each input's composition: their range over the runs.
            params = [results[(gc, s)][mode][1] for s in seeds]
            lam = value_range(p[0] for p in params)
            k = value_range(p[1] for p in params)
            for li, x in enumerate(LEVELS):
                n_runs = args.seeds_1 if x == 1.0 else args.seeds_01
                counted = seeds[:n_runs]
                observed = sum(results[(gc, s)][mode][0][li] for s in counted)
                expected = 2.0 * x * n_runs
                lo, hi = poisson_interval(observed)
                print("| %d%% | %s | %s | %s | E <= %g | %d | %d | %g | %.2f (%.2f-%.2f) |" %
                      (round(gc * 100), "--gapped-stats" if mode == "gapped" else "default",
                       lam, k, x, n_runs, observed, expected, observed / expected,
                       lo / expected, hi / expected))


if __name__ == "__main__":
    main()
