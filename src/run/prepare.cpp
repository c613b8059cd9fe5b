// The preparation of a search: what it derives from its options and its sequences.
#include "run/prepare.h"

#include "align/align.h"
#include "core/errors.h"
#include "run/calibrate.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Rho, delta, the hit window and the diagonal shifts, from the rates of -m, -i and -a.
void derive_chaining_distances(search_context& ctx) {
    // Works from the options alone, so it can run before the sequences are read, and it runs again
    // whenever the seeds change.
    const options& o       = ctx.opt;
    // The rates are percentages: a -m of 15 becomes 0.15 here, and 1.0 - mutations is then a match
    // probability of 0.85.
    const double mutations = o.mutations * 0.01;
    const double alpha     = o.alpha * 0.01;
    const double indels    = o.indels * 0.01;
    // The weight counts two bits per matched base, so halving it gives the run of matches to wait
    // for: a weight of 24 asks for 12 matches. A negative result means that no such distance was
    // found, and it must be caught before rho feeds the random walk below.
    const int rho          = waiting_time_distrib_2(1.0 - mutations, o.seeds.weight[0] / 2, alpha);
    if (rho < 0)
        command_line_error("\"", "-m",
                           "\" is too high for the first seed pattern: no run of matches is "
                           "expected within 100000000 bases, please lower -m or -a");
    set_chaining_distances(ctx, rho, randomwalk_quantile(indels, rho, alpha));
}

// --seeds auto: the patterns of the whole files' lengths and composition, and the chaining
// distances that follow from them.
void choose_auto_seeds(search_context& ctx) {
    if (!ctx.opt.seeds_auto) return;
    // The chunk range is not selected yet, so the shape covers the whole first file. Searches of
    // different chunk shares of the same files therefore choose the same seeds.
    const auto_seeds chosen = choose_seeds(search_shape_of(ctx));
    ctx.opt.seeds           = chosen.seeds;
    ctx.seed_hits_per_base  = chosen.hits_per_base;
    ctx.seeds_bounded       = chosen.bounded;
    // rho depends on the weight of the first seed, so the distances that prepare_options derived
    // from the earlier seeds are stale once the seeds are replaced.
    derive_chaining_distances(ctx);
}

// Frequencies, the seeds of --seeds auto, pair probabilities, the composition correction and
// lambda/K (the calibration of --gapped-stats searches with the seeds in force).
void prepare_statistics(search_context& ctx) {
    ctx.word_probabilities = computeWordMutationProbabilities(ctx.seq[0].trinucleotide_count,
                                                              ctx.seq[1].trinucleotide_count);
    // Must precede the choice of seeds: search_shape_of copies the frequencies if they exist and
    // otherwise leaves its defaults, which would ignore the composition.
    ctx.frequencies = computeFrequencies(ctx.seq[0].nucleotide_count, ctx.seq[1].nucleotide_count);
    choose_auto_seeds(ctx);
    ctx.pair_probabilities = computePairProbabilities(ctx.frequencies);
    // With full_matrix set, the test stops before correct_matrix_bias, so the matrix stays as
    // given. The calibration relies on this to search with a matrix that has already been
    // corrected once.
    if (!ctx.opt.full_matrix && correct_matrix_bias(ctx.score.matrix, ctx.pair_probabilities))
        print_warning(ctx.log,
                      "substitution matrix was modified due to sequences composition bias");
    // A negative value means not given. The calibration's own search arrives here with lambda and
    // K filled in and gapped_stats off, so it does not start another calibration.
    ctx.lambda = ctx.opt.lambda;
    ctx.K      = ctx.opt.K;
    if (ctx.opt.gapped_stats && (ctx.lambda >= 0 || ctx.K >= 0)) refuse_gapped_stats_with_lambda();
    if (ctx.lambda < 0 && ctx.K < 0) {
        // Needs the matrix after its bias correction, and K needs the lambda just computed.
        ctx.lambda = computeLambda(ctx.score.matrix, ctx.pair_probabilities);
        ctx.K      = computeK(ctx.score.matrix, ctx.pair_probabilities, ctx.lambda);
        if (ctx.opt.gapped_stats) {
            // Runs a complete search in a separate context built from this one, so the seeds,
            // distances, matrix and frequencies of ctx must be final by now. The ungapped lambda
            // goes in, and both ungapped values are then replaced.
            const gapped_calibration gapped = calibrate_gapped_statistics(ctx, ctx.lambda);
            ctx.lambda                      = gapped.lambda;
            ctx.K                           = gapped.K;
        }
    }
}

