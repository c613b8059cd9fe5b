// The dot plot of --dotplot: an SVG picture of the reported alignments (the first -O records of
// the results), the first file's sequences laid end to end along x, the second file's (the first
// again in a one-file run) along y, origin at the bottom left.
//
// Each alignment is a segment from its start to its end point in forward coordinates of both
// files: a forward one from (start1, start2) to (end1, end2), a reverse one from (start1, end2)
// to (end1, start2). The two strands have the colours blue and vermillion of the Okabe-Ito
// palette, which readers with any common colour-vision deficiency tell apart.
//
// Size. Up to k_all_segments alignments, every one is a <line> of its own. Above that the
// segments at least a pixel long stay lines (the k_max_lines longest of them when there are
// more), and the others are merged per strand into a raster of square cells over the plot
// area, each painted cell drawn once (runs of cells in a row as one stroke). The cells are one
// pixel wide, widened (2, 4, 8 px) while the runs would exceed k_max_runs. Lines and runs are
// thus bounded whatever the number of alignments, and the file stays well under 5 MB.
#include "output/output.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t k_all_segments = 10000;   // up to this many alignments, each is a line
constexpr size_t k_max_lines    = 20000;   // beyond, at most this many lines ...
constexpr size_t k_max_runs     = 100000;  // ... and this many runs of raster cells
constexpr int k_max_cell        = 8;       // the widest raster cell, in pixels

// The picture: the plot area and the margins around it (pixels).
constexpr double k_plot   = 800.0;  // width and height of the plot area
constexpr double k_left   = 90.0;   // y ticks and the y axis title
constexpr double k_top    = 160.0;  // the first file's sequence names
constexpr double k_right  = 170.0;  // the second file's sequence names
constexpr double k_bottom = 80.0;   // x ticks and the x axis title
constexpr double k_width  = k_left + k_plot + k_right;
constexpr double k_height = k_top + k_plot + k_bottom;

constexpr size_t k_name_chars    = 24;  // a sequence name is cut to this many characters
constexpr size_t k_title_chars   = 80;  // a file name in an axis title
constexpr size_t k_tooltip_chars = 256;
constexpr double k_name_font     = 10.0;
constexpr double k_char_width    = 0.62;  // of the font size, a generous sans-serif average
constexpr double k_min_label_px  = 11.0;  // a sequence narrower than this gets no name

const char k_forward_colour[] = "#0072B2";
const char k_reverse_colour[] = "#D55E00";

// The length of the well-formed UTF-8 sequence at s (no overlong form, no surrogate, nothing
// beyond U+10FFFF, not U+FFFE or U+FFFF), or 0.
int utf8_length(const unsigned char* s) {
    const unsigned char c = s[0];
    int need              = 0;
    uint32_t code         = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
        code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        code = c & 0x07u;
    } else {
        return 0;
    }
    for (int k = 1; k < need; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;  // also stops at the terminator
        code = (code << 6) | (s[k] & 0x3Fu);
    }
    const uint32_t least = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return need;
}

// Text from the input (sequence and file names) for XML character data or an attribute value,
// one entry per character: the five special characters as entities, well-formed UTF-8 kept, any
// other byte (a control character or broken UTF-8, which XML does not allow) as '?'.
std::vector<std::string> xml_characters(const char* text) {
    std::vector<std::string> out;
    for (const auto* s = reinterpret_cast<const unsigned char*>(text); *s != 0;) {
        const unsigned char c = *s;
        if (c >= 0x80) {
            const int length = utf8_length(s);
            out.emplace_back(length > 0 ? std::string(reinterpret_cast<const char*>(s),
                                                      static_cast<size_t>(length))
                                        : std::string("?"));
            s += length > 0 ? length : 1;
            continue;
        }
        switch (c) {
        case '&':
            out.emplace_back("&amp;");
            break;
        case '<':
            out.emplace_back("&lt;");
            break;
        case '>':
            out.emplace_back("&gt;");
            break;
        case '"':
            out.emplace_back("&quot;");
            break;
        case '\'':
            out.emplace_back("&apos;");
            break;
        default:
            out.emplace_back(1, (c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c));
        }
        ++s;
    }
    return out;
}

