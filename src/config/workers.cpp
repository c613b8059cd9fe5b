// Chunk dispatchers and strand workers.
//
// The dispatchers take the chunks of the first file in turn. For each chunk a dispatcher prepares
// the forward and/or reverse worker record of its slot, runs one strand worker per strand, then
// merges the two strand lists and hands the chunk's list to the search's result list. A strand
// worker scans (which builds alignments), then groups, filters and sorts its own list.
//
// With --threads N the chunks and strands go instead to a pool of N strand workers: each takes the
// next (chunk, strand) task in order and runs the whole strand in its own thread; whoever finishes
// the last strand of a chunk merges the chunk's lists and hands them on. Every task starts from a
// freshly prepared record and the result list merges deterministically, so the results do not
// depend on N or on which thread ran what.
//
// A failure in any thread is recorded in the context (the first one wins); the dispatchers then
// stop taking chunks, every thread is joined, and the driver rethrows it.
#include "align/align.h"
#include "config/config.h"
#include "core/errors.h"
#include "group/group.h"
#include "order/order.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <vector>

void progress_point(search_context& ctx, int p, const char* message) {
    if (ctx.opt.selected_chunk == 0) return;
    std::lock_guard<std::mutex> hold(ctx.progress_lock[p - 1]);
    if (++ctx.progress_count[p - 1] >= ctx.opt.reverse && ctx.progress != nullptr) {
        std::fputs(message, ctx.progress);
        std::fflush(ctx.progress);
    }
}

namespace {

void strand_work(feature* w) {
    search_context& ctx    = *w->ctx;
    const seq_data& first  = ctx.seq[0];
    const seq_data& second = ctx.seq[1];

    if (ctx.nb_files == 2 || first.nbchunks > 1) {
        Assemble(w->query, w->query_size, second.data, second.size, second.nbchunks,
                 second.chunkname, second.chunksize, second.chunkstart, w);
    } else if (w->reverse) {
        AssembleSelfReverse(w->query, first.data + first.chunkstart[w->chunk1], w->query_size, w);
    } else {
        AssembleSelf(w->query, w->query_size, w);
    }

    progress_point(ctx, 1, "\n\n grouping   ....  ");
    if (w->MA_head) group_MA_list(w);
    progress_point(ctx, 2, "finished\n");
    progress_point(ctx, 3, " filtering   ...  ");
    if (w->MA_head) filter_MA_list(w, w->query, second.data, second.chunkstart);
    limit_worker_MA_list(w);
    progress_point(ctx, 4, "finished\n");
    progress_point(ctx, 5, " sorting   .....  ");
    if (w->MA_head) sort_worker_MA_list(w);
    progress_point(ctx, 6, "finished\n");

    const clock_t now = std::clock();
    w->time_postproc += static_cast<unsigned long>(now - w->clock_mark);
    w->clock_mark = now;
}

void* strand_worker(void* arg) {
    feature* w = static_cast<feature*>(arg);
    try {
        strand_work(w);
    } catch (...) {
        record_failure(*w->ctx);
    }
    return nullptr;
}

// Makes w ready for one strand of chunk i.
void prepare_worker(feature* w, int reverse, const uint8_t* letters, int i, int threshold) {
    const seq_data& first = w->ctx->seq[0];
    w->reverse            = reverse;
    w->query              = letters + first.chunkstart[i];
    w->query_size         = first.chunksize[i];
    w->chunk1             = i;
    w->score_min.store(threshold);
    w->dots_done   = 0;
    w->diag_offset = 0;
    w->MA_head     = nullptr;
    w->MA_tail     = nullptr;
    w->pos2        = 0;
    w->chunk2      = 0;
    w->clock_mark  = std::clock();
}

// The next chunk to search, or -1 when none is left or the search has failed.
int take_chunk(search_context& ctx) {
    std::lock_guard<std::mutex> hold(ctx.chunk_lock);
    if (ctx.failed.load() || ctx.chunk_next >= ctx.chunk_end) return -1;
    return ctx.chunk_next++;
}

// The score threshold of chunk i.
int chunk_threshold(const search_context& ctx, int i) {
    const seq_data& first = ctx.seq[0];
    const options& o      = ctx.opt;
    const double m        = o.selected_chunk != 0 ? first.chunksize[i] : first.size;
    return computeMinScore(ctx.K, ctx.lambda, m, ctx.seq[1].size, o.expectation);
}

void search_chunk(search_context& ctx, feature* forward, feature* reverse, int i) {
    const seq_data& first = ctx.seq[0];
    const options& o      = ctx.opt;
    const int threshold   = chunk_threshold(ctx, i);

    // Both strands run at once; a strand whose thread cannot be created is a failure of the
    // search once the other one has been joined.
    feature* strand[2]        = {forward, reverse};
    bool wanted[2]            = {o.reverse != 1, o.reverse != 0};
    const uint8_t* letters[2] = {first.data, ctx.data_rev};
    pthread_t thread[2];
    bool started[2] = {false, false};
    bool refused    = false;
    for (int s = 0; s < 2; ++s) {
        if (!wanted[s] || refused) continue;
        prepare_worker(strand[s], s, letters[s], i, threshold);
        started[s] = pthread_create(&thread[s], nullptr, strand_worker, strand[s]) == 0;
        refused    = !started[s];
    }
    for (int s = 0; s < 2; ++s)
        if (started[s]) pthread_join(thread[s], nullptr);
    if (refused) thread_creation_failed();
    if (ctx.failed.load()) return;

    MA* head = nullptr;
    MA* tail = nullptr;
    merge_strand_MA_lists(forward, reverse, &head, &tail);
    dispatcher_group_sort(ctx, &head, &tail);
    MergeSort_MALists(ctx, head, tail);
}

struct dispatcher_job {
    search_context* ctx;
    int slot;
};

void* chunk_dispatcher(void* arg) {
    const dispatcher_job* job = static_cast<const dispatcher_job*>(arg);
    search_context& ctx       = *job->ctx;
    feature* forward          = ctx.workers[2 * static_cast<size_t>(job->slot)];
    feature* reverse          = ctx.workers[2 * static_cast<size_t>(job->slot) + 1];
    try {
        for (int i = take_chunk(ctx); i >= 0; i = take_chunk(ctx))
            search_chunk(ctx, forward, reverse, i);
    } catch (...) {
        record_failure(ctx);
    }
    return nullptr;
}

}  // namespace

