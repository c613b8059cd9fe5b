"""--quiet and the percentage line of runs on a terminal, through the real binary.

    check_progress.py VEDO SOURCE_DIR quiet|terminal

quiet: each case runs with and without --quiet; the quiet error stream must be exactly the
warning and error lines of the other one (no parameter header, run statistics, dots or grouping
messages), the results the same bytes.

terminal: the error stream is a pseudo-terminal. What a terminal shows once the run is over must
be what it shows of the same run writing to a file (the percentage is drawn after the dots and
erased, and the dots land where they always do); a run of several seconds shows the percentage,
rising, at most a few times a second and not in its first seconds; a short run and a --quiet run
write the very bytes they write to a file.
"""
import fcntl
import os
import pty
import random
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

VEDO = SOURCE = None

DELAY = 2.0  # seconds without a percentage at the start of a run (PROGRESS_DELAY_MS)
PERIOD = 0.25  # at most one new percentage per period (PROGRESS_PERIOD_MS)
PERCENT = re.compile(rb"([ \d]{3}\d) %\x08{6}")
# The clocks of the run statistics, which differ from run to run.
CLOCKS = re.compile(rb"\d+\.\d\ds|\[\d+%\]|spent = \d+s")
# The counters of the run statistics: with the two default dispatchers, which of the two blocks
# holds a chunk's counts depends on which dispatcher took it first.
COUNTERS = re.compile(rb"(?m)^(  # [^=]*=).*$")


def run(args, **kw):
    return subprocess.run([VEDO] + args, capture_output=True, **kw)


REPORT = re.compile(rb"\n-{79}\n  (first )?DNA file : .*\Z", re.S)
PROGRESS = re.compile(rb"\.+(\n\n grouping   \.\.\.\.  finished\n filtering   \.\.\.  finished\n"
                      rb" sorting   \.\.\.\.\.  finished\n)?\Z")


def without_report_and_progress(err):
    """An error stream less the parameter header and run statistics (the last thing written)
    and the progress written before them: the dots and the grouping messages of -S."""
    return PROGRESS.sub(b"", REPORT.sub(b"", err))


def write_fasta(path, name, letters):
    with open(path, "wb") as f:
        f.write(b">" + name + b"\n")
        for i in range(0, len(letters), 80):
            f.write(letters[i : i + 80] + b"\n")


