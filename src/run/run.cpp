// The run driver: a search context for a request, the search itself (input, derived values and
// statistics, the chunk dispatchers or the pool, the final order of the results).
#include "run/run.h"

#include "align/align.h"
#include "core/errors.h"
#include "core/tables.h"
#include "order/order.h"
#include "output/output.h"
#include "sequence/sequence.h"
#include "stats/stats.h"
#include "stats/train.h"

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

void load_one(search_context& ctx, int i, const std::string* texts) {
    if (texts != nullptr)
        CreateDataFromText(ctx.file_name[i].c_str(), texts[i].data(), texts[i].size(), &ctx.seq[i],
                           ctx.log);
    else
        CreateData(ctx.file_name[i].c_str(), &ctx.seq[i], ctx.log);
}

void load_input(search_context& ctx, const std::string* texts) {
    load_one(ctx, 0, texts);
    if (ctx.nb_files == 2)
        load_one(ctx, 1, texts);
    else
        ctx.seq[1] = ctx.seq[0];  // the same buffers and tables; the counts are copies
}

// ---------------------------------------------------------------------------------------------
// --train

const column_walk_names TRAIN_NAMES = {
    {"left_alignment_train()", "left_alignment_train"},
    {"alignment_train()", "alignment_train"},
    {"right_alignment_train()", "right_alignment_train"},
};

// The nats of one score unit of the matrix m: its lambda for letters of equal frequencies. The
// trained scores are on the scale of the given ones (for the default matrix about 0.178).
double score_scale(const cost_matrix& m) {
    const std::unique_ptr<double*, free_deleter> P(double_directtable(4, 4));
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            P.get()[a][b] = 1.0 / 16.0;
    return computeLambda(m, P.get());
}

// The given options with the scores t, as the command line makes them when "-C <16 values>
// -G open,extend -X xdrop" follow the other options.
options with_scores(const options& given, const trained_scores& t) {
    options o = given;
    apply_full_matrix(o, t.matrix);
    o.gap_open   = t.gap_open;
    o.gap_extend = t.gap_extend;
    o.xdrop      = t.xdrop;
    return o;
}

// Gives a search context back the sequences it borrowed before it is destroyed.
struct borrowed_input {
    search_context& ctx;
    ~borrowed_input() { ctx.seq[0] = ctx.seq[1] = seq_data{}; }
};

// One search of ctx's input with the options o (no output limit, nothing on the log), and the
// columns of its alignments of E-value at most TRAIN_EVALUE.
train_counts confident_columns(const search_context& ctx, const options& o) {
    auto round              = std::make_unique<search_context>();
    round->opt              = o;
    round->opt.train        = false;
    round->opt.min_length   = 0;
    round->opt.min_identity = 0;
    round->opt.one_to_one   = false;
    round->opt.output_limit = INT_MAX;
    round->log              = nullptr;
    round->progress         = nullptr;
    round->nb_files         = ctx.nb_files;
    for (int i = 0; i < 2; ++i)
        round->file_name[i] = ctx.file_name[i];
    const borrowed_input lent{*round};
    round->seq[0] = ctx.seq[0];
    round->seq[1] = ctx.seq[1];
    prepare_options(*round);
    prepare_sequences(*round);
    if (round->opt.threads > 0)
        run_pool(*round);
    else
        run_dispatchers(*round);
    rethrow_failure(*round);

    const seq_data& first  = round->seq[0];
    const seq_data& second = round->seq[1];
    const region_setting rs{&round->score, nullptr};
    scoped_column_path columns;
    train_counts counts;
    for (const MA* ma = round->result_head; ma != nullptr; ma = ma->next) {
        const double m = round->opt.selected_chunk != 0 ? first.chunksize[ma->chunk1] : first.size;
        if (computeEvalue(round->K, round->lambda, m, second.size, ma->score) > TRAIN_EVALUE)
            continue;
        const uint8_t* seq1 =
            (ma->reverse ? round->data_rev : first.data) + first.chunkstart[ma->chunk1];
        const uint8_t* seq2 = second.data + second.chunkstart[ma->chunk2];
        alignment_columns(rs, TRAIN_NAMES, seq1, seq2, ma, columns.path);
        count_columns(columns.path, seq1, seq2, counts);
        ++counts.alignments;
    }
    return counts;
}

