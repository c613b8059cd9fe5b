"""A real browser draws the dot plot: headless Chromium takes a screenshot of the SVG, and the
picture must hold the alignments where the SVG puts them, in their strand's colour.

Exit status 77 (skipped) when chromium is not installed, except in CI (CI set), where .ci/run
installs it and its absence is a failure.

    VEDO_BINARY=build/vedo VEDO_SOURCE_DIR=. /usr/bin/python3 tests/dotplot/browser_test.py [DIR]

With DIR the screenshots are kept there.
"""

import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dotplot_support as dp  # noqa: E402

FORWARD = (0x00, 0x72, 0xB2)
REVERSE = (0xD5, 0x5E, 0x00)


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG without interlacing."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def distance(p, q):
    return sum((a - b) ** 2 for a, b in zip(p, q)) ** 0.5


def near(colour, opacity):
    """The colour drawn with that opacity over white."""
    return tuple(round(c * opacity + 255 * (1 - opacity)) for c in colour)


def screenshot(chromium, svg, png, width, height, profile):
    subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--force-device-scale-factor=1", "--user-data-dir=" + profile,
                    "--window-size=%d,%d" % (width, height), "--screenshot=" + png,
                    "file://" + os.path.abspath(svg)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)


def check(label, plot, png, failures):
    width, height, rows = read_png(png)
    expect_w, expect_h = int(float(plot.root.get("width"))), int(float(plot.root.get("height")))
    if (width, height) != (expect_w, expect_h):
        failures.append("%s: screenshot is %dx%d, the SVG %dx%d" % (label, width, height,
                                                                    expect_w, expect_h))
        return
    white = sum(1 for row in rows for p in row if p == (255, 255, 255))
    # The strand colours inside the plot area (the legend is outside), as lines or as cells.
    fx, fy, fw, fh = (int(v) for v in plot.frame)
    inside = [p for row in rows[fy + 2:fy + fh - 1] for p in row[fx + 2:fx + fw - 1]]
    colours = {}
    for strand, colour in (("forward", FORWARD), ("reverse", REVERSE)):
        targets = [colour, near(colour, 0.6)]
        colours[strand] = sum(1 for p in inside if min(distance(p, t) for t in targets) < 40)
    print("%s: %dx%d, %d pixels not white, %d forward-coloured, %d reverse-coloured"
          % (label, width, height, width * height - white, colours["forward"],
             colours["reverse"]))
    if width * height - white < 2000:
        failures.append("%s: the screenshot is blank" % label)
    for strand in ("forward", "reverse"):
        if colours[strand] < 20:
            failures.append("%s: no %s alignment drawn" % (label, strand))
    # Each raster cell is painted.
    for strand in ("forward", "reverse"):
        cells = plot.cells(strand)
        blank = sum(1 for col, row in cells
                    if rows[int(fy + (row + 0.5) * plot.cell)][int(fx + (col + 0.5) * plot.cell)]
                    == (255, 255, 255))
        if blank:
            failures.append("%s: %d of %d %s cells not painted" % (label, blank, len(cells),
                                                                  strand))
    # Each line is drawn where the SVG says, in its strand's colour (the nearest of the two).
    for strand, colour, other in (("forward", FORWARD, REVERSE), ("reverse", REVERSE, FORWARD)):
        missed = 0
        for x1, y1, x2, y2 in plot.lines[strand]:
            cx, cy = (x1 + x2) / 2, (y1 + y2) / 2
            around = [rows[y][x] for y in range(int(cy) - 2, int(cy) + 3)
                      for x in range(int(cx) - 2, int(cx) + 3)
                      if 0 <= x < width and 0 <= y < height]
            if not any(distance(p, colour) < 60 and distance(p, colour) < distance(p, other)
                       for p in around):
                missed += 1
        if missed:
            failures.append("%s: %d of %d %s lines not drawn where the SVG puts them"
                            % (label, missed, len(plot.lines[strand]), strand))


def main():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        if os.environ.get("CI"):
            print("chromium not found, and CI should have installed it")
            return 1
        print("SKIP: chromium not found (Debian package chromium): the browser check needs it")
        return 77
    keep = sys.argv[1] if len(sys.argv) > 1 else None
    work = dp.temp_dir()
    failures = []
    try:
        repeats = dp.repeat_genomes(work, 110, 100, 2500)
        cases = [
            # (label, arguments): every alignment a line; most of them merged into cells
            ("example pair", [dp.example("genome_a.fa"), dp.example("genome_b.fa")]),
            ("11,000 short repeats", repeats),
        ]
        for k, (label, args) in enumerate(cases):
            svg = os.path.join(work, "plot%d.svg" % k)
            png = os.path.join(keep or work, "dotplot_browser_%d.png" % k)
            status, _, err = dp.run(["-d", "0", "--dotplot", svg] + args)
            if status != 0:
                failures.append("%s: vedo failed: %s" % (label, err))
                continue
            plot = dp.Plot(svg)
            screenshot(chromium, svg, png, int(float(plot.root.get("width"))),
                       int(float(plot.root.get("height"))), os.path.join(work, "profile"))
            check(label, plot, png, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (len(cases) - len({f.split(":")[0] for f in failures}),
                                    len({f.split(":")[0] for f in failures})))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