def related_pair(directory, length, seed=12):
    """Two random sequences of `length`, the second with 15% substitutions: a slow search."""
    r = random.Random(seed)
    a = bytearray(r.choices(b"ACGT", k=length))
    b = bytearray(a)
    for i in r.sample(range(length), length * 15 // 100):
        b[i] = r.choice(b"ACGT")
    paths = (os.path.join(directory, "a.fa"), os.path.join(directory, "b.fa"))
    write_fasta(paths[0], b"a", a)
    write_fasta(paths[1], b"b", b)
    return paths


def run_on_terminal(args, columns):
    """Runs vedo with its error stream on a pseudo-terminal of `columns` columns. Returns the
    results, the bytes the terminal received with the time each chunk of them arrived (seconds
    after the start), the status and the duration."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    out = tempfile.TemporaryFile()
    start = time.monotonic()
    p = subprocess.Popen([VEDO] + args, stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
    os.close(slave)
    chunks = []
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            p.kill()
            raise AssertionError("no output for 60 s")
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            break
        if not data:
            break
        chunks.append((time.monotonic() - start, data))
    status = p.wait()
    duration = time.monotonic() - start
    os.close(master)
    out.seek(0)
    return out.read(), chunks, status, duration


def screen(data, columns):
    """What a terminal of `columns` columns shows after receiving data: characters overwrite
    the cell under the cursor, a character past the last column wraps, backspace moves left,
    carriage return to the first column, line feed down."""
    rows, row, col = [[]], 0, 0
    for byte in data:
        c = chr(byte)
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            if row == len(rows):
                rows.append([])
        elif c == "\b":
            col = max(0, col - 1)
        else:
            if col == columns:
                row, col = row + 1, 0
                if row == len(rows):
                    rows.append([])
            line = rows[row]
            line.extend(" " * (col + 1 - len(line)))
            line[col] = c
            col += 1
    return ["".join(r).rstrip() for r in rows]


def same_clocks(data):
    return COUNTERS.sub(rb"\1 #", CLOCKS.sub(b"#", data))


class Quiet(unittest.TestCase):
    # name, arguments (file names relative to the source tree)
    CASES = [
        ("two files", ["examples/genome_a.fa", "examples/genome_b.fa"]),
        ("one file, -d 2", ["-d", "2", "examples/genome_a.fa"]),
        ("one chunk selected: grouping messages", ["-S", "1", "examples/genome_a.fa",
                                                   "examples/genome_b.fa"]),
        ("forward strand only, -d 5, composition warning",
         ["-r", "0", "-d", "5", "tests/fixtures/two_chunks.fa"]),
        ("a warning of the command line", ["-G", "16,4", "examples/genome_a.fa"]),
        ("--gapped-stats", ["--gapped-stats", "examples/genome_a.fa", "examples/genome_b.fa"]),
        ("an error after warnings: chunk too short", ["tests/fixtures/short_chunk.fa"]),
        ("an error: no such file", ["examples/genome_a.fa", "no/such/file.fa"]),
        ("an error: bad option", ["-X", "500", "examples/genome_a.fa"]),
    ]

    def test_only_warnings_and_errors_remain(self):
        for number, (name, args) in enumerate(self.CASES):
            with self.subTest(name):
                files = [os.path.join(SOURCE, a) if a.endswith(".fa") else a for a in args]
                loud = run(files)
                # --quiet last, and for the first case also first.
                for where in (len(files), 0)[: 2 if number == 0 else 1]:
                    quiet = run(files[:where] + ["--quiet"] + files[where:])
                    self.assertEqual(quiet.returncode, loud.returncode)
                    self.assertEqual(quiet.stdout, loud.stdout)
                    expected = without_report_and_progress(loud.stderr)
                    if loud.returncode == 0:  # a run: something was dropped
                        self.assertNotEqual(expected, loud.stderr)
                    self.assertEqual(quiet.stderr, expected)

    def test_quiet_takes_no_value(self):
        r = run(["--quiet=1", os.path.join(SOURCE, "examples/genome_a.fa")])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'"--quiet" takes no value', r.stderr)

    def test_quiet_keeps_the_results_file(self):
        with tempfile.TemporaryDirectory() as d:
            files = [os.path.join(SOURCE, "examples", f) for f in ("genome_a.fa", "genome_b.fa")]
            run(["-o", os.path.join(d, "loud")] + files)
            r = run(["--quiet", "-o", os.path.join(d, "quiet")] + files)
            self.assertEqual(r.returncode, 0)
            with open(os.path.join(d, "loud"), "rb") as a, open(os.path.join(d, "quiet"), "rb") as b:
                self.assertEqual(a.read(), b.read())


class Terminal(unittest.TestCase):
    def assert_same_screen(self, raw, plain, columns):
        # The terminal turns each \n into \r\n; the file run is shown on the same terminal.
        self.assertEqual(screen(same_clocks(raw), columns),
                         screen(same_clocks(plain.replace(b"\n", b"\r\n")), columns))

    def test_short_run_writes_what_a_file_gets(self):
        args = [os.path.join(SOURCE, "examples", f) for f in ("genome_a.fa", "genome_b.fa")]
        results, chunks, status, _ = run_on_terminal(args, 100)
        plain = run(args)
        self.assertEqual((status, results), (plain.returncode, plain.stdout))
        raw = b"".join(c for _, c in chunks)
        self.assertEqual(same_clocks(raw), same_clocks(plain.stderr.replace(b"\n", b"\r\n")))

    def test_quiet_run_writes_only_its_warnings(self):
        args = ["--quiet", os.path.join(SOURCE, "examples", "genome_a.fa")]
        _, chunks, _, _ = run_on_terminal(args, 100)
        raw = b"".join(c for _, c in chunks)
        self.assertEqual(raw, run(args).stderr.replace(b"\n", b"\r\n"))

    def test_long_run_shows_its_percentage(self):
        with tempfile.TemporaryDirectory() as d:
            # As long a run as needed for several seconds of percentage: short for a sanitizer's
            # slow build, longer for an optimised one.
            length = 800_000
            for attempt in range(4):
                a, b = related_pair(d, length)
                args = ["-d", "0", "--threads", "1", a, b]
                # The file run and a wide and a narrow terminal at once.
                runs = {}
                threads = [threading.Thread(target=lambda k=k, f=f: runs.update({k: f()}))
                           for k, f in (("file", lambda: run(args)),
                                        (120, lambda: run_on_terminal(args, 120)),
                                        (66, lambda: run_on_terminal(args, 66)))]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                duration = runs[120][3]
                if duration >= DELAY + 2.0:
                    break
                # The chance seed hits, and so the time, grow about as the square of the length.
                length = int(length * min(3.0, ((DELAY + 3.0) / max(duration, 0.1)) ** 0.5))
            self.assertGreaterEqual(duration, DELAY + 2.0, "the run stays too short")

            plain = runs["file"]
            for columns in (120, 66):
                results, chunks, status, _ = runs[columns]
                self.assertEqual((status, results), (plain.returncode, plain.stdout))
                # Once the run is over, the terminal shows what the file run shows on it.
                self.assert_same_screen(b"".join(c for _, c in chunks), plain.stderr, columns)

            results, chunks, status, duration = runs[120]
            raw = b"".join(c for _, c in chunks)
            draws = [(t, int(m.group(1))) for t, c in chunks for m in PERCENT.finditer(c)]
            self.assertTrue(draws, "no percentage in a run of %.1f s" % duration)
            values = [v for _, v in draws]
            self.assertEqual(values, sorted(values), "the percentage goes down")
            self.assertTrue(all(0 <= v < 100 for v in values), values)
            self.assertGreaterEqual(draws[0][0], DELAY, "a percentage in the first seconds")
            distinct = sorted(set(values))
            self.assertLessEqual(len(distinct), (duration - DELAY) / PERIOD + 2, distinct)
            self.assertGreater(len(distinct), 1, "the percentage never changed")
            # Erased at the end: the last drawing is followed by blanks over it before the
            # report's first line feed.
            tail = raw[raw.rindex(b" %\x08\x08\x08\x08\x08\x08") :]
            self.assertIn(b"      \x08\x08\x08\x08\x08\x08", tail.split(b"\n")[0])

            # On the narrow terminal the percentage gives way to the dots: it never reaches the
            # last column.
            raw = b"".join(c for _, c in runs[66][1])
            line = raw[raw.index(b"\n", raw.index(b"Warning")) + 1 :]
            line = line[: line.index(b"\n")]
            self.assertTrue(PERCENT.search(line), "no percentage on the narrow terminal")
            dots = 0
            for i, byte in enumerate(line):
                if byte == ord("."):
                    dots += 1
                if PERCENT.match(line, i):
                    self.assertLess(dots + 6, 66, "a percentage past the last column")


def main():
    global VEDO, SOURCE
    VEDO, SOURCE, group = sys.argv[1], sys.argv[2], sys.argv[3]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(
        {"quiet": Quiet, "terminal": Terminal}[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
