"""--dotplot FILE.html: the page's data against the program's -d 2 records, names that try to
break out of the page, and headless Chromium using the page: it loads without a console error, a
wheel turn zooms, a drag pans, a hover shows an alignment's tooltip, a slider hides alignments,
and every label of the SVG plot lies inside its picture.

Exit status 77 (skipped) when chromium is not installed, except in CI (CI set), where .ci/run
installs it and its absence is a failure.

    VEDO_BINARY=build/vedo VEDO_SOURCE_DIR=. /usr/bin/python3 tests/dotplot/html_test.py
"""

import html
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dotplot_support as dp  # noqa: E402

DATA_START = '<script type="application/json" id="vedo-data">'

# Names meant to end the data's script element, open a comment, or end a line in a script.
HOSTILE_NAMES = [b"x</script><script>alert(1)</script>", b"<!--a", b"line\xe2\x80\xa8end&amp;",
                 b"W" * 60]


def page_data(text):
    start = text.index(DATA_START) + len(DATA_START)
    end = text.index("</script>", start)
    return json.loads(text[start:end])



def hostile_pair(directory):
    """The example pair cut in two sequences each, named with HOSTILE_NAMES."""
    a, b = dp.letters_of(dp.example("genome_a.fa")), dp.letters_of(dp.example("genome_b.fa"))
    paths = []
    for name, names, seq, cut in (("<first>.fa", HOSTILE_NAMES[:2], a, 2500),
                                  ("second&.fa", HOSTILE_NAMES[2:], b, 3800)):
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            for n, part in zip(names, (seq[:cut], seq[cut:])):
                f.write(b">" + n + b"\n" + part.encode() + b"\n")
        paths.append(path)
    return paths


def dump_dom(browser, page, profile):
    p = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                        "--user-data-dir=" + profile, "--window-size=1200,1100",
                        "--virtual-time-budget=5000", "--dump-dom", "file://" + page],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120, check=True)
    return p.stdout.decode("utf-8", "replace")


# Caught before the page's own script runs: errors and console.error calls.
CATCH = """<script>
window.caught = [];
window.addEventListener("error", e => window.caught.push("error: " + e.message));
const realError = console.error;
console.error = (...a) => { window.caught.push("console.error: " + a.join(" ")); realError(...a); };
</script>"""

# The user, played by the test after the page's script: results into <pre id="test-result">.
USE = """<pre id="test-result"></pre><script>
(function () {
  const out = {};
  try {
    const c = document.getElementById("canvas"), r = c.getBoundingClientRect();
    const at = p => ({clientX: r.left + p.x, clientY: r.top + p.y, bubbles: true, cancelable: true});
    const mid = window.vedoDotplot.middleOf(0);
    out.start = c.dataset.view;
    c.dispatchEvent(new WheelEvent("wheel", Object.assign({deltaY: -200}, at(mid))));
    out.zoomed = c.dataset.view;
    c.dispatchEvent(new MouseEvent("mousedown", at({x: mid.x, y: mid.y})));
    window.dispatchEvent(new MouseEvent("mousemove", at({x: mid.x - 100, y: mid.y + 60})));
    window.dispatchEvent(new MouseEvent("mouseup", at({x: mid.x - 100, y: mid.y + 60})));
    out.panned = c.dataset.view;
    document.getElementById("reset").click();
    out.reset = c.dataset.view;
    const m = window.vedoDotplot.middleOf(0);
    c.dispatchEvent(new MouseEvent("mousemove", at(m)));
    const tip = document.getElementById("tooltip");
    out.tipShown = getComputedStyle(tip).display;
    out.tip = tip.textContent;
    c.dispatchEvent(new MouseEvent("mousemove", at({x: 3, y: 3})));
    out.tipAway = getComputedStyle(tip).display;
    out.countBefore = document.getElementById("shown-count").textContent;
    const s = document.getElementById("min-length");
    s.value = "999";
    s.dispatchEvent(new Event("input"));
    out.countAfter = document.getElementById("shown-count").textContent;
  } catch (e) {
    window.caught.push("test: " + e);
  }
  out.caught = window.caught;
  document.getElementById("test-result").textContent = JSON.stringify(out);
})();
</script>"""

