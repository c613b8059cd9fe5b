// Everything a search derives before its first thread starts, from its options and its two
// sequences, in one place: the run, the --gapped-stats calibration, the benchmarks and the tests
// all prepare their searches here.
#pragma once

#include "context/context.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <string>

constexpr int ALIGN_BUFFER_INTS = 4194304;  // engine work area of a worker, at least

// What the options alone give: rho, delta, the hit window and the diagonal shifts (from the rates
// of -m, -i and -a), and the scoring before its composition correction. Refuses a -m too high
// for the first seed pattern.
void prepare_options(search_context& ctx);

// The rest, once ctx.seq holds the two sequences (in a self comparison [1] a copy of [0] sharing
// its buffers): the progress-dot shares, the composition statistics with lambda and K (computed,
// given by -L, or calibrated with --gapped-stats), the reverse complement of the first sequence,
// the range of chunks to search, the window codes, the start time and the worker records. The
// chunk dispatchers are those of the options (--threads N: N, else two) unless dispatchers > 0.
void prepare_sequences(search_context& ctx, int dispatchers = 0);

// Both: ctx (its options, log and file names set) takes first and second (the same record twice
// for a self comparison; freed with ctx, also when a step fails) and is ready to search.
void prepare_search(search_context& ctx, seq_data first, seq_data second, int dispatchers = 0);

// A worker record as a search gives its workers, once the options are prepared: its engine work
// area is large enough for the widest connection band the chaining can ask for (rooms differing
// by up to rho), and at least ALIGN_BUFFER_INTS. The caller owns it (or pushes it into
// ctx.workers, which frees it with ctx).
feature* make_search_worker(search_context& ctx);

// The shape of ctx's search once its files are read and its base frequencies computed (equal
// frequencies before): the files' lengths, the letters of its range of first-file chunks (the
// whole first file before the range is selected), its strands and whether it is a self
// comparison.
search_shape search_shape_of(const search_context& ctx);

// The processor time a search is forecast to take: its expected chance seed hits at
// SEED_HIT_SECONDS each, with the given seeds and with those --seeds auto would choose.
struct cost_forecast {
    double hits = 0, seconds = 0;
    auto_seeds alternative;
    double alternative_hits = 0, alternative_seconds = 0;
};
constexpr double FORECAST_WARNING_SECONDS = 3600;  // one processor hour
cost_forecast forecast_cost(const seed_set& seeds, const search_shape& s);
// The warning of a forecast above FORECAST_WARNING_SECONDS (empty below): the hits and the time,
// and what --seeds auto would cost instead (unless seeds_auto: the seeds are those already).
std::string forecast_warning(const cost_forecast& f, bool seeds_auto);
