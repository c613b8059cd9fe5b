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
#include "output/plot_text.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// The last component of a path, as given; standard input is "stdin", as in messages.
const char* plot_file_name(const std::string& path) {
    if (path == "-") return "stdin";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path.c_str()
                                                                  : path.c_str() + slash + 1;
}

namespace {

constexpr size_t k_all_segments = 10000;   // up to this many alignments, each is a line
constexpr size_t k_max_lines    = 20000;   // beyond, at most this many lines ...
constexpr size_t k_max_runs     = 100000;  // ... and this many runs of raster cells
constexpr int k_max_cell        = 8;       // the widest raster cell, in pixels

// The picture: a header (the title, the legend and the counts), the first file's sequence
// names, the plot area, the x ticks and axis title below it; the y axis title and ticks on the
// left, the second file's sequence names on the right. The margins are sized from the texts
// they hold (see text_width), so no label runs past the picture's edge.
constexpr double k_plot        = 800.0;  // width and height of the plot area
constexpr double k_header      = 56.0;   // the title row and the legend row
constexpr double k_bottom      = 80.0;   // x ticks and the x axis title
constexpr double k_pad         = 12.0;   // between a label and the picture's edge
constexpr double k_title_font  = 15.0;
constexpr double k_axis_font   = 13.0;
constexpr double k_tick_font   = 11.0;
constexpr double k_legend_font = 11.0;

constexpr size_t k_name_chars    = 32;  // a sequence name is cut to this many characters
constexpr size_t k_title_chars   = 80;  // a file name in an axis title
constexpr size_t k_tooltip_chars = 256;
constexpr double k_name_font     = 10.0;
constexpr double k_min_label_px  = 11.0;  // a sequence narrower than this gets no name

const char k_forward_colour[] = "#0072B2";
const char k_reverse_colour[] = "#D55E00";

// The width of an ASCII character in a sans-serif font, in ems: a bound from above of the common
// faces' widths (the wide ones, such as DejaVu Sans), so that a margin sized from it holds the
// text in any of them. Any other character counts as a full em.
double em_width(unsigned char c) {
    if (c == 'W' || c == 'm') return 1.0;
    if (c == 'M' || c == 'w') return 0.88;
    if (c == 'I' || c == 'J' || c == 'i' || c == 'j' || c == 'l') return 0.32;
    if (c >= 'A' && c <= 'Z') return 0.8;
    if (c == 'f' || c == 't' || c == 'r') return 0.44;
    if (c >= 'a' && c <= 'z') return 0.64;
    if (c >= '0' && c <= '9') return 0.64;
    if (c == '.' || c == ',' || c == ':' || c == ';' || c == '|' || c == '!' || c == '\'' ||
        c == ' ')
        return 0.36;
    if (c == '-' || c == '(' || c == ')' || c == '[' || c == ']') return 0.42;
    return 0.8;
}

// One character of a text from the input, for XML, with its width.
struct shown_char {
    std::string xml;
    double em;
};

// Text from the input (sequence and file names) for XML character data or an attribute value,
// one entry per character: the five special characters as entities, well-formed UTF-8 kept, any
// other byte (a control character or broken UTF-8, which XML does not allow) as '?'.
std::vector<shown_char> xml_characters(const char* text) {
    std::vector<shown_char> out;
    for (const auto* s = reinterpret_cast<const unsigned char*>(text); *s != 0;) {
        const unsigned char c = *s;
        if (c >= 0x80) {
            const int length = utf8_length(s);
            if (length > 0)
                out.push_back(
                    {std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(length)),
                     1.0});
            else
                out.push_back({"?", em_width('?')});
            s += length > 0 ? length : 1;
            continue;
        }
        const double em = em_width(c);
        switch (c) {
        case '&':
            out.push_back({"&amp;", em});
            break;
        case '<':
            out.push_back({"&lt;", em});
            break;
        case '>':
            out.push_back({"&gt;", em});
            break;
        case '"':
            out.push_back({"&quot;", em});
            break;
        case '\'':
            out.push_back({"&apos;", em});
            break;
        default:
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                out.push_back({"?", em_width('?')});
            else
                out.push_back({std::string(1, static_cast<char>(c)), em});
        }
        ++s;
    }
    return out;
}

// A text for XML cut to at most max_chars characters and max_px pixels at the font size; a cut
// one ends with an ellipsis.
struct fitted_text {
    std::string xml;
    double px;  // its width, from above
};

