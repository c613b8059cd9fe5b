// The preparation of a search: what it derives from its options and its sequences.
#include "run/prepare.h"

#include "align/align.h"
#include "core/errors.h"
#include "run/calibrate.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <algorithm>
#include <ctime>
#include <string>

namespace {

// Rho, delta, the hit window and the diagonal shifts, from the rates of -m, -i and -a.
void derive_chaining_distances(search_context& ctx) {
    const options& o       = ctx.opt;
    const double mutations = o.mutations * 0.01;
    const double alpha     = o.alpha * 0.01;
    const double indels    = o.indels * 0.01;
    const int rho          = waiting_time_distrib_2(1.0 - mutations, o.seeds.weight[0] / 2, alpha);
    if (rho < 0)
        command_line_error("\"", "-m",
                           "\" is too high for the first seed pattern: no run of matches is "
                           "expected within 100000000 bases, please lower -m or -a");
    set_chaining_distances(ctx, rho, randomwalk_quantile(indels, rho, alpha));
}

// Frequencies, pair probabilities, the composition correction and lambda/K.
void prepare_statistics(search_context& ctx) {
    ctx.word_probabilities = computeWordMutationProbabilities(ctx.seq[0].trinucleotide_count,
                                                              ctx.seq[1].trinucleotide_count);
    ctx.frequencies = computeFrequencies(ctx.seq[0].nucleotide_count, ctx.seq[1].nucleotide_count);
    ctx.pair_probabilities = computePairProbabilities(ctx.frequencies);
    if (!ctx.opt.full_matrix && correct_matrix_bias(ctx.score.matrix, ctx.pair_probabilities))
        print_warning(ctx.log,
                      "substitution matrix was modified due to sequences composition bias");
    ctx.lambda = ctx.opt.lambda;
    ctx.K      = ctx.opt.K;
    if (ctx.opt.gapped_stats && (ctx.lambda >= 0 || ctx.K >= 0)) refuse_gapped_stats_with_lambda();
    if (ctx.lambda < 0 && ctx.K < 0) {
        ctx.lambda = computeLambda(ctx.score.matrix, ctx.pair_probabilities);
        ctx.K      = computeK(ctx.score.matrix, ctx.pair_probabilities, ctx.lambda);
        if (ctx.opt.gapped_stats) {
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
            ctx.chunk_next = ctx.opt.chunk_first - 1;
            ctx.chunk_end  = ctx.opt.chunk_last;
        }
        print_warning(ctx.log, "the -S 0 parameter enumerates all the first file chunks, indexing "
                               "one at a time : it can be slow !!");
    }
    for (int i = ctx.chunk_next; i < ctx.chunk_end; ++i)
        if (first.chunksize[i] < ctx.opt.seeds.span_min)
            command_line_error("selected query chunk \"", ctx.file_name[0].c_str(),
                               "\" is too small to be indexed, please change the seed with the "
                               "-p ##-# parameter");
}

// The worker records: a forward and a reverse one per dispatcher.
void make_workers(search_context& ctx) {
    ctx.workers.reserve(2 * static_cast<size_t>(ctx.dispatchers));
    for (int i = 0; i < 2 * ctx.dispatchers; ++i)
        ctx.workers.push_back(make_search_worker(ctx));
}

}  // namespace

feature* make_search_worker(search_context& ctx) {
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
    select_chunks(ctx);
    prepare_window_codes(ctx);
    if (dispatchers > 0)
        ctx.dispatchers = dispatchers;
    else if (ctx.opt.threads > 0)
        ctx.dispatchers = ctx.opt.threads;
    make_workers(ctx);
}

void prepare_search(search_context& ctx, seq_data first, seq_data second, int dispatchers) {
    ctx.seq[0] = first;
    ctx.seq[1] = second;
    prepare_options(ctx);
    prepare_sequences(ctx, dispatchers);
}