// At most max_chars characters of the text for XML; a longer one is cut and ends with an
// ellipsis. *shown (when given) receives the number of characters written.
std::string xml_text(const char* text, size_t max_chars, size_t* shown = nullptr) {
    const std::vector<std::string> chars = xml_characters(text);
    const bool cut                       = chars.size() > max_chars;
    const size_t kept                    = cut ? max_chars - 1 : chars.size();
    std::string out;
    for (size_t i = 0; i < kept; ++i)
        out += chars[i];
    if (cut) out += "\xE2\x80\xA6";
    if (shown != nullptr) *shown = cut ? max_chars : kept;
    return out;
}

// The last component of a path, as given; standard input is "stdin", as in messages.
const char* base_name(const std::string& path) {
    if (path == "-") return "stdin";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path.c_str()
                                                                  : path.c_str() + slash + 1;
}

// One axis: the sequences of a file end to end.
struct axis {
    const seq_data* seq;
    std::vector<double> offset;  // nbchunks + 1 cumulative lengths
    double length;               // all letters, at least 1
};

axis make_axis(const seq_data& seq) {
    axis a;
    a.seq = &seq;
    a.offset.assign(static_cast<size_t>(seq.nbchunks) + 1, 0.0);
    for (int i = 0; i < seq.nbchunks; ++i)
        a.offset[i + 1] = a.offset[i] + static_cast<double>(seq.chunksize[i]);
    a.length = std::max(a.offset.back(), 1.0);
    return a;
}

double x_pixel(const axis& a, double position) {
    return k_left + position * (k_plot / a.length);
}
double y_pixel(const axis& a, double position) {
    return k_top + k_plot - position * (k_plot / a.length);
}

// One alignment in pixels.
struct segment {
    double x1, y1, x2, y2;
    bool reverse;
    double pixels() const { return std::max(std::fabs(x2 - x1), std::fabs(y2 - y1)); }
};

std::vector<segment> plotted_segments(const search_context& ctx, const MA* head, const axis& ax,
                                      const axis& ay) {
    std::vector<segment> out;
    const long limit = ctx.opt.output_limit;
    long written     = 0;
    for (const MA* ma = head; ma != nullptr && written < limit; ma = ma->next, ++written) {
        const double off1 = ax.offset[ma->chunk1];
        const double off2 = ay.offset[ma->chunk2];
        const double C    = static_cast<double>(ctx.seq[0].chunksize[ma->chunk1]);
        double start1 = ma->left1, end1 = ma->right1;
        double start2 = ma->left2, end2 = ma->right2;
        if (ma->reverse) {
            // The query side counts on the reverse complement of its chunk.
            start1 = C - ma->right1;
            end1   = C - ma->left1;
            std::swap(start2, end2);
        }
        out.push_back(segment{x_pixel(ax, off1 + start1), y_pixel(ay, off2 + start2),
                              x_pixel(ax, off1 + end1), y_pixel(ay, off2 + end2),
                              ma->reverse != 0});
    }
    return out;
}

// The raster of one strand: painted cells of `cell` pixels over the plot area.
struct raster {
    int cell;
    int n;  // cells per side
    std::vector<uint8_t> painted;
};

raster make_raster(int cell) {
    raster r;
    r.cell = cell;
    r.n    = static_cast<int>(std::ceil(k_plot / cell));
    r.painted.assign(static_cast<size_t>(r.n) * static_cast<size_t>(r.n), 0);
    return r;
}

int cell_of(const raster& r, double pixels_from_edge) {
    const int i = static_cast<int>(std::floor(pixels_from_edge / r.cell));
    return std::clamp(i, 0, r.n - 1);
}