// Runs body on one thread per job and joins them all. When a thread cannot be created, the
// search is marked failed (so that the running ones stop taking work) and, once those are
// joined, false is returned.
template <typename Job>
static bool run_threads(search_context& ctx, std::vector<Job>& jobs, void* (*body)(void*)) {
    std::vector<pthread_t> threads(jobs.size());
    size_t started = 0;
    while (started < jobs.size() &&
           pthread_create(&threads[started], nullptr, body, &jobs[started]) == 0)
        ++started;
    if (started < jobs.size()) {
        std::lock_guard<std::mutex> hold(ctx.chunk_lock);
        ctx.failed.store(true);
    }
    for (size_t t = 0; t < started; ++t)
        pthread_join(threads[t], nullptr);
    return started == jobs.size();
}

void run_dispatchers(search_context& ctx) {
    std::vector<dispatcher_job> jobs;
    for (int slot = 0; slot < ctx.dispatchers; ++slot)
        jobs.push_back({&ctx, slot});
    if (!run_threads(ctx, jobs, chunk_dispatcher)) thread_creation_failed();
}

// ---------------------------------------------------------------------------------------------
// The pool of --threads

namespace {

// The strands of one chunk: their finished lists wait here until the last one is done.
struct pending_chunk {
    MA* head[2]   = {nullptr, nullptr};
    MA* tail[2]   = {nullptr, nullptr};
    int remaining = 0;  // strands not finished yet
};

struct pool_state {
    search_context* ctx = nullptr;
    int first_chunk     = 0;       // the chunks searched: first_chunk .. first_chunk + count - 1
    int strands[2]      = {0, 0};  // the strands searched, in task order
    int nb_strands      = 0;
    long nb_tasks       = 0;
    long next_task      = 0;  // under ctx->chunk_lock
    std::vector<pending_chunk> chunks;
};

struct pool_job {
    pool_state* pool;
    int slot;
};

// The next task, or -1 when none is left or the search has failed.
long take_task(pool_state& p) {
    std::lock_guard<std::mutex> hold(p.ctx->chunk_lock);
    if (p.ctx->failed.load() || p.next_task >= p.nb_tasks) return -1;
    return p.next_task++;
}

void run_task(pool_state& p, int slot, long task) {
    search_context& ctx = *p.ctx;
    const int c         = static_cast<int>(task / p.nb_strands);
    const int strand    = p.strands[task % p.nb_strands];
    const int i         = p.first_chunk + c;
    feature* w          = ctx.workers[2 * static_cast<size_t>(slot) + static_cast<size_t>(strand)];
    const uint8_t* letters = strand == 0 ? ctx.seq[0].data : ctx.data_rev;
    prepare_worker(w, strand, letters, i, chunk_threshold(ctx, i));
    strand_work(w);

    pending_chunk& pc = p.chunks[static_cast<size_t>(c)];
    bool last         = false;
    {
        std::lock_guard<std::mutex> hold(ctx.result_lock);
        pc.head[strand] = w->MA_head;
        pc.tail[strand] = w->MA_tail;
        w->MA_head = w->MA_tail = nullptr;
        last                    = --pc.remaining == 0;
    }
    if (!last) return;
    MA* head = nullptr;
    MA* tail = nullptr;
    merge_strand_lists(ctx, pc.head[0], pc.tail[0], pc.head[1], pc.tail[1], &head, &tail);
    pc.head[0] = pc.head[1] = pc.tail[0] = pc.tail[1] = nullptr;
    dispatcher_group_sort(ctx, &head, &tail);
    MergeSort_MALists(ctx, head, tail);
}

void* pool_worker(void* arg) {
    const pool_job* job = static_cast<const pool_job*>(arg);
    pool_state& p       = *job->pool;
    try {
        for (long t = take_task(p); t >= 0; t = take_task(p))
            run_task(p, job->slot, t);
    } catch (...) {
        record_failure(*p.ctx);
    }
    return nullptr;
}

}  // namespace

void run_pool(search_context& ctx) {
    pool_state p;
    p.ctx               = &ctx;
    p.first_chunk       = ctx.chunk_next;
    const int nb_chunks = ctx.chunk_end - ctx.chunk_next;
    if (ctx.opt.reverse != 1) p.strands[p.nb_strands++] = 0;
    if (ctx.opt.reverse != 0) p.strands[p.nb_strands++] = 1;
    p.nb_tasks = static_cast<long>(nb_chunks) * p.nb_strands;
    p.chunks.resize(static_cast<size_t>(std::max(nb_chunks, 0)));
    for (pending_chunk& pc : p.chunks)
        pc.remaining = p.nb_strands;

    std::vector<pool_job> jobs;
    for (int slot = 0; slot < ctx.dispatchers; ++slot)
        jobs.push_back({&p, slot});
    const bool all_started = run_threads(ctx, jobs, pool_worker);
    // The strands of chunks left unfinished by a failure.
    for (pending_chunk& pc : p.chunks)
        for (int s = 0; s < 2; ++s)
            free_MA_list(pc.head[s]);
    if (!all_started) thread_creation_failed();
}
