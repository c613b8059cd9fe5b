/*
 * Sets up and tears down what one search owns. Chaining distances and options become scoring
 * values and a table of unseedable letter codes, and each worker gets its own buffers. Tuples and
 * tuple lists circulate through a worker's pool: hit processing releases them to one chain, and a
 * reclaim splices that chain onto the spare one the scanner takes from. Failures in threads are
 * stored in the context under a lock and rethrown later. The context's destructor frees workers,
 * results, tables and sequences.
 */
#include "context/context.h"

#include "core/errors.h"
#include "core/letters.h"
#include "core/tables.h"
#include "stats/stats.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <time.h>

// With rho 5 and delta 2 the hit window is 8 and delta_shift holds five shifts: 0, -1, +1, -2, +2.
void set_chaining_distances(search_context& ctx, int rho, int delta) {
    ctx.rho               = rho;
    ctx.delta             = delta;
    ctx.hit_window        = rho + delta + 1;
    ctx.delta_shift       = delta_shifts(delta);
    ctx.score.band_radius = engine_band_radius(delta);
    ctx.score.hops        = delta;
}

void derive_scoring(search_context& ctx) {
    const options& o       = ctx.opt;
    ctx.score.matrix       = o.matrix;
    ctx.score.gap_open     = o.gap_open;
    ctx.score.gap_extend   = o.gap_extend;
    ctx.score.xdrop        = o.xdrop;
    // Reads ctx.delta, so the band and hops are right only if delta is already set; a later
    // set_chaining_distances updates both again.
    ctx.score.band_radius  = engine_band_radius(ctx.delta);
    ctx.score.hops         = ctx.delta;
    ctx.score.max_abs_cost = o.max_abs_cost;
    for (int code = 0; code < 32; ++code)
        ctx.unseedable[code] = gv_default_unseedable[code] || (o.lowercase && code >= 16);
}

feature* make_feature(search_context* ctx, int buffer_ints) {
    feature* f = new (std::nothrow) feature();
    ALLOC_CHECK(f, "InitFeature", sizeof(feature), "a worker");
    f->ctx             = ctx;
    // Widened before adding 1, so a buffer_ints of INT_MAX does not overflow. The int field
    // dp.size cannot hold that sum and stays at INT_MAX in that case.
    const size_t count = static_cast<size_t>(buffer_ints) + 1;
    f->dp.cells        = static_cast<int32_t*>(std::malloc(count * sizeof(int32_t)));
    if (f->dp.cells == nullptr) {
        delete f;
        alloc_failed("feature->buffer01", "initialise_aligment", count, sizeof(int32_t),
                     "the alignment buffer of a worker");
    }
    f->dp.size = buffer_ints == std::numeric_limits<int>::max() ? buffer_ints : buffer_ints + 1;
    try {
        f->trinuc_pair_count = int_directtable(64, 64);
    } catch (...) {
        // The fields not yet filled still have their empty defaults, so the ordinary teardown also
        // works on a half-built worker.
        free_feature(f);
        throw;
    }
    return f;
}

void free_feature(feature* f) {
    if (f == nullptr) return;
    std::free(f->dp.cells);
    free_column_path(f->columns);
    free_column_path(f->realigned);
    free_realign_area(f->realign);
    std::free(f->trinuc_pair_count);
    // Must come before free_pool: the lists release their records into the pool, which would
    // otherwise be left holding them.
    free_tuple_lists(f);
    free_pool(f->pool);
    free_diagonal_tables(f);
    free_MA_list(f->MA_head);
    delete f;
}

void free_diagonal_tables(feature* f) {
    std::free(f->diag_pos);
    std::free(f->diag_ptr);
    std::free(f->diag_end);
    std::free(f->diag_used);
    f->diag_pos   = nullptr;
    f->diag_ptr   = nullptr;
    f->diag_end   = nullptr;
    f->diag_used  = nullptr;
    f->diag_slots = 0;
    free_diagonal_table(f->diagonals);
}

