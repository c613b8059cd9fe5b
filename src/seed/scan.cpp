// Hit detection and chaining of hits into tuples and tuple lists.
//
// Sequence 1 is indexed with every pattern; sequence 2 is walked position by position. A hit is a
// pair of window ends (e1, e2) with the same code; it lies on the diagonal
//     d = offset + e2 - e1        (offset = L1 for two different sequences, 0 for a self scan)
// Per diagonal (slot d & M, M = 2^m - 1 > L1 + rho + delta + 16388) the scanner keeps
//     pos[d]  sequence-2 end of the last hit recorded there, 0 if none (every end is >= 1); the
//             sign bit set when d points to no tuple, so that a lone hit writes only pos[d]
//     ptr[d]  the tuple ending the chain on d, read only when pos[d] > 0
//     end[d]  the end of that tuple, kept equal to it by the scanner
// A hit joins the first candidate diagonal c = d + shift (shifts 0, -1, +1, ..., -delta, +delta,
// clamped to the valid diagonals) whose last hit ended at most rho letters before it in both
// sequences. On the hit's own diagonal it grows the tuple it overlaps, touches or follows by one
// letter; otherwise it starts a new tuple in c's list.
//
// Hand-over. Every 16384 positions a sweeper thread takes the lists whose tuples all end before
// p - hit_window (p = the position when it was started) and passes them to hit processing; at the
// end of each sequence 2 the rest is flushed. The scanner follows ptr[c] only while
// end[c] >= pos - hit_window. A list taken by a sweep started at p <= pos has all its tuple ends
// below p - hit_window, and the scanner never changes a tuple it cannot reach, so a pointer into a
// list that was (or may be being) handed over is never followed, whatever the thread timing.
//
// Shared accesses while a sweeper runs: the scanner stores tuple ends (relaxed) and appends tuples
// (release); the sweeper loads ends (relaxed) and walks `next` (acquire). The snapshot is taken
// before the thread is created, so everything the sweeper hands over was written before it.
//
// Failures. A failure of the sweeper (of the handler it calls) is kept for its scanner, which
// rethrows it once it has joined the sweeper. Whatever a scanner throws, it joins its sweeper and
// frees its index and diagonal tables first; the tuple lists still chained from the worker stay
// consistent (free_feature frees them, as does the worker's next scan).
#include "core/errors.h"
#include "seed/seed.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

constexpr int SWEEP_PERIOD               = 16384;  // positions between two sweeper starts
constexpr int USED_DIAGONALS_CAPACITY    = 65535;  // diagonals remembered per chunk of sequence 2
constexpr int UNFINISHED_LISTS_PER_SWEEP = 5;      // a sweep stops at this unfinished list
constexpr int DIAGONAL_MARGIN            = 16388;  // added to L1 + rho + delta before sizing M
constexpr int PREFETCH_DISTANCE          = 6;      // occurrences fetched ahead of the current one
constexpr int POOL_KEPT_AFTER_SCAN       = 1024;   // spare records of each kind a scan leaves
// Diagonal tables of at most this many slots (16 bytes each) stay with the worker for its next
// scan; larger ones belong to chunks whose scan dwarfs their allocation and are freed.
constexpr size_t DIAGONAL_SLOTS_KEPT = size_t{1} << 18;

// ---------------------------------------------------------------------------------------------
// Tuples and tuple lists

static int load_end(const tuple* t) {
    return std::atomic_ref<int>(const_cast<int&>(t->end)).load(std::memory_order_relaxed);
}
static void store_end(tuple* t, int end) {
    std::atomic_ref<int>(t->end).store(end, std::memory_order_relaxed);
}
static tuple* load_next(const tuple* t) {
    return std::atomic_ref<tuple*>(const_cast<tuple*&>(t->next)).load(std::memory_order_acquire);
}
static void append_tuple(tuple* last, tuple* t) {
    std::atomic_ref<tuple*>(last->next).store(t, std::memory_order_release);
}

tuple* CreateTuple(int end, int diag, int size) {
    // Blocks of record_size, so that a worker's pool can take in any tuple or list.
    tuple* _tuple_tmp = static_cast<tuple*>(std::malloc(record_size));
    ALLOC_CHECK(_tuple_tmp, "CreateTuple", record_size, "a chain of hits");
    _tuple_tmp->next = nullptr;
    _tuple_tmp->end  = end;
    _tuple_tmp->diag = diag;
    _tuple_tmp->size = size;
    return _tuple_tmp;
}

tuple_list* CreateTupleList() {
    tuple_list* _tl_tmp = static_cast<tuple_list*>(std::malloc(record_size));
    ALLOC_CHECK(_tl_tmp, "CreateTupleList", record_size, "a list of chains of hits");
    _tl_tmp->next = nullptr;
    _tl_tmp->head = nullptr;
    return _tl_tmp;
}

// A tuple of the scan, from the worker's pool.
static tuple* scan_tuple(feature* w, int end, int diag, int size) {
    tuple* t = take_tuple(w->pool);
    t->next  = nullptr;
    t->end   = end;
    t->diag  = diag;
    t->size  = size;
    return t;
}

// The empty list that starts the worker's chain; it is never handed over.
static tuple_list* create_first_list(feature* w) {
    tuple_list* tl = w->pool.spare != nullptr ? take_list(w->pool)
                                              : static_cast<tuple_list*>(std::malloc(record_size));
    ALLOC_CHECK(tl, "CreateTupleList", record_size, "a list of chains of hits");
    tl->next = nullptr;
    tl->head = nullptr;
    tl->rank = -1;
    return tl;
}

// A new list holding t, appended after the worker's last list; t goes back to the pool when the
// list cannot be made.
static void start_tuple_list(feature* w, tuple* t, int64_t rank) {
    tuple_list* tl;
    try {
        tl = take_list(w->pool);
    } catch (...) {
        give_back_tuple(w->pool, t);
        throw;
    }
    tl->next         = nullptr;
    tl->head         = t;
    tl->rank         = rank;
    w->tl_tail->next = tl;
    w->tl_tail       = tl;
}

void delete_tuple_list(tuple_list* tl, tuple_list* previous, feature* worker) {
    previous->next = tl->next;
    // A list without successor is the last one. Testing tl->next rather than reading tl_tail
    // keeps a sweeper off the field the scanner keeps moving.
    if (tl->next == nullptr) worker->tl_tail = previous;
    for (tuple* t = tl->head; t != nullptr;) {
        tuple* next = t->next;
        release_tuple(worker->pool, t);
        t = next;
    }
    release_list(worker->pool, tl);
}

// ---------------------------------------------------------------------------------------------
// Hand-over to hit processing