fitted_text fit_text(const char* text, size_t max_chars, double font, double max_px = 1e300) {
    const std::vector<shown_char> chars = xml_characters(text);
    double whole                        = 0.0;
    for (const shown_char& c : chars)
        whole += c.em * font;
    fitted_text out{"", 0.0};
    if (chars.size() <= max_chars && whole <= max_px) {
        for (const shown_char& c : chars)
            out.xml += c.xml;
        out.px = whole;
        return out;
    }
    const double ellipsis = 1.0 * font;
    for (size_t i = 0; i + 1 < max_chars && i < chars.size(); ++i) {
        if (out.px + chars[i].em * font + ellipsis > max_px) break;
        out.xml += chars[i].xml;
        out.px += chars[i].em * font;
    }
    out.xml += "\xE2\x80\xA6";
    out.px += ellipsis;
    return out;
}

std::string xml_text(const char* text, size_t max_chars) {
    return fit_text(text, max_chars, 1.0).xml;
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

// Where the plot area lies in the picture, and the picture's size.
struct frame {
    double left, top, right, bottom;  // margins
    double width, height;
};

double x_pixel(const frame& f, const axis& a, double position) {
    return f.left + position * (k_plot / a.length);
}
double y_pixel(const frame& f, const axis& a, double position) {
    return f.top + k_plot - position * (k_plot / a.length);
}

// One alignment in pixels.
struct segment {
    double x1, y1, x2, y2;
    bool reverse;
    double pixels() const { return std::max(std::fabs(x2 - x1), std::fabs(y2 - y1)); }
};

std::vector<segment> plotted_segments(const search_context& ctx, const MA* head, const frame& f,
                                      const axis& ax, const axis& ay) {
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
        out.push_back(segment{x_pixel(f, ax, off1 + start1), y_pixel(f, ay, off2 + start2),
                              x_pixel(f, ax, off1 + end1), y_pixel(f, ay, off2 + end2),
                              ma->reverse != 0});
    }
    return out;
}

// The raster of one strand: painted cells of `cell` pixels over the plot area.
struct raster {
    int cell;
    int n;  // cells per side
    double left, top;
    std::vector<uint8_t> painted;
};

raster make_raster(int cell, const frame& f) {
    raster r;
    r.cell = cell;
    r.n    = static_cast<int>(std::ceil(k_plot / cell));
    r.left = f.left;
    r.top  = f.top;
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
        const int i                                 = cell_of(r, s.x1 + t * (s.x2 - s.x1) - r.left);
        const int j                                 = cell_of(r, s.y1 + t * (s.y2 - s.y1) - r.top);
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
            std::snprintf(buffer, sizeof buffer, "M%g %gh%d", r.left + i * r.cell,
                          r.top + (j + 0.5) * r.cell, (end - i) * r.cell);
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

// The tick positions of an axis: 0, step, 2 step, ... up to its length.
std::vector<double> ticks_of(const axis& a) {
    std::vector<double> out;
    const double step = tick_step(a.length);
    for (double p = 0.0; p <= a.length + 0.5; p += step)
        out.push_back(p);
    return out;
}

void write_ticks(std::FILE* out, const frame& f, const axis& ax, const axis& ay) {
    std::fputs("<g id=\"ticks\" stroke=\"#000\" stroke-width=\"1\">\n", out);
    for (double p : ticks_of(ax)) {
        const double x = x_pixel(f, ax, p);
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", x,
                     f.top + k_plot, x, f.top + k_plot + 5.0);
    }
    for (double p : ticks_of(ay)) {
        const double y = y_pixel(f, ay, p);
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", f.left - 5.0,
                     y, f.left, y);
    }
    std::fputs("</g>\n", out);
    std::fprintf(out,
                 "<g id=\"tick-labels\" font-family=\"sans-serif\" font-size=\"%g\" "
                 "fill=\"#000\">\n",
                 k_tick_font);
    const tick_unit ux = unit_of(ax.length), uy = unit_of(ay.length);
    const double sx = tick_step(ax.length), sy = tick_step(ay.length);
    for (double p : ticks_of(ax))
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n",
                     x_pixel(f, ax, p), f.top + k_plot + 18.0, tick_label(p, sx, ux).c_str());
    for (double p : ticks_of(ay))
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n",
                     f.left - 8.0, y_pixel(f, ay, p) + 4.0, tick_label(p, sy, uy).c_str());
    std::fputs("</g>\n", out);
}

// How a sequence name is shown: nothing when its sequence is too narrow for a line of text,
// across it when it fits there, else upright.
struct name_label {
    enum { none, across, upright } kind;
    fitted_text text;
};

