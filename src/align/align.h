// Scoring engines (banded gapped X-drop extension, tuple connection, fast ungapped estimates),
// the gapped-region columns shared by the statistics, the display and the PSL blocks, the
// per-alignment statistics and the filtering phase.
#pragma once

#include <cstdint>

#include "config/config.h"
#include "seed/seed.h"

// ---------------------------------------------------------------------------------------------
// Engines. Scores are 32-bit; a pair scores gp_substitution_matrix[seq1 letter][seq2 letter]
// except in tuple_score (transposed lookup). Extensions report through best/out1/out2 only and
// change them only on a strictly positive gain; the caller sets best to 0 and out1/out2 to the
// anchor's start (left) or end (right) positions.

// Number of integers that the banded engines need in buffer01 for rooms differing by d.
int align_buffer_ints(int d);

int tuple_score(const uint8_t* seq1, int p1, const uint8_t* seq2, int p2, int size);
// Gapped score of the region of room1 x room2 letters after positions p1, p2 (exactly both
// rooms consumed), or -bound when the band collapses.
int connect_tuples(const uint8_t* seq1, int p1, int room1, const uint8_t* seq2, int p2, int room2,
                   int bound, feature* worker);
void fast_extend_left(const uint8_t* seq1, int p1, int room1, const uint8_t* seq2, int p2,
                      int room2, int X, int* best, int* out1, int* out2);
void fast_extend_right(const uint8_t* seq1, int p1, int room1, const uint8_t* seq2, int p2,
                       int room2, int X, int* best, int* out1, int* out2);
void xdrop_extend_left(const uint8_t* seq1, int p1, int room1, const uint8_t* seq2, int p2,
                       int room2, int X, int* best, int* out1, int* out2, feature* worker);
void xdrop_extend_right(const uint8_t* seq1, int p1, int room1, const uint8_t* seq2, int p2,
                        int room2, int X, int* best, int* out1, int* out2, feature* worker);

// ---------------------------------------------------------------------------------------------
// Columns of one gapped region, rebuilt by the banded global dynamic programming (no pruning)
// and its traceback. One implementation serves the statistics, the text display and the PSL
// blocks, so that all three see the same columns.

// Step kinds, one per column.
enum : uint8_t {
    STEP_PAIR            = 1,  // a letter pair after a pair
    STEP_PAIR_AFTER_GAP  = 2,  // a letter pair after a gap
    STEP_GAP1_OPEN       = 3,  // a letter of sequence 1 against a gap, opening it
    STEP_GAP2_OPEN       = 4,  // a letter of sequence 2 against a gap, opening it
    STEP_GAP1_EXTEND     = 5,  // a letter of sequence 1 against a gap, extending it
    STEP_GAP2_EXTEND     = 6,  // a letter of sequence 2 against a gap, extending it
};
inline bool step_is_pair(uint8_t s) { return s == STEP_PAIR || s == STEP_PAIR_AFTER_GAP; }
inline bool step_uses_seq1(uint8_t s) { return s != STEP_GAP2_OPEN && s != STEP_GAP2_EXTEND; }
inline bool step_uses_seq2(uint8_t s) { return s != STEP_GAP1_OPEN && s != STEP_GAP1_EXTEND; }

enum region_kind {
    REGION_LEFT,     // ends just before p1, p2: [p1 - room1, p1) x [p2 - room2, p2)
    REGION_BETWEEN,  // starts at p1, p2 and ends just before the next tuple
    REGION_RIGHT,    // starts at p1, p2 and ends at the alignment's end
};

// Names printed by the region's warnings ("* Warning : \"<name> 1\"") and by the failed
// allocation of its step array; each caller has its own.
struct region_names {
    const char* warning;   // e.g. "alignment_SG_stats_Border_noflush()"
    const char* bk_function;  // e.g. "alignment_SG_stats_Border_noflush"
};

// Writes the step kinds of the region's columns into steps, in sequence order (leftmost column
// first), and returns their number. steps must hold room1 + room2 + 1 entries. The columns use
// up both rooms exactly; should the traceback meet an inconsistency (which a correctly filled
// matrix never gives) the warning is printed once and the columns found so far are returned.
// Allocation of the matrices fails as int_directtable does.
int region_steps(region_kind kind, const uint8_t* seq1, int p1, int room1, const uint8_t* seq2,
                 int p2, int room2, const region_names* names, uint8_t* steps);

// ---------------------------------------------------------------------------------------------
// Statistics and filtering

// The counters of ma and the trinucleotide tables of worker, over every column of ma. seq1 is
// the worker's sequence-1 chunk, seq2 the sequence-2 letters from the start of ma's chunk2.
void alignment_statistics(const uint8_t* seq1, const uint8_t* seq2, MA* ma, feature* worker);
// Drops (and frees) every MA at or below score_min or below gp_entropy; stores the entropy and
// mutual information of the others.
void filter_MA_list(feature* worker, const uint8_t* seq1, const uint8_t* seq2,
                    const int* chunkstart2);
// 1 = drop, 0 = keep.
int filter_MA(feature* worker, MA* ma, const uint8_t* seq1, const uint8_t* seq2);
double entropy_of_counts(const int counts[64]);
double mutual_information_of_pairs(int* const* counts);
