// The dot plot of --dotplot FILE.html: one self-contained page (its script and style inline,
// nothing fetched) that draws the reported alignments on a canvas, with zoom (wheel, buttons),
// pan (drag), a tooltip per alignment, sliders for a minimum length and a maximum E-value, and
// sequence names cut to the room they have.
//
// The records are those of the SVG plot (the first -O of the list), at most k_page_records of
// them (the longest, when there are more, in list order), embedded as JSON in a
// <script type="application/json"> element. Everything from the input reaches the page as JSON
// strings in which '<', '>' and '&' are escaped, so no name can close the element or open a
// comment, and the script puts names into the page as text only (textContent, fillText).
#include "output/output.h"
#include "output/plot_text.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Bounds the JSON the page must parse, walk through on every redraw and search for the tooltip.
// page_data applies it: a list of 250000 records embeds the 200000 longest, while the total
// written beside them stays 250000.
constexpr size_t k_page_records = 200000;
// Counted in bytes of the input, not in characters or escaped output: a less-than sign counts as
// one byte although six characters are written for it. As the default argument of json_string it
// applies to the two file names as well as to the sequence names.
constexpr size_t k_name_bytes   = 1000;  // a longer name is cut (at a character boundary)

// A JSON string of text from the input: quotes, backslashes and control characters escaped,
// '<', '>', '&', U+2028 and U+2029 too (they would otherwise end the script element or the
// line), well-formed UTF-8 kept, any other byte as U+FFFD.
void json_string(std::string& out, const char* text, size_t max_bytes = k_name_bytes) {
    // The text is appended to what the caller has built so far, with both quotes written here, so
    // an empty name still gives a valid empty JSON string and keeps its place in an array.
    out += '"';
    const auto* s     = reinterpret_cast<const unsigned char*>(text);
    const auto* start = s;
    char buffer[8];
    // The limit is tested between characters, not inside one. A character of three bytes that
    // starts at byte 999 is therefore copied whole and 1002 bytes are taken, so that the cut
    // leaves no broken UTF-8 behind.
    while (*s != 0 && static_cast<size_t>(s - start) < max_bytes) {
        const unsigned char c = *s;
        if (c >= 0x80) {
            // The return value serves both as a check and as a byte count: 0 marks a byte that
            // starts no well-formed sequence, anything else is the number of bytes to take
            // together.
            const int length = utf8_length(s);
            if (length == 0) {
                // Skip a single byte after a failure, so that reading resumes at the very next
                // one: a lone 0xFF between two letters costs one replacement character and both
                // letters survive.
                out += "\\ufffd";
                ++s;
            } else if (length == 3 && c == 0xE2 && s[1] == 0x80 && (s[2] == 0xA8 || s[2] == 0xA9)) {
                // The bytes E2 80 A8 are U+2028 and E2 80 A9 are U+2029, so the third byte alone
                // decides which escape is written.
                out += s[2] == 0xA8 ? "\\u2028" : "\\u2029";
                s += 3;
            } else {
                out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(length));
                s += length;
            }
            // The pointer has already moved past the whole character; falling through to the
            // increment at the end of the loop would skip a byte of the next one.
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
        ++s;
    }
    out += '"';
}

// Text for HTML character data: the five special characters as references, control
// characters and broken UTF-8 as '?'.
std::string html_text(const char* text) {
    // Unlike json_string this has no length limit and adds no quotes. The result is for element
    // text, here the page title and the heading; inside a script element the references would not
    // be decoded, which is why the JSON has its own escaping.
    std::string out;
    for (const auto* s = reinterpret_cast<const unsigned char*>(text); *s != 0;) {
        const unsigned char c = *s;
        if (c >= 0x80) {
            const int length = utf8_length(s);
            // A well-formed character passes through unchanged, since the page declares UTF-8 as
            // its charset. A length of 0 replaces one byte by a question mark and moves on by one,
            // so the loop advances on bad input too.
            if (length > 0)
                out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(length));
            else
                out += '?';
            s += length > 0 ? length : 1;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // A tab is kept, but a newline or carriage return counts as a control character and
            // becomes a question mark, so the title and the heading stay on one line in the source
            // of the page.
            out += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
        }
        ++s;
    }
    return out;
}