void sweep_tuple_lists(const sweep_job* job) {
    feature* w                       = job->worker;
    const search_context& ctx        = *w->ctx;
    const int limit                  = job->pos - ctx.hit_window;
    const tuple_list_handler handler = ctx.handler != nullptr ? ctx.handler : process_tuple_list;
    tuple_list* previous             = w->tl_head;
    // With no list before the snapshot's last one there is nothing to read: the sentinel's next
    // may be written by the scanner right now.
    if (previous == job->last) return;
    int unfinished = 0;
    tuple_list* tl = previous->next;
    while (tl != job->last) {
        if (tl->head == nullptr) {
            previous = tl;
            tl       = tl->next;
            continue;
        }
        bool finished = true;
        for (const tuple* t = tl->head; t != nullptr; t = load_next(t)) {
            if (load_end(t) >= limit) {
                finished = false;
                break;
            }
        }
        if (finished) {
            handler(tl, job->seq1, job->L1, job->seq2, job->L2, w);
            ++w->nb_align_tested;
            delete_tuple_list(tl, previous, w);
            tl = previous->next;
        } else {
            if (++unfinished == UNFINISHED_LISTS_PER_SWEEP) break;
            previous = tl;
            tl       = tl->next;
        }
    }
}

// Hands tl (finished, rank >= 0) to the handler and notes the alignments it gave in the piece.
static void hand_over_piece_list(tuple_list* tl, int max_end, const sweep_job* job,
                                 tuple_list_handler handler) {
    feature* w       = job->worker;
    MA* const before = w->MA_tail;
    handler(tl, job->seq1, job->L1, job->seq2, job->L2, w);
    ++w->nb_align_tested;
    if (w->MA_tail != before)
        job->piece->handed.push_back(
            {tl->rank, max_end, before != nullptr ? before->next : w->MA_head, w->MA_tail});
}

// The last end of tl's tuples, or -1 when one ends at or after limit (the list is unfinished).
static int finished_max_end(const tuple_list* tl, int limit) {
    int max_end = -1;
    for (const tuple* t = tl->head; t != nullptr; t = load_next(t)) {
        const int e = load_end(t);
        if (e >= limit) return -1;
        max_end = std::max(max_end, e);
    }
    return max_end;
}

// The sweep of a piece: the warm-up's finished lists are dropped, the lists continued from the
// warm-up stay, the piece's own finished lists are handed over; the first unfinished own lists
// are noted in job->point, and the walk stops at the fifth.
static void sweep_piece_lists(const sweep_job* job) {
    feature* w                       = job->worker;
    const search_context& ctx        = *w->ctx;
    const int limit                  = job->pos - ctx.hit_window;
    const tuple_list_handler handler = ctx.handler != nullptr ? ctx.handler : process_tuple_list;
    tuple_list* previous             = w->tl_head;
    if (previous == job->last) return;
    int unfinished = 0;
    tuple_list* tl = previous->next;
    while (tl != job->last) {
        if (tl->head == nullptr || tl->rank < -1) {
            previous = tl;
            tl       = tl->next;
            continue;
        }
        const int max_end = finished_max_end(tl, limit);
        if (max_end >= 0) {
            if (tl->rank >= 0) hand_over_piece_list(tl, max_end, job, handler);
            delete_tuple_list(tl, previous, w);
            tl = previous->next;
            continue;
        }
        if (tl->rank >= 0) {
            sweep_point* sp = job->point;
            if (sp != nullptr && sp->n < 5) sp->first[sp->n++] = tl->rank;
            if (++unfinished == UNFINISHED_LISTS_PER_SWEEP) break;
        }
        previous = tl;
        tl       = tl->next;
    }
}

void flush_tuple_lists(const uint8_t* seq1, int L1, const uint8_t* seq2, int L2, feature* worker) {
    const search_context& ctx        = *worker->ctx;
    const tuple_list_handler handler = ctx.handler != nullptr ? ctx.handler : process_tuple_list;
    tuple_list* previous             = worker->tl_head;
    tuple_list* tl                   = previous->next;
    while (tl != nullptr) {
        if (tl->head != nullptr) {
            handler(tl, seq1, L1, seq2, L2, worker);
            ++worker->nb_align_tested;
            delete_tuple_list(tl, previous, worker);
            tl = previous->next;
        } else {
            previous = tl;
            tl       = tl->next;
        }
    }
}

// Runs one sweep: a piece's or a whole walk's.
static void run_sweep(const sweep_job* job) {
    if (job->piece != nullptr)
        sweep_piece_lists(job);
    else
        sweep_tuple_lists(job);
}

// The sweeper thread of a scan: started at the scan's first sweep, given one sweep at a time
// and stopped when the scan ends. Everything but the thread handle is under lock.
struct sweeper_thread {
    pthread_t thread{};
    bool started = false;  // the thread must still be stopped and joined
    std::mutex lock;
    std::condition_variable wake;  // a job was given, or the stop
    std::condition_variable idle;  // the job is done
    bool pending = false;          // job given and not finished
    bool stop    = false;
    sweep_job job{};
    std::exception_ptr failure;  // set by the thread when a sweep throws
    clock_t used = 0;            // the thread's processor time not yet charged to hit processing
};

static void* sweeper_main(void* arg) {
    sweeper_thread* t = static_cast<sweeper_thread*>(arg);
    std::unique_lock<std::mutex> hold(t->lock);
    for (;;) {
        t->wake.wait(hold, [t] { return t->pending || t->stop; });
        if (!t->pending) return nullptr;
        hold.unlock();
        const clock_t start = thread_clock();
        std::exception_ptr failure;
        try {
            run_sweep(&t->job);
        } catch (...) {
            failure = std::current_exception();
        }
        const clock_t used = thread_clock() - start;
        hold.lock();
        t->used += used;
        if (failure) t->failure = failure;
        t->pending = false;
        t->idle.notify_one();
    }
}

// ---------------------------------------------------------------------------------------------
// Progress and processor time

// The dots of w's task: its chunk's share of the table, or the fixed share of a -S run.
static int dots_of_task(const feature* w) {
    const search_context& ctx = *w->ctx;
    if (ctx.opt.selected_chunk == 0) return ctx.dots != nullptr ? ctx.dots[w->chunk1] : 0;
    return ctx.opt.reverse == 2 ? 40 : 80;
}

// Prints the dots due for `done` out of `total`. A piece of a split walk (walked >= 0) tells the
// percentage how much it walked since it last told, the pieces of a strand running at once.
static void update_dots(feature* w, long long done, long long total, long long walked = -1) {
    search_context& ctx = *w->ctx;
    const int D         = dots_of_task(w);
    while (static_cast<long long>(w->dots_done) * total < done * D && w->dots_done < D) {
        ++w->dots_done;
        progress_dot(ctx);
    }
    if (walked >= 0)
        report_walked(ctx, *w, walked, total);
    else
        report_progress(ctx, *w, done, total);
}

// The dots due once `done` out of `total` is walked.
static int dots_due(const feature* w, long long done, long long total) {
    const int D = dots_of_task(w);
    if (total <= 0) return D;
    return static_cast<int>(std::min<long long>(D, (done * D + total - 1) / total));
}

static void charge(feature* w, unsigned long feature::*account) {
    const clock_t now = thread_clock();
    w->*account += static_cast<unsigned long>(now - w->clock_mark);
    w->clock_mark = now;
}

