// The run driver: a search context for a request, the search itself (input, derived values and
// statistics, the chunk dispatchers or the pool, the final order of the results).
#include "run/run.h"

#include "core/errors.h"
#include "order/order.h"
#include "output/output.h"
#include "sequence/sequence.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

void load_input(search_context& ctx) {
    CreateData(ctx.file_name[0].c_str(), &ctx.seq[0], ctx.log);
    if (ctx.nb_files == 2)
        CreateData(ctx.file_name[1].c_str(), &ctx.seq[1], ctx.log);
    else
        ctx.seq[1] = ctx.seq[0];  // the same buffers and tables; the counts are copies
}

}  // namespace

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
    // The options are refused before any file is read.
    prepare_options(ctx);
    load_input(ctx);
    prepare_sequences(ctx);

    if (ctx.opt.threads > 0)
        run_pool(ctx);
    else
        run_dispatchers(ctx);
    rethrow_failure(ctx);

    final_group_sort(ctx);
}