// The names in the allocation failure texts are those of the scanner's records.
tuple* new_pool_tuple() {
    tuple* _tuple_tmp = static_cast<tuple*>(std::malloc(record_size));
    ALLOC_CHECK(_tuple_tmp, "CreateTuple", record_size, "a chain of hits");
    return _tuple_tmp;
}

tuple_list* new_pool_list() {
    tuple_list* _tl_tmp = static_cast<tuple_list*>(std::malloc(record_size));
    ALLOC_CHECK(_tl_tmp, "CreateTupleList", record_size, "a list of chains of hits");
    return _tl_tmp;
}

// Frees the records of the spare chain from its head until `keep` are left.
static void free_spare_beyond(record_pool& p, long keep) {
    while (p.spare_count > keep) {
        spare_record* r = p.spare;
        p.spare         = r->next;
        --p.spare_count;
        std::free(r);
    }
}

void take_back_released(record_pool& p) {
    if (p.released == nullptr) return;
    // released_last is the tail of the released chain, so one link joins the chains whatever their
    // length. It is null when nothing was released, hence the early return.
    p.released_last->next = p.spare;
    p.spare               = p.released;
    p.spare_count += p.released_count;
    p.released       = nullptr;
    p.released_last  = nullptr;
    p.released_count = 0;
}

void reclaim_released(record_pool& p) {
    take_back_released(p);
    // After 300 records taken, 1024 spares may stay; after 5000, up to 10000.
    free_spare_beyond(p, std::max(2 * p.taken, POOL_RESERVE));
    p.taken = 0;
}

void trim_pool(record_pool& p, int keep) {
    reclaim_released(p);
    // The reclaim may leave 1024 spares or more, so this second pass is what brings the chain down
    // to keep.
    free_spare_beyond(p, keep);
}

void free_pool(record_pool& p) {
    trim_pool(p, 0);
}

void free_tuple_lists(feature* f) {
    for (tuple_list* tl = f->tl_head; tl != nullptr;) {
        tuple_list* next = tl->next;
        for (tuple* t = tl->head; t != nullptr;) {
            // Read before the release, which overwrites the start of the block with a pool link or
            // frees it.
            tuple* after = t->next;
            release_tuple(f->pool, t);
            t = after;
        }
        release_list(f->pool, tl);
        tl = next;
    }
    f->tl_head = nullptr;
    f->tl_tail = nullptr;
}

void free_MA(MA* ma) {
    // Recursion follows nested pieces only; siblings are handled by the loop, so stack depth does
    // not grow with their number.
    for (MA* p = ma->pieces; p != nullptr;) {
        MA* next = p->next;
        free_MA(p);
        p = next;
    }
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
    // std::current_exception is empty outside a handler, so this must run inside a catch block.
    // Later failures find the slot filled and are dropped.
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
    for (chunk_list& c : chunk_results) {
        // Ends the walk at this chunk's own tail, whatever it was linked to. An entry needs a
        // non-null tail.
        c.tail->next = nullptr;
        free_MA_list(c.head);
    }
    free_MA_list(result_head);
    std::free(data_rev);
    std::free(dots);
    std::free(frequencies);
    std::free(pair_probabilities);
    std::free(word_probabilities);
    // Equal data pointers mean both entries share buffers, which must be freed only once.
    const bool shared = seq[1].data == seq[0].data;
    free_seq_data(&seq[0]);
    if (!shared) free_seq_data(&seq[1]);
}

clock_t thread_clock() {
    timespec t{};
    // The fallback counts the processor time of the whole process, not just this thread.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return std::clock();
    // With CLOCKS_PER_SEC at 1000000, nanoseconds are divided by 1000: 2 s and 5000000 ns give
    // 2005000 ticks.
    return static_cast<clock_t>(t.tv_sec) * CLOCKS_PER_SEC +
           static_cast<clock_t>(t.tv_nsec / (1000000000L / CLOCKS_PER_SEC));
}