// ---------------------------------------------------------------------------------------------
// Scan state

enum scan_kind {
    TWO_SEQUENCES,      // sequence 1 against every chunk of the second file
    OWN_CHUNK,          // in a one-file run, a chunk against itself among the file's chunks
    OWN_CHUNK_REVERSE,  // the same on the reverse strand
    SELF_REVERSE,       // reverse complement of a chunk against the chunk
    SELF,               // a chunk against itself, pairs e1 < e2 - T only
};

// A chunk of a one-file run met again among the file's chunks is scanned by the rules of the
// self scans: on the forward strand only pairs e1 < e2 - T (no trivial match of a letter with
// itself, each repeat pair once), on the reverse strand every occurrence; the single-hit recency
// bound is the self scans' one. The diagonal offset, the clamp and the per-chunk reset stay
// those of the chunked scan, which gives the same chains.
constexpr bool is_chunked(scan_kind k) {
    return k != SELF_REVERSE && k != SELF;
}
constexpr bool uses_tandem_rule(scan_kind k) {
    return k == SELF || k == OWN_CHUNK;
}

// Everything a scanner owns. Members are set as they are made, so a scan that fails halfway
// frees exactly what it has.
struct scan_state {
    feature* worker = nullptr;
    // What the walk reads once per position, fetched there through the state rather than kept in
    // registers that the candidate search needs.
    const seed_set* seeds            = nullptr;
    const int* unseedable            = nullptr;
    const scoring* sc                = nullptr;
    const uint8_t* seq1              = nullptr;
    int L1                           = 0;
    int64_t mask                     = 0;  // M
    int nb_indexed                   = 0;  // patterns whose index is built
    key_index index[MAX_MOTIFS]      = {};
    bool any_compact                 = false;  // some index has the compact layout
    int* last_tuple_pos_with_diag    = nullptr;
    tuple** last_tuple_ptr_with_diag = nullptr;
    int* last_tuple_end_with_diag    = nullptr;
    size_t* last_chunk_diag_used     = nullptr;  // two-sequence scan only
    int used_count                   = 0;
    // The chunked scan's window codes of the current chunk of sequence 2, at pos * patterns + k
    // (from the context's table), or nullptr: motif_code.
    const int* window_codes = nullptr;
    // A piece of a split walk (nullptr: the whole walk). While warming, new lists are the
    // warm-up's (rank -1); afterwards they take the ranks from next_rank on. Every slot written
    // by a walk with logging is noted in log (for the next border), and every slot that a lone
    // hit's extension writes with a value of at least log_threshold (the first border's
    // hit_window before it) in far_log: such a value may still count at a border far ahead.
    piece_result* piece = nullptr;
    bool warming        = false;
    int64_t next_rank   = 0;
    int log_threshold   = INT_MAX;
    std::vector<size_t> log;
    std::vector<size_t> far_log;
    int64_t unclocked = 0;  // positions walked since the worker's clock was last read
    // A stretch of a walk split among threads (a piece, or whole chunks of a strand's several
    // stretches) tells the percentage what it walked, from where it last told (reported).
    bool walked_progress = false;
    long long reported   = 0;
    // The sweeps run on the scanning thread (a pool's scan: its threads are the cores it was
    // given) or on the scan's sweeper thread.
    bool inline_sweeps = false;
    sweeper_thread sweeper;
};

// Waits until the sweeper has finished its sweep, if any, takes back the records hit processing
// has released, and rethrows the sweeper's failure.
static void wait_for_sweeper(scan_state& s) {
    sweeper_thread& t = s.sweeper;
    std::exception_ptr failure;
    if (t.started) {
        std::unique_lock<std::mutex> hold(t.lock);
        t.idle.wait(hold, [&t] { return !t.pending; });
        s.worker->time_align += static_cast<unsigned long>(t.used);
        t.used = 0;
        std::swap(failure, t.failure);
    }
    reclaim_released(s.worker->pool);
    if (failure) std::rethrow_exception(failure);
}

// Stops and joins the sweeper thread once its sweep, if any, is done; its failure is dropped.
static void stop_sweeper(scan_state& s) noexcept {
    sweeper_thread& t = s.sweeper;
    if (!t.started) return;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        t.stop = true;
        t.wake.notify_one();
    }
    pthread_join(t.thread, nullptr);
    t.started = false;
    t.failure = nullptr;
}

// With shared, the scan reads that index of sequence 1 (built by build_key_indexes, freed by its
// owner) rather than building its own.
// What a piece has walked since it last told the percentage (-1 outside a piece).
static long long piece_walked(scan_state& s, long long done) {
    if (s.piece == nullptr && !s.walked_progress) return -1;
    const long long walked = done - s.reported;
    s.reported             = done;
    return walked;
}

// Charges the worker's time since its last stamp to account, from the walk.
static void charge_walk(scan_state& s, unsigned long feature::*account) {
    charge(s.worker, account);
    s.unclocked = 0;
}

static void setup_scan(scan_state& s, const uint8_t* seq1, int L1, int offset, feature* w,
                       bool track_used, const key_index* shared = nullptr) {
    const search_context& ctx = *w->ctx;
    s.worker                  = w;
    s.seeds                   = &ctx.opt.seeds;
    s.unseedable              = ctx.unseedable;
    s.sc                      = &ctx.score;
    s.seq1                    = seq1;
    s.L1                      = L1;
    s.inline_sweeps           = ctx.opt.threads > 0;

    // Lists left by a scan of this worker that failed.
    free_tuple_lists(w);
    reclaim_released(w->pool);
    tuple_list* first = create_first_list(w);
    w->tl_head        = first;
    w->tl_tail        = first;
    w->diag_offset    = offset;

    const int64_t reach = int64_t{L1} + ctx.rho + ctx.delta + DIAGONAL_MARGIN;
    int64_t M           = 0;
    while (M <= reach)
        M = 2 * M + 1;
    s.mask = M;

    if (shared != nullptr) {
        for (int k = 0; k < ctx.opt.seeds.count; ++k) {
            s.index[k] = shared[k];
            if (s.index[k].keys != nullptr) s.any_compact = true;
        }
    } else {
        for (int k = 0; k < ctx.opt.seeds.count; ++k) {
            s.index[k]   = CreateKeyList(seq1, L1, k, w, key_layout::automatic);
            s.nb_indexed = k + 1;
            if (s.index[k].keys != nullptr) s.any_compact = true;
        }
    }

    // The worker's tables are empty between scans; they are made anew only when too small.
    // Empty is all zeros (no hit ends at 0: every window is at least one letter long), so that
    // the pages of a large table the walk never reaches are never touched; an end is read only
    // where a tuple is pointed to, and needs no value before.
    const size_t slots = static_cast<size_t>(M) + 1;
    if (w->diag_slots < slots) {
        free_diagonal_tables(w);
        w->diag_pos = static_cast<int*>(std::calloc(slots, sizeof(int)));
        if (w->diag_pos == nullptr)
            alloc_failed("diagonal hits", "setup_scan", slots, sizeof(int),
                         "the diagonal tables of a worker");
        w->diag_ptr = static_cast<tuple**>(std::calloc(slots, sizeof(tuple*)));
        if (w->diag_ptr == nullptr)
            alloc_failed("diagonal chains", "setup_scan", slots, sizeof(tuple*),
                         "the diagonal tables of a worker");
        w->diag_end = static_cast<int*>(std::malloc(slots * sizeof(int)));
        if (w->diag_end == nullptr)
            alloc_failed("diagonal ends", "setup_scan", slots, sizeof(int),
                         "the diagonal tables of a worker");
        w->diag_slots = slots;
    }
    s.last_tuple_pos_with_diag = w->diag_pos;
    s.last_tuple_ptr_with_diag = w->diag_ptr;
    s.last_tuple_end_with_diag = w->diag_end;

    if (track_used) {
        if (w->diag_used == nullptr) {
            w->diag_used =
                static_cast<size_t*>(std::malloc(USED_DIAGONALS_CAPACITY * sizeof(size_t)));
            if (w->diag_used == nullptr)
                alloc_failed("used diagonals", "setup_scan", USED_DIAGONALS_CAPACITY,
                             sizeof(size_t), "the diagonal tables of a worker");
        }
        s.last_chunk_diag_used = w->diag_used;
    }

    charge(w, &feature::time_preproc);
}

