// Hit detection and chaining of hits into tuples and tuple lists.
//
// Sequence 1 is indexed with every pattern; sequence 2 is walked position by position. A hit is a
// pair of window ends (e1, e2) with the same code; it lies on the diagonal
//     d = offset + e2 - e1        (offset = L1 for two different sequences, 0 for a self scan)
// Per diagonal (slot d & M, M = 2^m - 1 > L1 + rho + delta + 16388) the scanner keeps
//     pos[d]  sequence-2 end of the last hit recorded there, -1 if none
//     ptr[d]  the tuple ending the chain on d, or none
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

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <pthread.h>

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
    ALLOC_CHECK(_tuple_tmp, "CreateTuple");
    _tuple_tmp->next = nullptr;
    _tuple_tmp->end  = end;
    _tuple_tmp->diag = diag;
    _tuple_tmp->size = size;
    return _tuple_tmp;
}

tuple_list* CreateTupleList() {
    tuple_list* _tl_tmp = static_cast<tuple_list*>(std::malloc(record_size));
    ALLOC_CHECK(_tl_tmp, "CreateTupleList");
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
    ALLOC_CHECK(tl, "CreateTupleList");
    tl->next = nullptr;
    tl->head = nullptr;
    return tl;
}

// A new list holding t, appended after the worker's last list; t goes back to the pool when the
// list cannot be made.
static void start_tuple_list(feature* w, tuple* t) {
    tuple_list* tl;
    try {
        tl = take_list(w->pool);
    } catch (...) {
        give_back_tuple(w->pool, t);
        throw;
    }
    tl->next         = nullptr;
    tl->head         = t;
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

// What the sweeper thread is given, and what it leaves for its scanner.
struct sweeper_run {
    sweep_job job;
    std::exception_ptr failure;  // set by the thread when the sweep throws
};

static void* sweeper_main(void* arg) {
    sweeper_run* run = static_cast<sweeper_run*>(arg);
    try {
        sweep_tuple_lists(&run->job);
    } catch (...) {
        run->failure = std::current_exception();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Progress and processor time

// Prints the dots due for `done` out of `total`.
static void update_dots(feature* w, long long done, long long total) {
    search_context& ctx = *w->ctx;
    int D;
    if (ctx.opt.selected_chunk == 0)
        D = ctx.dots != nullptr ? ctx.dots[w->chunk1] : 0;
    else
        D = ctx.opt.reverse == 2 ? 40 : 80;
    while (static_cast<long long>(w->dots_done) * total < done * D && w->dots_done < D) {
        ++w->dots_done;
        progress_dot(ctx);
    }
    report_progress(ctx, *w, done, total);
}

static void charge(feature* w, unsigned long feature::*account) {
    const clock_t now = std::clock();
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
    pthread_t sweeper{};
    bool sweeper_running = false;  // sweeper must still be joined
    sweeper_run run{};  // argument of the running sweeper; rewritten only once it has been joined
};

// Joins the running sweeper, if any, takes back the records hit processing has released, and
// rethrows the sweeper's failure.
static void wait_for_sweeper(scan_state& s) {
    if (s.sweeper_running) {
        pthread_join(s.sweeper, nullptr);
        s.sweeper_running = false;
    }
    reclaim_released(s.worker->pool);
    if (s.run.failure) {
        std::exception_ptr failure = s.run.failure;
        s.run.failure              = nullptr;
        std::rethrow_exception(failure);
    }
}

static void setup_scan(scan_state& s, const uint8_t* seq1, int L1, int offset, feature* w,
                       bool track_used) {
    const search_context& ctx = *w->ctx;
    s.worker                  = w;
    s.seeds                   = &ctx.opt.seeds;
    s.unseedable              = ctx.unseedable;
    s.sc                      = &ctx.score;
    s.seq1                    = seq1;
    s.L1                      = L1;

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

    for (int k = 0; k < ctx.opt.seeds.count; ++k) {
        s.index[k]   = CreateKeyList(seq1, L1, k, w, key_layout::automatic);
        s.nb_indexed = k + 1;
        if (s.index[k].keys != nullptr) s.any_compact = true;
    }

    // The worker's tables are empty between scans; they are made anew only when too small.
    const size_t slots = static_cast<size_t>(M) + 1;
    if (w->diag_slots < slots) {
        free_diagonal_tables(w);
        w->diag_pos = static_cast<int*>(std::malloc(slots * sizeof(int)));
        ALLOC_CHECK(w->diag_pos, "errmessage");
        w->diag_ptr = static_cast<tuple**>(std::malloc(slots * sizeof(tuple*)));
        ALLOC_CHECK(w->diag_ptr, "errmessage");
        w->diag_end = static_cast<int*>(std::malloc(slots * sizeof(int)));
        ALLOC_CHECK(w->diag_end, "errmessage");
        for (size_t i = 0; i < slots; ++i) {
            w->diag_pos[i] = -1;
            w->diag_ptr[i] = nullptr;
            w->diag_end[i] = -1;
        }
        w->diag_slots = slots;
    }
    s.last_tuple_pos_with_diag = w->diag_pos;
    s.last_tuple_ptr_with_diag = w->diag_ptr;
    s.last_tuple_end_with_diag = w->diag_end;

    if (track_used) {
        if (w->diag_used == nullptr) {
            w->diag_used =
                static_cast<size_t*>(std::malloc(USED_DIAGONALS_CAPACITY * sizeof(size_t)));
            ALLOC_CHECK(w->diag_used, "\"Assemble\"");
        }
        s.last_chunk_diag_used = w->diag_used;
    }

    charge(w, &feature::time_preproc);
}

// Forgets every hit of the finished chunk of sequence 2: through the used diagonals when they
// were all noted, otherwise over the whole table.
static void reset_diagonals(scan_state& s) {
    if (s.last_chunk_diag_used != nullptr && s.used_count < USED_DIAGONALS_CAPACITY) {
        for (int i = 0; i < s.used_count; ++i) {
            const size_t slot                = s.last_chunk_diag_used[i];
            s.last_tuple_pos_with_diag[slot] = -1;
            s.last_tuple_ptr_with_diag[slot] = nullptr;
            s.last_tuple_end_with_diag[slot] = -1;
        }
    } else {
        const size_t slots = static_cast<size_t>(s.mask) + 1;
        for (size_t i = 0; i < slots; ++i) {
            s.last_tuple_pos_with_diag[i] = -1;
            s.last_tuple_ptr_with_diag[i] = nullptr;
            s.last_tuple_end_with_diag[i] = -1;
        }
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
    free_scan_tables(s);
    release_diagonals(s);
    // Only the empty lists are left once everything has been flushed.
    free_tuple_lists(s.worker);
    trim_pool(s.worker->pool, POOL_KEPT_AFTER_SCAN);
}

// The way out of a failed scan: no sweeper left running (its own failure, if any, gives way to
// the one being thrown), no table left allocated. The tuple lists stay chained from the worker.
static void abandon_scan(scan_state& s) noexcept {
    if (s.sweeper_running) {
        pthread_join(s.sweeper, nullptr);
        s.sweeper_running = false;
        s.run.failure     = nullptr;
    }
    free_scan_tables(s);
    // Whatever the failed scan left in the diagonal tables goes with them.
    free_diagonal_tables(s.worker);
}

static void start_sweeper(scan_state& s, int pos, const uint8_t* seq2, int L2, long long done,
                          long long total) {
    feature* w = s.worker;
    charge(w, &feature::time_chain);
    update_dots(w, done, total);
    wait_for_sweeper(s);
    // A sweep only looks at the lists before the last one: with none, it would have nothing to
    // do, so no thread is started.
    if (w->tl_head == w->tl_tail || w->tl_head->next == w->tl_tail) {
        charge(w, &feature::time_align);
        return;
    }
    s.run.job     = sweep_job{w, pos, w->tl_tail, s.seq1, s.L1, seq2, L2};
    s.run.failure = nullptr;
    if (pthread_create(&s.sweeper, nullptr, sweeper_main, &s.run) != 0) thread_creation_failed();
    s.sweeper_running = true;
    charge(w, &feature::time_align);
}

static void finish_sequence2(scan_state& s, const uint8_t* seq2, int L2, long long done,
                             long long total) {
    feature* w = s.worker;
    charge(w, &feature::time_chain);
    update_dots(w, done, total);
    wait_for_sweeper(s);
    flush_tuple_lists(s.seq1, s.L1, seq2, L2, w);
    charge(w, &feature::time_align);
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

// Walks one sequence 2 (a chunk of the second file, or the sequence of a self scan), chaining
// its hits. done_base and total place it for the progress dots. Kept out of line: inlined into
// the scanners' failure handling, the candidate search loses a register to it.
template <scan_kind Kind, bool Compact, bool Codes>
[[gnu::noinline]] static void walk_sequence2(scan_state& s, const uint8_t* seq2, int L2,
                                             long long done_base, long long total) {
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
    };

    for (int pos = 0; pos < L2; ++pos) {
        w->pos2 = pos;
        const int* const codes_here =
            Codes ? s.window_codes + static_cast<size_t>(pos) * nb_motifs : nullptr;
        for (int k = 0; k < nb_motifs; ++k) {
            const int span = s.seeds->span[k];
            if (span > L2 - pos) continue;
            const int code =
                Codes ? codes_here[k] : motif_code(*s.seeds, k, s.unseedable, seq2 + pos);
            if (code < 0) continue;
            const int e2          = pos + span;
            const int* const ends = s.index[k].listcompress;
            int run_begin;
            int run_end;
            if (Compact) {
                find_key_run(s.index[k], code, &run_begin, &run_end);
            } else {
                run_begin = s.index[k].first[code];
                run_end   = s.index[k].first[code + 1];
            }
            const int64_t lower     = Kind == SELF ? 0 : e2;
            const int64_t upper     = Kind == SELF ? pos : int64_t{L1} + pos;
            const int recency_bound = Kind == TWO_SEQUENCES ? e2 - rho : pos - rho;

            for (int r = run_begin; r < run_end; ++r) {
                // The diagonal entries of an occurrence a few places ahead are fetched while
                // this one is handled: they are scattered over arrays far larger than the cache.
                if (r + PREFETCH_DISTANCE < run_end) {
                    const int64_t da = offset + e2 - ends[r + PREFETCH_DISTANCE];
                    __builtin_prefetch(last_pos + ((da - delta) & mask));
                    __builtin_prefetch(last_pos + ((da + delta) & mask));
                    __builtin_prefetch(last_ptr + (da & mask), 1);
                }
                const int e1 = ends[r];
                if (uses_tandem_rule(Kind) && int64_t{e1} >= int64_t{e2} - tandem) break;
                ++w->nb_single_hit;
                const int64_t d   = offset + e2 - e1;
                const size_t slot = static_cast<size_t>(d & mask);

                int64_t c = -1;
                int q     = -1;
                for (int i = 0; i < nb_shifts; ++i) {
                    int64_t cc = d + shift[i];
                    if (cc > upper) cc = upper;
                    if (cc < lower) cc = lower;
                    const int qc = last_pos[cc & mask];
                    if (qc >= 0 && qc >= e2 - rho && qc - cc >= e2 - d - rho) {
                        c = cc;
                        q = qc;
                        break;
                    }
                }

                if (c >= 0) {
                    const size_t c_slot = static_cast<size_t>(c & mask);
                    tuple* ct           = last_ptr[c_slot];
                    // Out of reach: its list may already belong to a sweeper.
                    if (ct != nullptr && last_end[c_slot] < pos - hit_window) ct = nullptr;
                    if (ct == nullptr) {
                        ct = scan_tuple(w, q, static_cast<int>(c), span_min);
                        start_tuple_list(w, ct);
                        last_ptr[c_slot] = ct;
                        last_end[c_slot] = q;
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
                        if (last_ptr[slot] == t) last_end[slot] = e2;
                    } else {
                        tuple* nt = scan_tuple(w, e2, static_cast<int>(d), span);
                        append_tuple(tail, nt);
                        last_ptr[slot] = nt;
                        last_end[slot] = e2;
                    }
                    last_pos[slot] = e2;
                    note_used(slot);
                    continue;
                }

                if (criterion == 1) {
                    const int recent = last_pos[slot];
                    if (!(recent >= 0 && recent >= recency_bound)) {
                        ++w->nb_single_hit_tests;
                        int left;
                        int right;
                        const long long score =
                            ungapped_hit_score(*s.sc, seq1, L1, e1, seq2, L2, e2, &left, &right);
                        if (score > w->score_min.load()) {
                            ++w->nb_single_hit_ext;
                            ++w->nb_chains_built;
                            tuple* nt = scan_tuple(w, right, static_cast<int>(d), right - left);
                            start_tuple_list(w, nt);
                            last_ptr[slot] = nt;
                            last_end[slot] = right;
                            last_pos[slot] = right;
                            note_used(slot);
                            continue;
                        }
                    }
                }
                // A lone hit only waits for a second one.
                last_ptr[slot] = nullptr;
                last_pos[slot] = e2;
                note_used(slot);
            }
        }
        if (pos % SWEEP_PERIOD == 0) start_sweeper(s, pos, seq2, L2, done_base + pos, total);
    }
}

// The walk for the layouts of the scan's indexes and for the source of the window codes: the
// direct lookup and motif_code alone keep the loop of the common case as it is.
template <scan_kind Kind>
static void scan_sequence2(scan_state& s, const uint8_t* seq2, int L2, long long done_base,
                           long long total) {
    if constexpr (is_chunked(Kind)) {
        if (s.window_codes != nullptr) {
            if (s.any_compact)
                walk_sequence2<Kind, true, true>(s, seq2, L2, done_base, total);
            else
                walk_sequence2<Kind, false, true>(s, seq2, L2, done_base, total);
            return;
        }
    }
    if (s.any_compact)
        walk_sequence2<Kind, true, false>(s, seq2, L2, done_base, total);
    else
        walk_sequence2<Kind, false, false>(s, seq2, L2, done_base, total);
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
              char* const* /*chunkname2*/, const int* chunksize2, const int* chunkstart2,
              feature* worker) {
    run_scan([&](scan_state& s) {
        setup_scan(s, seq1, L1, L1, worker, true);
        const search_context& ctx = *worker->ctx;
        const bool one_file       = ctx.nb_files == 1;
        const size_t nb_motifs    = static_cast<size_t>(ctx.opt.seeds.count);
        // The context's codes serve only the second file they were computed from.
        const int* codes = ctx.window_codes_of == data2 && size2 >= 0 &&
                                   ctx.window_codes.size() == static_cast<size_t>(size2) * nb_motifs
                               ? ctx.window_codes.data()
                               : nullptr;
        for (int j = 0; j < nbchunks2; ++j) {
            worker->chunk2      = j;
            const uint8_t* seq2 = data2 + chunkstart2[j];
            const int L2        = chunksize2[j];
            s.window_codes      = codes != nullptr
                                      ? codes + static_cast<size_t>(chunkstart2[j]) * nb_motifs
                                      : nullptr;
            if (one_file && j == worker->chunk1) {
                if (worker->reverse)
                    scan_sequence2<OWN_CHUNK_REVERSE>(s, seq2, L2, chunkstart2[j], size2);
                else
                    scan_sequence2<OWN_CHUNK>(s, seq2, L2, chunkstart2[j], size2);
            } else {
                scan_sequence2<TWO_SEQUENCES>(s, seq2, L2, chunkstart2[j], size2);
            }
            finish_sequence2(s, seq2, L2, int64_t{chunkstart2[j]} + L2, size2);
            if (j + 1 < nbchunks2) reset_diagonals(s);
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