// The range of first-file chunks to search, refused before any thread starts when a chunk of it
// is too short for the shortest seed.
void select_chunks(search_context& ctx) {
    const seq_data& first = ctx.seq[0];
    const int selected    = ctx.opt.selected_chunk;
    if (selected > 0) {
        if (selected > first.nbchunks)
            command_line_error("selected fastachunk does not exist in\"", ctx.file_name[0].c_str(),
                               "\" file , please check your -S parameter");
        // Chunk numbers count from 1 in the options and from 0 here, with an exclusive end: -S 3
        // gives the range 2 to 3, which holds index 2 alone.
        ctx.chunk_next = selected - 1;
        ctx.chunk_end  = selected;
    } else {
        ctx.chunk_next = 0;
        ctx.chunk_end  = first.nbchunks;
        // --chunks: a share of the chunks; everything else stays that of the whole run.
        if (ctx.opt.chunk_first > 0) {
            if (ctx.opt.chunk_last > first.nbchunks) {
                const std::string count = std::to_string(first.nbchunks);
                const std::string what  = "\" holds " + count + " chunks: \"--chunks\" asks for " +
                                         std::to_string(ctx.opt.chunk_first) + "-" +
                                         std::to_string(ctx.opt.chunk_last);
                command_line_error("the first file \"", ctx.file_name[0].c_str(), what.c_str());
            }
            // The same conversion for a share: chunks 3-5 become next 2 and end 5, that is indices
            // 2, 3 and 4.
            ctx.chunk_next = ctx.opt.chunk_first - 1;
            ctx.chunk_end  = ctx.opt.chunk_last;
        }
        print_warning(ctx.log, "the -S 0 parameter enumerates all the first file chunks, indexing "
                               "one at a time : it can be slow !!");
    }
    // Checks the selected range with the seeds in force, which --seeds auto may have replaced. One
    // short chunk inside the range refuses the whole run, while one outside it does no harm.
    for (int i = ctx.chunk_next; i < ctx.chunk_end; ++i)
        if (first.chunksize[i] < ctx.opt.seeds.span_min)
            command_line_error("selected query chunk \"", ctx.file_name[0].c_str(),
                               "\" is too small to be indexed, please change the seed with the "
                               "-p ##-# parameter");
}

// The warning of a search forecast to take more than FORECAST_WARNING_SECONDS of processor time.
void warn_of_cost(const search_context& ctx) {
    const std::string text =
        forecast_warning(forecast_cost(ctx.opt.seeds, search_shape_of(ctx)), ctx.opt.seeds_auto);
    if (!text.empty()) print_warning(ctx.log, text.c_str());
}

// The worker records: a forward and a reverse one per dispatcher.
void make_workers(search_context& ctx) {
    ctx.workers.reserve(2 * static_cast<size_t>(ctx.dispatchers));
    for (int i = 0; i < 2 * ctx.dispatchers; ++i)
        ctx.workers.push_back(make_search_worker(ctx));
}

}  // namespace

search_shape search_shape_of(const search_context& ctx) {
    search_shape s;
    s.length1  = ctx.seq[0].size;
    s.length2  = ctx.seq[1].size;
    s.scanned1 = s.length1;
    // The longest chunk is taken over the whole file, even when a smaller range is searched.
    for (int i = 0; ctx.seq[0].chunksize != nullptr && i < ctx.seq[0].nbchunks; ++i)
        s.longest1 = std::max(s.longest1, static_cast<double>(ctx.seq[0].chunksize[i]));
    // An empty range means that none has been selected yet, and scanned1 then keeps the whole
    // length set above.
    if (ctx.chunk_end > ctx.chunk_next && ctx.seq[0].chunksize != nullptr) {
        s.scanned1 = 0;
        for (int i = ctx.chunk_next; i < ctx.chunk_end; ++i)
            s.scanned1 += ctx.seq[0].chunksize[i];
    }
    if (ctx.frequencies != nullptr)
        for (int a = 0; a < 4; ++a) {
            s.f0[a] = ctx.frequencies[0][a];
            s.f1[a] = ctx.frequencies[1][a];
        }
    s.reverse = ctx.opt.reverse;
    s.self    = ctx.nb_files == 1;
    return s;
}