// Forgets every hit of the finished chunk of sequence 2: through the used diagonals when they
// were all noted, otherwise over the whole table.
static void reset_diagonals(scan_state& s) {
    if (s.last_chunk_diag_used != nullptr && s.used_count < USED_DIAGONALS_CAPACITY) {
        for (int i = 0; i < s.used_count; ++i)
            s.last_tuple_pos_with_diag[s.last_chunk_diag_used[i]] = 0;
    } else {
        const size_t slots = static_cast<size_t>(s.mask) + 1;
        std::fill(s.last_tuple_pos_with_diag, s.last_tuple_pos_with_diag + slots, 0);
    }
    s.used_count = 0;
}

// Frees the index.
static void free_scan_tables(scan_state& s) {
    for (int k = 0; k < s.nb_indexed; ++k)
        free_key_index(s.index[k]);
    s.nb_indexed = 0;
}

// Leaves the worker's diagonal tables empty for its next scan, or frees them when large.
static void release_diagonals(scan_state& s) {
    if (s.last_tuple_pos_with_diag == nullptr) return;
    if (s.worker->diag_slots > DIAGONAL_SLOTS_KEPT)
        free_diagonal_tables(s.worker);
    else
        reset_diagonals(s);
    s.last_tuple_pos_with_diag = nullptr;
    s.last_tuple_ptr_with_diag = nullptr;
    s.last_tuple_end_with_diag = nullptr;
    s.last_chunk_diag_used     = nullptr;
}

static void teardown_scan(scan_state& s) {
    stop_sweeper(s);
    free_scan_tables(s);
    release_diagonals(s);
    // Only the empty lists are left once everything has been flushed.
    free_tuple_lists(s.worker);
    trim_pool(s.worker->pool, POOL_KEPT_AFTER_SCAN);
}

// The way out of a failed scan: no sweeper left running (its own failure, if any, gives way to
// the one being thrown), no table left allocated. The tuple lists stay chained from the worker.
static void abandon_scan(scan_state& s) noexcept {
    stop_sweeper(s);
    free_scan_tables(s);
    // Whatever the failed scan left in the diagonal tables goes with them.
    free_diagonal_tables(s.worker);
}

static void start_sweeper(scan_state& s, int pos, const uint8_t* seq2, int L2, long long done,
                          long long total) {
    feature* w = s.worker;
    // The sweep at the start of a sequence is timed only once enough has been walked since the
    // last stamp: a file of many short sequences would spend more reading the clock than walking.
    const bool timed = pos != 0 || s.unclocked >= SWEEP_PERIOD;
    if (timed) charge_walk(s, &feature::time_chain);
    if (!s.warming) update_dots(w, done, total, piece_walked(s, done));
    wait_for_sweeper(s);
    sweep_point* point = nullptr;
    if (s.piece != nullptr && !s.warming) {
        const tuple_list* newest = w->tl_tail;
        const int64_t own        = newest != w->tl_head && newest->rank >= 0 ? newest->rank : -1;
        s.piece->sweeps.push_back({pos, 0, own, {}});
        point = &s.piece->sweeps.back();
    }
    // A sweep only looks at the lists before the last one: with none, it would have nothing to
    // do, so none is run.
    if (w->tl_head == w->tl_tail || w->tl_head->next == w->tl_tail) {
        if (timed) charge_walk(s, &feature::time_align);
        return;
    }
    const sweep_job job{w, pos, w->tl_tail, s.seq1, s.L1, seq2, L2, s.piece, point};
    if (s.inline_sweeps) {
        run_sweep(&job);
        reclaim_released(w->pool);
    } else {
        sweeper_thread& t = s.sweeper;
        if (!t.started) {
            if (pthread_create(&t.thread, nullptr, sweeper_main, &t) != 0) thread_creation_failed();
            t.started = true;
        }
        std::lock_guard<std::mutex> hold(t.lock);
        t.job     = job;
        t.pending = true;
        t.wake.notify_one();
    }
    if (timed) charge_walk(s, &feature::time_align);
}

static void finish_sequence2(scan_state& s, const uint8_t* seq2, int L2, long long done,
                             long long total) {
    feature* w       = s.worker;
    const bool timed = s.unclocked >= SWEEP_PERIOD;
    if (timed) charge_walk(s, &feature::time_chain);
    update_dots(w, done, total, piece_walked(s, done));
    wait_for_sweeper(s);
    flush_tuple_lists(s.seq1, s.L1, seq2, L2, w);
    if (timed) charge_walk(s, &feature::time_align);
}

// Ungapped X-drop scores of a lone hit: rightwards from the pair (e1, e2), leftwards from
// (e1 - 1, e2 - 1) so that the window itself is scored. A side stops once its sum falls below
// -X - best. Returns the sum of both best scores and the sequence-2 span [left, right) they
// cover (both e2 when a side never scores above 0).
static long long ungapped_hit_score(const scoring& sc, const uint8_t* seq1, int L1, int e1,
                                    const uint8_t* seq2, int L2, int e2, int* left, int* right) {
    const long long X = sc.xdrop;
    long long sum     = 0;
    long long best_r  = 0;
    *right            = e2;
    for (int i1 = e1, i2 = e2; i1 < L1 && i2 < L2; ++i1, ++i2) {
        sum += sc.matrix.cell[seq1[i1]][seq2[i2]];
        if (sum > best_r) {
            best_r = sum;
            *right = i2 + 1;
        }
        if (sum < -X - best_r) break;
    }
    sum              = 0;
    long long best_l = 0;
    *left            = e2;
    for (int i1 = e1 - 1, i2 = e2 - 1; i1 >= 0 && i2 >= 0; --i1, --i2) {
        sum += sc.matrix.cell[seq1[i1]][seq2[i2]];
        if (sum > best_l) {
            best_l = sum;
            *left  = i2;
        }
        if (sum < -X - best_l) break;
    }
    return best_r + best_l;
}