# Every text of an inline SVG measured against the picture.
MEASURE = """<pre id="test-result"></pre><script>
const s = document.querySelector("svg"), vb = s.viewBox.baseVal, sb = s.getBoundingClientRect();
const out = [];
for (const t of s.querySelectorAll("text")) {
  const b = t.getBBox(), m = t.getCTM();
  const p = [new DOMPoint(b.x, b.y).matrixTransform(m),
             new DOMPoint(b.x + b.width, b.y + b.height).matrixTransform(m)];
  const x1 = Math.min(p[0].x, p[1].x) - sb.left, x2 = Math.max(p[0].x, p[1].x) - sb.left;
  const y1 = Math.min(p[0].y, p[1].y) - sb.top, y2 = Math.max(p[0].y, p[1].y) - sb.top;
  out.push({text: t.textContent.slice(0, 40), id: t.id || (t.parentNode.id || ""),
            x1: x1, y1: y1, x2: x2, y2: y2});
}
document.getElementById("test-result").textContent =
  JSON.stringify({width: vb.width, height: vb.height, texts: out});
</script>"""


def test_result(dom):
    m = re.search(r'<pre id="test-result">(.*?)</pre>', dom, re.S)
    assert m, dom[-2000:]
    return json.loads(html.unescape(m.group(1)))


def view(text):
    return [float(v) for v in text.split()]


