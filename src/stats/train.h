// Score training (--train): what the columns of confident alignments hold, and the integer
// log-odds scores estimated from it.
//
// The model is a pair hidden Markov model with one match state and a gap state for each
// sequence. A match column emits the letter pair (a, b) with probability p(a, b); from a match
// column a gap of either kind opens with probability delta, a gap goes on with probability
// epsilon. Against unrelated letters drawn with the background frequencies f (the marginals of p),
// the log-odds scores in nats are
//
//   pair (a, b)          ln(p(a, b) / (f(a) f(b))) + ln(1 - 2 delta)
//   first gap column     ln(delta) + ln(1 - epsilon) - ln(1 - 2 delta)
//   each further one     ln(epsilon)
//
// which, divided by the scale (the nats of one score unit) and rounded, are the -C and -G values
// (a gap of L letters costs open + (L - 1) extend).
#pragma once

#include "align/path.h"

#include <cstdint>
#include <string>

// Columns counted over alignments.
struct train_counts {
    int64_t pairs[4][4]    = {};  // pair columns, [sequence-1 letter][sequence-2 letter], ACGT
    int64_t gap_openings   = 0;   // letters against a gap that open it
    int64_t gap_extensions = 0;   // the other letters against a gap
    int64_t alignments     = 0;
};

// The scores as -C (16 values, row = sequence-1 letter, ACGT order) and -G take them, and the
// X-drop threshold (-X) that goes with them.
struct trained_scores {
    int matrix[16]                               = {};
    int gap_open                                 = 0;  // <= 0
    int gap_extend                               = 0;  // <= 0
    int xdrop                                    = 0;
    bool operator==(const trained_scores&) const = default;
};

// What the estimation gives before its scores are rounded: the probabilities of the model.
struct train_model {
    double pair[4][4]    = {};  // sums to 1
    double background[4] = {};
    double delta         = 0;  // gap opening of one kind, per match column
    double epsilon       = 0;  // gap extension
};

// Adds the counted columns of path (letters of seq1 and seq2 at the runs' offsets) to c: pair
// columns whose two letters are each A, C, G, T or U (either case), and the letters against gaps.
// Does not count the alignment itself.
void count_columns(const column_path& path, const uint8_t* seq1, const uint8_t* seq2,
                   train_counts& c);

// The model of the counts. The pair counts are made symmetric for the two sequences and for the
// two strands ((a, b), (b, a), and the complements of both count alike), and every count gets a
// pseudocount of one, so that no probability is 0.
train_model estimate_model(const train_counts& c);

// Bounds of a trained score: the matrix and the gaps stay within [-MAX_TRAINED_SCORE,
// MAX_TRAINED_SCORE], the gap extension is at most -1 and the opening at most the extension.
constexpr int MAX_TRAINED_SCORE = 60;

// The log-odds scores of the model in units of scale nats, rounded to the nearest integer and
// bounded (xdrop left 0).
trained_scores scores_of_model(const train_model& m, double scale);

// The X-drop threshold of trained gap costs: the given one, raised to one and a half times the
// cost of a gap of one letter (an extension can cross a gap and some mismatches after it), at
// most 100 (what -X takes). The log-odds gap openings of real alignments cost far more than the
// default -G does (six nats or so against under three), and an X-drop below a gap's cost stops
// every extension at the first gap.
int trained_xdrop(int given, int gap_open, int gap_extend);

// Whether the matrix tells related letters from chance under the background f: some pair scores
// above 0 and the expected score of a pair of letters drawn with f is below 0 (what the
// statistics of a search need).
bool scores_usable(const trained_scores& t, const double background[4]);

// The scores as the options spell them: "-C v1,...,v16 -G open,extend -X xdrop".
std::string scores_text(const trained_scores& t);
