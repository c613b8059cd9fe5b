// Statistics of one alignment, over its columns (alignment_columns) from left to right.
//
// Words. word1, word2 (letters of each sequence over the pair columns) and match_word (letters
// of sequence 1 inside a run of matching columns) start at 0xFC000000 and take a letter as
//     w = ((w << 2) | value) & 0xFC00003F
// so the six top bits fall out after three letters: the word is complete when they are clear,
// and its value 0..63 is the last three letters, the oldest in the high bits. The words run on
// from region to region. A gap column shifts nothing into word1/word2 (a trinucleotide may span
// a gap) and resets match_word.
#include "align/align.h"
#include "core/letters.h"

#include <cstdint>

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

// n letters of one sequence against gaps, openings of them opening a gap.
void gap_columns(const column_run& r, words& w, MA* ma) {
    ma->gap_columns += r.count;
    if (r.kind == COLUMN_QUERY_ONLY) {
        ma->insert_bases1 += r.count;
        ma->insert_count1 += r.openings;
    } else {
        ma->insert_bases2 += r.count;
        ma->insert_count2 += r.openings;
    }
    w.match = WORD_UNSET;
}

const column_walk_names STATS_NAMES = {
    {"left_alignment_SG_stats_Border()", "left_alignment_SG_stats_Border"},
    {"alignment_SG_stats_Border_noflush()", "alignment_SG_stats_Border_noflush"},
    {"right_alignment_SG_stats_Border()", "right_alignment_SG_stats_Border"},
};

}  // namespace

void alignment_statistics(const uint8_t* seq1, const uint8_t* seq2, MA* ma, feature* worker) {
    column_path& path = worker->columns;
    alignment_columns(region_setting{&worker->ctx->score, worker->ctx->log}, STATS_NAMES, seq1,
                      seq2, ma, path);
    words w;
    for (int i = 0; i < path.count; ++i) {
        const column_run& r = path.runs[i];
        // Columns a failed traceback filled in are passed over.
        if (!r.counted) continue;
        if (r.kind != COLUMN_PAIR) {
            gap_columns(r, w, ma);
            continue;
        }
        for (long t = 0; t < r.count; ++t) {
            const int q1 = static_cast<int>(r.q + t), q2 = static_cast<int>(r.s + t);
            pair_column(seq1[q1], seq2[q2], q1, q2, w, ma, worker);
        }
    }
}