class Page(dp.WithTempDir):
    def browser(self):
        """Chromium, or the test skipped (a failure in CI)."""
        browser = dp.chromium()
        if browser is None:
            if os.environ.get("CI"):
                self.fail("chromium not found, and CI should have installed it")
            self.skipTest("chromium not found (Debian package chromium)")
        return browser

    def page(self, files, args=()):
        path = os.path.join(self.dir, "plot.html")
        status, out, err = dp.run(["-d", "2", "--dotplot", path] + list(args) + files)
        self.assertEqual(status, 0, err)
        with open(path, encoding="utf-8") as f:
            return f.read(), out

    def test_records_are_those_of_the_tabular_output(self):
        cases = [("example pair", [dp.example("genome_a.fa"), dp.example("genome_b.fa")], []),
                 ("first two records (-O 2)",
                  [dp.example("genome_a.fa"), dp.example("genome_b.fa")], ["-O", "2"]),
                 ("one file", [dp.fixture("two_chunks.fa")], []),
                 ("hostile names", hostile_pair(self.dir), [])]
        for label, files, args in cases:
            with self.subTest(label):
                text, out = self.page(files, args)
                data = page_data(text)
                rows = [line.split(b"\t") for line in out.split(b"\n")
                        if line and not line.startswith(b"#")]
                self.assertEqual(data["total"], len(rows))
                self.assertEqual(len(data["alignments"]), len(rows))
                x, y = data["x"]["names"], data["y"]["names"]
                for a, row in zip(data["alignments"], rows):
                    q = row[0].decode("utf-8", "replace")
                    s = row[1].decode("utf-8", "replace")
                    # -d 2 writes blanks of a name as '_'; the page's names are those of -d 2.
                    self.assertEqual((x[a[0]], y[a[3]]), (q, s))
                    self.assertEqual(a[1:3] + a[4:6], [int(v) for v in row[6:10]])
                    self.assertEqual(a[6], 1 if int(row[8]) > int(row[9]) else 0)
                    self.assertAlmostEqual(a[7], float(row[2]), places=2)
                    self.assertEqual(a[9], int(row[3]))
                    # -d 2 gives two significant digits, the page three.
                    self.assertAlmostEqual(a[8], float(row[10]), delta=abs(float(row[10])) * 0.03)

    def test_names_stay_data(self):
        text, _ = self.page(hostile_pair(self.dir))
        # One data element and one script: no name ended the first or opened a comment.
        self.assertEqual(text.count("</script>"), 2)
        self.assertNotIn("<!--", text)
        self.assertNotIn("\u2028", text)
        data = page_data(text)
        self.assertEqual(data["x"]["names"], [n.decode() for n in HOSTILE_NAMES[:2]])
        self.assertEqual(data["y"]["names"], [n.decode() for n in HOSTILE_NAMES[2:]])
        self.assertIn("<h1 id=\"title\">&lt;first&gt;.fa against second&amp;.fa</h1>", text)
        # Nothing is fetched.
        self.assertIsNone(re.search(r"\b(src|href)=|https?:|@import|url\(", text))

    def test_chromium_uses_the_page(self):
        browser = self.browser()
        for label, files in (("example pair",
                              [dp.example("genome_a.fa"), dp.example("genome_b.fa")]),
                             ("hostile names", hostile_pair(self.dir))):
            with self.subTest(label):
                text, _ = self.page(files)
                first = page_data(text)["alignments"][0]
                used = os.path.join(self.dir, "used.html")
                with open(used, "w", encoding="utf-8") as f:
                    f.write(text.replace("<head>", "<head>" + CATCH, 1)
                            .replace("</body>", USE + "</body>", 1))
                r = test_result(dump_dom(browser, used, os.path.join(self.dir, "profile")))
                self.assertEqual(r["caught"], [])
                start, zoomed, panned = view(r["start"]), view(r["zoomed"]), view(r["panned"])
                self.assertLess(zoomed[1] - zoomed[0], start[1] - start[0])
                self.assertLess(zoomed[3] - zoomed[2], start[3] - start[2])
                # Dragged left and down: later positions on x, earlier ones on y, same spans.
                self.assertGreater(panned[0], zoomed[0])
                self.assertAlmostEqual(panned[1] - panned[0], zoomed[1] - zoomed[0], delta=1)
                self.assertEqual(r["reset"], r["start"])
                self.assertEqual(r["tipShown"], "block")
                self.assertIn("%d-%d" % (first[1], first[2]), r["tip"])
                self.assertIn("%d-%d" % (first[4], first[5]), r["tip"])
                self.assertIn("identity %.2f %%" % first[7], r["tip"])
                self.assertEqual(r["tipAway"], "none")
                before = int(r["countBefore"].split()[0])
                after = int(r["countAfter"].split()[0])
                self.assertGreater(before, 0)
                self.assertLess(after, before)

    def test_svg_labels_lie_inside_the_picture(self):
        browser = self.browser()
        for label, files in (("example pair",
                              [dp.example("genome_a.fa"), dp.example("genome_b.fa")]),
                             ("long and wide names", hostile_pair(self.dir))):
            with self.subTest(label):
                svg = os.path.join(self.dir, "plot.svg")
                status, _, err = dp.run(["-d", "0", "--dotplot", svg] + files)
                self.assertEqual(status, 0, err)
                plot = dp.Plot(svg)
                with open(svg, encoding="utf-8") as f:
                    inline = re.sub(r"^<\?xml[^>]*>\s*", "", f.read())
                page = os.path.join(self.dir, "measure.html")
                with open(page, "w", encoding="utf-8") as f:
                    f.write("<!DOCTYPE html><html><body style=\"margin:0\">" + inline + MEASURE +
                            "</body></html>")
                r = test_result(dump_dom(browser, page, os.path.join(self.dir, "profile")))
                self.assertGreater(len(r["texts"]), 10)
                fx, fy, fw, fh = plot.frame
                for t in r["texts"]:
                    self.assertGreaterEqual(t["x1"], 0, t)
                    self.assertGreaterEqual(t["y1"], 0, t)
                    self.assertLessEqual(t["x2"], r["width"], t)
                    self.assertLessEqual(t["y2"], r["height"], t)
                # The heading and the legend sit at the top, right above what comes next (the
                # names, or the frame): no empty band between them.
                header = [t for t in r["texts"] if t["id"] in ("legend", "heading")]
                below = min([t["y1"] for t in r["texts"] if t["id"] not in ("legend", "heading")]
                            + [fy])
                self.assertEqual(len(header), 3)
                self.assertLess(max(t["y2"] for t in header), below)
                self.assertLess(below - max(t["y2"] for t in header), 40)


if __name__ == "__main__":
    if not dp.BINARY:
        print("VEDO_BINARY is not set")
        sys.exit(1)
    unittest.main()