// Writes one axis as two parallel arrays: entry i of the names and entry i of the lengths belong
// to the same sequence, and the records refer to it by that zero-based index. The script adds the
// lengths up into offsets, so lengths 100 and 50 give 0, 100, 150, and the first base of the
// second sequence is drawn from 100 to 101. Dropping or reordering an entry in just one of the
// arrays would shift names or alignments.
void json_names(std::string& out, const seq_data& seq) {
    out += "{\"names\":[";
    for (int i = 0; i < seq.nbchunks; ++i) {
        if (i > 0) out += ',';
        // Each name goes through the escaping even when it is empty, so the array keeps exactly
        // nbchunks entries.
        json_string(out, seq.chunkname[i]);
    }
    out += "],\"lengths\":[";
    // The lengths are written in full even where a name was cut, because the length of the axis
    // and every boundary drawn on it come from them.
    for (int i = 0; i < seq.nbchunks; ++i) {
        if (i > 0) out += ',';
        out += std::to_string(seq.chunksize[i]);
    }
    out += "]}";
}

// The page's data: the files, the two axes, the records. A record is [sequence of the first
// file, its start, end (1-based, inclusive, forward), sequence of the second file, its start,
// end (as -d 2 gives them: downwards on the reverse strand), 1 on the reverse strand, percent
// identity, E-value (null when not finite), alignment columns].
std::string page_data(const search_context& ctx, const std::vector<plot_record>& all,
                      const char* first_file, const char* second_file) {
    // Work on indices rather than on the records, so the caller's list stays as it is and no
    // record is copied for sorting. Without a cut this remains the identity 0, 1, 2 and so on, and
    // the records come out in list order.
    std::vector<size_t> kept(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        kept[i] = i;
    if (kept.size() > k_page_records) {
        // Longest first, and stable, so that among records of equal length at the limit the ones
        // earlier in the list are kept and the same input gives the same page.
        std::stable_sort(kept.begin(), kept.end(),
                         [&](size_t a, size_t b) { return all[a].length > all[b].length; });
        kept.resize(k_page_records);
        // Sorting the surviving indices in ascending order restores the list order. With lengths
        // 5, 9, 7 and a limit of two, the sort by length gives indices 1, 2, 0, the cut leaves 1,
        // 2, and this step puts them in the order of the list.
        std::sort(kept.begin(), kept.end());
    }

    // The keys first, second, x, y, total and alignments are read by name in k_script; a change
    // here needs the same change there.
    std::string out = "{\"first\":";
    json_string(out, first_file);
    out += ",\"second\":";
    json_string(out, second_file);
    out += ",\"x\":";
    // The x axis is the first file and the y axis the second. ctx.seq[1] is read even when there
    // is a single input file, so it has to be filled in that case too.
    json_names(out, ctx.seq[0]);
    out += ",\"y\":";
    json_names(out, ctx.seq[1]);
    // The total counts all the records handed in, not those kept. The script compares it with the
    // length of the alignments array and mentions the longest ones in its summary when the array
    // is shorter.
    out += ",\"total\":" + std::to_string(all.size()) + ",\"alignments\":[";
    char buffer[256];
    for (size_t k = 0; k < kept.size(); ++k) {
        const plot_record& r = all[kept[k]];
        // Starts as the JSON literal null and is overwritten for a finite value only. printf would
        // write inf or nan otherwise, which JSON.parse rejects, and one such record would stop the
        // whole page. The tooltip shows a dash for null.
        char evalue[32]      = "null";
        if (std::isfinite(r.evalue)) std::snprintf(evalue, sizeof evalue, "%.3g", r.evalue);
        // The script reads these fields by position, from a[0] to a[9], so their order and number
        // are a contract with it. Starts and ends stay 1-based here and become edges there: 11 to
        // 20 on the forward strand is drawn from 10 to 20, and 20 down to 11 on the reverse strand
        // from 20 to 10, both ten positions long. The comma goes before every record but the
        // first, as JSON allows none after the last.
        std::snprintf(buffer, sizeof buffer, "%s[%d,%ld,%ld,%d,%ld,%ld,%d,%.2f,%s,%ld]",
                      k > 0 ? "," : "", r.chunk1, r.qstart, r.qend, r.chunk2, r.sstart, r.send,
                      r.reverse ? 1 : 0, r.identity, evalue, r.length);
        out += buffer;
        // A line break after every 64 records keeps the lines of the file at a moderate length. It
        // falls between two array elements, where JSON ignores white space.
        if (k % 64 == 63) out += '\n';
    }
    out += "]}";
    return out;
}

// Several rules here carry the script. The plot box is positioned and the canvas is a block, so
// tooltip offsets are canvas coordinates; pointer-events:none stops the tooltip from taking the
// mouse away from the canvas; pre-wrap makes the newlines in the tooltip text visible. The canvas
// must get no border or padding, since the script takes mouse positions relative to its outer box.
// The raw string ends at the first closing parenthesis followed by a double quote, so the text
// must not contain that pair.
constexpr const char k_style[] =
    R"(body{font-family:sans-serif;margin:16px;color:#000;background:#fff}
h1{font-size:17px;margin:0 0 4px 0;overflow-wrap:anywhere}
#summary{font-size:13px;color:#333;margin:0 0 8px 0}
#controls{font-size:13px;display:flex;flex-wrap:wrap;gap:6px 16px;align-items:center;margin:0 0 8px 0}
#controls label{display:flex;align-items:center;gap:6px}
.key{display:inline-block;width:18px;height:3px;vertical-align:middle;margin-right:5px}
#plot{position:relative;display:inline-block}
#canvas{display:block;cursor:crosshair;touch-action:none;user-select:none}
#tooltip{position:absolute;display:none;pointer-events:none;background:rgba(255,255,255,.96);
border:1px solid #888;border-radius:3px;padding:4px 7px;font-size:12px;line-height:1.4;
white-space:pre-wrap;overflow-wrap:anywhere;max-width:420px;z-index:2}
button{font-size:13px;min-width:28px}
)";

