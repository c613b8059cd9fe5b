// The filters of genome comparisons on the lists of a search (the rules: src/chain/filters.h).
// --min-length and --min-identity act on each strand's list once it is filtered and culled,
// before the -O cut of the workers; --one-to-one acts on the whole result list once it is in
// output order, before the output cuts it at -O. What is dropped is freed.
#include "chain/filters.h"
#include "output/output.h"
#include "run/run.h"

#include <algorithm>
#include <vector>

filter_record filter_record_of(const search_context& ctx, const MA* ma) {
    const tabular_record t = tabular_values(ctx, ma);
    filter_record r;
    r.chunk1   = ma->chunk1;
    r.chunk2   = ma->chunk2;
    r.reverse  = ma->reverse != 0;
    r.score    = ma->score;
    r.start1   = t.qstart - 1;
    r.end1     = t.qend;
    r.start2   = std::min(t.sstart, t.send) - 1;
    r.end2     = std::max(t.sstart, t.send);
    r.length   = t.length;
    r.identity = t.identity;
    return r;
}

namespace {

// Keeps the alignments of the list head..tail for which keep says so, in their order.
template <typename Keep> void keep_list(MA** head, MA** tail, Keep keep) {
    MA* kept_head = nullptr;
    MA* kept_tail = nullptr;
    for (MA* ma = *head; ma != nullptr;) {
        MA* next = ma->next;
        if (keep(ma)) {
            ma->next                                  = nullptr;
            (kept_tail ? kept_tail->next : kept_head) = ma;
            kept_tail                                 = ma;
        } else {
            free_MA(ma);
        }
        ma = next;
    }
    *head = kept_head;
    *tail = kept_tail;
}

}  // namespace

void filter_length_identity(feature* w) {
    const search_context& ctx = *w->ctx;
    const long min_length     = ctx.opt.min_length;
    const double min_identity = ctx.opt.min_identity;
    if (min_length <= 0 && min_identity <= 0) return;
    keep_list(&w->MA_head, &w->MA_tail, [&](const MA* ma) {
        return passes_length_identity(filter_record_of(ctx, ma), min_length, min_identity);
    });
}

void choose_one_to_one(search_context& ctx) {
    if (!ctx.opt.one_to_one || ctx.opt.deferred_limit > 0 || ctx.result_head == nullptr) return;
    std::vector<filter_record> records;
    for (const MA* ma = ctx.result_head; ma != nullptr; ma = ma->next)
        records.push_back(filter_record_of(ctx, ma));
    const std::vector<char> keep = one_to_one_keep(records);
    size_t at                    = 0;
    keep_list(&ctx.result_head, &ctx.result_tail, [&](const MA*) { return keep[at++] != 0; });
}
