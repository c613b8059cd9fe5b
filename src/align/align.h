// Scoring engines (banded gapped X-drop extension, tuple connection, fast ungapped estimates),
// the steps of a gapped region under the column path (path.h), the per-alignment statistics and
// the filtering phase.
#pragma once

#include "align/path.h"
#include "align/scoring.h"
#include "context/context.h"
#include "core/records.h"

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Engines. They read everything they score with from the scoring record sc (matrix, gap costs,
// band radius sc.band_radius, X-drop threshold sc.xdrop, hops sc.hops) and work in the caller's
// buffer. Scores are 32-bit; a pair scores sc.matrix.cell[seq1 letter][seq2 letter] except in
// tuple_score (transposed lookup). The extensions are score-only: their result holds the gain
// (strictly positive, or 0 and the origin as the end when none was found) and the outer end. A
// banded engine given a buffer too small for its band throws an internal error (status 1).

int tuple_score(const scoring& sc, const uint8_t* seq1, int p1, const uint8_t* seq2, int p2,
                int size);
// Gapped score of the region of room1 x room2 letters after positions p1, p2 (exactly both
// rooms consumed), or -bound when the band collapses.
int connect_tuples(const scoring& sc, const uint8_t* seq1, int p1, int room1, const uint8_t* seq2,
                   int p2, int room2, int bound, dp_buffer& buffer);
// From the origin p1, p2: leftwards the letters before it (rooms room1, room2), rightwards the
// letters from it on.
align_result fast_extend_left(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                              const uint8_t* seq2, int p2, int room2);
align_result fast_extend_right(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                               const uint8_t* seq2, int p2, int room2);
align_result xdrop_extend_left(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                               const uint8_t* seq2, int p2, int room2, dp_buffer& buffer);
align_result xdrop_extend_right(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                                const uint8_t* seq2, int p2, int room2, dp_buffer& buffer);
// The same extensions for as long as the X-drop allows (--extend-far): the band's edges are
// never pruned, the run stops once no value of it comes within X of the best in two
// layers in a row (X: sc.xdrop, or --far-xdrop's), and the band moves onto the path whenever the
// path's best cell nears its edge. The rooms are those to the ends of the chunks; the work area is
// the band's, as above. With unseedable (1 for a letter code that cannot seed), the run also
// stops once `seedable` steps in a row paired two letters that can seed, on the band's centre.
align_result xdrop_extend_far_left(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                                   const uint8_t* seq2, int p2, int room2, int X,
                                   const int* unseedable, int seedable, dp_buffer& buffer);
align_result xdrop_extend_far_right(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                                    const uint8_t* seq2, int p2, int room2, int X,
                                    const int* unseedable, int seedable, dp_buffer& buffer);

// ---------------------------------------------------------------------------------------------
// Columns of one gapped region, rebuilt by the banded global dynamic programming (no pruning)
// and its traceback. One implementation serves the statistics, the text display and the PSL
// blocks, so that all three see the same columns.

// Step kinds, one per column.
enum : uint8_t {
    STEP_PAIR           = 1,  // a letter pair after a pair
    STEP_PAIR_AFTER_GAP = 2,  // a letter pair after a gap
    STEP_GAP1_OPEN      = 3,  // a letter of sequence 1 against a gap, opening it
    STEP_GAP2_OPEN      = 4,  // a letter of sequence 2 against a gap, opening it
    STEP_GAP1_EXTEND    = 5,  // a letter of sequence 1 against a gap, extending it
    STEP_GAP2_EXTEND    = 6,  // a letter of sequence 2 against a gap, extending it
};
inline bool step_is_pair(uint8_t s) {
    return s == STEP_PAIR || s == STEP_PAIR_AFTER_GAP;
}
inline bool step_uses_seq1(uint8_t s) {
    return s != STEP_GAP2_OPEN && s != STEP_GAP2_EXTEND;
}
inline bool step_uses_seq2(uint8_t s) {
    return s != STEP_GAP1_OPEN && s != STEP_GAP1_EXTEND;
}

// Writes the step kinds of the region's columns into steps, in sequence order (leftmost column
// first), and returns their number. steps must hold room1 + room2 + 1 entries (negative rooms
// count as 0). The columns use up both rooms exactly: the pair kinds take one letter of each
// sequence, 3 and 5 one letter of sequence 1 against a gap, 4 and 6 one of sequence 2.
//
// Rooms and positions: REGION_LEFT covers [p1 - room1, p1) x [p2 - room2, p2) (p1, p2: the first
// tuple's start); REGION_BETWEEN and REGION_RIGHT cover [p1, p1 + room1) x [p2, p2 + room2) (p1,
// p2: a tuple's end). A letter paired with itself (same address, self comparison) scores minus
// infinity. The path is the optimal banded global path from the origin (the tuple side) to the
// far corner, with the ties taken as: at the corner pair over gap; a pair cell's pair
// predecessor over its gap predecessor; a gap cell's opening over extension and lower slot over
// upper slot.
//
// Open/extend and 1/2 are seen from the origin: a run's opening (3/4) is its column nearest to
// the origin and kind 2 is the pair column just beyond a gap, seen from the origin. Between
// tuples and on the right, the origin is on the left, so in sequence order an opening starts a
// gap run and kind 2 follows one. On the left the origin is on the right: an opening is the last
// column of its gap run, kind 2 precedes a gap run, and the first column (the region's first
// letters of both sequences) is always a pair of kind 1 even where the optimal path would start
// with a gap there. Letters left over once the path reaches the edge of one sequence form a gap
// run against the origin (its tuple): on the right end of a left region, on the left end of the
// others. A consumer that wants the gap runs in sequence order needs only step_is_pair.
//
// Should the traceback meet an inconsistency (which the matrices as filled never give), the
// warning "<names->warning> 1" (pair state) or "... 2" (gap state) is printed once and the
// letters the trace did not reach become one gap run (next to the origin), so both rooms are
// still used up; region_steps_traced reports those columns as [*fill_begin, *fill_end) (an
// empty range otherwise). The matrices are allocated per call and fail as int_directtable does.
int region_steps(const region_setting& rs, region_kind kind, const uint8_t* seq1, int p1, int room1,
                 const uint8_t* seq2, int p2, int room2, const region_names* names, uint8_t* steps);
int region_steps_traced(const region_setting& rs, region_kind kind, const uint8_t* seq1, int p1,
                        int room1, const uint8_t* seq2, int p2, int room2,
                        const region_names* names, uint8_t* steps, int* fill_begin, int* fill_end);
// The same, and *score the banded value at the far corner. None of the three allocates anything
// that outlives it, thrown or not.
int region_steps_scored(const region_setting& rs, region_kind kind, const uint8_t* seq1, int p1,
                        int room1, const uint8_t* seq2, int p2, int room2,
                        const region_names* names, uint8_t* steps, int* fill_begin, int* fill_end,
                        int* score);

// ---------------------------------------------------------------------------------------------
// Re-alignment of whole alignments (--realign)

// How far an alignment's re-alignment may leave its own path: by REALIGN_RADIUS letters of
// sequence 2 on the rows of sequence 1 within REALIGN_REACH rows of a gap of the path, by
// REALIGN_NARROW elsewhere (a stretch without gaps keeps its diagonal).
constexpr int REALIGN_RADIUS = 50;
constexpr int REALIGN_NARROW = 8;
constexpr int REALIGN_REACH  = 100;

// The best path, exactly for the corridor, from the first corner of the path in to its last
// corner (both used up, global), among the paths whose cells on every row of sequence 1 (i
// letters used) lie in the row's band: the columns of sequence 2 that in visits on that row,
// widened by radius on the rows within reach rows of a gap column of in and by narrow on the
// others (narrow >= radius: radius everywhere), the bands then made monotone (each band's start
// lowered to the least start of the rows below it, its end raised to the greatest end of the
// rows above it). Written into out as runs (every gap run with one opening). Affine gaps: a run
// of n letters against a gap scores sc.gap_open + (n - 1) * sc.gap_extend, a gap of one
// sequence right after one of the other opens anew; a letter paired with itself (same address,
// a self comparison) is never paired. Returns the path's score. The area grows as needed (an
// allocation failure throws).
int64_t realign_corridor(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2,
                         const column_path& in, int radius, int narrow, int reach,
                         realign_area& area, column_path& out);
// Cuts path to its best-scoring part that begins and ends with a pair column (nothing when it
// has no pair column) and returns that part's score.
int64_t trim_path(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2, column_path& path);
// The score of a path: its pairs by the matrix, its gap runs by their openings and extensions.
int64_t path_score(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2,
                   const column_path& path);
// Re-aligns every alignment of worker's list in place (seq1 the worker's sequence-1 chunk, seq2
// and chunkstart2 the second file's letters and chunk starts): its columns re-aligned by
// realign_corridor around its path and cut by trim_path become its tuples, its
// ends and its score (0 when nothing is left). A join (an alignment with pieces) whose path
// scores below one of its re-aligned pieces, or leaves out a stretch of a piece scoring more
// than twice the X-drop threshold, is replaced in the list by its re-aligned pieces.
void realign_MA_list(feature* worker, const uint8_t* seq1, const uint8_t* seq2,
                     const int* chunkstart2);

// ---------------------------------------------------------------------------------------------
// Statistics and filtering

// The counters of ma and the trinucleotide tables of worker, over every column of ma (read into
// the worker's column buffer). seq1 is the worker's sequence-1 chunk, seq2 the sequence-2
// letters from the start of ma's chunk2. The scoring and the log come from worker->ctx.
void alignment_statistics(const uint8_t* seq1, const uint8_t* seq2, MA* ma, feature* worker);
// Drops (and frees) every MA at or below score_min or below the -e entropy; stores the entropy
// and mutual information of the others (with the context's word probabilities).
void filter_MA_list(feature* worker, const uint8_t* seq1, const uint8_t* seq2,
                    const int* chunkstart2);
// 1 = drop, 0 = keep.
int filter_MA(feature* worker, MA* ma, const uint8_t* seq1, const uint8_t* seq2);
double entropy_of_counts(const int counts[64]);
// word_probabilities: the 64 x 64 word probabilities of the two files (nullptr reads as zeros).
double mutual_information_of_pairs(int* const* counts, double* const* word_probabilities);