cost_forecast forecast_cost(const seed_set& seeds, const search_shape& s) {
    cost_forecast f;
    f.hits                = expected_seed_hits(seeds, s);
    f.seconds             = f.hits * SEED_HIT_SECONDS;
    f.alternative         = choose_seeds(s);
    // Both hit counts use the same shape, so the two forecasts can be compared directly.
    f.alternative_hits    = expected_seed_hits(f.alternative.seeds, s);
    f.alternative_seconds = f.alternative_hits * SEED_HIT_SECONDS;
    return f;
}

namespace {

// "about <n> processor seconds|minutes|hours", or "under a processor second".
std::string processor_time(double seconds) {
    char text[64];
    // Below half a second the rounded format would print 0. Further up, 119 seconds stay seconds,
    // 120 become 2 minutes and 7200 become 2 hours.
    if (seconds < 0.5) return "under a processor second";
    if (seconds < 120)
        std::snprintf(text, sizeof text, "about %.0f processor seconds", seconds);
    else if (seconds < 7200)
        std::snprintf(text, sizeof text, "about %.0f processor minutes", seconds / 60);
    else
        std::snprintf(text, sizeof text, "about %.0f processor hours", seconds / 3600);
    return text;
}

}  // namespace

std::string forecast_warning(const cost_forecast& f, bool seeds_auto) {
    // Exactly the limit gives no warning, and the negated comparison also returns empty for a NaN
    // forecast.
    if (!(f.seconds > FORECAST_WARNING_SECONDS)) return {};
    char text[256];
    std::snprintf(text, sizeof text, "about %.2g chance seed hits are expected, %s", f.hits,
                  processor_time(f.seconds).c_str());
    // Copied out because the same buffer is reused below for the alternative.
    std::string out = text;
    if (seeds_auto) return out + " (with the seeds of --seeds auto)";
    std::snprintf(text, sizeof text, "; --seeds auto would take %d-bit seeds: %.2g hits, %s",
                  f.alternative.weight, f.alternative_hits,
                  processor_time(f.alternative_seconds).c_str());
    return out + text;
}

feature* make_search_worker(search_context& ctx) {
    // Reads rho and delta, so a worker made before the distances are final could get too small a
    // work area.
    return make_feature(&ctx, std::max(ALIGN_BUFFER_INTS, align_buffer_ints(ctx.rho, ctx.delta)));
}

void prepare_options(search_context& ctx) {
    derive_chaining_distances(ctx);
    derive_scoring(ctx);
}

void prepare_sequences(search_context& ctx, int dispatchers) {
    ctx.dots = ComputeDotsTable(ctx.seq[0].nbchunks, ctx.seq[0].chunksize, ctx.opt.reverse);
    prepare_statistics(ctx);
    if (ctx.opt.reverse != 0)
        ctx.data_rev =
            CreateDataReverseComplement(ctx.seq[0].data, ctx.seq[0].size, ctx.seq[0].nbchunks,
                                        ctx.seq[0].chunksize, ctx.seq[0].chunkstart);
    ctx.time = static_cast<long>(std::time(nullptr));
    // Must come before the cost warning, so that the forecast counts the letters of the selected
    // range rather than those of the whole file.
    select_chunks(ctx);
    warn_of_cost(ctx);
    prepare_window_codes(ctx);
    // The argument wins over --threads. With neither, the count already in ctx stands.
    if (dispatchers > 0)
        ctx.dispatchers = dispatchers;
    else if (ctx.opt.threads > 0)
        ctx.dispatchers = ctx.opt.threads;
    // Comes last because it needs the final dispatcher count, and the rho and delta that --seeds
    // auto may have changed.
    make_workers(ctx);
}

void prepare_search(search_context& ctx, seq_data first, seq_data second, int dispatchers) {
    // Stored before any step that can fail, so that ctx already owns the sequences if one does.
    ctx.seq[0] = first;
    ctx.seq[1] = second;
    prepare_options(ctx);
    prepare_sequences(ctx, dispatchers);
}