// Walks positions [from, to) of one sequence 2 (a chunk of the second file, or the sequence of
// a self scan), chaining its hits. done_base and total place it for the progress dots. With
// Log, every slot written is noted in s.log. Kept out of line: inlined into the scanners'
// failure handling, the candidate search loses a register to it.
template <scan_kind Kind, bool Compact, bool Codes, bool Log>
[[gnu::noinline]] static void walk_sequence2(scan_state& s, const uint8_t* seq2, int L2, int from,
                                             int to, long long done_base, long long total) {
    feature* const w          = s.worker;
    const search_context& ctx = *w->ctx;
    const uint8_t* const seq1 = s.seq1;
    const int L1              = s.L1;
    const int64_t offset      = w->diag_offset;
    const int64_t mask        = s.mask;
    const int rho             = ctx.rho;
    const int hit_window      = ctx.hit_window;
    const int delta           = ctx.delta;
    const int nb_shifts       = 2 * delta + 1;
    const int* const shift    = ctx.delta_shift.data();
    const int nb_motifs       = ctx.opt.seeds.count;
    const int span_min        = ctx.opt.seeds.span_min;
    const int64_t tandem      = ctx.opt.tandem;
    const int criterion       = ctx.opt.hitcriterion;
    int* const last_pos       = s.last_tuple_pos_with_diag;
    tuple** const last_ptr    = s.last_tuple_ptr_with_diag;
    int* const last_end       = s.last_tuple_end_with_diag;

    auto note_used = [&s](size_t slot) {
        if (is_chunked(Kind) && s.used_count < USED_DIAGONALS_CAPACITY)
            s.last_chunk_diag_used[s.used_count++] = slot;
        if (Log) s.log.push_back(slot);
    };

    // The occurrences of every pattern's window are looked up two positions ahead, and the
    // diagonal entries of the first ones fetched one position ahead: each step of the chain
    // code -> run of ends -> diagonal entries then finds its data in the cache.
    struct runs_at {
        int begin[MAX_MOTIFS];
        int end[MAX_MOTIFS];
    };
    runs_at ahead[4];
    auto look_up = [&](int p) {
        runs_at& a = ahead[p & 3];
        for (int k = 0; k < nb_motifs; ++k) {
            a.begin[k] = a.end[k] = 0;
            if (p >= to || s.seeds->span[k] > L2 - p) continue;
            const int code =
                Codes ? s.window_codes[static_cast<size_t>(p) * nb_motifs + static_cast<size_t>(k)]
                      : motif_code(*s.seeds, k, s.unseedable, seq2 + p);
            if (code < 0) continue;
            if (Compact) {
                find_key_run(s.index[k], code, &a.begin[k], &a.end[k]);
            } else {
                a.begin[k] = s.index[k].first[code];
                a.end[k]   = s.index[k].first[code + 1];
            }
            if (a.begin[k] < a.end[k]) __builtin_prefetch(s.index[k].listcompress + a.begin[k]);
        }
    };
    auto fetch_entries = [&](int p) {
        const runs_at& a = ahead[p & 3];
        for (int k = 0; k < nb_motifs; ++k) {
            const int* const ends = s.index[k].listcompress;
            const int64_t e2      = int64_t{p} + s.seeds->span[k];
            const int last        = std::min(a.end[k], a.begin[k] + PREFETCH_DISTANCE);
            for (int r = a.begin[k]; r < last; ++r) {
                const int64_t da = offset + e2 - ends[r];
                __builtin_prefetch(last_pos + ((da - delta) & mask));
                __builtin_prefetch(last_pos + ((da + delta) & mask));
            }
        }
    };
    look_up(from);
    look_up(from + 1);
    fetch_entries(from);

    for (int pos = from; pos < to; ++pos) {
        w->pos2 = pos;
        look_up(pos + 2);
        fetch_entries(pos + 1);
        const runs_at& here = ahead[pos & 3];
        for (int k = 0; k < nb_motifs; ++k) {
            const int span      = s.seeds->span[k];
            const int run_begin = here.begin[k];
            const int run_end   = here.end[k];
            if (run_begin >= run_end) continue;
            const int e2            = pos + span;
            const int* const ends   = s.index[k].listcompress;
            const int64_t lower     = Kind == SELF ? 0 : e2;
            const int64_t upper     = Kind == SELF ? pos : int64_t{L1} + pos;
            const int recency_bound = Kind == TWO_SEQUENCES ? e2 - rho : pos - rho;

            for (int r = run_begin; r < run_end; ++r) {
                // The diagonal entries of an occurrence a few places ahead are fetched while
                // this one is handled: they are scattered over arrays far larger than the
                // cache.
                if (r + PREFETCH_DISTANCE < run_end) {
                    const int64_t da = offset + e2 - ends[r + PREFETCH_DISTANCE];
                    __builtin_prefetch(last_pos + ((da - delta) & mask));
                    __builtin_prefetch(last_pos + ((da + delta) & mask));
                }
                const int e1 = ends[r];
                if (uses_tandem_rule(Kind) && int64_t{e1} >= int64_t{e2} - tandem) break;
                ++w->nb_single_hit;
                const int64_t d   = offset + e2 - e1;
                const size_t slot = static_cast<size_t>(d & mask);

                int64_t c   = -1;
                int q       = -1;
                int c_entry = 0;
                for (int i = 0; i < nb_shifts; ++i) {
                    int64_t cc = d + shift[i];
                    if (cc > upper) cc = upper;
                    if (cc < lower) cc = lower;
                    const int entry = last_pos[cc & mask];
                    const int qc    = entry & INT_MAX;
                    if (qc > 0 && qc >= e2 - rho && qc - cc >= e2 - d - rho) {
                        c       = cc;
                        q       = qc;
                        c_entry = entry;
                        break;
                    }
                }

                if (c >= 0) {
                    const size_t c_slot = static_cast<size_t>(c & mask);
                    tuple* ct           = c_entry > 0 ? last_ptr[c_slot] : nullptr;
                    // Out of reach: its list may already belong to a sweeper.
                    if (ct != nullptr && last_end[c_slot] < pos - hit_window) ct = nullptr;
                    if (ct == nullptr) {
                        ct = scan_tuple(w, q, static_cast<int>(c), span_min);
                        start_tuple_list(w, ct, s.warming ? -1 : s.next_rank++);
                        last_ptr[c_slot] = ct;
                        last_end[c_slot] = q;
                        last_pos[c_slot] = q;
                        if (Log) s.log.push_back(c_slot);
                        ++w->nb_chains_built;
                    }
                    tuple* t    = ct;
                    tuple* tail = ct;
                    while (t != nullptr && !(t->diag == d && e2 - t->end <= span + 1)) {
                        tail = t;
                        t    = t->next;
                    }
                    if (t != nullptr) {
                        const int gap = e2 - t->end;
                        if (gap < 0) continue;  // the hit lies inside t
                        t->size += gap;
                        store_end(t, e2);
                        // The diagonal's own tuple, if any, stays the one it points to.
                        const int own = last_pos[slot];
                        if (own > 0 && last_ptr[slot] == t) last_end[slot] = e2;
                        last_pos[slot] = own > 0 ? e2 : e2 | INT_MIN;
                    } else {
                        tuple* nt = scan_tuple(w, e2, static_cast<int>(d), span);
                        append_tuple(tail, nt);
                        last_ptr[slot] = nt;
                        last_end[slot] = e2;
                        last_pos[slot] = e2;
                    }
                    note_used(slot);
                    continue;
                }

                if (criterion == 1) {
                    const int recent = last_pos[slot] & INT_MAX;
                    if (!(recent > 0 && recent >= recency_bound)) {
                        ++w->nb_single_hit_tests;
                        int left;
                        int right;
                        const long long score =
                            ungapped_hit_score(*s.sc, seq1, L1, e1, seq2, L2, e2, &left, &right);
                        if (score > w->score_min.load()) {
                            ++w->nb_single_hit_ext;
                            ++w->nb_chains_built;
                            tuple* nt = scan_tuple(w, right, static_cast<int>(d), right - left);
                            start_tuple_list(w, nt, s.warming ? -1 : s.next_rank++);
                            last_ptr[slot] = nt;
                            last_end[slot] = right;
                            last_pos[slot] = right;
                            note_used(slot);
                            // The extension may reach past the next border from far before it.
                            if (right >= s.log_threshold) s.far_log.push_back(slot);
                            continue;
                        }
                    }
                }
                // A lone hit only waits for a second one; the diagonal points to no tuple.
                last_pos[slot] = e2 | INT_MIN;
                note_used(slot);
            }
        }
        if (pos % SWEEP_PERIOD == 0) start_sweeper(s, pos, seq2, L2, done_base + pos, total);
    }
    s.unclocked += to - from;
}

