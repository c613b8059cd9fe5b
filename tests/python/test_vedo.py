"""The Python module against the command line, on the real sequences beside the repository."""

import os
import pathlib
import re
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


def read_fasta(path):
    """[(header text, letters)] of a FASTA file."""
    records = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith(">"):
                records.append([line[1:], []])
            elif records:
                records[-1][1].append(line.strip())
    return [(name, "".join(parts)) for name, parts in records]


COMPLEMENT = str.maketrans("ACGTUNacgtun", "TGCAANtgcaan")


def reverse_complement(letters):
    return letters.translate(COMPLEMENT)[::-1]


def same_letter(x, y):
    fold = {"U": "T"}
    x, y = x.upper(), y.upper()
    return fold.get(x, x) == fold.get(y, y)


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


class Path(os.PathLike):
    """A path object of the caller's own."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@unittest.skipUnless(HAVE_DATA, "the real sequences are absent")
class KeywordsAndPaths(unittest.TestCase):
    PAIR = ("Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa")
    # keyword options and the command-line options they stand for
    CASES = [
        (dict(evalue=1e-10, strand="both", threads=4),
         ["-E", "1e-10", "-r", "2", "--threads", "4"]),
        (dict(strand="reverse", xdrop=30), ["-r", "1", "-X", "30"]),
        (dict(strand="forward", max_alignments=5, gaps=(-20, -4)),
         ["-r", "0", "-O", "5", "-G", "-20,-4"]),
        (dict(gapped_stats=True, cull=False, evalue=100), ["--gapped-stats", "-E", "100"]),
        (dict(max_occurrences=50, pattern="##@#-##-#-@##", hit_criterion=1),
         ["--max-occurrences", "50", "-p", "##@#-##-#-@##", "-c", "1"]),
        (dict(reverse=1, evalue=None), ["-r", "1"]),
    ]

    def test_keywords_search_as_their_options(self):
        first, second = data(self.PAIR[0]), data(self.PAIR[1])
        for options, args in self.CASES:
            with self.subTest(options=options):
                expected = binary_tabular(*args, first, second)
                self.assertNotEqual(expected, "")
                self.assertEqual(tabular(vedo.search(first, second, **options)), expected)

    def test_every_kind_of_path(self):
        first, second = data("MT-human.fa"), data("MT-chimp.fa")
        expected = binary_tabular(first, second)
        for kind in (str, pathlib.Path, os.fsencode, Path):
            with self.subTest(kind=kind.__name__):
                self.assertEqual(tabular(vedo.search(kind(first), kind(second))), expected)
        with self.assertRaises(TypeError):
            vedo.search(12, first)

    def test_version_is_the_programs(self):
        printed = subprocess.run([BINARY, "-v"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 check=True).stdout.decode()
        self.assertEqual(printed.split()[-1], vedo.__version__)


@unittest.skipUnless(HAVE_DATA, "the real sequences are absent")
class SequencesInMemory(unittest.TestCase):
    def files_and_memory(self, first, second, **options):
        on_files = vedo.search(data(first), data(second) if second else None, texts=True,
                               **options)
        one = read_fasta(data(first))
        two = read_fasta(data(second)) if second else None
        return on_files, one, two

    def test_the_same_alignments_as_the_files(self):
        for first, second, options in [
                ("MT-human.fa", "MT-chimp.fa", {}),
                ("Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa", dict(strand="reverse")),
                ("Ssonnei_53G_plasmids.fa", None, {}),
                ("cov_HCoV-OC43.fa", "cov_BCoV-ENT.fa", dict(threads=3))]:
            on_files, one, two = self.files_and_memory(first, second, **options)
            self.assertGreater(len(on_files), 0)
            shapes = {
                "list of str pairs": (one, two),
                "dict": (dict(one), None if two is None else dict(two)),
                "bytes": ([(n.encode(), q.encode()) for n, q in one],
                          None if two is None else [(n.encode(), q.encode()) for n, q in two]),
            }
            for shape, (a, b) in shapes.items():
                with self.subTest(first=first, second=second, shape=shape):
                    got = vedo.search_sequences(a, b, texts=True, **options)
                    self.assertEqual(tabular(got), tabular(on_files))
                    self.assertEqual([(x.cigar, x.first_text, x.second_text) for x in got],
                                     [(x.cigar, x.first_text, x.second_text) for x in on_files])


@unittest.skipUnless(HAVE_DATA, "the real sequences are absent")
class CigarAndTexts(unittest.TestCase):
    PAIRS = [("MT-human.fa", "MT-chimp.fa"), ("Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"),
             ("human_chr17_hg19_part_softmasked.fa", None)]

    def test_the_cigar_spelled_on_the_sequences_gives_the_texts(self):
        for first, second in self.PAIRS:
            one = {n.replace(" ", "_").replace("\t", "_"): q for n, q in read_fasta(data(first))}
            two = one if second is None else {
                n.replace(" ", "_").replace("\t", "_"): q for n, q in read_fasta(data(second))}
            got = vedo.search(data(first), data(second) if second else None, texts=True)
            self.assertIn("-", {a.strand for a in got}, "both strands are checked")
            for a in got:
                with self.subTest(first=first, alignment=repr(a)):
                    row1 = one[a.query][a.qstart - 1:a.qend]
                    if a.strand == "+":
                        row2 = two[a.subject][a.sstart - 1:a.send]
                    else:
                        row2 = reverse_complement(two[a.subject][a.send - 1:a.sstart])
                    text1, text2, counts = [], [], dict.fromkeys("=XID", 0)
                    i = j = 0
                    for n, op in re.findall(r"(\d+)([=XID])", a.cigar):
                        n = int(n)
                        counts[op] += n
                        for _ in range(n):
                            x = row1[i] if op != "I" else "-"
                            y = row2[j] if op != "D" else "-"
                            if op in "=X":
                                self.assertEqual(same_letter(x, y), op == "=", (x, y, op))
                            i += op != "I"
                            j += op != "D"
                            text1.append(x)
                            text2.append(y)
                    self.assertEqual(re.sub(r"\d+[=XID]", "", a.cigar), "")
                    self.assertEqual((i, j), (len(row1), len(row2)))
                    self.assertEqual(a.first_text, "".join(text1))
                    self.assertEqual(a.second_text, "".join(text2))
                    self.assertEqual(sum(counts.values()), a.length)
                    self.assertEqual(counts["X"], a.mismatches)

    def test_texts_only_on_request(self):
        for a in vedo.search(data("MT-human.fa"), data("MT-chimp.fa")):
            self.assertIsNone(a.first_text)
            self.assertIsNone(a.second_text)
            self.assertRegex(a.cigar, r"^(\d+[=XID])+$")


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


class KeywordAndSequenceErrors(WithGoodFile):
    LETTERS = "ACGTTGCAACGGTACCATGGACTTAGCATCGATCGGATCCATGCAAGTCGATTGCA"

    def test_keywords_refused_with_their_names(self):
        for options, named in [
                (dict(evalu=1e-5), ["'evalu'"]),
                (dict(foo=1, strand="both", bar=2), ["'foo'", "'bar'"]),
                (dict(output="x.txt"), ["'output'"]),
                (dict(display=2), ["'display'"]),
                (dict(format="paf"), ["'format'"]),
                (dict(dotplot="x.svg"), ["'dotplot'"]),
                (dict(merge_keys="x.keys"), ["'merge_keys'"]),
                (dict(version=True), ["'version'"])]:
            for call in (lambda: vedo.search(self.good, **options),
                         lambda: vedo.search_sequences({"a": self.LETTERS}, **options)):
                with self.subTest(options=options):
                    with self.assertRaises(TypeError) as caught:
                        call()
                    for name in named:
                        self.assertIn(name, str(caught.exception))

    def test_bad_values_raise_the_command_lines_message(self):
        for options, args in [(dict(evalue="abc"), ["-E", "abc"]),
                              (dict(xdrop=400), ["-X", "400"]),
                              (dict(threads=0), ["--threads", "0"]),
                              (dict(alpha=0), ["--alpha", "0"]),
                              (dict(seeds="manual"), ["--seeds", "manual"])]:
            with self.subTest(options=options):
                run = subprocess.run([BINARY, *args, self.good], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
                self.assertEqual(run.returncode, 1)
                message = run.stderr.decode().split("\n*  usage:")[0]
                with self.assertRaises(vedo.Error) as caught:
                    vedo.search(self.good, **options)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertEqual(str(caught.exception), message)
        for options in (dict(strand="sideways"), dict(cull=1), dict(threads=True)):
            with self.subTest(options=options):
                with self.assertRaises(ValueError) as caught:
                    vedo.search(self.good, **options)
                self.assertIn(next(iter(options)), str(caught.exception))

    def test_sequences_refused(self):
        cases = [
            (({"a\nb": self.LETTERS},), vedo.Error,
             '* Error : first sequences : the name "a" holds a line end'),
            (({"a": self.LETTERS}, {"b": "ACGT\n>c\nACGT"}), vedo.Error,
             '* Error : second sequences : the letters of "b" hold a line end or \'>\''),
            (({"a": ""},), vedo.Error, '* Error : empty file "first sequences"'),
            (({},), ValueError, "first: no sequence given"),
            (({"a": self.LETTERS}, []), ValueError, "second: no sequence given"),
            ((self.LETTERS,), TypeError, None),
            (([("a", 12)],), TypeError, None),
            (([("a", "ACGT", "x")],), TypeError, None),
        ]
        for given, kind, message in cases:
            with self.subTest(given=given):
                with self.assertRaises(kind) as caught:
                    vedo.search_sequences(*given)
                if message is not None:
                    self.assertEqual(str(caught.exception), message)
        with self.assertRaises(vedo.Error) as caught:
            vedo.search_sequences({"a": self.LETTERS}, None, [self.good])
        self.assertIn(self.good, str(caught.exception))
        # nothing of the failures stays
        got = vedo.search_sequences({"a": self.LETTERS}, {"a": self.LETTERS}, ["-r", "0"])
        self.assertEqual(tabular(got), tabular(vedo.search(self.good, self.good, ["-r", "0"])))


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
