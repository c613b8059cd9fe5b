// Calibrated E-values (--gapped-stats): lambda and K for the alignments this search reports,
// rather than those of ungapped segments.
#pragma once

#include "context/context.h"

// What the calibration found; ctx.lambda and ctx.K take lambda and K.
struct gapped_calibration {
    double lambda = 0, K = 0;
    double island_K = 0;  // K of full Smith-Waterman islands (the search finds only a share)
    int cutoff      = 0;  // lowest score of the simulated search's alignments that were fitted
    long fitted     = 0;  // simulated alignments with score >= cutoff
};

// Estimates lambda and K for ctx, whose statistics are ready (ctx.score the corrected matrix,
// ctx.frequencies, the chaining distances; ungapped_lambda is computeLambda of that matrix):
//   lambda  the tail slope of gapped Smith-Waterman islands on random sequences of the inputs'
//           composition (estimate_gapped_gumbel),
//   K       the rate of chance alignments of this very search: the search, with ctx's scoring,
//           seeds and distances, runs on two random sequences of that composition (both of
//           CALIBRATION_LENGTH letters, fewer for seeds that would hit very often, the strands
//           of -r) with a low threshold, and K is N(score >= c) e^(lambda c) / area over its
//           alignments.
// The work depends on the scoring, the composition and the search parameters only, never on the
// inputs' lengths, and is deterministic. Throws a run_error when the gapped tail cannot be
// estimated.
gapped_calibration calibrate_gapped_statistics(const search_context& ctx, double ungapped_lambda);

constexpr int CALIBRATION_LENGTH     = 250000;
constexpr int MIN_CALIBRATION_LENGTH = 20000;

// The refusal of --gapped-stats together with -L (lambda and K given by hand), status 1.
[[noreturn]] void refuse_gapped_stats_with_lambda();
