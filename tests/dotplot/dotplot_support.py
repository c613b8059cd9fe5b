"""Running vedo and reading back its --dotplot SVG, for the dot plot tests.

The expected picture is worked out here from the program's -d 2 records and the FASTA files
alone: the plot frame is read from the SVG (<rect id="frame">), and an alignment maps to pixels
as x = frame.x + (offset1 + position1) * frame.width / length1 and
y = frame.y + frame.height - (offset2 + position2) * frame.height / length2, where offset is the
total length of the sequences before it in its file and length the total of the file.
"""

import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
SOURCE_DIR = os.environ.get("VEDO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("VEDO_BINARY", "")
LETTERS = set("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb")


def run(args, cwd=None):
    """Runs the binary; returns (status, stdout bytes, stderr text)."""
    p = subprocess.run([BINARY] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=600)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def fasta_sequences(path):
    """[(name, length)] as the program sees them: the header after '>' with blanks as '_',
    letters counted, records without letters left out (the files here start with a header)."""
    records = []
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            line = line.rstrip(b"\r")
            if line[:1] == b">":
                records.append([line[1:].replace(b" ", b"_").replace(b"\t", b"_"), 0])
            elif records:
                records[-1][1] += sum(1 for c in line.decode("latin-1") if c in LETTERS)
    return [(n, l) for n, l in records if l > 0]


class Axis:
    def __init__(self, path):
        self.records = fasta_sequences(path)
        self.offset = {}
        total = 0
        for name, length in self.records:
            self.offset.setdefault(name, total)
            total += length
        self.length = total


def d2_rows(stdout):
    """The records of -d 2: (qname, sname, qstart, qend, sstart, send) as bytes and ints."""
    rows = []
    for line in stdout.split(b"\n"):
        if not line or line.startswith(b"#"):
            continue
        f = line.split(b"\t")
        rows.append((f[0], f[1], int(f[6]), int(f[7]), int(f[8]), int(f[9])))
    return rows


def expected_segments(rows, ax, ay, frame):
    """{'forward': [...], 'reverse': [...]} of (x1, y1, x2, y2) pixel ends. A -d 2 record is
    1-based inclusive; on the reverse strand its subject runs downwards (sstart > send) and the
    segment goes from (qstart, sstart) to (qend, send) on the forward strands of both files."""
    fx, fy, fw, fh = frame
    out = {"forward": [], "reverse": []}
    for qname, sname, qs, qe, ss, se in rows:
        reverse = ss > se
        x1, x2 = qs - 1, qe
        y1, y2 = (ss, se - 1) if reverse else (ss - 1, se)
        o1, o2 = ax.offset[qname], ay.offset[sname]

        def px(p):
            return fx + (o1 + p) * fw / ax.length

        def py(p):
            return fy + fh - (o2 + p) * fh / ay.length

        out["reverse" if reverse else "forward"].append((px(x1), py(y1), px(x2), py(y2)))
    return out


class Plot:
    """What a dot plot SVG holds."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.raw = f.read()
        self.root = ET.fromstring(self.raw)  # raises on anything that is not well-formed XML
        self.by_id = {e.get("id"): e for e in self.root.iter() if e.get("id")}
        r = self.by_id["frame"]
        self.frame = tuple(float(r.get(k)) for k in ("x", "y", "width", "height"))
        self.lines = {}
        for strand in ("forward", "reverse"):
            g = self.by_id[strand]
            self.lines[strand] = [tuple(float(l.get(k)) for k in ("x1", "y1", "x2", "y2"))
                                  for l in g.iter(SVG + "line")]
        desc = self.root.find(SVG + "desc").text
        m = re.match(r"(\d+) alignments: (\d+) forward, (\d+) reverse; (\d+) drawn as lines, "
                     r"(\d+) merged into cells of (\d+) px", desc)
        assert m, desc
        (self.total, self.forward, self.reverse, self.drawn, self.merged,
         self.cell) = map(int, m.groups())

    def cells(self, strand):
        """The painted cells of a strand's raster, as (column, row) from the frame's top left."""
        e = self.by_id.get(strand + "-cells")
        if e is None:
            return set()
        fx, fy = self.frame[0], self.frame[1]
        out = set()
        for x, y, w in re.findall(r"M([-\d.e]+) ([-\d.e]+)h([-\d.e]+)", e.get("d")):
            col = round((float(x) - fx) / self.cell)
            row = int((float(y) - fy) // self.cell)
            for k in range(round(float(w) / self.cell)):
                out.add((col + k, row))
        return out

    def names(self):
        """[(shown text, tooltip)] of the sequence names."""
        out = []
        for t in self.by_id["names"].iter(SVG + "text"):
            title = t.find(SVG + "title")
            out.append((title.tail, title.text))
        return out

    def tick_labels(self):
        return [t.text for t in self.by_id["tick-labels"].iter(SVG + "text")]


def pixel_length(s):
    return max(abs(s[2] - s[0]), abs(s[3] - s[1]))


def repeat_genomes(directory, copies_a, copies_b, spacer, seed=12):
    """Two random genomes holding copies of one 150 bp element (every other one reverse
    complemented, 3% of its letters changed), each copy of the first file aligning with each of
    the second: copies_a x copies_b alignments, half of them on each strand."""
    rng = random.Random(seed)

    def rnd(n):
        return "".join(rng.choice("ACGT") for _ in range(n))

    element = rnd(150)
    comp = str.maketrans("ACGT", "TGCA")
    paths = []
    for name, copies in (("repeats_a", copies_a), ("repeats_b", copies_b)):
        parts = []
        for i in range(copies):
            parts.append(rnd(rng.randint(spacer, spacer + 200)))
            e = "".join(c if rng.random() > 0.03 else rng.choice("ACGT") for c in element)
            parts.append(e if i % 2 == 0 else e[::-1].translate(comp))
        s = "".join(parts)
        path = os.path.join(directory, name + ".fa")
        with open(path, "w") as f:
            f.write(">" + name + "\n" + "\n".join(s[i:i + 70] for i in range(0, len(s), 70)) +
                    "\n")
        paths.append(path)
    return paths


def temp_dir():
    return tempfile.mkdtemp(prefix="vedo-dotplot-")


class WithTempDir(unittest.TestCase):
    """A test case whose methods share one temporary directory, self.dir."""

    @classmethod
    def setUpClass(cls):
        cls.dir = temp_dir()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)


def letters_of(path):
    """The sequence letters of a FASTA file, its lines joined."""
    with open(path) as f:
        return "".join(line.strip() for line in f if not line.startswith(">"))


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


def example(name):
    return os.path.join(SOURCE_DIR, "examples", name)


def fixture(name):
    return os.path.join(SOURCE_DIR, "tests", "fixtures", name)
