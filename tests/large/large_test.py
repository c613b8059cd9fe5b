"""The large-genome benchmark's own parts: the generator's truth on a small pair, the evaluator
on hand-made records with known answers, and both evaluators on the real binary's output.

    VEDO_BINARY=build/vedo VEDO_SOURCE_DIR=. python3 tests/large/large_test.py
"""
import os
import runpy
import subprocess
import sys
import tempfile
import types
import unittest

SOURCE = os.environ.get("VEDO_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def load(*path):
    """The top-level names of the script at path, run by itself (its own globals)."""
    return types.SimpleNamespace(**runpy.run_path(os.path.join(SOURCE, *path)))


sys.path.insert(0, os.path.join(SOURCE, "bench", "large"))
generate = load("bench", "large", "generate.py")
run = load("bench", "large", "run.py")  # by path: bench/accuracy has a run.py too
per_column = load("bench", "accuracy", "evaluate.py")

VEDO = os.environ.get("VEDO_BINARY") and os.path.abspath(os.environ["VEDO_BINARY"])
COMPLEMENT = bytes.maketrans(b"ACGTacgt", b"TGCAtgca")


def read_fasta(path):
    with open(path, "rb") as f:
        return b"".join(x.strip() for x in f if not x.startswith(b">"))


def read_runs(path):
    with open(path) as f:
        return [(int(w[0]), int(w[1]), int(w[2]), 1 if w[3] == "+" else -1)
                for w in (x.split() for x in f if not x.startswith("#"))]


def partner_letters(runs, target, source):
    """(target letter, source letter seen on the target's strand) of every run's base."""
    for t0, n, s0, strand in runs:
        for k in range(n):
            a = source[s0 + strand * k]
            yield target[t0 + k], a if strand > 0 else bytes([a]).translate(COMPLEMENT)[0]


class Generator(unittest.TestCase):
    """A 50 kb pair without substitutions and one with them, generated once."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.exact = os.path.join(cls.tmp.name, "exact")
        cls.mutated = os.path.join(cls.tmp.name, "mutated")
        generate.main(["--length", "0.05", "--seed", "3", "--divergence", "0", "--ancestor",
                       "--out", cls.exact])
        generate.main(["--length", "0.05", "--seed", "3", "--ancestor", "--out", cls.mutated])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def files(self, d):
        return {n: read_fasta(os.path.join(d, n + ".fa")) for n in ("ancestor", "d1", "d2")}

    def test_true_pairs_join_equal_letters_on_both_strands(self):
        seqs = self.files(self.exact)
        pairs = read_runs(os.path.join(self.exact, "pairs.tsv"))
        self.assertEqual({s for *_, s in pairs}, {1, -1})  # the inversions' pairs are there
        for t0, n, s0, strand in pairs:
            got = seqs["d2"][t0:t0 + n]
            if strand > 0:
                want = seqs["d1"][s0:s0 + n]
            else:
                want = seqs["d1"][s0 - n + 1:s0 + 1][::-1].translate(COMPLEMENT)
            self.assertEqual(got, want, (t0, n, s0, strand))
        self.assertGreater(sum(p[1] for p in pairs), 0.9 * len(seqs["d2"]))

    def test_each_descendant_joins_equal_ancestor_letters(self):
        seqs = self.files(self.exact)
        for name in ("d1", "d2"):
            runs = read_runs(os.path.join(self.exact, name + ".runs.tsv"))
            bad = sum(1 for x, y in partner_letters(runs, seqs[name], seqs["ancestor"]) if x != y)
            self.assertEqual(bad, 0, name)

    def test_pairs_are_the_composition_of_the_two_descendants_runs(self):
        for d in (self.exact, self.mutated):
            anc = []
            for name in ("d1", "d2"):
                m = {}
                for t0, n, a0, s in read_runs(os.path.join(d, name + ".runs.tsv")):
                    for k in range(n):
                        m[a0 + s * k] = (t0 + k, s)
                anc.append(m)
            want = {(anc[1][a][0], anc[0][a][0], anc[0][a][1] * anc[1][a][1])
                    for a in anc[0].keys() & anc[1].keys()}
            got = {(t0 + k, s0 + s * k, s)
                   for t0, n, s0, s in read_runs(os.path.join(d, "pairs.tsv")) for k in range(n)}
            self.assertEqual(got, want)

    def test_substitutions_follow_the_divergence(self):
        seqs = self.files(self.mutated)
        runs = read_runs(os.path.join(self.mutated, "pairs.tsv"))
        pairs = list(partner_letters(runs, seqs["d2"], seqs["d1"]))
        share = sum(1 for x, y in pairs if x != y) / len(pairs)
        self.assertTrue(0.07 < share < 0.11, share)  # 0.10 drawn, some of it twice at a base

    def test_masked_files_are_the_same_letters_with_repeats_in_lower_case(self):
        for name in ("d1", "d2"):
            masked = read_fasta(os.path.join(self.mutated, name + ".masked.fa"))
            plain = read_fasta(os.path.join(self.mutated, name + ".fa"))
            self.assertEqual(masked.upper(), plain)
            self.assertTrue(plain.isupper())
            lower = sum(1 for c in masked if c >= 97) / len(masked)
            self.assertTrue(0.2 < lower < 0.4, (name, lower))
            gc = (plain.count(b"C") + plain.count(b"G")) / len(plain)
            self.assertTrue(0.38 < gc < 0.46, (name, gc))

    def test_same_seed_same_bytes_other_seed_other_bytes(self):
        with tempfile.TemporaryDirectory() as d:
            generate.main(["--length", "0.05", "--seed", "3", "--out", d])
            for name in ("d1.fa", "d2.masked.fa", "pairs.tsv"):
                with open(os.path.join(d, name), "rb") as a, \
                        open(os.path.join(self.mutated, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)
            generate.main(["--length", "0.05", "--seed", "4", "--out", d])
            self.assertNotEqual(read_fasta(os.path.join(d, "d1.fa")),
                                self.files(self.mutated)["d1"])


# A 40-letter pair: d2 0-19 from d1 0-19, d2 20-29 from d1 39..30 (reverse strand), d2 30-39
# without partner.
PAIRS = "# d2_start length d1_start strand\n0\t20\t0\t+\n20\t10\t39\t-\n"
PAF = "d2\t40\t%d\t%d\t%s\td1\t40\t%d\t%d\t0\t0\t255\t%scg:Z:%s\n"
RECORDS = {
    "F": PAF % (0, 20, "+", 0, 20, "ZE:f:1e-9\t", "20M"),
    "R": PAF % (20, 30, "-", 30, 40, "", "10M"),
    "gapped": PAF % (0, 20, "+", 0, 20, "", "10M1D9M1I"),
    "shifted": PAF % (0, 19, "+", 1, 20, "", "19M"),
    "unrelated": PAF % (30, 40, "+", 0, 10, "", "10="),
    "weak": PAF % (0, 20, "+", 0, 20, "ZE:f:0.5\t", "20M"),
}
# The same F and R, and the gapped record, as MAF blocks with d1 first (d2 reverse-complemented).
MAF = {
    "F": "a score=1 E=1e-9\ns d1 0 20 + 40 %s\ns d2 0 20 + 40 %s\n" % ("A" * 20, "A" * 20),
    "R": "a score=1\ns d1 30 10 + 40 %s\ns d2 10 10 - 40 %s\n" % ("C" * 10, "G" * 10),
    "gapped": "a score=1\ns d1 0 20 + 40 %s-\ns d2 0 20 + 40 %s\n" % (
        "A" * 20, "A" * 10 + "-" + "A" * 10),
}


class Evaluator(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        path = os.path.join(self.tmp.name, "pairs.tsv")
        with open(path, "w") as f:
            f.write(PAIRS)
        self.truth = run.PairTruth(path, 40)

    def score(self, fmt, text, evalue=1e-3):
        path = os.path.join(self.tmp.name, "out." + fmt)
        with open(path, "w") as f:
            f.write(text)
        return run.evaluate(self.truth, fmt, path, evalue)

    def test_hand_made_records(self):
        # records, coverage, recall, wrong, as counts of bases and pairs
        cases = [
            (["F"], 20, 20, 0),
            (["R"], 10, 10, 0),
            (["F", "R"], 30, 30, 0),
            (["gapped"], 19, 10, 9),          # a deletion and an insertion shift 9 pairs
            (["shifted"], 19, 0, 19),         # covered, none right
            (["unrelated"], 0, 0, 10),        # d2 bases without a partner are not homologous
            (["weak"], 0, 0, 0),              # above the E-value bound: left out
            (["F", "F"], 20, 20, 0),          # a pair twice counts once for recall
        ]
        for names, cov, rec, wrong in cases:
            with self.subTest(names=names):
                m = self.score("paf", "".join(RECORDS[n] for n in names))
                self.assertAlmostEqual(m["coverage"], cov / 30)
                self.assertAlmostEqual(m["recall"], rec / 30)
                self.assertEqual(round(m["wrong"] * m["pairs"]), wrong)
        self.assertAlmostEqual(self.score("paf", RECORDS["weak"], None)["recall"], 20 / 30)

    def test_maf_reads_as_paf(self):
        for name in MAF:
            with self.subTest(record=name):
                self.assertEqual(self.score("maf", MAF[name]), self.score("paf", RECORDS[name]))

    def test_malformed_records_are_refused(self):
        cases = [
            ("paf", PAF % (0, 20, "+", 0, 20, "", "19M")),        # ends short of the record
            ("paf", PAF % (0, 20, "+", 0, 20, "", "20Q")),        # an unknown operation
            ("paf", RECORDS["F"].replace("d1", "chr1")),          # a sequence not of the pair
            ("maf", MAF["F"].replace("0 20 + 40 A", "0 21 + 40 A", 1)),  # size and letters
            ("maf", "a score=1\ns d1 0 20 + 40 %s\n" % ("A" * 20)),  # one row
        ]
        for fmt, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(run.InputError):
                    self.score(fmt, text)

    def test_a_run_past_its_timeout_is_killed(self):
        out = os.path.join(self.tmp.name, "sleep.out")
        wall, cpu, peak, code = run.timed(["sleep", "30"], out, out + ".err", self.tmp.name, 0.2)
        self.assertIsNone(code)
        self.assertLess(wall, 30)


@unittest.skipUnless(VEDO and os.access(VEDO, os.X_OK), "VEDO_BINARY not set")
class RealBinary(unittest.TestCase):
    """vedo on a 50 kb pair: the block evaluator agrees with the accuracy benchmark's per-column
    one (the pair's truth written as its ancestor/descendant truth), in MAF and in PAF."""

    def test_two_evaluators_and_two_formats_agree(self):
        with tempfile.TemporaryDirectory() as d:
            generate.main(["--length", "0.05", "--seed", "5", "--out", d])
            d1, d2 = (read_fasta(os.path.join(d, n + ".fa")) for n in ("d1", "d2"))
            with open(os.path.join(d, "truth.tsv"), "w") as f:
                f.write("# ancestor d1 %d\n# descendant d2 %d\n" % (len(d1), len(d2)))
                for t0, n, s0, s in read_runs(os.path.join(d, "pairs.tsv")):
                    f.write("%d\t%d\t%d\t%s\n" % (t0, n, s0, "+" if s > 0 else "-"))
            old = per_column.Truth(os.path.join(d, "truth.tsv"))
            new = run.PairTruth(os.path.join(d, "pairs.tsv"), len(d2))
            got = {}
            for fmt in ("maf", "paf"):
                out = os.path.join(d, "out." + fmt)
                with open(out, "w") as f:
                    subprocess.run([VEDO, "--quiet", "--format", fmt, "d1.fa", "d2.fa"],
                                   stdout=f, stderr=subprocess.DEVNULL, cwd=d, check=True)
                got[fmt] = m = run.evaluate(new, fmt, out, None)
                ref = per_column.evaluate(old, fmt, out, None)
                self.assertAlmostEqual(m["recall"], ref["recall"])
                self.assertAlmostEqual(m["wrong"], ref["wrong"])
                self.assertEqual((m["alignments"], m["pairs"]), (ref["alignments"], ref["pairs"]))
                self.assertGreater(m["recall"], 0.9)
                self.assertGreaterEqual(m["coverage"], m["recall"])
            self.assertEqual(got["maf"], got["paf"])


if __name__ == "__main__":
    unittest.main()