name_label label_of_x(const frame& f, const axis& ax, int i) {
    const double w = x_pixel(f, ax, ax.offset[i + 1]) - x_pixel(f, ax, ax.offset[i]);
    if (w < k_min_label_px) return {name_label::none, {"", 0.0}};
    fitted_text t = fit_text(ax.seq->chunkname[i], k_name_chars, k_name_font);
    if (t.px + 4.0 <= w) return {name_label::across, t};
    return {name_label::upright, t};
}

// The sequence boundaries (a line where two sequences meet, at most one per pixel) and names.
void write_sequences(std::FILE* out, const frame& f, const axis& ax, const axis& ay) {
    std::fputs("<g id=\"boundaries\" stroke=\"#9a9a9a\" stroke-width=\"0.6\">\n", out);
    double last = -1.0;
    for (size_t i = 1; i + 1 < ax.offset.size(); ++i) {
        const double x = x_pixel(f, ax, ax.offset[i]);
        if (x - last < 1.0) continue;
        last = x;
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", x, f.top, x,
                     f.top + k_plot);
    }
    last = -1.0;
    for (size_t i = 1; i + 1 < ay.offset.size(); ++i) {
        const double y = y_pixel(f, ay, ay.offset[i]);
        if (last >= 0.0 && last - y < 1.0) continue;
        last = y;
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", f.left, y,
                     f.left + k_plot, y);
    }
    std::fputs("</g>\n", out);

    // Names: the first file's above the plot, the second file's on the right; the full name (up
    // to k_tooltip_chars) is the tooltip.
    std::fprintf(out,
                 "<g id=\"names\" font-family=\"sans-serif\" font-size=\"%g\" fill=\"#333\">\n",
                 k_name_font);
    for (int i = 0; i < ax.seq->nbchunks; ++i) {
        const name_label label = label_of_x(f, ax, i);
        if (label.kind == name_label::none) continue;
        const double x1 = x_pixel(f, ax, ax.offset[i]), x2 = x_pixel(f, ax, ax.offset[i + 1]);
        const std::string full = xml_text(ax.seq->chunkname[i], k_tooltip_chars);
        if (label.kind == name_label::across)
            std::fprintf(out,
                         "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\"><title>%s</title>%s"
                         "</text>\n",
                         (x1 + x2) / 2.0, f.top - 6.0, full.c_str(), label.text.xml.c_str());
        else
            std::fprintf(out,
                         "<text transform=\"translate(%.2f %.2f) rotate(-90)\"><title>%s</title>%s"
                         "</text>\n",
                         (x1 + x2) / 2.0 + k_name_font * 0.35, f.top - 6.0, full.c_str(),
                         label.text.xml.c_str());
    }
    for (int i = 0; i < ay.seq->nbchunks; ++i) {
        const char* name = ay.seq->chunkname[i];
        const double y1 = y_pixel(f, ay, ay.offset[i]), y2 = y_pixel(f, ay, ay.offset[i + 1]);
        if (y1 - y2 < k_min_label_px) continue;
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\"><title>%s</title>%s</text>\n",
                     f.left + k_plot + 6.0, (y1 + y2) / 2.0 + k_name_font * 0.35,
                     xml_text(name, k_tooltip_chars).c_str(),
                     fit_text(name, k_name_chars, k_name_font).xml.c_str());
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

// The margins that hold every label: the widest y tick label and the y axis title on the
// left, the first file's names above (the tallest upright one), the second file's on the right
// (the widest), the title across the whole.
frame layout(const axis& ax, const axis& ay, double title_px) {
    frame f{0.0, k_header, 0.0, k_bottom, 0.0, 0.0};
    const tick_unit uy = unit_of(ay.length);
    double ticks_px    = 0.0;
    for (double p : ticks_of(ay))
        ticks_px =
            std::max(ticks_px,
                     fit_text(tick_label(p, tick_step(ay.length), uy).c_str(), 64, k_tick_font).px);
    f.left = k_pad + k_axis_font + 10.0 + ticks_px + 8.0;

    // The names above: the plot's horizontal placement does not depend on them, so a provisional
    // frame serves to tell which are upright.
    double names_px = k_name_font + 8.0;
    for (int i = 0; i < ax.seq->nbchunks; ++i) {
        const name_label label = label_of_x(f, ax, i);
        if (label.kind == name_label::upright) names_px = std::max(names_px, label.text.px + 10.0);
    }
    f.top = k_header + names_px;

    double right_px = 0.0;
    for (int i = 0; i < ay.seq->nbchunks; ++i)
        right_px = std::max(right_px, fit_text(ay.seq->chunkname[i], k_name_chars, k_name_font).px);
    f.right  = 6.0 + right_px + k_pad;
    f.left   = std::ceil(f.left);
    f.top    = std::ceil(f.top);
    f.width  = std::ceil(std::max(f.left + k_plot + f.right, title_px + 2.0 * k_pad));
    f.height = f.top + k_plot + f.bottom;
    return f;
}

}  // namespace

