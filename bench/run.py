#!/usr/bin/env python3
"""Times vedo on the largest pairs of ../shared/data.

For each case: wall time, processor time (user + system of vedo and its threads), peak resident
memory, and the number of alignments written. Not a test: numbers depend on the machine.

    bench/run.py [--vedo build/vedo] [--data ../shared/data] [--quick] [-- extra vedo options]
"""
import argparse
import os
import subprocess
import sys
import time

CASES = [
    ("H. pylori E slices", "Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"),
    ("E. coli K-12 MG1655 / 536", "Ecoli_K12_MG1655.fa", "Ecoli_536.fa"),
    ("E. coli K-12 MG1655 self", "Ecoli_K12_MG1655.fa", None),
]
QUICK = [("mitochondria human / chimp", "MT-human.fa", "MT-chimp.fa"),
         ("H. pylori B slices", "Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa")]


def run(vedo, files, extra):
    start = time.monotonic()
    with open(os.devnull, "w") as err:
        p = subprocess.Popen([vedo, *files, "-d", "0", *extra], stdout=subprocess.PIPE, stderr=err)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - start
    cpu = usage.ru_utime + usage.ru_stime
    alignments = sum(1 for line in out.splitlines() if line.startswith(b"*("))
    return p.returncode, wall, cpu, usage.ru_maxrss / 1024.0, alignments


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--vedo", default=os.path.join(here, "..", "build", "vedo"))
    ap.add_argument("--data", default=os.path.join(here, "..", "..", "shared", "data"))
    ap.add_argument("--quick", action="store_true", help="small pairs only (smoke test)")
    ap.add_argument("extra", nargs="*")
    a = ap.parse_args()
    if not os.path.isdir(a.data):
        sys.exit("no data directory %s" % a.data)
    print("| case | status | wall (s) | cpu (s) | peak RSS (MiB) | alignments |")
    print("|---|---|---|---|---|---|")
    for name, f1, f2 in (QUICK if a.quick else CASES):
        files = [os.path.join(a.data, f1)] + ([os.path.join(a.data, f2)] if f2 else [])
        status, wall, cpu, rss, n = run(a.vedo, files, a.extra)
        print("| %s | %d | %.2f | %.2f | %.0f | %d |" % (name, status, wall, cpu, rss, n))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
