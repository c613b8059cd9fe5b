"""The accuracy benchmark's own parts: the evaluator on hand-made records with known answers, the
simulator's truth, and the evaluator on the real binary's output.

    VEDO_BINARY=build/vedo VEDO_SOURCE_DIR=. python3 tests/accuracy/accuracy_test.py
"""
import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("VEDO_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "bench", "accuracy"))
import evaluate  # noqa: E402
import simulate  # noqa: E402

VEDO = os.environ.get("VEDO_BINARY") and os.path.abspath(os.environ["VEDO_BINARY"])
COMPLEMENT = {"A": "T", "C": "G", "G": "C", "T": "A"}

# A 30-letter ancestor and its descendant: d0-9 from a0-9, d10-11 inserted, d12-17 from a10-15
# (a16-17 deleted), d18-21 from a18-21, d22-29 from a29..a22 on the reverse strand.
#   ancestor   ACGTTGCAAC GTACCATGGT CATGAACTTG
#   descendant ACGTTGCAAC GG GTACCA GTCA CAAGTTCA
TRUTH = """# ancestor anc 30
# descendant desc 30
0\t10\t0\t+
10\t2\t.\t.
12\t6\t10\t+
18\t4\t18\t+
22\t8\t29\t-
"""
TRUE_PAIRS = 28
# The records, by name: F the forward part (20 true pairs: 10, 6 and 4 columns around an
# insertion and a deletion), R the inversion (8 true pairs), S = F one ancestor base further on,
# P = R's letters claimed on the forward strand, W = F with an E-value above 1e-3.
MAF_VEDO = {  # the first file (ancestor) first, the second reverse-complemented for '-'
    "F": "a score=50\ns anc 0 22 + 30 ACGTTGCAAC--GTACCATGGTCA\n"
         "s desc 0 22 + 30 ACGTTGCAACGGGTACCA--GTCA\n",
    "R": "a score=40\ns anc 22 8 + 30 TGAACTTG\ns desc 0 8 - 30 TGAACTTG\n",
    "S": "a score=9\ns anc 1 22 + 30 CGTTGCAACG--TACCATGGTCAT\n"
         "s desc 0 22 + 30 ACGTTGCAACGGGTACCA--GTCA\n",
    "P": "a score=9\ns anc 22 8 + 30 TGAACTTG\ns desc 22 8 + 30 CAAGTTCA\n",
}
MAF_LAST = {  # the descendant first and reverse-complemented ancestor rows; E= as lastal writes
    "F": "a score=50 EG2=1e-9 E=1e-12\ns desc 0 22 + 30 ACGTTGCAACGGGTACCA--GTCA\n"
         "s anc 0 22 + 30 ACGTTGCAAC--GTACCATGGTCA\n",
    "R": "a score=40 EG2=1e-5 E=1e-6\ns desc 22 8 + 30 CAAGTTCA\ns anc 0 8 - 30 CAAGTTCA\n",
    "S": "a score=9 E=1e-4\ns desc 0 22 + 30 ACGTTGCAACGGGTACCA--GTCA\n"
         "s anc 1 22 + 30 CGTTGCAACG--TACCATGGTCAT\n",
    "P": "a score=9 E=1e-4\ns desc 22 8 + 30 CAAGTTCA\ns anc 22 8 + 30 TGAACTTG\n",
    "W": "a score=5 E=0.5\ns desc 0 22 + 30 ACGTTGCAACGGGTACCA--GTCA\n"
         "s anc 0 22 + 30 ACGTTGCAAC--GTACCATGGTCA\n",
}
PAF_TAIL = "\t20\t24\t255"
PAF_VEDO = {  # query the descendant (second file), target the ancestor; ZE:f the E-value
    "F": "desc\t30\t0\t22\t+\tanc\t30\t0\t22" + PAF_TAIL + "\tAS:i:50\tZE:f:1e-10"
         "\tcg:Z:10M2I6M2D4M",
    "R": "desc\t30\t22\t30\t-\tanc\t30\t22\t30" + PAF_TAIL + "\tAS:i:40\tZE:f:1e-05\tcg:Z:8M",
    "S": "desc\t30\t0\t22\t+\tanc\t30\t1\t23" + PAF_TAIL + "\tZE:f:1e-4\tcg:Z:10M2I6M2D4M",
    "P": "desc\t30\t22\t30\t+\tanc\t30\t22\t30" + PAF_TAIL + "\tZE:f:1e-4\tcg:Z:8M",
    "W": "desc\t30\t0\t22\t+\tanc\t30\t0\t22" + PAF_TAIL + "\tZE:f:0.01\tcg:Z:10M2I6M2D4M",
}
PAF_SWAPPED = {  # query the ancestor, target the descendant, minimap2's =/X operations
    "F": "anc\t30\t0\t22\t+\tdesc\t30\t0\t22" + PAF_TAIL + "\tcg:Z:10=2D6=2I4=",
    "R": "anc\t30\t22\t30\t-\tdesc\t30\t22\t30" + PAF_TAIL + "\tcg:Z:8=",
    "S": "anc\t30\t1\t23\t+\tdesc\t30\t0\t22" + PAF_TAIL + "\tcg:Z:1X9=2D6=2I4X",
    "P": "anc\t30\t22\t30\t+\tdesc\t30\t22\t30" + PAF_TAIL + "\tcg:Z:8X",
}
BLAST = {  # qseqid sseqid qstart qend sstart send evalue qseq sseq
    "F": "desc anc 1 22 1 22 1e-10 ACGTTGCAACGGGTACCA--GTCA ACGTTGCAAC--GTACCATGGTCA",
    "R": "desc anc 23 30 30 23 1e-05 CAAGTTCA CAAGTTCA",
    "S": "desc anc 1 22 2 23 1e-4 ACGTTGCAACGGGTACCA--GTCA CGTTGCAACG--TACCATGGTCAT",
    "P": "desc anc 23 30 23 30 1e-4 CAAGTTCA TGAACTTG",
    "W": "desc anc 1 22 1 22 0.002 ACGTTGCAACGGGTACCA--GTCA ACGTTGCAAC--GTACCATGGTCA",
}
BLAST_SWAPPED = {  # the ancestor as the query
    "F": "anc desc 1 22 1 22 1e-10 ACGTTGCAAC--GTACCATGGTCA ACGTTGCAACGGGTACCA--GTCA",
    "R": "anc desc 23 30 30 23 1e-05 TGAACTTG TGAACTTG",
}
VARIANTS = [("vedo maf", "maf", MAF_VEDO), ("lastal maf", "maf", MAF_LAST),
            ("vedo paf", "paf", PAF_VEDO), ("minimap2 paf", "paf", PAF_SWAPPED),
            ("blast6", "blast6", BLAST), ("blast6 swapped", "blast6", BLAST_SWAPPED)]
# records, then the expected recall, wrong share, alignments and redundant ancestor bases
CASES = [
    ("perfect", "FR", 1.0, 0.0, 2, 0),
    ("shifted by one", "S", 0.0, 1.0, 1, 0),
    ("doubled", "FFRR", 1.0, 0.0, 4, 28),
    ("inversion on the wrong strand", "FP", 20 / 28, 8 / 28, 2, 0),
    ("E-value above the limit", "WR", 8 / 28, 0.0, 1, 0),
]


class Evaluator(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "truth.tsv")
        with open(path, "w") as f:
            f.write(TRUTH)
        self.truth = evaluate.Truth(path)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, text):
        path = os.path.join(self.dir.name, "records")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_truth_of_the_hand_made_pair(self):
        self.assertEqual(self.truth.true_pairs, TRUE_PAIRS)
        anc = "ACGTTGCAACGTACCATGGTCATGAACTTG"
        desc = "ACGTTGCAACGGGTACCAGTCACAAGTTCA"
        for d, (a, s) in enumerate(zip(self.truth.ancestor, self.truth.strand)):
            if s:
                self.assertEqual(desc[d], anc[a] if s > 0 else COMPLEMENT[anc[a]], d)

    def test_known_answers_in_every_format(self):
        for variant, fmt, records in VARIANTS:
            for name, which, recall, wrong, count, redundant in CASES:
                if any(r not in records for r in which):
                    continue
                text = "\n".join(records[r] for r in which) + "\n"
                if fmt == "maf":  # blocks apart by a blank line, after the header
                    text = "##maf version=1\n\n" + text
                with self.subTest(variant=variant, case=name):
                    m = evaluate.evaluate(self.truth, fmt, self.write(text))
                    self.assertAlmostEqual(m["recall"], recall)
                    self.assertAlmostEqual(m["wrong"], wrong)
                    self.assertEqual(m["alignments"], count)
                    self.assertEqual(m["redundant"], redundant)

    def test_records_without_an_evalue_are_kept(self):
        # lastz's MAF and minimap2's PAF carry none: the weak record counts like the others.
        for fmt, text in [("maf", MAF_VEDO["F"] + "\n" + MAF_VEDO["F"]),
                          ("paf", PAF_SWAPPED["F"] + "\n" + PAF_SWAPPED["F"])]:
            with self.subTest(fmt=fmt):
                m = evaluate.evaluate(self.truth, fmt, self.write(text), 1e-300)
                self.assertEqual((m["alignments"], m["redundant"]), (2, 20))

    def test_bad_records_are_refused_with_a_message(self):
        cases = [
            ("paf", PAF_VEDO["F"].replace("10M2I", "9M2I"), "does not end"),
            ("paf", PAF_VEDO["F"].replace("\tcg:Z:10M2I6M2D4M", ""), "no cg:Z"),
            ("paf", PAF_VEDO["F"].replace("anc\t30", "anc\t31"), "lengths"),
            ("maf", MAF_VEDO["F"].replace("s anc", "s other"), "neither"),
            ("maf", MAF_VEDO["F"].replace("0 22 + 30 ACG", "0 23 + 30 ACG", 1), "do not fit"),
            ("maf", MAF_VEDO["R"].replace("desc 0 8 -", "desc 25 8 -"), "do not fit"),
            ("blast6", BLAST["R"].replace("23 30 30 23", "23 30 30 22"), "do not fit"),
            ("blast6", BLAST["F"].replace(" 1e-10", ""), "9 columns"),
        ]
        for fmt, text, message in cases:
            with self.subTest(fmt=fmt, message=message):
                with self.assertRaisesRegex(evaluate.InputError, message):
                    evaluate.evaluate(self.truth, fmt, self.write(text + "\n"))
        p = subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "accuracy",
                                                         "evaluate.py"),
                            os.path.join(self.dir.name, "truth.tsv"), "paf",
                            self.write(PAF_VEDO["F"].replace("10M2I", "9M2I"))],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn("does not end", p.stderr)
        self.assertEqual(p.stdout, "")