// The walk for the layouts of the scan's indexes and for the source of the window codes: the
// direct lookup and motif_code alone keep the loop of the common case as it is.
template <scan_kind Kind, bool Log = false>
static void scan_sequence2(scan_state& s, const uint8_t* seq2, int L2, int from, int to,
                           long long done_base, long long total) {
    if (from >= to) return;
    if constexpr (is_chunked(Kind)) {
        if (s.window_codes != nullptr) {
            if (s.any_compact)
                walk_sequence2<Kind, true, true, Log>(s, seq2, L2, from, to, done_base, total);
            else
                walk_sequence2<Kind, false, true, Log>(s, seq2, L2, from, to, done_base, total);
            return;
        }
    }
    if (s.any_compact)
        walk_sequence2<Kind, true, false, Log>(s, seq2, L2, from, to, done_base, total);
    else
        walk_sequence2<Kind, false, false, Log>(s, seq2, L2, from, to, done_base, total);
}
template <scan_kind Kind>
static void scan_sequence2(scan_state& s, const uint8_t* seq2, int L2, long long done_base,
                           long long total) {
    scan_sequence2<Kind>(s, seq2, L2, 0, L2, done_base, total);
}

// ---------------------------------------------------------------------------------------------
// The three scanners

// Runs one scan with its own state: on any failure the sweeper is joined and the scan's tables
// are freed before the failure goes on to the caller; otherwise the scan is torn down.
template <typename Scan> static void run_scan(Scan&& scan) {
    scan_state s;
    try {
        scan(s);
    } catch (...) {
        abandon_scan(s);
        throw;
    }
    teardown_scan(s);
}

void Assemble(const uint8_t* seq1, int L1, const uint8_t* data2, int size2, int nbchunks2,
              char* const* chunkname2, const int* chunksize2, const int* chunkstart2,
              feature* worker) {
    assemble_chunks(seq1, L1, data2, size2, 0, nbchunks2, chunkname2, chunksize2, chunkstart2,
                    worker, nullptr);
}

// The context's window codes of chunk j of the second file, or nullptr.
const int* chunk_window_codes(const search_context& ctx, const uint8_t* data2, int size2,
                              const int* chunkstart2, int j) {
    const size_t nb_motifs = static_cast<size_t>(ctx.opt.seeds.count);
    // The context's codes serve only the second file they were computed from.
    if (ctx.window_codes_of != data2 || size2 < 0 ||
        ctx.window_codes.size() != static_cast<size_t>(size2) * nb_motifs)
        return nullptr;
    return ctx.window_codes.data() + static_cast<size_t>(chunkstart2[j]) * nb_motifs;
}

void assemble_chunks(const uint8_t* seq1, int L1, const uint8_t* data2, int size2, int begin2,
                     int end2, char* const* /*chunkname2*/, const int* chunksize2,
                     const int* chunkstart2, feature* worker, const key_index* index) {
    run_scan([&](scan_state& s) {
        setup_scan(s, seq1, L1, L1, worker, true, index);
        // With an index given, the chunks are one of a strand's stretches.
        s.walked_progress = index != nullptr;
        s.reported        = begin2 < end2 ? chunkstart2[begin2] : 0;
        // The dots of the stretches before this one are theirs.
        if (s.walked_progress) worker->dots_done = dots_due(worker, s.reported, size2);
        const search_context& ctx = *worker->ctx;
        const bool one_file       = ctx.nb_files == 1;
        for (int j = begin2; j < end2; ++j) {
            worker->chunk2      = j;
            const uint8_t* seq2 = data2 + chunkstart2[j];
            const int L2        = chunksize2[j];
            s.window_codes      = chunk_window_codes(ctx, data2, size2, chunkstart2, j);
            if (one_file && j == worker->chunk1) {
                if (worker->reverse)
                    scan_sequence2<OWN_CHUNK_REVERSE>(s, seq2, L2, chunkstart2[j], size2);
                else
                    scan_sequence2<OWN_CHUNK>(s, seq2, L2, chunkstart2[j], size2);
            } else {
                scan_sequence2<TWO_SEQUENCES>(s, seq2, L2, chunkstart2[j], size2);
            }
            finish_sequence2(s, seq2, L2, int64_t{chunkstart2[j]} + L2, size2);
            if (j + 1 < end2) reset_diagonals(s);
        }
    });
}

void AssembleSelfReverse(const uint8_t* seq1, const uint8_t* seq2, int L, feature* worker) {
    run_scan([&](scan_state& s) {
        setup_scan(s, seq1, L, L, worker, false);
        worker->chunk2 = 0;
        scan_sequence2<SELF_REVERSE>(s, seq2, L, 0, L);
        finish_sequence2(s, seq2, L, L, L);
    });
}

