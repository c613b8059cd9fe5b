// Calibrated E-values (--gapped-stats).
//
// The ungapped lambda and K describe ungapped segments; gapped alignments of unrelated sequences
// score higher, with a flatter tail (lambda about 0.12 instead of 0.18 for the default scoring),
// so their E-values are too small. The slope comes from full Smith-Waterman islands on random
// sequences (stats/gapped.cpp). The rate does not: the search reports only a small share of the
// chance alignments a full Smith-Waterman has (the seeds, the chaining distances and the banded
// X-drop extensions miss most of the long, weak, gappy ones; about 1 in 50 for the default
// parameters), and that share depends on every search parameter. So K is measured on the search
// itself: the same search runs on two random sequences of the inputs' composition, with a
// threshold well below the scores fitted (the threshold applies to chains before they are
// extended, so alignments just above it are found less often), and
//
//   K = N(score >= c) e^(lambda c) / area,   area = length^2 per strand searched,
//
// c the score of the FIT_COUNT-th best alignment, and at least MARGIN_NATS / lambda above the
// threshold. The length is CALIBRATION_LENGTH, shorter when the seeds would hit more than
// MAX_SEED_HITS times (the search's work grows with its hits).
#include "run/calibrate.h"

#include "align/align.h"
#include "core/errors.h"
#include "run/prepare.h"
#include "run/run.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t SIMULATION_SEED = 0x6a09e667f3bcc909ULL;
// The simulated search's threshold: the score above which a full Smith-Waterman would have this
// many islands in the simulated area.
constexpr double THRESHOLD_ISLANDS = 1e5;
constexpr double MARGIN_NATS       = 4.0;
constexpr long FIT_COUNT           = 300;
constexpr long MIN_FITTED          = 30;  // fewer: K of the islands, with a warning
// At most this many seed hits expected per strand (the default seeds on uniform letters have
// about 500,000 at full length): skewed compositions and light seeds get shorter sequences.
constexpr double MAX_SEED_HITS = 3e6;

// One chunk of n random letters with the frequencies f, counted as the reader counts a file.
seq_data random_record(uint64_t& state, const double f[4], int n, const char* name) {
    seq_data rec = one_chunk_record(n, name, "calibrate_gapped_statistics",
                                    "the random sequences of the calibration");
    draw_letters(state, f, rec.data, n);
    count_letters(rec);
    return rec;
}

}  // namespace

void refuse_gapped_stats_with_lambda() {
    command_line_error("\"", "--gapped-stats",
                       "\" estimates lambda and K, which -L gives: use one or the other");
}

gapped_calibration calibrate_gapped_statistics(const search_context& ctx, double ungapped_lambda) {
    const gapped_estimate g =
        estimate_gapped_gumbel(ctx.score.matrix, ctx.score.gap_open, ctx.score.gap_extend,
                               ctx.frequencies[0], ctx.frequencies[1], ungapped_lambda);

    // The search of ctx on random letters: its options, scoring and distances, no log, no
    // output limit, one dispatcher for the one chunk. The scoring is that of ctx, already
    // corrected for the inputs' composition, taken as a full matrix (corrected no further), and
    // lambda and K are those of the islands, taken as given.
    auto sim                = std::make_unique<search_context>();
    sim->opt                = ctx.opt;
    sim->opt.gapped_stats   = false;
    sim->opt.cull           = false;
    sim->opt.min_length     = 0;
    sim->opt.min_identity   = 0;
    sim->opt.one_to_one     = false;
    sim->opt.deferred_limit = 0;
    sim->opt.seeds_auto     = false;  // the seeds of ctx, not a choice of the random sequences
    sim->opt.selected_chunk = 0;
    sim->opt.chunk_first    = 0;
    sim->opt.chunk_last     = 0;
    sim->opt.output_limit   = INT_MAX;
    sim->opt.expectation    = THRESHOLD_ISLANDS;
    sim->opt.matrix         = ctx.score.matrix;
    sim->opt.full_matrix    = 1;
    sim->opt.lambda         = g.lambda;
    sim->opt.K              = g.K;
    sim->log                = nullptr;
    sim->nb_files           = 2;
    sim->file_name[0]       = "random first sequence";
    sim->file_name[1]       = "random second sequence";

    const double rate = seed_hit_rate(ctx.opt.seeds, ctx.frequencies[0], ctx.frequencies[1]);
    int length        = CALIBRATION_LENGTH;
    if (rate * double(length) * double(length) > MAX_SEED_HITS)
        length =
            std::max(MIN_CALIBRATION_LENGTH, static_cast<int>(std::sqrt(MAX_SEED_HITS / rate)));
    uint64_t state = SIMULATION_SEED;
    sim->seq[0]    = random_record(state, ctx.frequencies[0], length, "random_first");
    sim->seq[1]    = random_record(state, ctx.frequencies[1], length, "random_second");
    prepare_search(*sim, sim->seq[0], sim->seq[1], 1);

    run_dispatchers(*sim);
    rethrow_failure(*sim);

    // The threshold in force at the end (the output limit never raises it here).
    int threshold = INT_MIN;
    for (const feature* w : sim->workers)
        threshold = std::max(threshold, w->score_min.load());
    std::vector<int> scores;
    for (const MA* ma = sim->result_head; ma != nullptr; ma = ma->next)
        scores.push_back(ma->score);
    std::sort(scores.begin(), scores.end(), std::greater<int>());

    const double strands = sim->opt.reverse == 2 ? 2.0 : 1.0;
    const double area    = double(length) * double(length) * strands;
    const double lowest  = double(threshold) + MARGIN_NATS / g.lambda;
    double cutoff        = std::ceil(lowest);
    if (scores.size() >= static_cast<size_t>(FIT_COUNT))
        cutoff = std::max(cutoff, double(scores[static_cast<size_t>(FIT_COUNT - 1)]));
    long fitted = 0;
    for (int s : scores)
        if (double(s) >= cutoff) ++fitted;

    gapped_calibration c;
    c.lambda   = g.lambda;
    c.island_K = g.K;
    c.cutoff   = static_cast<int>(cutoff);
    c.fitted   = fitted;
    if (fitted < MIN_FITTED) {
        print_warning(ctx.log, "too few chance alignments to calibrate K: the K of full "
                               "Smith-Waterman alignments is used, E-values are conservative");
        c.K = g.K;
    } else {
        c.K = double(fitted) / area * std::exp(g.lambda * cutoff);
    }
    return c;
}
