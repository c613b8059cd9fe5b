"""The Python module against the command line, on the real sequences beside the repository."""

import os
import subprocess
import tempfile
import threading
import unittest
import warnings

import vedo

DATA = os.environ.get("VEDO_DATA", os.path.join(os.path.dirname(__file__), "../../../shared/data"))
BINARY = os.environ.get("VEDO_BINARY", "vedo")


def data(name):
    return os.path.join(DATA, name)


def tabular(alignments):
    """The records as -d 2 prints them."""
    return "".join(
        "%s\t%s\t%3.2f\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%.2g\t%.3g\n"
        % (a.query, a.subject, a.identity, a.length, a.mismatches, a.gap_openings,
           a.qstart, a.qend, a.sstart, a.send, a.evalue, a.bitscore)
        for a in alignments)


def binary_tabular(*args):
    run = subprocess.run([BINARY, "-d", "2", *args], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True)
    return "".join(l for l in run.stdout.decode().splitlines(True) if not l.startswith("#"))


HAVE_DATA = os.path.exists(data("README.md"))
# VEDO_REQUIRE_DATA=1: missing sequences fail the run instead of skipping its tests.
REQUIRE_DATA = os.environ.get("VEDO_REQUIRE_DATA") == "1"


class DataIsPresent(unittest.TestCase):
    @unittest.skipUnless(REQUIRE_DATA, "the real sequences are optional")
    def test_real_sequences_found(self):
        self.assertTrue(HAVE_DATA, "real sequences not found in %s (VEDO_DATA)" % DATA)


@unittest.skipUnless(HAVE_DATA, "the real sequences are absent")
class SearchMatchesTheCommandLine(unittest.TestCase):
    CASES = [
        ("MT-human.fa", "MT-chimp.fa", []),
        ("Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa", ["-r", "1", "-E", "1e-5"]),
        ("Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa", ["-s", "43"]),
        ("Ssonnei_53G_plasmids.fa", None, []),
        ("MT-human.fa", "MT-chimp.fa", ["--gapped-stats", "-E", "100"]),
    ]

    def test_every_record_and_field_as_printed(self):
        for first, second, args in self.CASES:
            with self.subTest(first=first, second=second, args=args):
                files = [data(first)] + ([data(second)] if second else [])
                got = vedo.search(files[0], files[1] if second else None, args)
                self.assertGreater(len(got), 0)
                self.assertEqual(tabular(got), binary_tabular(*args, *files))
                for a in got:
                    self.assertIn(a.strand, "+-")
                    self.assertEqual(a.strand == "-", a.sstart > a.send)
                    self.assertGreater(a.score, 0)

    def test_a_second_search_is_not_touched_by_the_first(self):
        pair = (data("MT-human.fa"), data("MT-chimp.fa"))
        fresh = binary_tabular(*pair)
        vedo.search(data("Hpylori_26695_Eslice.fa"), data("Hpylori_J99_Eslice.fa"))
        self.assertEqual(tabular(vedo.search(*pair)), fresh)
        self.assertEqual(tabular(vedo.search(*pair)), fresh)

    def test_searches_in_several_threads_at_once(self):
        pairs = [(data("MT-human.fa"), data("MT-chimp.fa")),
                 (data("MT-human.fa"), data("MT-orang.fa")),
                 (data("cov_HCoV-OC43.fa"), data("cov_BCoV-ENT.fa")),
                 (data("lambda_virus.fa"), None)]
        expected = [tabular(vedo.search(*p)) for p in pairs]
        results = [None] * (2 * len(pairs))

        def work(i):
            results[i] = tabular(vedo.search(*pairs[i % len(pairs)]))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, expected + expected)


class WithGoodFile(unittest.TestCase):
    """A temporary directory holding good.fa, one short sequence."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.good = os.path.join(self.dir.name, "good.fa")
        with open(self.good, "w") as f:
            f.write(">a\nACGTTGCAACGGTACCATGGACTTAGCATCGATCGGATCCATGCAAGTCGATTGCA\n")

    def tearDown(self):
        self.dir.cleanup()


class Errors(WithGoodFile):

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_refusals_and_bad_inputs_raise_and_leave_the_module_usable(self):
        empty = self.write("empty.fa", "")
        bad_header = self.write("bad.fa", ">a\nACGT\n>\x01b\nACGT\n")
        cases = [
            ((self.good, None, ["-X", "400"]),
             '** ERROR:\n  "-X" is followed by an integer outside the range'),
            ((self.good, None, ["--no-such-option"]),
             '** ERROR:\n  "--no-such-option" is not a valid argument'),
            ((self.good, None, ["-d", "3"]), None),
            ((self.good, None, ["-o", "x.txt"]), None),
            ((self.good, None, ["-h"]), None),
            ((empty, None, []), '* Error : empty file "%s"' % empty),
            ((os.path.join(self.dir.name, "missing.fa"), None, []), None),
            ((bad_header, None, []), None),
        ]
        baseline = tabular(vedo.search(self.good, self.good, ["-r", "0"]))
        self.assertNotEqual(baseline, "")
        for (first, second, args), message in cases:
            with self.subTest(args=args, first=os.path.basename(first)):
                with self.assertRaises(vedo.Error) as caught:
                    vedo.search(first, second, args)
                self.assertIsInstance(caught.exception, ValueError)
                text = str(caught.exception)
                self.assertNotIn("usage", text)
                if message is not None:
                    self.assertEqual(text, message)
                # the next search runs as if nothing had happened
                again = tabular(vedo.search(self.good, self.good, ["-r", "0"]))
                self.assertEqual(again, baseline)


class Warnings(WithGoodFile):

    def test_values_read_in_part_warn_and_search_as_read(self):
        whole = tabular(vedo.search(self.good, self.good, ["-r", "0", "-X", "25", "-C", "5"]))
        self.assertNotEqual(whole, "")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = vedo.search(self.good, self.good, ["-r", "0.5", "-X", "25abc", "-C", "-5"])
        self.assertEqual([(w.category, str(w.message)) for w in caught],
                         [(UserWarning, "-r 0.5 is read as 0: '.5' ignored"),
                          (UserWarning, "-X 25abc is read as 25: 'abc' ignored"),
                          (UserWarning, "match costs are converted into positive value")])
        self.assertEqual(tabular(got), whole)

    def test_warnings_made_errors_raise_and_leave_the_module_usable(self):
        baseline = tabular(vedo.search(self.good, self.good, ["-r", "0"]))
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with self.assertRaises(UserWarning) as caught:
                vedo.search(self.good, self.good, ["-r", "0x"])
            self.assertEqual(str(caught.exception), "-r 0x is read as 0: 'x' ignored")
            self.assertEqual(tabular(vedo.search(self.good, self.good, ["-r", "0"])), baseline)


if __name__ == "__main__":
    unittest.main()
