#!/usr/bin/env python3
"""Failure loops over whole runs of vedo and vedo-merge built with -DVEDO_FAULT_INJECTION=ON.

For each case (a small real pair and a set of options) the run is made once without a fault, which
gives the expected outputs and the number of calls of each kind (tests/fault/fault.cpp). Then,
for each kind (alloc, thread, write, flush, rename, and alloc+: every allocation from the Nth on
failing) and each N of the loop, the same run is made
with the Nth call of that kind failing, in a directory where every output file already exists with
known content. Each such run must:
  - end with status 1 and a message besides the fault's own line, or with status 0 and exactly
    the outputs of the run without a fault (the failure was absorbed, or N was never reached);
  - give no sanitizer report (leaks included, where LeakSanitizer works);
  - leave every earlier output as it was (a failed run) and no temporary file ".NAME.vedo-*".

Where a kind has few calls every N is run, one past the last included; else all N up to --full
and then --spaced points spread evenly up to the last call. With the threads of a run the count
varies a little from run to run: a point past the end just succeeds.

  fault_loop.py --vedo BUILD/vedo --merge BUILD/vedo-merge --data DIR [--jobs J]

"""

import argparse
import concurrent.futures
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# alloc+ is alloc with every allocation from the Nth on failing (fewer points: --persistent).
KINDS = ["alloc", "thread", "write", "flush", "rename", "alloc+"]
EARLIER = b"earlier content of %s, kept by a failed run\n"
SANITIZER = re.compile(rb"ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")
FAULT_LINE = re.compile(rb"vedo-fault: [^\n]*\n")


def vedo_cases(data):
    d = lambda name: os.path.join(data, name)
    mt = [d("MT-human.fa"), d("MT-orang.fa")]
    hp = [d("Hpylori_26695_Bslice.fa"), d("Hpylori_J99_Bslice.fa")]
    return [
        # name, arguments (OUT_x stands for output file x), outputs
        ("mt-default", ["-d", "2", "-o", "OUT_out"] + mt, ["out"]),
        ("mt-threads-plot-keys", ["-d", "2", "--threads", "4", "-o", "OUT_out", "--dotplot",
                                  "OUT_plot", "--merge-keys", "OUT_keys"] + mt,
         ["out", "plot", "keys"]),
        ("lambda-self-pieces", ["-d", "2", "--threads", "3", "--piece-length", "16384", "-o",
                                "OUT_out", d("lambda_virus.fa")], ["out"]),
        ("hpylori-default-plot", ["-d", "3", "-o", "OUT_out", "--dotplot", "OUT_plot"] + hp,
         ["out", "plot"]),
        ("hpylori-pieces", ["-d", "2", "--threads", "4", "--piece-length", "20000", "-o",
                            "OUT_out"] + hp, ["out"]),
        # Thousands of alignments a strand: the filter works in parts on the pool's threads.
        ("hpylori-filter-parts", ["-d", "2", "-E", "100000", "--threads", "4", "-o", "OUT_out"]
         + hp, ["out"]),
        # Re-alignment: the pieces the grouping keeps, the re-alignment in parts on the pool.
        ("hpylori-realign", ["-d", "2", "--realign", "--threads", "4", "-o", "OUT_out"] + hp,
         ["out"]),
        ("pig-cat-job", ["-d", "2", "--chunks", "2-3", "--merge-keys", "OUT_keys", "-o",
                         "OUT_out", d("lastz_pseudopig.fa"), d("lastz_pseudocat.fa")],
         ["out", "keys"]),
    ]


class Case:
    def __init__(self, name, binary, args, outputs, inputs_dir=None):
        self.name, self.binary, self.args, self.outputs = name, binary, args, outputs
        self.inputs_dir = inputs_dir  # files the arguments name as IN_x
        self.expected = {}
        self.counts = {}


def argv(case, workdir):
    out = []
    for a in case.args:
        if a.startswith("OUT_"):
            a = os.path.join(workdir, a[4:])
        elif a.startswith("IN_"):
            a = os.path.join(case.inputs_dir, a[3:])
        out.append(a)
    return [case.binary] + out


def environment(extra):
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0:exitcode=99"
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
    env.update(extra)
    return env


def run(case, workdir, extra):
    proc = subprocess.run(argv(case, workdir), cwd=workdir, env=environment(extra),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=600)
    return proc.returncode, proc.stdout, proc.stderr