void AssembleSelf(const uint8_t* seq, int L, feature* worker) {
    run_scan([&](scan_state& s) {
        setup_scan(s, seq, L, 0, worker, false);
        worker->chunk2 = 0;
        scan_sequence2<SELF>(s, seq, L, 0, L);
        finish_sequence2(s, seq, L, L, L);
    });
}

// ---------------------------------------------------------------------------------------------
// Pieces of a split walk

namespace {

// Writes down in st the state at `border` (before position border is walked) that the rest of
// the walk can observe (see seed.h). Hits recorded before border - rho, and tuples the tables
// can no longer follow, are invisible to every later hit: a later hit looks back at most rho
// letters and follows a pointer only to a tuple ending at most hit_window letters before it.
// A tuple can only grow once a hit ends at most span + 1 letters after it, so only those ending
// at border - 1 or later can; and a walk along a list starts at a pointed-to tuple. Only while
// no sweeper runs.
void capture_border(scan_state& s, int border, border_state& st, bool warm_side) {
    const search_context& ctx = *s.worker->ctx;
    const int pos_bound       = border - ctx.rho;
    const int end_bound       = border - ctx.hit_window;
    st                        = border_state{};

    std::vector<size_t>& log = s.log;
    log.insert(log.end(), s.far_log.begin(), s.far_log.end());
    std::sort(log.begin(), log.end());
    log.erase(std::unique(log.begin(), log.end()), log.end());

    struct slot_entry {
        size_t slot;
        int pos;
        tuple* ptr;
        int end;
    };
    std::vector<slot_entry> slots;
    for (const size_t slot : log) {
        const int entry    = s.last_tuple_pos_with_diag[slot];
        const int pv       = entry & INT_MAX;
        tuple* const p     = entry > 0 ? s.last_tuple_ptr_with_diag[slot] : nullptr;
        const int ev       = p != nullptr ? s.last_tuple_end_with_diag[slot] : -1;
        const bool pos_set = pv > 0 && pv >= pos_bound;
        const bool ptr_set = p != nullptr && ev >= end_bound;
        if (pos_set || ptr_set)
            slots.push_back({slot, pos_set ? pv : -1, ptr_set ? p : nullptr, ptr_set ? ev : -1});
    }

    // The last tuple of the list of each pointed-to tuple, and how far before it it lies.
    std::unordered_map<const tuple*, std::pair<const tuple*, long>> tail_of;
    std::vector<const tuple*> path;
    auto locate = [&](const tuple* t) {
        path.clear();
        const tuple* u = t;
        for (; u != nullptr && tail_of.find(u) == tail_of.end(); u = u->next)
            path.push_back(u);
        std::pair<const tuple*, long> at =
            u == nullptr ? std::make_pair(path.back(), -1L) : tail_of[u];
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            ++at.second;
            tail_of[*it] = at;
        }
        return tail_of[t];
    };
    std::unordered_map<const tuple*, int> list_of_tail;
    std::vector<tuple*> first_pointed;
    std::vector<long> first_distance;
    std::unordered_set<const tuple*> pointed;
    for (const slot_entry& e : slots) {
        if (e.ptr == nullptr) continue;
        pointed.insert(e.ptr);
        const std::pair<const tuple*, long> at = locate(e.ptr);
        const auto [it, fresh] =
            list_of_tail.emplace(at.first, static_cast<int>(first_pointed.size()));
        if (fresh) {
            first_pointed.push_back(e.ptr);
            first_distance.push_back(at.second);
        } else if (at.second > first_distance[static_cast<size_t>(it->second)]) {
            first_pointed[static_cast<size_t>(it->second)]  = e.ptr;
            first_distance[static_cast<size_t>(it->second)] = at.second;
        }
    }

    st.lists.resize(first_pointed.size());
    std::unordered_map<const tuple*, std::pair<int, int>> place;
    for (size_t i = 0; i < first_pointed.size(); ++i) {
        held_list& h = st.lists[i];
        for (tuple* t = first_pointed[i]; t != nullptr; t = t->next) {
            if (pointed.count(t) != 0 || t->end >= border - 1) {
                place[t] = {static_cast<int>(i), static_cast<int>(h.sig.size())};
                h.sig.push_back(t);
                if (warm_side) h.size_at.push_back(t->size);
            }
            if (t->next == nullptr) h.tail_at = t;
        }
    }

    std::vector<int64_t>& w = st.words;
    for (const slot_entry& e : slots) {
        w.push_back(static_cast<int64_t>(e.slot));
        w.push_back(e.pos);
        if (e.ptr != nullptr) {
            const std::pair<int, int> at = place[e.ptr];
            w.push_back(at.first);
            w.push_back(at.second);
        } else {
            w.push_back(-1);
            w.push_back(-1);
        }
        w.push_back(e.end);
    }
    for (const held_list& h : st.lists) {
        w.push_back(static_cast<int64_t>(h.sig.size()));
        for (const tuple* t : h.sig) {
            w.push_back(t->diag);
            w.push_back(t->end);
        }
    }

    // The list records, found by their last tuples.
    size_t found = 0;
    for (tuple_list* tl = s.worker->tl_head->next; tl != nullptr; tl = tl->next) {
        if (tl->head == nullptr) continue;
        const tuple* t = tl->head;
        while (t->next != nullptr)
            t = t->next;
        const auto it = list_of_tail.find(t);
        if (it == list_of_tail.end()) continue;
        st.lists[static_cast<size_t>(it->second)].tl = tl;
        ++found;
    }
    st.valid = found == st.lists.size();
}

// Takes tl out of the worker's chain without freeing it.
void detach_list(feature* w, tuple_list* tl, tuple_list* previous) {
    previous->next = tl->next;
    if (tl->next == nullptr) w->tl_tail = previous;
    tl->next = nullptr;
}

// The chain at the end of a piece: the warm-up's lists are dropped, those continued from it are
// kept (at_start holds them), the piece's own lists open at the end are kept (at_end), and the
// others, finished, are handed over. Every list kept or handed over is noted in present.
void finish_piece(scan_state& s, const piece_job& job, piece_result* out) {
    feature* w                       = s.worker;
    const search_context& ctx        = *w->ctx;
    const tuple_list_handler handler = ctx.handler != nullptr ? ctx.handler : process_tuple_list;
    std::unordered_map<const tuple_list*, int> open;
    for (size_t g = 0; g < out->at_end.lists.size(); ++g)
        open[out->at_end.lists[g].tl] = static_cast<int>(g);
    const sweep_job hand{w, job.to, nullptr, job.seq1, job.L1, job.seq2, job.L2, out, nullptr};

    tuple_list* previous = w->tl_head;
    for (tuple_list* tl = previous->next; tl != nullptr; tl = previous->next) {
        if (tl->head == nullptr) {
            previous = tl;
            continue;
        }
        if (tl->rank == -1) {
            delete_tuple_list(tl, previous, w);
            continue;
        }
        if (tl->rank < -1) {
            detach_list(w, tl, previous);
            out->present.push_back({2, 0, 0, static_cast<int>(-2 - tl->rank)});
            continue;
        }
        if (const auto it = open.find(tl); it != open.end()) {
            detach_list(w, tl, previous);
            out->present.push_back({1, tl->rank, 0, it->second});
            continue;
        }
        const int max_end = list_last_end(tl);
        out->present.push_back({0, tl->rank, max_end, -1});
        hand_over_piece_list(tl, max_end, &hand, handler);
        delete_tuple_list(tl, previous, w);
    }
}

