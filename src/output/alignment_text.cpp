// The full text of an alignment: blocks of five lines of at most 80 characters,
//
//     |1230     |1240        top ruler: query positions (forward strand)
//     ACGTTACGGA-CGTAC...    query letters
//     |||| |:|||  ||.|...    marks
//     ACGT-ACAGAACGTTC...    subject letters
//     |10       |20          bottom ruler: subject positions
//
// and an empty line. The alignment is walked piece by piece: the left extension, each tuple, the
// gapped region between consecutive tuples and the right extension; the gapped pieces are
// rebuilt by the same region dynamic programming as the statistics, so the text shows the very
// columns that were counted.
//
// A ruler number of a position N that is a multiple of 10 is written as "|N" from the column of
// its letter onwards, and only when it fits before column 80. At a flush, a number that runs past
// the last column of a shorter block is dropped whole with its bar.
#include "core/errors.h"
#include "output/output.h"
#include "sequence/sequence.h"

#include <cstdio>
#include <cstdlib>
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

const region_names DISPLAY_BETWEEN = {"display_alignment_SG_Border_noflush()",
                                      "display_alignment_SG_Border_noflush"};
const region_names DISPLAY_RIGHT   = {"display_right_alignment_SG_Border_noflush()",
                                      "display_right_alignment_SG_Border_noflush"};
const region_names DISPLAY_LEFT    = {"display_left_alignment_SG_Border_noflush()",
                                      "display_left_alignment_SG_Border_noflush"};

void display_region(text_writer& tw, region_kind kind, const region_names* names, int chunk1,
                    int reverse, const uint8_t* query, int qstart, int qlen, const uint8_t* subject,
                    int sstart, int slen) {
    int count = 0;
    uint8_t* const steps =
        region_columns(tw.rs, kind, query, qstart, qlen, subject, sstart, slen, names, &count);
    int q = qstart, s = sstart;
    for (int i = 0; i < count; ++i) {
        const uint8_t step = steps[i];
        if (step_is_pair(step)) {
            display_column(tw, letter(query[q]), query_position(tw, chunk1, reverse, q),
                           pair_mark(query[q], subject[s]), letter(subject[s]), s + 1L);
            ++q;
            ++s;
        } else if (step_uses_seq1(step)) {
            display_column(tw, letter(query[q]), query_position(tw, chunk1, reverse, q), ' ', '-',
                           0);
            ++q;
        } else {
            display_column(tw, '-', 0, ' ', letter(subject[s]), s + 1L);
            ++s;
        }
    }
    std::free(steps);
}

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

uint8_t* region_columns(const region_setting& rs, region_kind kind, const uint8_t* query,
                        int qstart, int qlen, const uint8_t* subject, int sstart, int slen,
                        const region_names* names, int* count) {
    if (qlen < 0) qlen = 0;
    if (slen < 0) slen = 0;
    uint8_t* bk = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(qlen) + slen + 1));
    if (bk == nullptr)
        alloc_failed("bk", names->bk_function, static_cast<size_t>(qlen) + slen + 1,
                     "the steps of an alignment");

    int n = 0;
    if (qlen > 0 && slen > 0) {
        // region_steps wants the origin: the region's start, or its end for the left extension.
        const int p1 = kind == REGION_LEFT ? qstart + qlen : qstart;
        const int p2 = kind == REGION_LEFT ? sstart + slen : sstart;
        int found    = 0;
        try {
            found = region_steps(rs, kind, query, p1, qlen, subject, p2, slen, names, bk);
        } catch (...) {
            std::free(bk);  // the region's matrices failed to allocate
            throw;
        }
        // Keep only known kinds that stay inside the rooms.
        int used1 = 0, used2 = 0;
        bool warned = false;
        for (int i = 0; i < found && i < qlen + slen; ++i) {
            const uint8_t step = bk[i];
            if (step < STEP_PAIR || step > STEP_GAP2_EXTEND) {
                if (!warned) {
                    char text[160];
                    std::snprintf(text, sizeof text, "%s 3", names->warning);
                    print_warning(rs.log, text);
                    warned = true;
                }
                continue;
            }
            const int need1 = step_uses_seq1(step), need2 = step_uses_seq2(step);
            if (used1 + need1 > qlen || used2 + need2 > slen) break;
            used1 += need1;
            used2 += need2;
            bk[n++] = step;
        }
        qlen -= used1;
        slen -= used2;
    }
    // Letters left over (a room of 0, or a traceback that stopped short) stand against gaps.
    for (int i = 0; i < qlen; ++i)
        bk[n++] = i == 0 ? STEP_GAP1_OPEN : STEP_GAP1_EXTEND;
    for (int i = 0; i < slen; ++i)
        bk[n++] = i == 0 ? STEP_GAP2_OPEN : STEP_GAP2_EXTEND;
    *count = n;
    return bk;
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

void display_alignment_SG_Border_noflush(text_writer& tw, int chunk1, int reverse,
                                         const uint8_t* query, int qstart, int qlen,
                                         const uint8_t* subject, int sstart, int slen) {
    display_region(tw, REGION_BETWEEN, &DISPLAY_BETWEEN, chunk1, reverse, query, qstart, qlen,
                   subject, sstart, slen);
}

void display_right_alignment_SG_Border_noflush(text_writer& tw, int chunk1, int reverse,
                                               const uint8_t* query, int qstart, int qlen,
                                               const uint8_t* subject, int sstart, int slen) {
    display_region(tw, REGION_RIGHT, &DISPLAY_RIGHT, chunk1, reverse, query, qstart, qlen, subject,
                   sstart, slen);
}

void display_left_alignment_SG_Border_noflush(text_writer& tw, int chunk1, int reverse,
                                              const uint8_t* query, int qstart, int qlen,
                                              const uint8_t* subject, int sstart, int slen) {
    display_region(tw, REGION_LEFT, &DISPLAY_LEFT, chunk1, reverse, query, qstart, qlen, subject,
                   sstart, slen);
}

void display_MA_alignment(text_writer& tw, const uint8_t* query, const uint8_t* subject,
                          const MA* ma) {
    const int chunk1  = ma->chunk1;
    const int reverse = ma->reverse;
    const tuple* t    = ma->tuples;
    if (t != nullptr) {
        // A tuple covers [end - size, end) of the subject and [end - diag - size, end - diag)
        // of the query.
        const int q0 = t->end - t->diag - t->size, s0 = t->end - t->size;
        if (q0 - ma->left1 > 0 && s0 - ma->left2 > 0)
            display_left_alignment_SG_Border_noflush(tw, chunk1, reverse, query, ma->left1,
                                                     q0 - ma->left1, subject, ma->left2,
                                                     s0 - ma->left2);
        display_segment(tw, chunk1, reverse, query, q0, subject, s0, t->size);
        for (const tuple* u = t->next; u != nullptr; t = u, u = u->next) {
            const int q_end = t->end - t->diag, s_end = t->end;
            const int q_next = u->end - u->diag - u->size, s_next = u->end - u->size;
            if (q_next >= q_end && s_next >= s_end)
                display_alignment_SG_Border_noflush(tw, chunk1, reverse, query, q_end,
                                                    q_next - q_end, subject, s_end, s_next - s_end);
            display_segment(tw, chunk1, reverse, query, q_next, subject, s_next, u->size);
        }
        const int ae = t->end - t->diag, be = t->end;
        if (ma->right1 - ae > 0 && ma->right2 - be > 0)
            display_right_alignment_SG_Border_noflush(
                tw, chunk1, reverse, query, ae, ma->right1 - ae, subject, be, ma->right2 - be);
    }
    display_flush(tw);
}