// The ids are looked up by k_script, and the two key colours repeat its FORWARD and REVERSE. Both
// sliders run from 0 to 1000 and are scaled in the script. The length grows with the square: at
// 500 and a longest alignment of 8000 columns the minimum is 2000. The E-value is interpolated
// between the logarithms of the smallest and largest positive values: at 500, between 1e-50 and 1,
// the maximum is 1e-25. At 1000 no E-value filter applies, which is the one setting that shows
// records whose E-value is null.
constexpr const char k_body[] = R"(<div id="controls">
<span><span class="key" style="background:#0072B2"></span>forward</span>
<span><span class="key" style="background:#D55E00"></span>reverse</span>
<label>minimum length <input id="min-length" type="range" min="0" max="1000" value="0"><output id="min-length-value">0</output></label>
<label>maximum E-value <input id="max-evalue" type="range" min="0" max="1000" value="1000"><output id="max-evalue-value">any</output></label>
<span><button id="zoom-in" title="zoom in">+</button> <button id="zoom-out" title="zoom out">&minus;</button> <button id="reset" title="the whole plot">reset</button></span>
<span id="shown-count"></span>
</div>
<div id="plot"><canvas id="canvas"></canvas><div id="tooltip" role="tooltip"></div></div>
)";

// The script: the view is a range of positions on each axis; every change redraws the canvas.
constexpr const char k_script[] = R"JS("use strict";
(function () {
  const data = JSON.parse(document.getElementById("vedo-data").textContent);
  const canvas = document.getElementById("canvas");
  const tip = document.getElementById("tooltip");
  const g = canvas.getContext("2d");
  const FORWARD = "#0072B2", REVERSE = "#D55E00";
  const M = {left: 78, top: 26, right: 170, bottom: 56};

  function axisOf(a) {
    const offset = [0];
    for (const l of a.lengths) offset.push(offset[offset.length - 1] + l);
    return {names: a.names, offset: offset, length: Math.max(offset[offset.length - 1], 1)};
  }
  const ax = axisOf(data.x), ay = axisOf(data.y);
  const A = data.alignments, n = A.length;
  // Each record's ends in positions of the whole axes: x from start - 1 to end; y likewise on
  // the forward strand, from start to end - 1 (downwards) on the reverse one.
  const geo = new Float64Array(4 * n);
  let longest = 0, leastE = Infinity, mostE = 0;
  for (let i = 0; i < n; i++) {
    const a = A[i], ox = ax.offset[a[0]], oy = ay.offset[a[3]];
    geo[4 * i] = ox + a[1] - 1;
    geo[4 * i + 2] = ox + a[2];
    geo[4 * i + 1] = a[6] ? oy + a[4] : oy + a[4] - 1;
    geo[4 * i + 3] = a[6] ? oy + a[5] - 1 : oy + a[5];
    longest = Math.max(longest, a[9]);
    if (a[8] !== null && a[8] > 0) { leastE = Math.min(leastE, a[8]); mostE = Math.max(mostE, a[8]); }
  }
  const shown = new Uint8Array(n).fill(1);
  let view = {x0: 0, x1: ax.length, y0: 0, y1: ay.length};
  let W = 800, H = 800, dpr = 1;

  const px = x => M.left + (x - view.x0) * W / (view.x1 - view.x0);
  const py = y => M.top + H - (y - view.y0) * H / (view.y1 - view.y0);
  const bx = p => view.x0 + (p - M.left) * (view.x1 - view.x0) / W;
  const by = p => view.y0 + (M.top + H - p) * (view.y1 - view.y0) / H;

  function resize() {
    const side = Math.max(240, Math.min(900, window.innerWidth - M.left - M.right - 40,
                                         window.innerHeight - M.top - M.bottom - 150));
    W = H = Math.round(side);
    dpr = window.devicePixelRatio || 1;
    const cw = M.left + W + M.right, ch = M.top + H + M.bottom;
    canvas.style.width = cw + "px";
    canvas.style.height = ch + "px";
    canvas.width = Math.round(cw * dpr);
    canvas.height = Math.round(ch * dpr);
  }

  // Text cut with an ellipsis to at most max pixels.
  function fit(text, max) {
    if (max <= 0) return "";
    if (g.measureText(text).width <= max) return text;
    let lo = 0, hi = text.length;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (g.measureText(text.slice(0, mid) + "\u2026").width <= max) lo = mid; else hi = mid - 1;
    }
    return lo > 0 ? text.slice(0, lo) + "\u2026" : "";
  }

  function tickStep(span, pixels) {
    const raw = Math.max(span / Math.max(2, Math.floor(pixels / 90)), 1);
    const mag = Math.pow(10, Math.floor(Math.log10(raw))), r = raw / mag;
    return (r < 1.5 ? 1 : r < 3.5 ? 2 : r < 7.5 ? 5 : 10) * mag;
  }
  function tickLabel(p, step) {
    if (p === 0) return "0";
    const span = Math.max(Math.abs(p), step);
    const [size, unit] = span >= 1e6 ? [1e6, "Mb"] : span >= 1e4 ? [1e3, "kb"] : [1, "bp"];
    let d = 0;
    for (let s = step / size; d < 6 && Math.abs(s - Math.round(s)) > 1e-6; d++) s *= 10;
    return (p / size).toFixed(d) + " " + unit;
  }

  function draw() {
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    const cw = M.left + W + M.right, ch = M.top + H + M.bottom;
    g.fillStyle = "#fff";
    g.fillRect(0, 0, cw, ch);
    g.save();
    g.beginPath();
    g.rect(M.left, M.top, W, H);
    g.clip();
    // Sequence boundaries.
    g.strokeStyle = "#9a9a9a";
    g.lineWidth = 0.6;
    g.beginPath();
    for (let i = 1; i + 1 < ax.offset.length; i++) {
      const x = px(ax.offset[i]);
      if (x > M.left && x < M.left + W) { g.moveTo(x, M.top); g.lineTo(x, M.top + H); }
    }
    for (let i = 1; i + 1 < ay.offset.length; i++) {
      const y = py(ay.offset[i]);
      if (y > M.top && y < M.top + H) { g.moveTo(M.left, y); g.lineTo(M.left + W, y); }
    }
    g.stroke();
    // The alignments, a strand at a time.
    g.lineWidth = 1.5;
    g.lineCap = "round";
    let count = 0;
    for (const reverse of [0, 1]) {
      g.strokeStyle = reverse ? REVERSE : FORWARD;
      g.beginPath();
      for (let i = 0; i < n; i++) {
        if (!shown[i] || A[i][6] !== reverse) continue;
        const x1 = geo[4 * i], y1 = geo[4 * i + 1], x2 = geo[4 * i + 2], y2 = geo[4 * i + 3];
        if (Math.max(x1, x2) < view.x0 || Math.min(x1, x2) > view.x1 ||
            Math.max(y1, y2) < view.y0 || Math.min(y1, y2) > view.y1) continue;
        g.moveTo(px(x1), py(y1));
        g.lineTo(px(x2), py(y2));
        count++;
      }
      g.stroke();
    }
    g.restore();
    // The frame, the ticks and their labels.
    g.strokeStyle = "#000";
    g.lineWidth = 1;
    g.strokeRect(M.left + 0.5, M.top + 0.5, W, H);
    g.fillStyle = "#000";
    g.font = "11px sans-serif";
    g.beginPath();
    const sx = tickStep(view.x1 - view.x0, W), sy = tickStep(view.y1 - view.y0, H);
    g.textAlign = "center";
    g.textBaseline = "top";
    for (let p = Math.ceil(view.x0 / sx) * sx; p <= view.x1; p += sx) {
      const x = px(p);
      g.moveTo(x, M.top + H); g.lineTo(x, M.top + H + 5);
      g.fillText(tickLabel(p, sx), x, M.top + H + 8);
    }
    g.textAlign = "right";
    g.textBaseline = "middle";
    for (let p = Math.ceil(view.y0 / sy) * sy; p <= view.y1; p += sy) {
      const y = py(p);
      g.moveTo(M.left - 5, y); g.lineTo(M.left, y);
      g.fillText(tickLabel(p, sy), M.left - 8, y);
    }
    g.stroke();
    // Sequence names: the first file's above the plot, each cut to the width its sequence has
    // on the screen; the second file's on the right, cut to the margin.
    g.font = "10px sans-serif";
    g.fillStyle = "#333";
    g.textAlign = "center";
    g.textBaseline = "bottom";
    for (let i = 0; i + 1 < ax.offset.length; i++) {
      const a = Math.max(px(ax.offset[i]), M.left), b = Math.min(px(ax.offset[i + 1]), M.left + W);
      const t = fit(ax.names[i], b - a - 4);
      if (t) g.fillText(t, (a + b) / 2, M.top - 6);
    }
    g.textAlign = "left";
    g.textBaseline = "middle";
    for (let i = 0; i + 1 < ay.offset.length; i++) {
      const a = Math.min(py(ay.offset[i]), M.top + H), b = Math.max(py(ay.offset[i + 1]), M.top);
      if (a - b < 11) continue;
      const t = fit(ay.names[i], M.right - 16);
      if (t) g.fillText(t, M.left + W + 6, (a + b) / 2);
    }
    // Axis titles: the file names.
    g.font = "13px sans-serif";
    g.fillStyle = "#000";
    g.textAlign = "center";
    g.textBaseline = "alphabetic";
    g.fillText(fit(data.first, W), M.left + W / 2, M.top + H + 44);
    g.save();
    g.translate(16, M.top + H / 2);
    g.rotate(-Math.PI / 2);
    g.textBaseline = "middle";
    g.fillText(fit(data.second, H), 0, 0);
    g.restore();
    canvas.dataset.view = [view.x0, view.x1, view.y0, view.y1].map(v => Math.round(v)).join(" ");
    document.getElementById("shown-count").textContent =
      count + " of " + n + " alignments in view";
  }

  // The view kept inside the axes, at least 10 positions wide.
  function setView(x0, x1, y0, y1) {
    function clamp(a, b, length) {
      let span = Math.min(Math.max(b - a, 10), length);
      a = Math.min(Math.max(a, 0), length - span);
      return [a, a + span];
    }
    [view.x0, view.x1] = clamp(x0, x1, ax.length);
    [view.y0, view.y1] = clamp(y0, y1, ay.length);
    hideTip();
    draw();
  }
  function zoom(factor, cx, cy) {
    const x = bx(cx), y = by(cy);
    setView(x - (x - view.x0) * factor, x + (view.x1 - x) * factor,
            y - (y - view.y0) * factor, y + (view.y1 - y) * factor);
  }
  const where = e => { const r = canvas.getBoundingClientRect(); return [e.clientX - r.left, e.clientY - r.top]; };
  const inPlot = (x, y) => x >= M.left && x <= M.left + W && y >= M.top && y <= M.top + H;

  canvas.addEventListener("wheel", e => {
    const [x, y] = where(e);
    if (!inPlot(x, y)) return;
    e.preventDefault();
    zoom(Math.exp(Math.max(-300, Math.min(300, e.deltaY)) * 0.002), x, y);
  }, {passive: false});
  document.getElementById("zoom-in").addEventListener("click", () => zoom(0.5, M.left + W / 2, M.top + H / 2));
  document.getElementById("zoom-out").addEventListener("click", () => zoom(2, M.left + W / 2, M.top + H / 2));
  document.getElementById("reset").addEventListener("click", () => setView(0, ax.length, 0, ay.length));
  canvas.addEventListener("dblclick", () => setView(0, ax.length, 0, ay.length));

  let drag = null;
  canvas.addEventListener("mousedown", e => {
    const [x, y] = where(e);
    if (inPlot(x, y)) { drag = {x: x, y: y, view: Object.assign({}, view)}; e.preventDefault(); }
  });
  window.addEventListener("mouseup", () => { drag = null; });
  window.addEventListener("mousemove", e => {
    if (!drag) return;
    const [x, y] = where(e);
    const dx = (x - drag.x) * (drag.view.x1 - drag.view.x0) / W;
    const dy = (y - drag.y) * (drag.view.y1 - drag.view.y0) / H;
    setView(drag.view.x0 - dx, drag.view.x1 - dx, drag.view.y0 + dy, drag.view.y1 + dy);
  });

  function hideTip() { tip.style.display = "none"; }
  function showTip(text, x, y) {
    tip.textContent = text;
    tip.style.display = "block";
    const left = x + 14 + tip.offsetWidth > canvas.offsetWidth ? x - 14 - tip.offsetWidth : x + 14;
    tip.style.left = Math.max(0, left) + "px";
    tip.style.top = Math.max(0, y + 14) + "px";
  }
  // The shown alignment nearest to (x, y), within 6 pixels, or -1.
  function nearest(x, y) {
    let best = -1, bestD = 36;
    for (let i = 0; i < n; i++) {
      if (!shown[i]) continue;
      const x1 = px(geo[4 * i]), y1 = py(geo[4 * i + 1]), x2 = px(geo[4 * i + 2]), y2 = py(geo[4 * i + 3]);
      const dx = x2 - x1, dy = y2 - y1, l = dx * dx + dy * dy;
      const t = l > 0 ? Math.max(0, Math.min(1, ((x - x1) * dx + (y - y1) * dy) / l)) : 0;
      const ex = x1 + t * dx - x, ey = y1 + t * dy - y, d = ex * ex + ey * ey;
      if (d < bestD) { bestD = d; best = i; }
    }
    return best;
  }
  function sequenceAt(a, position) {
    for (let i = 0; i + 1 < a.offset.length; i++)
      if (position >= a.offset[i] && position < a.offset[i + 1]) return a.names[i];
    return null;
  }
  canvas.addEventListener("mousemove", e => {
    if (drag) return;
    const [x, y] = where(e);
    if (inPlot(x, y)) {
      const i = nearest(x, y);
      if (i < 0) { hideTip(); return; }
      const a = A[i];
      showTip(ax.names[a[0]] + "  " + a[1] + "-" + a[2] + "\n" + ay.names[a[3]] + "  " + a[4] +
              "-" + a[5] + "\n" + (a[6] ? "reverse" : "forward") + " strand, " + a[9] +
              " columns\nidentity " + a[7].toFixed(2) + " %, E-value " +
              (a[8] === null ? "-" : String(a[8])), x, y);
    } else if (y < M.top && x >= M.left && x <= M.left + W) {
      const name = sequenceAt(ax, bx(x));
      if (name !== null) showTip(name, x, y); else hideTip();
    } else if (x > M.left + W && y >= M.top && y <= M.top + H) {
      const name = sequenceAt(ay, by(y));
      if (name !== null) showTip(name, x, y); else hideTip();
    } else {
      hideTip();
    }
  });
  canvas.addEventListener("mouseleave", hideTip);

  // The sliders: a minimum length on a square-root scale, a maximum E-value on a log scale.
  const minLength = document.getElementById("min-length"), maxE = document.getElementById("max-evalue");
  function filter() {
    const least = Math.round(longest * Math.pow(minLength.value / 1000, 2));
    let most = Infinity;
    if (Number(maxE.value) < 1000 && leastE <= mostE) {
      const lo = Math.log10(leastE), hi = Math.log10(mostE);
      most = Math.pow(10, lo + (hi - lo) * maxE.value / 1000);
    }
    document.getElementById("min-length-value").textContent = String(least);
    document.getElementById("max-evalue-value").textContent = most === Infinity ? "any" : most.toPrecision(2);
    for (let i = 0; i < n; i++)
      shown[i] = A[i][9] >= least && (most === Infinity || (A[i][8] !== null && A[i][8] <= most)) ? 1 : 0;
    hideTip();
    draw();
  }
  minLength.addEventListener("input", filter);
  maxE.addEventListener("input", filter);

  const total = data.total, forward = A.filter(a => !a[6]).length;
  document.getElementById("summary").textContent =
    total + " alignments" + (n < total ? " (the " + n + " longest shown)" : "") + ": " + forward +
    " forward, " + (n - forward) + " reverse. Wheel or buttons zoom, drag pans, a double click " +
    "shows the whole plot.";
  window.addEventListener("resize", () => { resize(); draw(); });
  resize();
  draw();

  // For scripts and tests: the view, and where an alignment's middle is on the canvas.
  window.vedoDotplot = {
    view: () => Object.assign({}, view),
    middleOf: i => ({x: (px(geo[4 * i]) + px(geo[4 * i + 2])) / 2, y: (py(geo[4 * i + 1]) + py(geo[4 * i + 3])) / 2}),
  };
})();
)JS";

}  // namespace

