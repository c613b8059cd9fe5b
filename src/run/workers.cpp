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
#include "chain/chain.h"
#include "core/errors.h"
#include "group/group.h"
#include "order/order.h"
#include "run/run.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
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

template <typename Job>
static bool run_threads(search_context& ctx, std::vector<Job>& jobs, void* (*body)(void*),
                        bool first_here = false);

namespace {

// The chunked scan (the second file's chunks), not the self scans of a one-chunk one-file run.
bool chunked_scan(const search_context& ctx) {
    return ctx.nb_files == 2 || ctx.seq[0].nbchunks > 1;
}

// The filter of a long list with the pool's threads: the list is cut into parts of about equal
// length, each filtered on its own thread with a work record of its own (the measures of an
// alignment depend on it alone), and the kept alignments are put back in their order.
constexpr long PARALLEL_FILTER_MIN = 4096;    // alignments per list, at least
constexpr long FILTER_PART_MIN     = 1024;    // alignments per part, at least
constexpr long REALIGN_PART_MIN    = 100000;  // with --realign: columns per part, at least

struct filter_part {
    feature* worker;  // the work record (its own trinucleotide tables)
    MA* todo;         // the part, linked by next, ending with nullptr
    const uint8_t* seq1;
    const uint8_t* seq2;
    const int* chunkstart2;
    MA* kept_head = nullptr;
    MA* kept_tail = nullptr;
    std::exception_ptr failure;
};

// With --realign, the part's alignments are re-aligned first (its list may change).
void realign_part(filter_part* part) {
    feature* w = part->worker;
    MA* last   = part->todo;
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    w->MA_head = part->todo;
    w->MA_tail = last;
    try {
        realign_MA_list(w, part->seq1, part->seq2, part->chunkstart2);
    } catch (...) {
        part->todo = w->MA_head;
        w->MA_head = w->MA_tail = nullptr;
        throw;
    }
    part->todo = w->MA_head;
    w->MA_head = w->MA_tail = nullptr;
}

void* filter_part_main(void* arg) {
    filter_part* part = static_cast<filter_part*>(arg);
    try {
        if (part->worker->ctx->opt.realign) realign_part(part);
        while (MA* ma = part->todo) {
            if (filter_MA(part->worker, ma, part->seq1,
                          part->seq2 + part->chunkstart2[ma->chunk2])) {
                part->todo = ma->next;
                free_MA(ma);
                continue;
            }
            part->todo                                                             = ma->next;
            ma->next                                                               = nullptr;
            (part->kept_tail != nullptr ? part->kept_tail->next : part->kept_head) = ma;
            part->kept_tail                                                        = ma;
        }
    } catch (...) {
        part->failure = std::current_exception();
    }
    return nullptr;
}

// Puts the parts back together into w's list: each part's kept alignments, then those it did not
// reach. Allocates nothing.
void join_filter_parts(feature* w, std::vector<filter_part>& jobs) noexcept {
    MA* tail = nullptr;
    for (filter_part& j : jobs)
        for (MA* m : {j.kept_head, j.todo}) {
            if (m == nullptr) continue;
            (tail != nullptr ? tail->next : w->MA_head) = m;
            for (tail = m; tail->next != nullptr;)
                tail = tail->next;
        }
    w->MA_tail = tail;
}

// The share of the work of an alignment: its columns at most when it is re-aligned (the
// re-alignment's cost follows them), one otherwise.
long filter_weight(const MA* ma, bool realign) {
    return realign ? 1 + (ma->right1 - ma->left1) + (ma->right2 - ma->left2) : 1;
}

// Filters w's list (weight in all) in parts of about equal weight: the first on the calling
// thread, each other on a thread of its own.
void filter_in_parts(feature* w, const uint8_t* seq1, const uint8_t* seq2, const int* chunkstart2,
                     long weight, int parts) {
    search_context& ctx = *w->ctx;
    const bool realign  = ctx.opt.realign;
    // Everything is allocated before the list is cut, so that a failure leaves it whole.
    std::vector<feature*> workers;
    std::vector<filter_part> jobs;
    try {
        jobs.reserve(static_cast<size_t>(parts));
        workers.reserve(static_cast<size_t>(parts));
        for (int k = 1; k < parts; ++k) {
            workers.push_back(make_feature(&ctx, 0));
            workers.back()->score_min.store(w->score_min.load());
        }
    } catch (...) {
        for (feature* f : workers)
            free_feature(f);
        throw;
    }
    MA* ma     = w->MA_head;
    long taken = 0;  // weight of the parts cut so far
    for (int k = 0; k < parts && ma != nullptr; ++k) {
        feature* f = k == 0 ? w : workers[static_cast<size_t>(k - 1)];
        jobs.push_back({f, ma, seq1, seq2, chunkstart2, nullptr, nullptr, nullptr});
        // The part's end: cut the list once it holds its share (the last part takes the rest).
        const long end = weight / parts * (k + 1);
        MA* last       = ma;
        taken += filter_weight(last, realign);
        while (last->next != nullptr &&
               (k + 1 == parts || taken + filter_weight(last->next, realign) <= end)) {
            last = last->next;
            taken += filter_weight(last, realign);
        }
        ma         = last->next;
        last->next = nullptr;
    }
    w->MA_head = w->MA_tail = nullptr;
    bool all_started        = false;
    try {
        all_started = run_threads(ctx, jobs, filter_part_main, true);
    } catch (...) {
        join_filter_parts(w, jobs);
        for (feature* f : workers)
            free_feature(f);
        throw;
    }
    join_filter_parts(w, jobs);
    std::exception_ptr failure;
    for (const filter_part& j : jobs)
        if (j.failure && !failure) failure = j.failure;
    for (feature* f : workers)
        free_feature(f);
    if (!all_started) thread_creation_failed();
    if (failure) std::rethrow_exception(failure);
}

// Takes up to wanted of the idle cores of the pool's threads; returns how many.
int borrow_idle_cores(search_context& ctx, long wanted) {
    int idle = ctx.idle_cores.load();
    for (;;) {
        const int taken = static_cast<int>(std::min<long>(idle, wanted));
        if (taken <= 0) return 0;
        if (ctx.idle_cores.compare_exchange_weak(idle, idle - taken)) return taken;
    }
}

// With --realign, the alignments are re-aligned first, in the same parts.
void filter_strand(feature* w, const uint8_t* seq1, const uint8_t* seq2, const int* chunkstart2) {
    const bool realign = w->ctx->opt.realign;
    long count = 0, weight = 0;
    for (const MA* m = w->MA_head; m != nullptr; m = m->next) {
        ++count;
        weight += filter_weight(m, realign);
    }
    const long part_min = realign ? REALIGN_PART_MIN : FILTER_PART_MIN;
    const bool long_one = realign ? weight >= 2 * REALIGN_PART_MIN : count >= PARALLEL_FILTER_MIN;
    const int lent      = long_one ? borrow_idle_cores(*w->ctx, weight / part_min - 1) : 0;
    if (lent == 0) {
        if (realign) realign_MA_list(w, seq1, seq2, chunkstart2);
        filter_MA_list(w, seq1, seq2, chunkstart2);
        return;
    }
    try {
        filter_in_parts(w, seq1, seq2, chunkstart2, weight, 1 + lent);
    } catch (...) {
        w->ctx->idle_cores += lent;
        throw;
    }
    w->ctx->idle_cores += lent;
}

// Groups, filters (--min-length, --min-identity too), culls (--cull), cuts and sorts the strand's
// list once its scan is done.
void finish_strand(feature* w) {
    search_context& ctx    = *w->ctx;
    const seq_data& second = ctx.seq[1];
    progress_point(ctx, 1, "\n\n grouping   ....  ");
    if (ctx.opt.extend_far && w->MA_head) drop_covered_MAs(w);
    if (w->MA_head) group_MA_list(w);
    if (ctx.opt.extend_far && w->MA_head) drop_covered_MAs(w);
    if (ctx.opt.extend_far && w->MA_head) {
        join_overlapping_MAs(w, w->query, second.data, second.chunkstart);
        drop_covered_MAs(w);
    }
    progress_point(ctx, 2, "finished\n");
    progress_point(ctx, 3, " filtering   ...  ");
    if (w->MA_head) filter_strand(w, w->query, second.data, second.chunkstart);
    if (w->MA_head) filter_length_identity(w);
    if (ctx.opt.cull && w->MA_head) cull_MA_list(w, w->query, second.data, second.chunkstart);
    // --one-to-one chooses across the whole run: what it drops would let alignments cut here
    // into the first -O records.
    if (!ctx.opt.one_to_one) limit_worker_MA_list(w);
    progress_point(ctx, 4, "finished\n");
    progress_point(ctx, 5, " sorting   .....  ");
    if (w->MA_head) sort_worker_MA_list(w);
    progress_point(ctx, 6, "finished\n");

    const clock_t now = thread_clock();
    w->time_postproc += static_cast<unsigned long>(now - w->clock_mark);
    w->clock_mark = now;
}

void strand_work(feature* w) {
    search_context& ctx    = *w->ctx;
    const seq_data& first  = ctx.seq[0];
    const seq_data& second = ctx.seq[1];

    if (chunked_scan(ctx)) {
        Assemble(w->query, w->query_size, second.data, second.size, second.nbchunks,
                 second.chunkname, second.chunksize, second.chunkstart, w);
    } else if (w->reverse) {
        AssembleSelfReverse(w->query, first.data + first.chunkstart[w->chunk1], w->query_size, w);
    } else {
        AssembleSelf(w->query, w->query_size, w);
    }
    finish_strand(w);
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
    w->clock_mark  = thread_clock();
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

// Runs body on one thread per job (with first_here, the first job on the calling thread once the
// others are started) and joins them all. When a thread cannot be created, the search is marked
// failed (so that the running ones stop taking work) and, once those are joined, false is
// returned. Throws (std::bad_alloc) only before any thread is started.
template <typename Job>
static bool run_threads(search_context& ctx, std::vector<Job>& jobs, void* (*body)(void*),
                        bool first_here) {
    const size_t first = first_here && !jobs.empty() ? 1 : 0;
    std::vector<pthread_t> threads(jobs.size());
    size_t started = first;
    while (started < jobs.size() &&
           pthread_create(&threads[started], nullptr, body, &jobs[started]) == 0)
        ++started;
    if (started < jobs.size()) {
        std::lock_guard<std::mutex> hold(ctx.chunk_lock);
        ctx.failed.store(true);
    } else if (first != 0) {
        body(&jobs[0]);
    }
    for (size_t t = first; t < started; ++t)
        pthread_join(threads[t], nullptr);
    return started == jobs.size();
}

void run_dispatchers(search_context& ctx) {
    std::vector<dispatcher_job> jobs;
    for (int slot = 0; slot < ctx.dispatchers; ++slot)
        jobs.push_back({&ctx, slot});
    if (!run_threads(ctx, jobs, chunk_dispatcher)) thread_creation_failed();
    if (!ctx.failed.load()) merge_chunk_results(ctx);
}

// ---------------------------------------------------------------------------------------------
// The pool of --threads
//
// Each strand of each chunk is walked as one task, or, when there are fewer such tasks than
// threads to keep busy (or with --piece-length), as several: the second file is cut into
// stretches of about equal length, each made of whole chunks or of one piece of a long chunk
// (the pieces of a split walk, see seed.h). Whoever finishes the last stretch of a strand puts
// them together in order, which gives the single walk's list, and finishes the strand.

namespace {

constexpr int MIN_PIECE_LENGTH = 65536;  // automatic pieces are at least this long
constexpr int WARM_UP_MIN      = 4096;   // letters walked before a piece, at least

// What one task walks of the second sequence: whole chunks [begin2, end2) of the second file,
// or [from, to) of chunk begin2 (one of the pieces of its walk; piece numbers them).
struct stretch {
    int begin2, end2;
    int from, to;
    bool piece;
    int index;  // the piece's number among its chunk's pieces
};

// Cuts a sequence of length L into n pieces of about equal length.
void add_pieces(std::vector<stretch>& out, int j, int L, int n) {
    for (int k = 0; k < n; ++k)
        out.push_back({j, j + 1, static_cast<int>(int64_t{L} * k / n),
                       static_cast<int>(int64_t{L} * (k + 1) / n), true, k});
}

// The stretches of every strand task, for stretches of about target letters (0: one stretch).
std::vector<stretch> plan_stretches(const search_context& ctx, int64_t target) {
    std::vector<stretch> out;
    const seq_data& second = ctx.seq[1];
    if (!chunked_scan(ctx)) {
        const int L = ctx.seq[0].chunksize[ctx.chunk_next];
        const int n = target > 0 ? static_cast<int>(std::max<int64_t>(1, L / target)) : 1;
        if (n > 1)
            add_pieces(out, 0, L, n);
        else
            out.push_back({0, 1, 0, L, false, 0});
        return out;
    }
    if (target <= 0) {
        out.push_back({0, second.nbchunks, 0, 0, false, 0});
        return out;
    }
    int group_begin     = 0;
    int64_t group_total = 0;
    for (int j = 0; j < second.nbchunks; ++j) {
        const int L = second.chunksize[j];
        if (L > target + target / 2) {
            if (j > group_begin) out.push_back({group_begin, j, 0, 0, false, 0});
            add_pieces(out, j, L, static_cast<int>(std::max<int64_t>(2, L / target)));
            group_begin = j + 1;
            group_total = 0;
            continue;
        }
        if (group_total > 0 && group_total + L > target) {
            out.push_back({group_begin, j, 0, 0, false, 0});
            group_begin = j;
            group_total = 0;
        }
        group_total += L;
    }
    if (group_begin < second.nbchunks)
        out.push_back({group_begin, second.nbchunks, 0, 0, false, 0});
    return out;
}

// The stretch length: --piece-length, or enough stretches for twice as many tasks as threads
// when the strand tasks alone are fewer, in pieces of at least MIN_PIECE_LENGTH; 0: none.
int64_t stretch_target(const search_context& ctx, long strand_tasks) {
    const int64_t length = chunked_scan(ctx) ? ctx.seq[1].size : ctx.seq[0].size;
    if (ctx.opt.piece_length > 0) return ctx.opt.piece_length;
    if (strand_tasks >= ctx.dispatchers || strand_tasks <= 0) return 0;
    const int64_t wanted = (2 * int64_t{ctx.dispatchers} + strand_tasks - 1) / strand_tasks;
    const int64_t target = std::max<int64_t>(length / wanted, MIN_PIECE_LENGTH);
    return target * 3 / 2 < length ? target : 0;
}

// The strands of one chunk: their finished lists wait here until the last one is done.
struct pending_chunk {
    MA* head[2]   = {nullptr, nullptr};
    MA* tail[2]   = {nullptr, nullptr};
    int remaining = 0;  // strands not finished yet
};

// The stretches of one strand of one chunk, kept until the last one is done.
struct pending_strand {
    std::vector<piece_result> piece;  // of the piece stretches
    std::vector<MA*> head, tail;      // of the others
    int remaining = 0;
    // The index of the strand's chunk (its chunk's crew builds it), read by all its stretches.
    key_index index[MAX_MOTIFS] = {};
    int nb_index                = 0;
};

struct pool_state {
    search_context* ctx = nullptr;
    int first_chunk     = 0;       // the chunks searched: first_chunk .. first_chunk + count - 1
    int strands[2]      = {0, 0};  // the strands searched, in task order
    int nb_strands      = 0;
    long nb_tasks       = 0;
    long next_task      = 0;  // under ctx->chunk_lock
    std::vector<stretch> stretches;
    int warm_up = 0;
    std::vector<pending_chunk> chunks;
    std::vector<pending_strand> strands_left;  // chunk * nb_strands + strand index
    // The indexes of each chunk's strands, built together by the workers of its first stretches.
    std::vector<index_crew> crews;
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

// The fewest letters of a chunk per part of its index: each part of the counts and of the fill
// reads the codes of every window, so a short chunk is built in fewer parts than workers.
constexpr int INDEX_PART_MIN = 1 << 14;

// Builds, or helps build, the indexes of both strands of chunk c (w's slot works on them), every
// one cut into parts for the pool's workers, and waits until they are all complete. The counts
// of a strand's index go to the slot's record of that strand.
void build_chunk_indexes(pool_state& p, int slot, int c) {
    search_context& ctx = *p.ctx;
    work_on_indexes(p.crews[static_cast<size_t>(c)], [&](index_crew& crew) {
        const int i     = p.first_chunk + c;
        const int L     = ctx.seq[0].chunksize[i];
        const int parts = std::max(1, std::min(ctx.dispatchers, L / INDEX_PART_MIN));
        for (int s = 0; s < p.nb_strands; ++s) {
            const int strand   = p.strands[s];
            pending_strand& ps = p.strands_left[static_cast<size_t>(c * p.nb_strands + s)];
            feature* record =
                ctx.workers[2 * static_cast<size_t>(slot) + static_cast<size_t>(strand)];
            const uint8_t* letters =
                (strand == 0 ? ctx.seq[0].data : ctx.data_rev) + ctx.seq[0].chunkstart[i];
            ps.nb_index = ctx.opt.seeds.count;
            for (int k = 0; k < ctx.opt.seeds.count; ++k)
                add_index_build(crew, letters, L, k, record, key_layout::automatic, parts,
                                &ps.index[k]);
        }
    });
}

// Walks stretch k of w's strand into ps.
void walk_stretch(pool_state& p, feature* w, int slot, int c, pending_strand& ps, size_t k) {
    search_context& ctx    = *p.ctx;
    const seq_data& first  = ctx.seq[0];
    const seq_data& second = ctx.seq[1];
    const stretch& st      = p.stretches[k];
    build_chunk_indexes(p, slot, c);
    if (!st.piece) {
        assemble_chunks(w->query, w->query_size, second.data, second.size, st.begin2, st.end2,
                        second.chunkname, second.chunksize, second.chunkstart, w, ps.index);
        ps.head[k] = w->MA_head;
        ps.tail[k] = w->MA_tail;
        w->MA_head = w->MA_tail = nullptr;
        return;
    }
    piece_job job{};
    job.seq1 = w->query;
    job.L1   = w->query_size;
    if (chunked_scan(ctx)) {
        const int j      = st.begin2;
        job.seq2         = second.data + second.chunkstart[j];
        job.L2           = second.chunksize[j];
        job.chunk2       = j;
        job.mode         = 0;
        job.done_base    = second.chunkstart[j];
        job.total        = second.size;
        job.window_codes = chunk_window_codes(ctx, second.data, second.size, second.chunkstart, j);
    } else {
        job.seq2      = w->reverse ? first.data + first.chunkstart[w->chunk1] : w->query;
        job.L2        = w->query_size;
        job.chunk2    = 0;
        job.mode      = w->reverse ? 1 : 2;
        job.done_base = 0;
        job.total     = w->query_size;
    }
    job.from          = st.from;
    job.to            = st.to;
    job.warm_from     = std::max(0, st.from - p.warm_up);
    job.index         = st.index;
    job.index_of_seq1 = ps.index;
    scan_piece(job, w, &ps.piece[k]);
}

// Puts the stretches of w's strand together in w's list, in the order of the single walk.
void join_stretches(const pool_state& p, feature* w, pending_strand& ps) {
    w->MA_head = w->MA_tail = nullptr;
    for (size_t k = 0; k < p.stretches.size();) {
        if (!p.stretches[k].piece) {
            if (ps.head[k] != nullptr) {
                (w->MA_tail != nullptr ? w->MA_tail->next : w->MA_head) = ps.head[k];
                w->MA_tail                                              = ps.tail[k];
            }
            ps.head[k] = ps.tail[k] = nullptr;
            ++k;
            continue;
        }
        size_t end = k + 1;
        while (end < p.stretches.size() && p.stretches[end].piece &&
               p.stretches[end].begin2 == p.stretches[k].begin2)
            ++end;
        std::vector<piece_result> pieces(end - k);
        for (size_t i = k; i < end; ++i)
            std::swap(pieces[i - k], ps.piece[i]);
        try {
            assemble_pieces(pieces, w);
        } catch (...) {
            for (piece_result& r : pieces)
                free_piece_result(&r);
            throw;
        }
        k = end;
    }
}

void free_strand_index(pending_strand& ps) {
    for (int k = 0; k < ps.nb_index; ++k)
        free_key_index(ps.index[k]);
    ps.nb_index = 0;
}

void free_pending_strand(pending_strand& ps) {
    free_strand_index(ps);
    for (piece_result& r : ps.piece)
        free_piece_result(&r);
    for (MA* h : ps.head)
        free_MA_list(h);
    ps.head.assign(ps.head.size(), nullptr);
}

void run_task(pool_state& p, int slot, long task) {
    search_context& ctx   = *p.ctx;
    const long per_strand = static_cast<long>(p.stretches.size());
    const long per_chunk  = per_strand * p.nb_strands;
    const int c           = static_cast<int>(task / per_chunk);
    const int s           = static_cast<int>(task % per_chunk / per_strand);
    const size_t k        = static_cast<size_t>(task % per_strand);
    const int strand      = p.strands[s];
    const int i           = p.first_chunk + c;
    feature* w = ctx.workers[2 * static_cast<size_t>(slot) + static_cast<size_t>(strand)];
    const uint8_t* letters = strand == 0 ? ctx.seq[0].data : ctx.data_rev;
    prepare_worker(w, strand, letters, i, chunk_threshold(ctx, i));
    if (per_strand == 1) {
        strand_work(w);
    } else {
        pending_strand& ps = p.strands_left[static_cast<size_t>(c * p.nb_strands + s)];
        walk_stretch(p, w, slot, c, ps, k);
        {
            std::lock_guard<std::mutex> hold(ctx.result_lock);
            if (--ps.remaining != 0) return;
        }
        join_stretches(p, w, ps);
        free_strand_index(ps);
        finish_strand(w);
    }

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
    // Out of tasks: its core is free for the filters of the strands still running.
    ++p.ctx->idle_cores;
    return nullptr;
}

}  // namespace

void run_pool(search_context& ctx) {
    pool_state p;
    p.ctx               = &ctx;
    p.first_chunk       = ctx.chunk_next;
    ctx.idle_cores      = 0;
    const int nb_chunks = std::max(ctx.chunk_end - ctx.chunk_next, 0);
    if (ctx.opt.reverse != 1) p.strands[p.nb_strands++] = 0;
    if (ctx.opt.reverse != 0) p.strands[p.nb_strands++] = 1;
    const long strand_tasks = static_cast<long>(nb_chunks) * p.nb_strands;
    if (nb_chunks > 0) p.stretches = plan_stretches(ctx, stretch_target(ctx, strand_tasks));
    p.warm_up  = std::max(WARM_UP_MIN, 8 * (ctx.hit_window + ctx.opt.seeds.span_max));
    p.nb_tasks = strand_tasks * static_cast<long>(p.stretches.size());
    p.chunks.resize(static_cast<size_t>(nb_chunks));
    p.crews = std::vector<index_crew>(p.stretches.size() > 1 ? static_cast<size_t>(nb_chunks) : 0);
    for (pending_chunk& pc : p.chunks)
        pc.remaining = p.nb_strands;
    if (p.stretches.size() > 1) {
        p.strands_left = std::vector<pending_strand>(static_cast<size_t>(strand_tasks));
        for (pending_strand& ps : p.strands_left) {
            ps.piece.resize(p.stretches.size());
            ps.head.assign(p.stretches.size(), nullptr);
            ps.tail.assign(p.stretches.size(), nullptr);
            ps.remaining = static_cast<int>(p.stretches.size());
        }
    }

    std::vector<pool_job> jobs;
    for (int slot = 0; slot < ctx.dispatchers; ++slot)
        jobs.push_back({&p, slot});
    // What a failure left unfinished.
    auto free_unfinished = [&p] {
        for (pending_strand& ps : p.strands_left)
            free_pending_strand(ps);
        for (pending_chunk& pc : p.chunks)
            for (int s = 0; s < 2; ++s)
                free_MA_list(pc.head[s]);
    };
    bool all_started = false;
    try {
        all_started = run_threads(ctx, jobs, pool_worker);
    } catch (...) {
        free_unfinished();
        throw;
    }
    free_unfinished();
    if (!all_started) thread_creation_failed();
    if (!ctx.failed.load()) merge_chunk_results(ctx);
}