// Paints the cells along s, sampled at least twice per cell.
void paint(raster& r, const segment& s) {
    const int steps = static_cast<int>(std::ceil(2.0 * s.pixels() / r.cell)) + 1;
    for (int k = 0; k <= steps; ++k) {
        const double t                              = static_cast<double>(k) / steps;
        const int i                                 = cell_of(r, s.x1 + t * (s.x2 - s.x1) - k_left);
        const int j                                 = cell_of(r, s.y1 + t * (s.y2 - s.y1) - k_top);
        r.painted[static_cast<size_t>(j) * r.n + i] = 1;
    }
}

// The runs of painted cells in the rows, as path data (one "M x y h w" per run).
struct raster_runs {
    std::string path;
    size_t runs  = 0;
    size_t cells = 0;
};

raster_runs runs_of(const raster& r) {
    raster_runs out;
    char buffer[64];
    for (int j = 0; j < r.n; ++j) {
        const uint8_t* row = &r.painted[static_cast<size_t>(j) * r.n];
        for (int i = 0; i < r.n;) {
            if (row[i] == 0) {
                ++i;
                continue;
            }
            int end = i;
            while (end < r.n && row[end] != 0)
                ++end;
            std::snprintf(buffer, sizeof buffer, "M%g %gh%d", k_left + i * r.cell,
                          k_top + (j + 0.5) * r.cell, (end - i) * r.cell);
            out.path += buffer;
            ++out.runs;
            out.cells += static_cast<size_t>(end - i);
            i = end;
        }
    }
    return out;
}

// The "nice" tick step (1, 2 or 5 times a power of ten) giving about eight intervals.
double tick_step(double length) {
    const double raw = std::max(length / 8.0, 1.0);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double n   = raw / mag;
    return (n < 1.5 ? 1.0 : n < 3.5 ? 2.0 : n < 7.5 ? 5.0 : 10.0) * mag;
}

struct tick_unit {
    double size;
    const char* name;
};

// The unit of an axis's labels, from its length.
tick_unit unit_of(double length) {
    if (length >= 1e6) return {1e6, "Mb"};
    if (length >= 1e4) return {1e3, "kb"};
    return {1.0, "bp"};
}

// "0", "500 bp", "2 kb", "0.5 Mb": the decimals the step needs.
std::string tick_label(double position, double step, tick_unit unit) {
    if (position == 0.0) return "0";
    int decimals = 0;
    for (double s = step / unit.size; decimals < 6; ++decimals, s *= 10.0)
        if (std::fabs(s - std::round(s)) < 1e-6) break;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, position / unit.size, unit.name);
    return buffer;
}

void write_ticks(std::FILE* out, const axis& ax, const axis& ay) {
    std::fputs("<g id=\"ticks\" stroke=\"#000\" stroke-width=\"1\">\n", out);
    const double sx = tick_step(ax.length), sy = tick_step(ay.length);
    for (double p = 0.0; p <= ax.length + 0.5; p += sx) {
        const double x = x_pixel(ax, p);
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", x,
                     k_top + k_plot, x, k_top + k_plot + 5.0);
    }
    for (double p = 0.0; p <= ay.length + 0.5; p += sy) {
        const double y = y_pixel(ay, p);
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", k_left - 5.0,
                     y, k_left, y);
    }
    std::fputs("</g>\n", out);
    std::fputs("<g id=\"tick-labels\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#000\">\n",
               out);
    const tick_unit ux = unit_of(ax.length), uy = unit_of(ay.length);
    for (double p = 0.0; p <= ax.length + 0.5; p += sx)
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n",
                     x_pixel(ax, p), k_top + k_plot + 18.0, tick_label(p, sx, ux).c_str());
    for (double p = 0.0; p <= ay.length + 0.5; p += sy)
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n",
                     k_left - 8.0, y_pixel(ay, p) + 4.0, tick_label(p, sy, uy).c_str());
    std::fputs("</g>\n", out);
}