// Judges by the name alone, without touching the file. What follows the last dot decides, in
// either case: plot.HTML and plot.htm count as pages, plot.html.svg does not.
bool is_html_dotplot(const std::string& name) {
    const size_t dot = name.rfind('.');
    // Without this test the substr below would start at npos + 1, which wraps to 0, and a file
    // called just html would pass for a page.
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    // Lowers the letters A to Z by arithmetic instead of tolower, so the answer does not depend on
    // the locale and bytes above 127 are left alone.
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == "html" || extension == "htm";
}

// Flattens the linked list of alignments into plain records, in list order, so the code that draws
// needs no access to the list. Coordinates, length, identity and E-value come from tabular_values;
// the sequence indices and the strand come from the alignment itself. The list is read, not
// changed, and an empty one gives an empty vector.
std::vector<plot_record> plot_records(const search_context& ctx, const MA* head) {
    std::vector<plot_record> out;
    const long limit = ctx.opt.output_limit;
    long written     = 0;
    // The limit is tested before each record is taken, so exactly the first output_limit
    // alignments are used, or all of them if there are fewer; a limit of 0 yields none.
    for (const MA* ma = head; ma != nullptr && written < limit; ma = ma->next, ++written) {
        const tabular_record t = tabular_values(ctx, ma);
        out.push_back(plot_record{ma->chunk1, ma->chunk2, ma->reverse != 0, t.qstart, t.qend,
                                  t.sstart, t.send, t.length, t.identity, t.evalue});
    }
    return out;
}

