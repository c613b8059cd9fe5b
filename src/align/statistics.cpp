// Statistics of one alignment, rebuilt column by column: the left region, each tuple and the
// region after it, the right region.
//
// Words. word1, word2 (letters of each sequence over the pair columns) and match_word (letters
// of sequence 1 inside a run of matching columns) start at 0xFC000000 and take a letter as
//     w = ((w << 2) | value) & 0xFC00003F
// so the six top bits fall out after three letters: the word is complete when they are clear,
// and its value 0..63 is the last three letters, the oldest in the high bits. The words run on
// from region to region. A gap column shifts nothing into word1/word2 (a trinucleotide may span
// a gap) and resets match_word.
#include "align/align.h"
#include "core/errors.h"
#include "core/letters.h"
#include "core/tables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr uint32_t WORD_UNSET = 0xFC000000u;
constexpr uint32_t WORD_MASK  = 0xFC00003Fu;

struct words {
    uint32_t w1    = WORD_UNSET;
    uint32_t w2    = WORD_UNSET;
    uint32_t match = WORD_UNSET;
};

inline uint32_t shift_in(uint32_t w, uint8_t code) {
    return ((w << 2) | static_cast<uint32_t>(gv_nucleotide_value[code])) & WORD_MASK;
}
inline bool complete(uint32_t w) {
    return (w & WORD_UNSET) == 0;
}

// Case folded away, U read as T.
inline int folded(uint8_t code) {
    int c = code & 15;
    return c == 7 ? 3 : c;
}

void pair_column(uint8_t x, uint8_t y, int q1, int q2, words& w, MA* ma, feature* worker) {
    int fx = folded(x), fy = folded(y);
    if (fx == fy) {
        w.match = shift_in(w.match, x);
        if (complete(w.match)) worker->trinuc_match_count[w.match] += 1;
    } else {
        w.match = WORD_UNSET;
        ma->mutations1[q1 % 3] += 1;
        ma->mutations2[q2 % 3] += 1;
        if ((fx ^ fy) == 2)
            ma->transitions += 1;
        else
            ma->transversions += 1;
    }
    w.w1 = shift_in(w.w1, x);
    if (complete(w.w1)) worker->trinuc_count1[w.w1] += 1;
    w.w2 = shift_in(w.w2, y);
    if (complete(w.w2)) worker->trinuc_count2[w.w2] += 1;
    // Value 0 is AAA: a pair with AAA on either side is never counted.
    if (w.w1 >= 1 && w.w1 <= 63 && w.w2 >= 1 && w.w2 <= 63)
        worker->trinuc_pair_count[w.w1][w.w2] += 1;
}

void gap_column(uint8_t kind, words& w, MA* ma) {
    ma->gap_columns += 1;
    if (kind == STEP_GAP1_OPEN || kind == STEP_GAP1_EXTEND) {
        ma->insert_bases1 += 1;
        if (kind == STEP_GAP1_OPEN) ma->insert_count1 += 1;
    } else {
        ma->insert_bases2 += 1;
        if (kind == STEP_GAP2_OPEN) ma->insert_count2 += 1;
    }
    w.match = WORD_UNSET;
}

void segment_statistics(const uint8_t* seq1, int p1, const uint8_t* seq2, int p2, int size,
                        words& w, MA* ma, feature* worker) {
    for (int t = 0; t < size; ++t)
        pair_column(seq1[p1 + t], seq2[p2 + t], p1 + t, p2 + t, w, ma, worker);
}

// One gapped region: its columns from region_steps, counted from left to right. s1, s2 are the
// region's first positions. Columns the traceback could not reach (only after one of its
// warnings) are passed over without being counted, the positions still advancing over them.
void region_statistics(const region_setting& rs, region_kind kind, const region_names& names,
                       const uint8_t* seq1, int p1, int room1, const uint8_t* seq2, int p2,
                       int room2, words& w, MA* ma, feature* worker) {
    // Freed even when the region's matrices cannot be allocated.
    std::unique_ptr<uint8_t, free_deleter> steps(alloc_region_steps(room1, room2, &names));
    const uint8_t* bk = steps.get();
    int fill_begin, fill_end;
    int n  = region_steps_traced(rs, kind, seq1, p1, room1, seq2, p2, room2, &names, steps.get(),
                                 &fill_begin, &fill_end);
    int q1 = kind == REGION_LEFT ? p1 - room1 : p1;
    int q2 = kind == REGION_LEFT ? p2 - room2 : p2;
    for (int t = 0; t < n; ++t) {
        uint8_t s    = bk[t];
        bool counted = t < fill_begin || t >= fill_end;
        if (s < STEP_PAIR || s > STEP_GAP2_EXTEND) {
            char text[256];
            std::snprintf(text, sizeof text, "%s 3", names.warning);
            print_warning(rs.log, text);
            continue;
        }
        if (step_is_pair(s)) {
            if (counted) pair_column(seq1[q1], seq2[q2], q1, q2, w, ma, worker);
            ++q1, ++q2;
        } else {
            if (counted) gap_column(s, w, ma);
            if (step_uses_seq1(s))
                ++q1;
            else
                ++q2;
        }
    }
}

const region_names LEFT_NAMES    = {"left_alignment_SG_stats_Border()",
                                    "left_alignment_SG_stats_Border"};
const region_names BETWEEN_NAMES = {"alignment_SG_stats_Border_noflush()",
                                    "alignment_SG_stats_Border_noflush"};
const region_names RIGHT_NAMES   = {"right_alignment_SG_stats_Border()",
                                    "right_alignment_SG_stats_Border"};

}  // namespace

void alignment_statistics(const uint8_t* seq1, const uint8_t* seq2, MA* ma, feature* worker) {
    const tuple* f = ma->tuples;
    if (f == nullptr) return;
    const region_setting rs{&worker->ctx->score, worker->ctx->log};
    words w;

    // A tuple covers [end - size, end) on sequence 2 and the same shifted by -diag on sequence 1.
    int room1 = (f->end - f->diag - f->size) - ma->left1;
    int room2 = (f->end - f->size) - ma->left2;
    if (room1 > 0 && room2 > 0)
        region_statistics(rs, REGION_LEFT, LEFT_NAMES, seq1, f->end - f->diag - f->size, room1,
                          seq2, f->end - f->size, room2, w, ma, worker);

    const tuple* t = f;
    for (;;) {
        segment_statistics(seq1, t->end - t->diag - t->size, seq2, t->end - t->size, t->size, w, ma,
                           worker);
        const tuple* u = t->next;
        if (u == nullptr) break;
        int e1 = t->end - t->diag, e2 = t->end;
        room1 = (u->end - u->diag - u->size) - e1;
        room2 = (u->end - u->size) - e2;
        // Consecutive tuples never overlap; should they, there is no region between them.
        if (room1 >= 0 && room2 >= 0)
            region_statistics(rs, REGION_BETWEEN, BETWEEN_NAMES, seq1, e1, room1, seq2, e2, room2,
                              w, ma, worker);
        t = u;
    }

    room1 = ma->right1 - (t->end - t->diag);
    room2 = ma->right2 - t->end;
    if (room1 > 0 && room2 > 0)
        region_statistics(rs, REGION_RIGHT, RIGHT_NAMES, seq1, t->end - t->diag, room1, seq2,
                          t->end, room2, w, ma, worker);
}
