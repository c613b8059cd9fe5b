"""--dotplot FILE.svg: the real binary on small inputs, its SVG parsed as XML and compared with
what its own -d 2 records and the FASTA files imply.

    VEDO_BINARY=build/vedo VEDO_SOURCE_DIR=. /usr/bin/python3 tests/dotplot/dotplot_test.py
"""

import os
import random
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dotplot_support as dp  # noqa: E402

TOLERANCE = 0.011  # pixels: the SVG prints two decimals


def bucket(s):
    return (int(s[0] // 2), int(s[1] // 2))


def match(expected, actual, tol=TOLERANCE):
    """Pairs each expected segment with an unused actual one whose four ends are within tol.
    Returns (indices of the expected segments matched, number of actual segments left over)."""
    buckets = {}
    for k, a in enumerate(actual):
        buckets.setdefault(bucket(a), []).append(k)
    used = set()
    matched = []
    for i, e in enumerate(expected):
        bx, by = bucket(e)
        found = None
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for k in buckets.get((bx + dx, by + dy), []):
                    if k not in used and all(abs(u - v) <= tol for u, v in zip(e, actual[k])):
                        found = k
                        break
                if found is not None:
                    break
            if found is not None:
                break
        if found is not None:
            used.add(found)
            matched.append(i)
    return matched, len(actual) - len(used)


def write_fasta(path, records):
    """records: [(header bytes, letters str)]."""
    with open(path, "wb") as f:
        for header, letters in records:
            f.write(b">" + header + b"\n")
            for i in range(0, len(letters), 60):
                f.write(letters[i:i + 60].encode() + b"\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()



# Sequence names with everything XML and the layout must cope with: the five special
# characters, a blank (read as '_'), UTF-8, a control character, a byte that is not UTF-8, and
# names longer than the 32 characters shown.
SPECIAL_NAMES = [
    b"a&b<1>",
    b"\"quoted\" and 'single' and a very long name",
    b"s\xc3\xa9quence_\xce\xb2>2",
    b"x\x01y\xffz&&",
]


def shown(name):
    """The name as the plot shows it: blanks as '_', bytes that are not UTF-8 (and control
    characters) as '?', at most 32 characters, a longer name cut to 31 and an ellipsis."""
    text = name.replace(b" ", b"_").decode("utf-8", "replace").replace("\ufffd", "?")
    text = "".join("?" if ord(c) < 0x20 else c for c in text)
    return text if len(text) <= 32 else text[:31] + "\u2026"


def split_pair(directory):
    """The example pair, each genome cut in two sequences with the special names, the files
    themselves named with XML characters."""
    a, b = dp.letters_of(dp.example("genome_a.fa")), dp.letters_of(dp.example("genome_b.fa"))
    first = os.path.join(directory, "first&'1'.fa")
    second = os.path.join(directory, "<second>.fa")
    write_fasta(first, [(SPECIAL_NAMES[0], a[:2500]), (SPECIAL_NAMES[1], a[2500:])])
    write_fasta(second, [(SPECIAL_NAMES[2], b[:3800]), (SPECIAL_NAMES[3], b[3800:])])
    return [first, second]


class Geometry(dp.WithTempDir):
    """One segment per reported alignment, on its strand, exactly where -d 2 puts it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        pair = [dp.example("genome_a.fa"), dp.example("genome_b.fa")]
        cls.cases = [
            ("example pair", pair, []),
            ("forward strand only", pair, ["-r", "0"]),
            ("reverse strand only", pair, ["-r", "1"]),
            ("first two records (-O 2)", pair, ["-O", "2"]),
            ("E-value filter (-E 1e-50)", pair, ["-E", "1e-50"]),
            ("one file of two sequences", [dp.fixture("two_chunks.fa")], []),
            ("no alignment reported", [dp.fixture("two_chunks.fa")], ["-E", "1e-10"]),
            ("pair of two sequences each", split_pair(cls.dir), []),
            ("pair of two sequences each, one sequence selected", split_pair(cls.dir),
             ["-S", "2"]),
        ]


    def test_segments_match_the_tabular_records(self):
        for label, files, args in self.cases:
            with self.subTest(label):
                svg = os.path.join(self.dir, "plot.svg")
                status, out, err = dp.run(["-d", "2", "--dotplot", svg] + args + files)
                self.assertEqual(status, 0, err)
                # The normal output is the same with and without the plot.
                status2, plain, _ = dp.run(["-d", "2"] + args + files)
                self.assertEqual((status2, plain), (0, out))
                plot = dp.Plot(svg)
                ax = dp.Axis(files[0])
                ay = dp.Axis(files[-1])
                rows = dp.d2_rows(out)
                expected = dp.expected_segments(rows, ax, ay, plot.frame)
                for strand in ("forward", "reverse"):
                    got = plot.lines[strand]
                    self.assertEqual(len(got), len(expected[strand]), strand)
                    matched, extra = match(expected[strand], got)
                    self.assertEqual((len(matched), extra), (len(got), 0),
                                     "%s: %s\nexpected %s" % (strand, got, expected[strand]))
                self.assertEqual((plot.total, plot.forward, plot.reverse, plot.merged),
                                 (len(rows), len(expected["forward"]),
                                  len(expected["reverse"]), 0))

    def test_strands_present_in_the_example(self):
        # The table above means something only if both strands occur.
        svg = os.path.join(self.dir, "both.svg")
        status, _, err = dp.run(["--dotplot=" + svg, dp.example("genome_a.fa"),
                                 dp.example("genome_b.fa")])
        self.assertEqual(status, 0, err)
        plot = dp.Plot(svg)
        self.assertGreaterEqual(len(plot.lines["forward"]), 3)
        self.assertGreaterEqual(len(plot.lines["reverse"]), 1)

    def test_every_output_format_gives_the_same_plot(self):
        pair = [dp.example("genome_a.fa"), dp.example("genome_b.fa")]
        plots = set()
        for d in range(6):
            svg = os.path.join(self.dir, "d%d.svg" % d)
            status, out, err = dp.run(["-d", str(d), "--dotplot", svg] + pair)
            self.assertEqual(status, 0, err)
            _, plain, _ = dp.run(["-d", str(d)] + pair)
            self.assertEqual(out, plain, "-d %d" % d)
            plots.add(read(svg))
        self.assertEqual(len(plots), 1)


class Labels(dp.WithTempDir):
    """Names and axes: escaped, cut, and the ticks in the unit of the axis length."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()


    def test_names_with_xml_characters(self):
        files = split_pair(self.dir)
        svg = os.path.join(self.dir, "names.svg")
        status, _, err = dp.run(["--dotplot", svg] + files)
        self.assertEqual(status, 0, err)
        plot = dp.Plot(svg)  # parsing at all shows every name was escaped
        names = plot.names()
        self.assertEqual(sorted(s for s, _ in names), sorted(shown(n) for n in SPECIAL_NAMES))
        # The tooltip holds the whole name.
        self.assertIn(("\"quoted\"_and_'single'_and_a_very_long_name"),
                      [t for _, t in names])
        self.assertNotIn(b"a&b<1>", plot.raw)
        self.assertIn(b"a&amp;b&lt;1&gt;", plot.raw)
        # The file names head the axes.
        texts = ["".join(t.itertext()) for t in plot.root.iter(dp.SVG + "text")]
        self.assertIn("first&'1'.fa", texts)
        self.assertIn("<second>.fa", texts)

    def test_tick_units_follow_the_axis_length(self):
        cases = [
            # (file, length, labels of the x axis)
            ("yeast", 1587, ["0", "200 bp", "400 bp", "600 bp", "800 bp", "1000 bp", "1200 bp",
                             "1400 bp"]),
            ("example", 6300, ["0", "1000 bp", "2000 bp", "3000 bp", "4000 bp", "5000 bp",
                               "6000 bp"]),
            ("mitochondrion", 16569, ["0", "2 kb", "4 kb", "6 kb", "8 kb", "10 kb", "12 kb",
                                      "14 kb", "16 kb"]),
            ("1.2 Mb", 1200000, ["0", "0.2 Mb", "0.4 Mb", "0.6 Mb", "0.8 Mb", "1.0 Mb",
                                 "1.2 Mb"]),
        ]
        # The second file, 6104 bp, along y.
        y_labels = ["0", "1000 bp", "2000 bp", "3000 bp", "4000 bp", "5000 bp", "6000 bp"]
        rng = random.Random(3)
        for label, length, labels in cases:
            with self.subTest(label):
                path = os.path.join(self.dir, "len.fa")
                write_fasta(path, [(b"s", "".join(rng.choice("ACGT") for _ in range(length)))])
                svg = os.path.join(self.dir, "ticks.svg")
                status, _, err = dp.run(["-d", "0", "--dotplot", svg, path,
                                         dp.example("genome_b.fa")])
                self.assertEqual(status, 0, err)
                self.assertEqual(dp.Plot(svg).tick_labels(), labels + y_labels)


class Safety(unittest.TestCase):
    """A refused or failed run leaves an existing plot (and -o file) as they were."""

    def setUp(self):
        self.dir = dp.temp_dir()
        self.plot = os.path.join(self.dir, "plot.svg")
        self.results = os.path.join(self.dir, "results.txt")
        for path in (self.plot, self.results):
            with open(path, "w") as f:
                f.write("earlier contents\n")
        self.bad = os.path.join(self.dir, "bad.fa")
        with open(self.bad, "w") as f:
            f.write(">x\nACGTACGT>y\nACGT\n")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def unchanged(self, path):
        return read(path) == b"earlier contents\n"

    def test_failures_leave_the_files(self):
        a = os.path.join(self.dir, "a.fa")
        shutil.copy(dp.example("genome_a.fa"), a)
        b = dp.example("genome_b.fa")
        files = sorted(os.listdir(self.dir))
        missing = os.path.join(self.dir, "missing.fa")
        cases = [
            # (label, arguments, text of the message, refused before the search)
            ("input file missing", ["--dotplot", self.plot, a, missing], "Can't open file", True),
            ("bad FASTA, found while reading", ["--dotplot", self.plot, "-o", self.results, a,
                                                self.bad], "invalid header char", False),
            ("plot names the input", ["--dotplot", a, a, b], "is also an input file", True),
            ("plot names the -o file", ["--dotplot", self.results, "-o", self.results, a, b],
             "is also the -o file", True),
            ("plot in a missing directory",
             ["--dotplot", os.path.join(self.dir, "no", "p.svg"), "-o", self.results, a, b],
             "Can't create file", True),
            ("plot is a directory", ["--dotplot", self.dir, "-o", self.results, a, b],
             "Can't create file", True),
            ("no plot name", ["-o", self.results, a, b, "--dotplot"], "found without filename",
             True),
            ("empty plot name", ["--dotplot=", "-o", self.results, a, b],
             "found without filename", True),
            ("plot cannot be written: the -o file is kept too",
             ["--dotplot", "/dev/full", "-o", self.results, a, b], "cannot write results", False),
        ]
        before = read(a)
        for label, args, message, at_once in cases:
            with self.subTest(label):
                status, _, err = dp.run(args)
                self.assertEqual(status, 1, err)
                # A refusal of the command line comes first, before any progress of a search.
                self.assertIn(message, "\n".join(err.splitlines()[:2]) if at_once else err)
                self.assertTrue(self.unchanged(self.plot))
                self.assertTrue(self.unchanged(self.results))
                self.assertEqual(read(a), before)
                self.assertEqual(sorted(os.listdir(self.dir)), files)  # no temporary file left

    def test_success_replaces_both(self):
        status, _, err = dp.run(["--dotplot", self.plot, "-o", self.results,
                                 dp.example("genome_a.fa"), dp.example("genome_b.fa")])
        self.assertEqual(status, 0, err)
        self.assertGreater(len(dp.Plot(self.plot).lines["forward"]), 0)
        self.assertTrue(read(self.results).startswith(b"*("))
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.fa", "plot.svg", "results.txt"])


class Thinning(dp.WithTempDir):
    """Above 10,000 alignments, segments shorter than a pixel go into raster cells, and at most
    20,000 lines stay; every alignment is still shown on its strand."""

    def test_all_alignments_are_shown(self):
        cases = [
            # (label, copies in the first file, in the second, spacer, lines capped)
            ("short segments merged into cells", 110, 100, 2500, False),
            ("long segments beyond the line cap", 160, 140, 300, True),
        ]
        for label, copies_a, copies_b, spacer, capped in cases:
            with self.subTest(label):
                sub = os.path.join(self.dir, label.split()[0])
                os.makedirs(sub)
                files = dp.repeat_genomes(sub, copies_a, copies_b, spacer)
                svg = os.path.join(sub, "plot.svg")
                status, out, err = dp.run(["-d", "2", "--dotplot", svg] + files)
                self.assertEqual(status, 0, err)
                rows = dp.d2_rows(out)
                self.assertGreater(len(rows), 10000)
                self.assertLess(os.path.getsize(svg), 5 * 1024 * 1024)
                plot = dp.Plot(svg)
                expected = dp.expected_segments(rows, dp.Axis(files[0]), dp.Axis(files[1]),
                                                plot.frame)
                self.assertEqual((plot.total, plot.forward, plot.reverse),
                                 (len(rows), len(expected["forward"]),
                                  len(expected["reverse"])))
                lines = sum(len(v) for v in plot.lines.values())
                self.assertEqual(plot.drawn, lines)
                self.assertEqual(plot.drawn + plot.merged, plot.total)
                self.assertLessEqual(lines, 20000)
                self.assertEqual(lines == 20000, capped)
                longest_merged, shortest_line = 0.0, float("inf")
                for strand in ("forward", "reverse"):
                    exp = expected[strand]
                    matched, extra = match(exp, plot.lines[strand])
                    self.assertEqual(extra, 0, strand)  # every line is a reported alignment
                    cells = plot.cells(strand)
                    is_line = set(matched)
                    fx, fy = plot.frame[0], plot.frame[1]
                    for i, s in enumerate(exp):
                        if i in is_line:
                            shortest_line = min(shortest_line, dp.pixel_length(s))
                            continue
                        longest_merged = max(longest_merged, dp.pixel_length(s))
                        # A merged segment paints the cell of its start and of its end.
                        for x, y in ((s[0], s[1]), (s[2], s[3])):
                            cell = (min(int((x - fx) // plot.cell), 799 // plot.cell),
                                    min(int((y - fy) // plot.cell), 799 // plot.cell))
                            self.assertIn(cell, cells, "%s %s" % (strand, s))
                # Lines are the longest segments: at least a pixel, and none merged is longer.
                self.assertGreaterEqual(shortest_line, 1.0 - TOLERANCE)
                self.assertLessEqual(longest_merged, shortest_line + TOLERANCE)
                if not capped:
                    self.assertLess(longest_merged, 1.0 + TOLERANCE)


if __name__ == "__main__":
    if not dp.BINARY:
        sys.exit("VEDO_BINARY is not set")
    unittest.main(verbosity=2)