// The sequence boundaries (a line where two sequences meet, at most one per pixel) and names.
void write_sequences(std::FILE* out, const axis& ax, const axis& ay) {
    std::fputs("<g id=\"boundaries\" stroke=\"#9a9a9a\" stroke-width=\"0.6\">\n", out);
    double last = -1.0;
    for (size_t i = 1; i + 1 < ax.offset.size(); ++i) {
        const double x = x_pixel(ax, ax.offset[i]);
        if (x - last < 1.0) continue;
        last = x;
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", x, k_top, x,
                     k_top + k_plot);
    }
    last = -1.0;
    for (size_t i = 1; i + 1 < ay.offset.size(); ++i) {
        const double y = y_pixel(ay, ay.offset[i]);
        if (last >= 0.0 && last - y < 1.0) continue;
        last = y;
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", k_left, y,
                     k_left + k_plot, y);
    }
    std::fputs("</g>\n", out);

    // Names: the first file's above the plot (horizontal where the name fits across its
    // sequence, else upright), the second file's on the right. A sequence too narrow for a line
    // of text gets none; the full name (up to k_tooltip_chars) is the tooltip.
    std::fprintf(out,
                 "<g id=\"names\" font-family=\"sans-serif\" font-size=\"%g\" fill=\"#333\">\n",
                 k_name_font);
    const double char_px = k_name_font * k_char_width;
    for (int i = 0; i < ax.seq->nbchunks; ++i) {
        const char* name = ax.seq->chunkname[i];
        const double x1 = x_pixel(ax, ax.offset[i]), x2 = x_pixel(ax, ax.offset[i + 1]);
        const double w = x2 - x1;
        if (w < k_min_label_px) continue;
        size_t chars            = 0;
        const std::string shown = xml_text(name, k_name_chars, &chars);
        const std::string full  = xml_text(name, k_tooltip_chars);
        if (static_cast<double>(chars) * char_px + 4.0 <= w)
            std::fprintf(out,
                         "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\"><title>%s</title>%s"
                         "</text>\n",
                         (x1 + x2) / 2.0, k_top - 6.0, full.c_str(), shown.c_str());
        else
            std::fprintf(out,
                         "<text transform=\"translate(%.2f %.2f) rotate(-90)\"><title>%s</title>%s"
                         "</text>\n",
                         (x1 + x2) / 2.0 + k_name_font * 0.35, k_top - 6.0, full.c_str(),
                         shown.c_str());
    }
    for (int i = 0; i < ay.seq->nbchunks; ++i) {
        const char* name = ay.seq->chunkname[i];
        const double y1 = y_pixel(ay, ay.offset[i]), y2 = y_pixel(ay, ay.offset[i + 1]);
        if (y1 - y2 < k_min_label_px) continue;
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\"><title>%s</title>%s</text>\n",
                     k_left + k_plot + 6.0, (y1 + y2) / 2.0 + k_name_font * 0.35,
                     xml_text(name, k_tooltip_chars).c_str(), xml_text(name, k_name_chars).c_str());
    }
    std::fputs("</g>\n", out);
}

void write_lines(std::FILE* out, const std::vector<const segment*>& lines, bool reverse) {
    std::fprintf(out, "<g id=\"%s\" stroke=\"%s\" stroke-width=\"1.5\" stroke-linecap=\"round\">\n",
                 reverse ? "reverse" : "forward", reverse ? k_reverse_colour : k_forward_colour);
    for (const segment* s : lines)
        if (s->reverse == reverse)
            std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", s->x1,
                         s->y1, s->x2, s->y2);
    std::fputs("</g>\n", out);
}

}  // namespace