def leftovers(workdir):
    return sorted(f for f in os.listdir(workdir) if ".vedo-" in f)


def reference(case, scratch):
    workdir = tempfile.mkdtemp(dir=scratch, prefix=case.name + ".ref.")
    report = os.path.join(workdir, "counts")
    status, _, err = run(case, workdir, {"VEDO_FAULT_REPORT": report})
    if status != 0 or SANITIZER.search(err):
        sys.exit("%s: the run without a fault failed (status %d):\n%s"
                 % (case.name, status, err.decode(errors="replace")[-3000:]))
    for o in case.outputs:
        with open(os.path.join(workdir, o), "rb") as f:
            case.expected[o] = f.read()
    with open(report) as f:
        for line in f:
            kind, count = line.split()
            case.counts[kind] = int(count)
    case.counts["alloc+"] = case.counts["alloc"]
    shutil.rmtree(workdir)


def points(count, full, spaced):
    last = count + 1  # one past the end: the run must succeed
    if last <= full + spaced:
        return list(range(1, last + 1))
    out = list(range(1, full + 1))
    step = (last - full) / max(spaced, 1)
    out += sorted({full + max(1, round(step * (i + 1))) for i in range(spaced)} | {last})
    return out


def one(case, kind, n, scratch):
    """The problems of one run, a list of strings, and whether the fault was injected."""
    workdir = tempfile.mkdtemp(dir=scratch, prefix="%s.%s%d." % (case.name, kind, n))
    for o in case.outputs:
        with open(os.path.join(workdir, o), "wb") as f:
            f.write(EARLIER % o.encode())
    fault = "alloc:%d+" % n if kind == "alloc+" else "%s:%d" % (kind, n)
    status, out, err = run(case, workdir, {"VEDO_FAULT": fault})
    problems = []
    where = "%s %s:%d" % (case.name, kind, n)
    injected = FAULT_LINE.search(err) is not None
    message = FAULT_LINE.sub(b"", err)
    if SANITIZER.search(err):
        problems.append("%s: sanitizer report (status %d)" % (where, status))
    elif status not in (0, 1):
        problems.append("%s: status %d" % (where, status))
    elif status == 1 and not re.search(rb"Error|ERROR|error", message):
        problems.append("%s: status 1 without a message" % where)
    if status == 0:
        for o in case.outputs:
            with open(os.path.join(workdir, o), "rb") as f:
                if f.read() != case.expected[o]:
                    problems.append("%s: status 0 but %s differs from the run without a fault"
                                % (where, o))
    elif status == 1:
        for o in case.outputs:
            with open(os.path.join(workdir, o), "rb") as f:
                if f.read() != EARLIER % o.encode():
                    problems.append("%s: the earlier %s was changed by the failed run"
                                    % (where, o))
    if leftovers(workdir):
        problems.append("%s: left %s" % (where, " ".join(leftovers(workdir))))
    if problems:
        tail = message.decode(errors="replace")
        problems[-1] += "\n    VEDO_FAULT=%s %s\n    " % (fault, " ".join(argv(case, workdir)))
        problems[-1] += "\n    ".join(tail.splitlines()[-40:])
        keep = os.environ.get("VEDO_FAULT_KEEP")
        if keep:
            shutil.copytree(workdir, os.path.join(keep, os.path.basename(workdir)))
    shutil.rmtree(workdir)
    return problems, injected


def merge_case(args, scratch):
    """vedo-merge on the two jobs of a split run of pig against cat, made once here."""
    d = lambda name: os.path.join(args.data, name)
    jobs = tempfile.mkdtemp(dir=scratch, prefix="jobs.")
    for k, chunks in enumerate(["1-1", "2-3"]):
        cmd = [args.vedo, "-d", "2", "--chunks", chunks, "--merge-keys",
               os.path.join(jobs, "k%d" % k), "-o", os.path.join(jobs, "r%d" % k),
               d("lastz_pseudopig.fa"), d("lastz_pseudocat.fa")]
        subprocess.run(cmd, check=True, env=environment({}), stderr=subprocess.DEVNULL)
    return Case("merge", args.merge,
                ["-o", "OUT_out", "--dotplot", "OUT_plot", "--summary", "OUT_summary",
                 "IN_r0", "IN_k0", "IN_r1", "IN_k1"], ["out", "plot", "summary"], jobs)