def load(directory):
    def letters(name):
        with open(os.path.join(directory, name)) as f:
            return "".join(line.strip() for line in f if not line.startswith(">"))
    return (letters("ancestor.fa"), letters("descendant.fa"),
            evaluate.Truth(os.path.join(directory, "truth.tsv")))


def header_ranges(directory):
    with open(os.path.join(directory, "truth.tsv")) as f:
        line = [x for x in f if x.startswith("# inversion")][0].split()
    inv = tuple(int(x) for x in line[3].rstrip(",").split("-"))
    dup = tuple(int(x) for x in line[6].split("-"))
    return inv, dup


class Simulation(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def simulate(self, name, *args):
        out = os.path.join(self.dir.name, name)
        simulate.main(["--out", out, *args])
        return out

    def test_truth_pairs_map_equal_letters_without_substitutions(self):
        no_indels = ["--indel-rate", "0", "--long-rate", "0"]
        for name, extra in [("model", []), ("no indels", no_indels)]:
            with self.subTest(name):
                out = self.simulate(name, "--rate", "0", "--seed", "3", *extra)
                anc, desc, truth = load(out)
                (i0, i1), (u0, u1) = header_ranges(out)
                self.assertEqual((len(anc), len(desc)),
                                 (truth.lengths["ancestor"], truth.lengths["descendant"]))
                uses = [0] * len(anc)
                previous = -1
                for d, (a, s) in enumerate(zip(truth.ancestor, truth.strand)):
                    if not s:
                        continue
                    uses[a] += 1
                    if s > 0:
                        self.assertEqual(desc[d], anc[a])
                        self.assertFalse(i0 <= a < i1, "forward pair inside the inversion")
                        # collinear, but for the second copy going back to the first's start
                        self.assertTrue(a > previous or u0 <= a < u1, (d, a, previous))
                        previous = a
                    else:
                        self.assertEqual(desc[d], COMPLEMENT[anc[a]])
                        self.assertTrue(i0 <= a < i1, "reverse pair outside the inversion")
                minus = sum(1 for s in truth.strand if s < 0)
                twice = [a for a, n in enumerate(uses) if n == 2]
                self.assertLessEqual(max(uses), 2)
                self.assertTrue(all(u0 <= a < u1 for a in twice))
                if extra:  # nothing deleted: every ancestor base once, the copy twice
                    self.assertEqual(len(desc), len(anc) + (u1 - u0))
                    self.assertEqual(minus, i1 - i0)
                    self.assertEqual(len(twice), u1 - u0)
                    self.assertEqual(uses.count(0), 0)
                else:
                    self.assertTrue(0.85 * (i1 - i0) < minus < i1 - i0, minus)
                    self.assertTrue(0.75 * (u1 - u0) < len(twice) < u1 - u0, len(twice))

    def test_substitutions_and_indels_follow_the_model(self):
        out = self.simulate("rate", "--rate", "0.3", "--seed", "4")
        anc, desc, truth = load(out)
        pairs = subs = transitions = 0
        for d, (a, s) in enumerate(zip(truth.ancestor, truth.strand)):
            if not s:
                continue
            pairs += 1
            x, y = anc[a] if s > 0 else COMPLEMENT[anc[a]], desc[d]
            if x != y:
                subs += 1
                transitions += {x, y} in ({"A", "G"}, {"C", "T"})
        self.assertAlmostEqual(subs / pairs, 0.3, delta=0.01)
        self.assertAlmostEqual(transitions / subs, 2 / 3, delta=0.015)
        # per site 1 % short insertions of mean 3 and 0.025 % long ones of mean 34
        # (of the ancestor, the deleted letters, as many)
        inserted = truth.lengths["descendant"] - pairs
        self.assertAlmostEqual(inserted / len(anc), 0.01 * 3 + 0.00025 * 34, delta=0.005)
        deleted = len(anc) - len(set(a for a in truth.ancestor if a >= 0))
        self.assertAlmostEqual(deleted / len(anc), 0.01 * 3 + 0.00025 * 34, delta=0.005)
        self.assertAlmostEqual(sum(1 for c in anc if c in "GC") / len(anc), 0.5, delta=0.01)

    def test_a_seed_gives_the_same_files(self):
        a = self.simulate("a", "--rate", "0.2", "--seed", "1", "--length", "30000")
        b = self.simulate("b", "--rate", "0.2", "--seed", "1", "--length", "30000")
        c = self.simulate("c", "--rate", "0.2", "--seed", "2", "--length", "30000")
        for name in ("ancestor.fa", "descendant.fa", "truth.tsv"):
            self.assertTrue(filecmp.cmp(os.path.join(a, name), os.path.join(b, name), False))
            self.assertFalse(filecmp.cmp(os.path.join(a, name), os.path.join(c, name), False))


@unittest.skipUnless(VEDO, "VEDO_BINARY not set")
class RealBinary(unittest.TestCase):
    def test_maf_and_paf_of_one_run_score_alike(self):
        with tempfile.TemporaryDirectory() as tmp:
            simulate.main(["--out", tmp, "--rate", "0.1", "--seed", "5", "--length", "40000",
                           "--inversion", "6000", "--duplication", "1000"])
            truth = evaluate.Truth(os.path.join(tmp, "truth.tsv"))
            m = {}
            for fmt in ("maf", "paf"):
                path = os.path.join(tmp, "out." + fmt)
                with open(path, "w") as f:
                    subprocess.run([VEDO, "--quiet", "--format", fmt, "ancestor.fa",
                                    "descendant.fa"], stdout=f, cwd=tmp, check=True)
                m[fmt] = evaluate.evaluate(truth, fmt, path, None)
            self.assertEqual(m["maf"], m["paf"])
            self.assertGreater(m["paf"]["recall"], 0.9)
            self.assertLess(m["paf"]["wrong"], 0.15)
            # the inversion, read from the reverse-strand records alone
            minus = evaluate.measure(truth, (r for r in evaluate.read_paf(
                os.path.join(tmp, "out.paf"), truth) if r[1] < 0), None)
            self.assertGreater(minus["recall"] * truth.true_pairs, 0.9 * 6000 * 0.93)
            self.assertLess(minus["wrong"], 0.15)


if __name__ == "__main__":
    unittest.main(verbosity=2)
