// The walk of sequence 2 over the index of sequence 1, and the three scanners (see walk.h).
#include "seed/walk.h"

#include "seed/walk_loop.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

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
void update_dots(feature* w, long long done, long long total, long long walked) {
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
int dots_due(const feature* w, long long done, long long total) {
    const int D = dots_of_task(w);
    if (total <= 0) return D;
    return static_cast<int>(std::min<long long>(D, (done * D + total - 1) / total));
}

// What a piece has walked since it last told the percentage (-1 outside a piece).
long long piece_walked(scan_state& s, long long done) {
    if (s.piece == nullptr && !s.walked_progress) return -1;
    const long long walked = done - s.reported;
    s.reported             = done;
    return walked;
}

// Charges the worker's time since its last stamp to account, from the walk.
void charge_walk(scan_state& s, unsigned long feature::*account) {
    charge(s.worker, account);
    s.unclocked = 0;
}

void setup_scan(scan_state& s, const uint8_t* seq1, int L1, int offset, feature* w, bool track_used,
                const key_index* shared) {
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

    // A long sequence 1 keeps its diagonals in the table of those hit lately.
    const size_t slots = static_cast<size_t>(M) + 1;
    if (slots > ctx.direct_diagonal_slots) {
        diagonal_table_reserve(w->diagonals);
        s.diagonals = &w->diagonals;
        charge(w, &feature::time_preproc);
        return;
    }

    // The worker's tables are empty between scans; they are made anew only when too small.
    // Empty is all zeros (no hit ends at 0: every window is at least one letter long), so that
    // the pages of a large table the walk never reaches are never touched; an end is read only
    // where a tuple is pointed to, and needs no value before.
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
void reset_diagonals(scan_state& s) {
    if (s.diagonals != nullptr) {
        diagonal_table_clear(*s.diagonals);
        return;
    }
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
    if (s.diagonals != nullptr) {
        if (s.diagonals->capacity > DIAGONAL_ENTRIES_KEPT)
            free_diagonal_table(*s.diagonals);
        else
            diagonal_table_clear(*s.diagonals);
        s.diagonals = nullptr;
        return;
    }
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

void teardown_scan(scan_state& s) {
    stop_sweeper(s);
    free_scan_tables(s);
    release_diagonals(s);
    // Only the empty lists are left once everything has been flushed.
    free_tuple_lists(s.worker);
    trim_pool(s.worker->pool, POOL_KEPT_AFTER_SCAN);
}

// The way out of a failed scan: no sweeper left running (its own failure, if any, gives way to
// the one being thrown), no table left allocated. The tuple lists stay chained from the worker.
void abandon_scan(scan_state& s) noexcept {
    stop_sweeper(s);
    free_scan_tables(s);
    // Whatever the failed scan left in the diagonal tables goes with them.
    free_diagonal_tables(s.worker);
}

// The walk for the form of the diagonal tables, the layouts of the scan's indexes and the source
// of the window codes: the direct tables, the direct lookup and motif_code alone keep the loop of
// the common case as it is.
template <scan_kind Kind, bool Log>
void scan_sequence2(scan_state& s, const uint8_t* seq2, int L2, int from, int to,
                    long long done_base, long long total) {
    if (from >= to) return;
    if (s.diagonals != nullptr) {
        scan_live_sequence2<Kind, Log>(s, seq2, L2, from, to, done_base, total);
        return;
    }
    if constexpr (is_chunked(Kind)) {
        if (s.window_codes != nullptr) {
            if (s.any_compact)
                walk_sequence2<Kind, true, true, Log, false>(s, seq2, L2, from, to, done_base,
                                                             total);
            else
                walk_sequence2<Kind, false, true, Log, false>(s, seq2, L2, from, to, done_base,
                                                              total);
            return;
        }
    }
    if (s.any_compact)
        walk_sequence2<Kind, true, false, Log, false>(s, seq2, L2, from, to, done_base, total);
    else
        walk_sequence2<Kind, false, false, Log, false>(s, seq2, L2, from, to, done_base, total);
}
template <scan_kind Kind>
static void scan_sequence2(scan_state& s, const uint8_t* seq2, int L2, long long done_base,
                           long long total) {
    scan_sequence2<Kind>(s, seq2, L2, 0, L2, done_base, total);
}

template void scan_sequence2<TWO_SEQUENCES, false>(scan_state&, const uint8_t*, int, int, int,
                                                   long long, long long);
template void scan_sequence2<TWO_SEQUENCES, true>(scan_state&, const uint8_t*, int, int, int,
                                                  long long, long long);
template void scan_sequence2<OWN_CHUNK, false>(scan_state&, const uint8_t*, int, int, int,
                                               long long, long long);
template void scan_sequence2<OWN_CHUNK, true>(scan_state&, const uint8_t*, int, int, int, long long,
                                              long long);
template void scan_sequence2<OWN_CHUNK_REVERSE, false>(scan_state&, const uint8_t*, int, int, int,
                                                       long long, long long);
template void scan_sequence2<OWN_CHUNK_REVERSE, true>(scan_state&, const uint8_t*, int, int, int,
                                                      long long, long long);
template void scan_sequence2<SELF_REVERSE, false>(scan_state&, const uint8_t*, int, int, int,
                                                  long long, long long);
template void scan_sequence2<SELF_REVERSE, true>(scan_state&, const uint8_t*, int, int, int,
                                                 long long, long long);
template void scan_sequence2<SELF, false>(scan_state&, const uint8_t*, int, int, int, long long,
                                          long long);
template void scan_sequence2<SELF, true>(scan_state&, const uint8_t*, int, int, int, long long,
                                         long long);

// ---------------------------------------------------------------------------------------------
// The three scanners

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