void write_dotplot(const search_context& ctx, const MA* head, std::FILE* out) {
    const axis ax                  = make_axis(ctx.seq[0]);
    const axis ay                  = make_axis(ctx.seq[1]);
    const std::vector<segment> all = plotted_segments(ctx, head, ax, ay);
    size_t forward                 = 0;
    for (const segment& s : all)
        forward += s.reverse ? 0 : 1;

    // What stays a line; the rest goes to the rasters.
    std::vector<const segment*> lines, merged;
    for (const segment& s : all)
        (all.size() <= k_all_segments || s.pixels() >= 1.0 ? lines : merged).push_back(&s);
    if (lines.size() > k_max_lines) {
        std::stable_sort(lines.begin(), lines.end(), [](const segment* a, const segment* b) {
            return a->pixels() > b->pixels();
        });
        merged.insert(merged.end(), lines.begin() + k_max_lines, lines.end());
        lines.resize(k_max_lines);
    }
    raster_runs runs[2];
    int cell = 1;
    if (!merged.empty()) {
        for (;; cell *= 2) {
            raster r[2] = {make_raster(cell), make_raster(cell)};
            for (const segment* s : merged)
                paint(r[s->reverse ? 1 : 0], *s);
            runs[0] = runs_of(r[0]);
            runs[1] = runs_of(r[1]);
            if (runs[0].runs + runs[1].runs <= k_max_runs || cell >= k_max_cell) break;
        }
    }

    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                 "viewBox=\"0 0 %g %g\">\n",
                 k_width, k_height, k_width, k_height);
    const std::string first = xml_text(base_name(ctx.file_name[0]), k_title_chars);
    const std::string second =
        xml_text(base_name(ctx.nb_files == 2 ? ctx.file_name[1] : ctx.file_name[0]), k_title_chars);
    std::fprintf(out, "<title>vedo dot plot: %s / %s</title>\n", first.c_str(), second.c_str());
    std::fprintf(out,
                 "<desc>%zu alignments: %zu forward, %zu reverse; %zu drawn as lines, %zu "
                 "merged into cells of %d px</desc>\n",
                 all.size(), forward, all.size() - forward, lines.size(), merged.size(), cell);
    std::fprintf(out, "<rect width=\"%g\" height=\"%g\" fill=\"#fff\"/>\n", k_width, k_height);
    std::fprintf(out,
                 "<rect id=\"frame\" x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" "
                 "stroke=\"#000\" stroke-width=\"1\"/>\n",
                 k_left, k_top, k_plot, k_plot);
    write_sequences(out, ax, ay);
    write_ticks(out, ax, ay);

    // Axis titles (the file names) and the legend.
    std::fprintf(out,
                 "<g font-family=\"sans-serif\" font-size=\"13\" fill=\"#000\">\n"
                 "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n"
                 "<text transform=\"translate(%.2f %.2f) rotate(-90)\" "
                 "text-anchor=\"middle\">%s</text>\n</g>\n",
                 k_left + k_plot / 2.0, k_top + k_plot + 45.0, first.c_str(), 22.0,
                 k_top + k_plot / 2.0, second.c_str());
    std::fprintf(out,
                 "<g id=\"legend\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#000\" "
                 "stroke-width=\"3\">\n"
                 "<line x1=\"8\" y1=\"16\" x2=\"26\" y2=\"16\" stroke=\"%s\"/>"
                 "<text x=\"31\" y=\"20\">forward</text>\n"
                 "<line x1=\"8\" y1=\"34\" x2=\"26\" y2=\"34\" stroke=\"%s\"/>"
                 "<text x=\"31\" y=\"38\">reverse</text>\n</g>\n",
                 k_forward_colour, k_reverse_colour);

    // The alignments, clipped to the plot area.
    std::fprintf(
        out,
        "<clipPath id=\"plot-area\"><rect x=\"%g\" y=\"%g\" width=\"%g\" "
        "height=\"%g\"/></clipPath>\n<g id=\"alignments\" clip-path=\"url(#plot-area)\">\n",
        k_left, k_top, k_plot, k_plot);
    for (int strand = 0; strand < 2; ++strand) {
        if (runs[strand].runs == 0) continue;
        std::fprintf(out,
                     "<path id=\"%s-cells\" fill=\"none\" stroke=\"%s\" stroke-opacity=\"0.6\" "
                     "stroke-width=\"%g\" "
                     "d=\"%s\"/>\n",
                     strand == 0 ? "forward" : "reverse",
                     strand == 0 ? k_forward_colour : k_reverse_colour, cell * 1.5,
                     runs[strand].path.c_str());
    }
    write_lines(out, lines, false);
    write_lines(out, lines, true);
    std::fputs("</g>\n</svg>\n", out);
}