template <scan_kind Kind> void walk_piece(scan_state& s, const piece_job& job, piece_result* out) {
    feature* w                = s.worker;
    const search_context& ctx = *w->ctx;
    // The positions before a border whose hits can still count after it.
    const int logged = ctx.hit_window + ctx.opt.seeds.span_max + 1;
    long saved[WALK_COUNTERS];
    for (int i = 0; i < WALK_COUNTERS; ++i)
        saved[i] = walk_counter(w, i);
    const long tested   = w->nb_align_tested;
    const long detected = w->nb_align_detected;

    // A lone hit's extension may write a value that still counts at the end from before the
    // start: the far log runs from the first border on, over the whole piece.
    s.log_threshold = (job.from > 0 ? job.from : job.to) - ctx.hit_window;
    if (job.from > 0) {
        s.warming       = true;
        const int quiet = std::max(job.warm_from, job.from - logged);
        scan_sequence2<Kind>(s, job.seq2, job.L2, job.warm_from, quiet, job.done_base, job.total);
        scan_sequence2<Kind, true>(s, job.seq2, job.L2, quiet, job.from, job.done_base, job.total);
        wait_for_sweeper(s);
        capture_border(s, job.from, out->at_start, true);
        // What the warm-up wrote still counts at the end of a piece shorter than the logged
        // stretch.
        if (job.to - logged >= job.from) s.log.clear();
        for (size_t i = 0; i < out->at_start.lists.size(); ++i)
            if (out->at_start.lists[i].tl != nullptr)
                out->at_start.lists[i].tl->rank = -2 - static_cast<int64_t>(i);
        // The warm-up's hits are the previous piece's.
        for (int i = 0; i < WALK_COUNTERS; ++i)
            walk_counter(w, i) = saved[i];
        s.warming = false;
    }
    s.reported = job.done_base + job.from;
    if (job.to < job.L2) {
        const int quiet = std::max(job.from, job.to - logged);
        scan_sequence2<Kind>(s, job.seq2, job.L2, job.from, quiet, job.done_base, job.total);
        scan_sequence2<Kind, true>(s, job.seq2, job.L2, quiet, job.to, job.done_base, job.total);
        wait_for_sweeper(s);
        capture_border(s, job.to, out->at_end, false);
    } else {
        scan_sequence2<Kind>(s, job.seq2, job.L2, job.from, job.to, job.done_base, job.total);
        wait_for_sweeper(s);
    }
    charge(w, &feature::time_chain);
    update_dots(w, job.done_base + job.to, job.total, piece_walked(s, job.done_base + job.to));
    finish_piece(s, job, out);
    charge(w, &feature::time_align);

    for (int i = 0; i < WALK_COUNTERS; ++i) {
        out->counters[i]   = walk_counter(w, i) - saved[i];
        walk_counter(w, i) = saved[i];
    }
    out->lists_handed    = w->nb_align_tested - tested;
    out->alignments      = w->nb_align_detected - detected;
    w->nb_align_tested   = tested;
    w->nb_align_detected = detected;
    out->own_lists       = s.next_rank - (job.index << 40);
}

// After a failed walk: the lists the piece result holds that are still chained from the worker
// are the worker's (its next scan, or free_feature, frees them); the piece result keeps only
// those the walk had taken out of the chain. Allocates nothing.
void disown_chained_lists(const feature* w, piece_result* out) noexcept {
    for (border_state* st : {&out->at_start, &out->at_end})
        for (held_list& h : st->lists) {
            if (h.tl == nullptr) continue;
            for (const tuple_list* tl = w->tl_head; tl != nullptr; tl = tl->next)
                if (tl == h.tl) {
                    h.tl = nullptr;
                    break;
                }
        }
}

}  // namespace

void scan_piece(const piece_job& job, feature* w, piece_result* out) {
    free_piece_result(out);
    out->job          = job;
    const int64_t L1  = job.L1;
    const bool self   = job.mode == 2;
    const bool own    = job.mode == 0 && w->ctx->nb_files == 1 && job.chunk2 == w->chunk1;
    MA* const ma_head = w->MA_head;
    MA* const ma_tail = w->MA_tail;
    w->MA_head = w->MA_tail = nullptr;
    w->chunk2               = job.chunk2;
    // The dots of the pieces before this one are theirs; a piece walked again prints none.
    w->dots_done = dots_due(w, job.done_base + (job.again ? job.to : job.from), job.total);
    try {
        run_scan([&](scan_state& s) {
            setup_scan(s, job.seq1, job.L1, self ? 0 : static_cast<int>(L1), w, job.mode == 0,
                       job.index_of_seq1);
            s.piece        = out;
            s.next_rank    = job.index << 40;
            s.window_codes = job.window_codes;
            out->sweeps.reserve(static_cast<size_t>((job.to - job.from) / SWEEP_PERIOD + 2));
            if (job.mode == 2)
                walk_piece<SELF>(s, job, out);
            else if (job.mode == 1)
                walk_piece<SELF_REVERSE>(s, job, out);
            else if (own && w->reverse)
                walk_piece<OWN_CHUNK_REVERSE>(s, job, out);
            else if (own)
                walk_piece<OWN_CHUNK>(s, job, out);
            else
                walk_piece<TWO_SEQUENCES>(s, job, out);
        });
    } catch (...) {
        disown_chained_lists(w, out);
        out->head  = w->MA_head;
        w->MA_head = ma_head;
        w->MA_tail = ma_tail;
        throw;
    }
    out->head  = w->MA_head;
    out->tail  = w->MA_tail;
    w->MA_head = ma_head;
    w->MA_tail = ma_tail;
}

void build_key_indexes(const uint8_t* seq1, int L1, feature* w, key_index* out) {
    const int count = w->ctx->opt.seeds.count;
    int built       = 0;
    try {
        for (; built < count; ++built)
            out[built] = CreateKeyList(seq1, L1, built, w, key_layout::automatic);
    } catch (...) {
        for (int k = 0; k < built; ++k)
            free_key_index(out[k]);
        throw;
    }
}

int list_last_end(const tuple_list* tl) {
    int max_end = -1;
    for (const tuple* t = tl->head; t != nullptr; t = t->next)
        max_end = std::max(max_end, t->end);
    return max_end;
}

long& walk_counter(feature* w, int i) {
    long* const c[WALK_COUNTERS] = {&w->nb_single_hit, &w->nb_single_hit_tests,
                                    &w->nb_single_hit_ext, &w->nb_chains_built};
    return *c[i];
}