int64_t pair_count(const train_counts& c) {
    int64_t n = 0;
    for (const auto& row : c.pairs)
        for (const int64_t v : row)
            n += v;
    return n;
}

}  // namespace

void refuse_train_options(const options& o) {
    if (o.lambda >= 0 || o.K >= 0)
        command_line_error("\"--train\" and \"-L\"",
                           " do not go together: ", "lambda and K follow from the trained scores");
    if (o.chunk_first > 0)
        command_line_error("\"--train\" and \"--chunks\"",
                           " do not go together: each job would train on its own chunks; ",
                           "train once with the whole run and give its -C, -G and -X to every job");
}

void train_scores(search_context& ctx) {
    refuse_train_options(ctx.opt);
    const options given = ctx.opt;
    const double scale  = score_scale(given.matrix);
    options current     = given;
    trained_scores t;
    for (int round = 1; round <= TRAIN_ROUNDS; ++round) {
        const train_counts counts = confident_columns(ctx, current);
        if (counts.alignments == 0)
            fail(1,
                 "* Error : --train found no alignment with an E-value of at most %g to estimate "
                 "the scores from (round %d): give the scores with -C and -G instead\n",
                 TRAIN_EVALUE, round);
        const train_model model = estimate_model(counts);
        trained_scores trained  = scores_of_model(model, scale);
        trained.xdrop           = trained_xdrop(given.xdrop, trained.gap_open, trained.gap_extend);
        if (!scores_usable(trained, model.background))
            fail(1,
                 "* Error : --train: the alignments of round %d give scores that do not tell "
                 "related letters from chance (%s): give the scores with -C and -G instead\n",
                 round, scores_text(trained).c_str());
        if (ctx.log != nullptr && !given.quiet)
            std::fprintf(ctx.log,
                         "training round %d: %lld alignments with E <= %g, %lld aligned pairs, "
                         "%lld gap openings, %lld gap extensions: %s\n",
                         round, static_cast<long long>(counts.alignments), TRAIN_EVALUE,
                         static_cast<long long>(pair_count(counts)),
                         static_cast<long long>(counts.gap_openings),
                         static_cast<long long>(counts.gap_extensions),
                         scores_text(trained).c_str());
        const bool unchanged = round > 1 && trained == t;
        t                    = trained;
        current              = with_scores(given, t);
        if (unchanged) break;
    }
    ctx.opt = current;
    if (ctx.log != nullptr) {
        std::fprintf(ctx.log, "trained scores: %s\n", scores_text(t).c_str());
        std::fflush(ctx.log);
    }
}

std::unique_ptr<search_context> make_search(const search_input& in, std::FILE* log) {
    auto ctx      = std::make_unique<search_context>();
    ctx->opt      = in.opt;
    ctx->log      = log;
    ctx->progress = in.opt.quiet ? nullptr : log;
    ctx->nb_files = in.nb_files;
    for (int i = 0; i < in.nb_files; ++i)
        ctx->file_name[i] = in.file_name[i];
    return ctx;
}

void run_search(search_context& ctx) {
    run_search(ctx, nullptr);
}

void run_search(search_context& ctx, const std::string* texts) {
    // The options are refused before any file is read.
    if (ctx.opt.train) refuse_train_options(ctx.opt);
    prepare_options(ctx);
    load_input(ctx, texts);
    if (ctx.opt.train) {
        train_scores(ctx);
        prepare_options(ctx);
    }
    prepare_sequences(ctx);

    if (ctx.opt.threads > 0)
        run_pool(ctx);
    else
        run_dispatchers(ctx);
    rethrow_failure(ctx);

    final_group_sort(ctx);
    choose_one_to_one(ctx);
}