// Writes the page from top to bottom in one pass to a stream that is neither opened nor closed
// here. The order matters: the script runs as soon as the browser has read it and looks up the
// controls, the canvas and the data at once, so all of these must come before it. With no records
// the page is still complete and shows the empty axes.
void write_dotplot_html(const search_context& ctx, const std::vector<plot_record>& records,
                        std::FILE* out) {
    const char* first_file = plot_file_name(ctx.file_name[0]);
    // With a single input file both axes carry its name, and the title reads as that file against
    // itself.
    const char* second_file =
        plot_file_name(ctx.nb_files == 2 ? ctx.file_name[1] : ctx.file_name[0]);
    // Escaped once and used for both the title and the heading. The plain names are kept for
    // page_data, which does its own escaping; passing the escaped form would show references such
    // as &amp; literally on the canvas.
    const std::string title = html_text(first_file) + " against " + html_text(second_file);
    // The style, the body and the title are arguments, not part of the format, so a percent sign
    // in a file name is printed as it stands. The summary paragraph is left empty and filled by
    // the script.
    std::fprintf(out,
                 "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                 "<title>vedo dot plot: %s</title>\n<style>\n%s</style>\n</head>\n<body>\n"
                 "<h1 id=\"title\">%s</h1>\n<p id=\"summary\"></p>\n%s",
                 title.c_str(), k_style, title.c_str(), k_body);
    // The JSON is built completely in memory before it is written, so with many records this
    // string is the largest allocation of the page.
    const std::string data = page_data(ctx, records, first_file, second_file);
    // A browser does not execute an element of this type; it merely holds text, which the script
    // fetches through the id vedo-data and parses. Script content is not decoded for character
    // references, so the JSON escapes are what keeps names from ending the element.
    std::fputs("<script type=\"application/json\" id=\"vedo-data\">", out);
    std::fwrite(data.data(), 1, data.size(), out);
    std::fputs("</script>\n<script>\n", out);
    // fputs rather than fprintf, because the script contains percent signs (in the identity line
    // of the tooltip) that a format string would interpret.
    std::fputs(k_script, out);
    std::fputs("</script>\n</body>\n</html>\n", out);
}
