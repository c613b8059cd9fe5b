"""The dot plot of the E. coli pair (about 50,000 alignments): well-formed, under 5 MB, every
alignment counted on its strand, a few hundred of them drawn as lines and the rest as cells.

Exit status 77 (skipped) without the real sequences, unless VEDO_REQUIRE_DATA=1.

    VEDO_BINARY=build/vedo VEDO_DATA=../shared/data /usr/bin/python3 tests/dotplot/ecoli_test.py
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dotplot_support as dp  # noqa: E402

LIMIT = 5 * 1024 * 1024


def main():
    data = os.environ.get("VEDO_DATA") or os.environ.get("VEDO_DATA_DEFAULT", "")
    first = os.path.join(data, "Ecoli_K12_MG1655.fa")
    second = os.path.join(data, "Ecoli_536.fa")
    if not (os.path.exists(first) and os.path.exists(second)):
        if os.environ.get("VEDO_REQUIRE_DATA") == "1":
            print("VEDO_REQUIRE_DATA=1 but the E. coli pair is not in %r" % data)
            return 1
        print("SKIP: the E. coli pair is not in %r" % data)
        return 77
    work = dp.temp_dir()
    failures = []
    try:
        svg = os.path.join(work, "ecoli.svg")
        status, out, err = dp.run(["-d", "3", "--dotplot", svg, first, second])
        if status != 0:
            print("FAIL: vedo ended with status %d: %s" % (status, err))
            return 1
        strands = [line.split(b"\t")[6] for line in out.split(b"\n")[1:] if line]
        forward, reverse = strands.count(b"f"), strands.count(b"r")
        size = os.path.getsize(svg)
        plot = dp.Plot(svg)
        lines = {k: len(v) for k, v in plot.lines.items()}
        cells = {k: len(plot.cells(k)) for k in ("forward", "reverse")}
        print("%d alignments (%d forward, %d reverse): %d bytes, %d lines, %d merged into %s "
              "cells of %d px" % (len(strands), forward, reverse, size, plot.drawn, plot.merged,
                                  cells, plot.cell))
        checks = [
            ("about 50,000 alignments", 40000 <= len(strands) <= 60000),
            ("under 5 MB", size < LIMIT),
            ("strand counts of -d 3", (plot.total, plot.forward, plot.reverse) ==
             (len(strands), forward, reverse)),
            ("every alignment a line or merged", plot.drawn + plot.merged == plot.total),
            ("lines are few and on both strands", 0 < lines["forward"] and
             0 < lines["reverse"] and plot.drawn < 5000),
            ("cells on both strands", cells["forward"] > 0 and cells["reverse"] > 0),
            ("ticks in Mb", "1.0 Mb" in plot.tick_labels()),
        ]
        for label, ok in checks:
            if not ok:
                failures.append(label)
                print("FAIL: " + label)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(checks) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