void write_dotplot(const search_context& ctx, const MA* head, std::FILE* out) {
    const axis ax          = make_axis(ctx.seq[0]);
    const axis ay          = make_axis(ctx.seq[1]);
    const char* first_file = plot_file_name(ctx.file_name[0]);
    const char* second_file =
        plot_file_name(ctx.nb_files == 2 ? ctx.file_name[1] : ctx.file_name[0]);

    // The title, each file name cut to half the plot's width.
    const fitted_text title_first  = fit_text(first_file, k_title_chars, k_title_font, k_plot / 2);
    const fitted_text title_second = fit_text(second_file, k_title_chars, k_title_font, k_plot / 2);
    const double title_px =
        title_first.px + title_second.px + 9.0 * em_width('a') * k_title_font;  // " against "
    const frame f = layout(ax, ay, title_px);

    const std::vector<segment> all = plotted_segments(ctx, head, f, ax, ay);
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
            raster r[2] = {make_raster(cell, f), make_raster(cell, f)};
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
                 f.width, f.height, f.width, f.height);
    const std::string first  = xml_text(first_file, k_title_chars);
    const std::string second = xml_text(second_file, k_title_chars);
    std::fprintf(out, "<title>vedo dot plot: %s / %s</title>\n", first.c_str(), second.c_str());
    std::fprintf(out,
                 "<desc>%zu alignments: %zu forward, %zu reverse; %zu drawn as lines, %zu "
                 "merged into cells of %d px</desc>\n",
                 all.size(), forward, all.size() - forward, lines.size(), merged.size(), cell);
    std::fprintf(out, "<rect width=\"%g\" height=\"%g\" fill=\"#fff\"/>\n", f.width, f.height);
    std::fprintf(out,
                 "<rect id=\"frame\" x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" "
                 "stroke=\"#000\" stroke-width=\"1\"/>\n",
                 f.left, f.top, k_plot, k_plot);

    // The header: the title, then the legend and the counts on one row.
    std::fprintf(out,
                 "<text id=\"heading\" x=\"%g\" y=\"%g\" font-family=\"sans-serif\" "
                 "font-size=\"%g\" font-weight=\"bold\" fill=\"#000\">%s against %s</text>\n",
                 k_pad, 22.0, k_title_font, title_first.xml.c_str(), title_second.xml.c_str());
    const double ly = 42.0;
    std::fprintf(out,
                 "<g id=\"legend\" font-family=\"sans-serif\" font-size=\"%g\" fill=\"#000\" "
                 "stroke-width=\"3\">\n"
                 "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\"/>"
                 "<text x=\"%g\" y=\"%g\">forward (%zu)</text>\n"
                 "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\"/>"
                 "<text x=\"%g\" y=\"%g\">reverse (%zu)</text>\n</g>\n",
                 k_legend_font, k_pad, ly - 4.0, k_pad + 18.0, ly - 4.0, k_forward_colour,
                 k_pad + 23.0, ly, forward, k_pad + 150.0, ly - 4.0, k_pad + 168.0, ly - 4.0,
                 k_reverse_colour, k_pad + 173.0, ly, all.size() - forward);
    write_sequences(out, f, ax, ay);
    write_ticks(out, f, ax, ay);

    // Axis titles (the file names), cut to the plot's side.
    std::fprintf(out,
                 "<g font-family=\"sans-serif\" font-size=\"%g\" fill=\"#000\">\n"
                 "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n"
                 "<text transform=\"translate(%.2f %.2f) rotate(-90)\" "
                 "text-anchor=\"middle\">%s</text>\n</g>\n",
                 k_axis_font, f.left + k_plot / 2.0, f.top + k_plot + 45.0,
                 fit_text(first_file, k_title_chars, k_axis_font, k_plot).xml.c_str(),
                 k_pad + k_axis_font, f.top + k_plot / 2.0,
                 fit_text(second_file, k_title_chars, k_axis_font, k_plot).xml.c_str());

    // The alignments, clipped to the plot area.
    std::fprintf(
        out,
        "<clipPath id=\"plot-area\"><rect x=\"%g\" y=\"%g\" width=\"%g\" "
        "height=\"%g\"/></clipPath>\n<g id=\"alignments\" clip-path=\"url(#plot-area)\">\n",
        f.left, f.top, k_plot, k_plot);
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
