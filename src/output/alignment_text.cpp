// The full text of an alignment: blocks of five lines of at most 80 characters,
//
//     |1230     |1240        top ruler: query positions (forward strand)
//     ACGTTACGGA-CGTAC...    query letters
//     |||| |:|||  ||.|...    marks
//     ACGT-ACAGAACGTTC...    subject letters
//     |10       |20          bottom ruler: subject positions
//
// and an empty line. The columns are the alignment's column path (alignment_columns), the same
// walk as the statistics', so the text shows the very columns that were counted.
//
// A ruler number of a position N that is a multiple of 10 is written as "|N" from the column of
// its letter onwards, and only when it fits before column 80. At a flush, a number that runs past
// the last column of a shorter block is dropped whole with its bar.
#include "output/output.h"
#include "sequence/sequence.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int LINE_WIDTH = 80;
enum { TOP_RULER = 0, QUERY_LINE = 1, MARK_LINE = 2, SUBJECT_LINE = 3, BOTTOM_RULER = 4 };

char letter(uint8_t code) {
    return gv_alphabet[code & 31];
}

void ruler_cell(char* ruler, int c, char letter_char, long pos) {
    if (letter_char != '-' && pos % 10 == 0) {
        char number[24];
        const int digits = std::snprintf(number, sizeof number, "%ld", pos);
        if (digits + c <= LINE_WIDTH - 1) {
            ruler[c] = '|';
            std::memcpy(ruler + c + 1, number, static_cast<size_t>(digits));
            return;
        }
    }
    if (ruler[c] == '\0') ruler[c] = ' ';
}

// Query position of chunk offset q as the ruler shows it.
long query_position(const text_writer& tw, int chunk1, int reverse, long q) {
    return reverse ? static_cast<long>(tw.first->chunksize[chunk1]) - q : q + 1;
}

const column_walk_names DISPLAY_NAMES = {
    {"display_left_alignment_SG_Border_noflush()", "display_left_alignment_SG_Border_noflush"},
    {"display_alignment_SG_Border_noflush()", "display_alignment_SG_Border_noflush"},
    {"display_right_alignment_SG_Border_noflush()", "display_right_alignment_SG_Border_noflush"},
};

}  // namespace

text_writer make_text_writer(std::FILE* out, const region_setting& rs, const seq_data* first) {
    text_writer tw;
    tw.out   = out;
    tw.rs    = rs;
    tw.first = first;
    std::memset(tw.lines, 0, sizeof tw.lines);
    tw.column = 0;
    return tw;
}

char pair_mark(uint8_t query_code, uint8_t subject_code) {
    int a = query_code & 15, b = subject_code & 15;
    if (a == 7) a = 3;  // U reads as T
    if (b == 7) b = 3;
    if (a == b) return '|';
    if ((a ^ b) == 2) return ':';
    return '.';
}

void display_column(text_writer& tw, char query_char, long query_pos, char mark, char subject_char,
                    long subject_pos) {
    const int c = tw.column;
    ruler_cell(tw.lines[TOP_RULER], c, query_char, query_pos);
    ruler_cell(tw.lines[BOTTOM_RULER], c, subject_char, subject_pos);
    tw.lines[SUBJECT_LINE][c] = subject_char;
    tw.lines[QUERY_LINE][c]   = query_char;
    tw.lines[MARK_LINE][c]    = mark;
    tw.column                 = c + 1;
    if (c == LINE_WIDTH - 1) display_flush(tw);
}

void display_flush(text_writer& tw) {
    const int c = tw.column;
    if (c == 0) return;
    for (int r : {TOP_RULER, BOTTOM_RULER}) {
        char* ruler = tw.lines[r];
        if (ruler[c] != '\0' && ruler[c] != ' ') {
            int cut = 0;
            for (int j = c - 1; j >= 0; --j)
                if (ruler[j] == ' ') {
                    cut = j;
                    break;
                }
            ruler[cut] = '\0';
        }
    }
    for (auto& line : tw.lines)
        line[c] = '\0';
    std::FILE* out = tw.out;
    for (const auto& line : tw.lines) {
        std::fputs(line, out);
        std::fputc('\n', out);
    }
    std::fputc('\n', out);
    tw.column = 0;
    std::memset(tw.lines, 0, sizeof tw.lines);
}

void display_segment(text_writer& tw, int chunk1, int reverse, const uint8_t* query, int qstart,
                     const uint8_t* subject, int sstart, int count) {
    for (int i = 0; i < count; ++i) {
        const int q = qstart + i, s = sstart + i;
        display_column(tw, letter(query[q]), query_position(tw, chunk1, reverse, q),
                       pair_mark(query[q], subject[s]), letter(subject[s]), s + 1L);
    }
}

void display_MA_alignment(text_writer& tw, const uint8_t* query, const uint8_t* subject,
                          const MA* ma) {
    const int chunk1  = ma->chunk1;
    const int reverse = ma->reverse;
    scoped_column_path columns;
    alignment_columns(tw.rs, DISPLAY_NAMES, query, subject, ma, columns.path);
    for (int i = 0; i < columns.path.count; ++i) {
        const column_run& r = columns.path.runs[i];
        const int q = static_cast<int>(r.q), s = static_cast<int>(r.s);
        const int n = static_cast<int>(r.count);
        if (r.kind == COLUMN_PAIR) {
            display_segment(tw, chunk1, reverse, query, q, subject, s, n);
        } else if (r.kind == COLUMN_QUERY_ONLY) {
            for (int t = 0; t < n; ++t)
                display_column(tw, letter(query[q + t]), query_position(tw, chunk1, reverse, q + t),
                               ' ', '-', 0);
        } else {
            for (int t = 0; t < n; ++t)
                display_column(tw, '-', 0, ' ', letter(subject[s + t]), s + t + 1L);
        }
    }
    display_flush(tw);
}
