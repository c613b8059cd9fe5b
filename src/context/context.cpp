#include "context/context.h"

#include "core/errors.h"
#include "core/letters.h"
#include "core/tables.h"
#include "stats/stats.h"

#include <cstdlib>
#include <limits>
#include <new>

void set_chaining_distances(search_context& ctx, int rho, int delta) {
    ctx.rho         = rho;
    ctx.delta       = delta;
    ctx.hit_window  = rho + delta + 1;
    ctx.delta_shift = delta_shifts(delta);
    ctx.score.band  = delta;
}

void derive_scoring(search_context& ctx) {
    const options& o       = ctx.opt;
    ctx.score.matrix       = o.matrix;
    ctx.score.gap_open     = o.gap_open;
    ctx.score.gap_extend   = o.gap_extend;
    ctx.score.xdrop        = o.xdrop;
    ctx.score.band         = ctx.delta;
    ctx.score.max_abs_cost = o.max_abs_cost;
    for (int code = 0; code < 32; ++code)
        ctx.unseedable[code] = gv_default_unseedable[code] || (o.lowercase && code >= 16);
}

feature* make_feature(search_context* ctx, int buffer_ints) {
    feature* f = new (std::nothrow) feature();
    ALLOC_CHECK(f, "InitFeature");
    f->ctx             = ctx;
    const size_t count = static_cast<size_t>(buffer_ints) + 1;
    f->dp.cells        = static_cast<int32_t*>(std::malloc(count * sizeof(int32_t)));
    if (f->dp.cells == nullptr) {
        delete f;
        alloc_failed("feature->buffer01", "initialise_aligment");
    }
    f->dp.size = buffer_ints == std::numeric_limits<int>::max() ? buffer_ints : buffer_ints + 1;
    try {
        f->trinuc_pair_count = int_directtable(64, 64);
    } catch (...) {
        free_feature(f);
        throw;
    }
    return f;
}

void free_feature(feature* f) {
    if (f == nullptr) return;
    std::free(f->dp.cells);
    std::free(f->trinuc_pair_count);
    free_tuple_lists(f);
    free_MA_list(f->MA_head);
    delete f;
}

void free_tuple_lists(feature* f) {
    for (tuple_list* tl = f->tl_head; tl != nullptr;) {
        tuple_list* next = tl->next;
        for (tuple* t = tl->head; t != nullptr;) {
            tuple* after = t->next;
            std::free(t);
            t = after;
        }
        std::free(tl);
        tl = next;
    }
    f->tl_head = nullptr;
    f->tl_tail = nullptr;
}

void free_MA(MA* ma) {
    for (tuple* t = ma->tuples; t != nullptr;) {
        tuple* next = t->next;
        std::free(t);
        t = next;
    }
    std::free(ma);
}

void free_MA_list(MA* head) {
    while (head != nullptr) {
        MA* next = head->next;
        free_MA(head);
        head = next;
    }
}

void record_failure(search_context& ctx) {
    std::lock_guard<std::mutex> hold(ctx.failure_lock);
    if (!ctx.failure) ctx.failure = std::current_exception();
    ctx.failed.store(true);
}

void rethrow_failure(search_context& ctx) {
    std::lock_guard<std::mutex> hold(ctx.failure_lock);
    if (ctx.failure) std::rethrow_exception(ctx.failure);
}

search_context::~search_context() {
    for (feature* f : workers)
        free_feature(f);
    free_MA_list(result_head);
    std::free(data_rev);
    std::free(dots);
    std::free(frequencies);
    std::free(pair_probabilities);
    std::free(word_probabilities);
    const bool shared = seq[1].data == seq[0].data;
    free_seq_data(&seq[0]);
    if (!shared) free_seq_data(&seq[1]);
}