def fastq_case(args, scratch):
    """vedo on reads of the orangutan mitochondrion as gzip FASTQ against the human one: reads of
    1 kb every 700 letters, qualities of one letter, written once here."""
    letters = "".join(line.strip() for line in open(os.path.join(args.data, "MT-orang.fa"))
                      if not line.startswith(">"))
    reads = tempfile.mkdtemp(dir=scratch, prefix="reads.")
    with gzip.open(os.path.join(reads, "reads.fq.gz"), "wt") as out:
        for at in range(0, len(letters) - 300, 700):
            read = letters[at:at + 1000]
            out.write("@read%d at=%d\n%s\n+\n%s\n" % (at // 700, at, read, "I" * len(read)))
    return Case("mt-fastq-reads", args.vedo,
                ["-d", "2", "-o", "OUT_out", os.path.join(args.data, "MT-human.fa"),
                 "IN_reads.fq.gz"], ["out"], reads)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--vedo", required=True)
    p.add_argument("--merge", required=True)
    p.add_argument("--data", help="the real sequences (VEDO_DATA in the environment wins)")
    p.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    p.add_argument("--full", type=int, default=int(os.environ.get("VEDO_FAULT_FULL", "0")),
                   help="every N up to this (default: 250, 60 with fewer than 8 jobs)")
    p.add_argument("--spaced", type=int, default=int(os.environ.get("VEDO_FAULT_SPACED", "0")),
                   help="points after those (default: 150, 40 with fewer than 8 jobs)")
    p.add_argument("--persistent", type=int, default=30,
                   help="points of alloc+, spread over the run's allocations")
    p.add_argument("--cases", default="", help="comma-separated names (default: all)")
    p.add_argument("--kinds", default=",".join(KINDS))
    args = p.parse_args()
    args.data = os.environ.get("VEDO_DATA") or args.data
    if not args.data or not os.path.exists(os.path.join(args.data, "MT-human.fa")):
        print("the real sequences are not there (VEDO_DATA, --data)")
        return 1 if os.environ.get("VEDO_REQUIRE_DATA") == "1" else 77
    # Fewer cores (CI may have two): a smaller sample, the same kinds and cases.
    if args.full <= 0:
        args.full = 250 if args.jobs >= 8 else 60
    if args.spaced <= 0:
        args.spaced = 150 if args.jobs >= 8 else 40
    args.vedo, args.merge, args.data = (os.path.abspath(x) for x in (args.vedo, args.merge,
                                                                      args.data))

    start = time.time()
    scratch = tempfile.mkdtemp(prefix="vedo-fault.")
    try:
        cases = [Case(name, args.vedo, a, o) for name, a, o in vedo_cases(args.data)]
        cases.append(merge_case(args, scratch))
        cases.append(fastq_case(args, scratch))
        if args.cases:
            wanted = args.cases.split(",")
            cases = [c for c in cases if c.name in wanted]
        kinds = args.kinds.split(",")
        for c in cases:
            reference(c, scratch)
        tasks = [(c, k, n) for c in cases for k in kinds
                 for n in (points(c.counts[k], 0, args.persistent) if k == "alloc+"
                           else points(c.counts[k], args.full, args.spaced))]
        problems = []
        runs = {}
        failed = 0
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = {pool.submit(one, c, k, n, scratch): (c, k, n) for c, k, n in tasks}
            for f in concurrent.futures.as_completed(futures):
                c, k, n = futures[f]
                found, injected = f.result()
                problems += found
                failed += 1 if found else 0
                key = (c.name, k)
                total, hit = runs.get(key, (0, 0))
                runs[key] = (total + 1, hit + (1 if injected else 0))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for c in cases:
        line = ", ".join("%s %d/%d" % (k, runs.get((c.name, k), (0, 0))[1], c.counts[k])
                         for k in kinds)
        print("%-22s points injected / calls: %s" % (c.name, line))
    print("%d runs in %.0f s" % (len(tasks), time.time() - start))
    if problems:
        print("\nFAILED (%d):" % len(problems))
        for p in sorted(problems):
            print("  " + p)
    print("\n%d passed, %d failed" % (len(tasks) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
