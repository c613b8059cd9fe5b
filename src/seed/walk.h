// The walk's state: what a scan owns while it walks sequence 2, the records of its tuples and
// tuple lists, and its sweeps, shared by the files of the scan (tuples.cpp: the tuples and the
// hand-over to hit processing; walk.cpp: the walk and the three scanners, with walk_loop.h and
// live_walk.cpp; piece_walk.cpp: the pieces of a split walk). Only these files include it.
//
// Sequence 1 is indexed with every pattern; sequence 2 is walked position by position. A hit is a
// pair of window ends (e1, e2) with the same code; it lies on the diagonal
//     d = offset + e2 - e1        (offset = L1 for two different sequences, 0 for a self scan)
// Per diagonal (slot d & M, M = 2^m - 1 > L1 + rho + delta + 16388) the scanner keeps
//     pos[d]  sequence-2 end of the last hit recorded there, 0 if none (every end is >= 1); the
//             sign bit set when d points to no tuple, so that a lone hit writes only pos[d]
//     ptr[d]  the tuple ending the chain on d, read only when pos[d] > 0
//     end[d]  the end of that tuple, kept equal to it by the scanner
// For a long sequence 1 (more than ctx.direct_diagonal_slots slots) the three live instead in the
// worker's diagonal table (context/diagonal_table.h), which holds the slots written within the
// last hit window only: a slot whose pos and end both lie more than hit_window letters behind the
// walk can change nothing the walk does (a candidate's last hit is at most rho letters back, a
// pointed-to tuple at most hit_window), and reads as never written. The walk is compiled once
// for each form; the choice is made once per scan.
// A hit joins the first candidate diagonal c = d + shift (shifts 0, -1, +1, ..., -delta, +delta,
// clamped to the valid diagonals) whose last hit ended at most rho letters before it in both
// sequences. On the hit's own diagonal it grows the tuple it overlaps, touches or follows by one
// letter; otherwise it starts a new tuple in c's list.
//
// The tables are written by the scanning thread only; what a sweeper on another thread may read
// of the tuples is written through the atomic accessors below (see tuples.cpp).
#pragma once

#include "context/context.h"
#include "core/errors.h"
#include "seed/seed.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <vector>

constexpr int SWEEP_PERIOD               = 16384;  // positions between two sweeper starts
constexpr int USED_DIAGONALS_CAPACITY    = 65535;  // diagonals remembered per chunk of sequence 2
constexpr int UNFINISHED_LISTS_PER_SWEEP = 5;      // a sweep stops at this unfinished list
constexpr int DIAGONAL_MARGIN            = 16388;  // added to L1 + rho + delta before sizing M
constexpr int PREFETCH_DISTANCE          = 6;      // occurrences fetched ahead of the current one
constexpr int POOL_KEPT_AFTER_SCAN       = 1024;   // spare records of each kind a scan leaves
// Diagonal tables of at most this many slots (16 bytes each) stay with the worker for its next
// scan; larger ones belong to chunks whose scan dwarfs their allocation and are freed.
constexpr size_t DIAGONAL_SLOTS_KEPT = size_t{1} << 18;
// Diagonal tables of at most this many entries (24 bytes each, twice) stay likewise.
constexpr size_t DIAGONAL_ENTRIES_KEPT = size_t{1} << 17;

// ---------------------------------------------------------------------------------------------
// Tuples and tuple lists

inline int load_end(const tuple* t) {
    return std::atomic_ref<int>(const_cast<int&>(t->end)).load(std::memory_order_relaxed);
}
inline void store_end(tuple* t, int end) {
    std::atomic_ref<int>(t->end).store(end, std::memory_order_relaxed);
}
inline tuple* load_next(const tuple* t) {
    return std::atomic_ref<tuple*>(const_cast<tuple*&>(t->next)).load(std::memory_order_acquire);
}
inline void append_tuple(tuple* last, tuple* t) {
    std::atomic_ref<tuple*>(last->next).store(t, std::memory_order_release);
}

// A tuple of the scan, from the worker's pool.
inline tuple* scan_tuple(feature* w, int end, int diag, int size) {
    tuple* t = take_tuple(w->pool);
    t->next  = nullptr;
    t->end   = end;
    t->diag  = diag;
    t->size  = size;
    return t;
}

// A new list holding t, appended after the worker's last list; t goes back to the pool when the
// list cannot be made.
inline void start_tuple_list(feature* w, tuple* t, int64_t rank) {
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

// The empty list that starts the worker's chain; it is never handed over.
tuple_list* create_first_list(feature* w);

// ---------------------------------------------------------------------------------------------
// Sweeps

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
    // The worker's diagonal table when the scan keeps its diagonals there, else nullptr (the
    // direct tables above).
    diagonal_table* diagonals = nullptr;
};

// ---------------------------------------------------------------------------------------------
// What the files of the scan share

inline void charge(feature* w, unsigned long feature::*account) {
    const clock_t now = thread_clock();
    w->*account += static_cast<unsigned long>(now - w->clock_mark);
    w->clock_mark = now;
}
// Prints the dots due for `done` out of `total`. A piece of a split walk (walked >= 0) tells the
// percentage how much it walked since it last told, the pieces of a strand running at once.
void update_dots(feature* w, long long done, long long total, long long walked = -1);
// The dots due once `done` out of `total` is walked.
int dots_due(const feature* w, long long done, long long total);
// What a piece has walked since it last told the percentage (-1 outside a piece).
long long piece_walked(scan_state& s, long long done);
// Charges the worker's time since its last stamp to account, from the walk.
void charge_walk(scan_state& s, unsigned long feature::*account);

// Sets up s to scan seq1 (L1 letters, diagonal offset `offset`) with w: its index (with shared,
// that index of sequence 1, built and freed by its owner, rather than its
// own), its diagonal tables, a fresh chain of lists.
void setup_scan(scan_state& s, const uint8_t* seq1, int L1, int offset, feature* w, bool track_used,
                const key_index* shared = nullptr);
// Forgets every hit of the finished chunk of sequence 2.
void reset_diagonals(scan_state& s);
// What the scan holds for slot (pos 0: nothing; ptr and end only where pos is positive).
struct slot_value {
    int pos;
    tuple* ptr;
    int end;
};
inline slot_value read_slot(const scan_state& s, size_t slot) {
    if (s.diagonals == nullptr) {
        const int p = s.last_tuple_pos_with_diag[slot];
        return {p, p > 0 ? s.last_tuple_ptr_with_diag[slot] : nullptr,
                p > 0 ? s.last_tuple_end_with_diag[slot] : 0};
    }
    const diagonal_entry* e = diagonal_find(*s.diagonals, static_cast<uint32_t>(slot));
    if (e == nullptr) return {0, nullptr, 0};
    return {e->pos, e->pos > 0 ? e->ptr : nullptr, e->pos > 0 ? e->end : 0};
}
// The end of a scan that succeeded, and the way out of one that failed (no sweeper left
// running, its own failure giving way to the one being thrown, no table left allocated; the
// tuple lists stay chained from the worker).
void teardown_scan(scan_state& s);
void abandon_scan(scan_state& s) noexcept;

// Runs one scan with its own state: on any failure the sweeper is joined and the scan's tables
// are freed before the failure goes on to the caller; otherwise the scan is torn down.
template <typename Scan> void run_scan(Scan&& scan) {
    scan_state s;
    try {
        scan(s);
    } catch (...) {
        abandon_scan(s);
        throw;
    }
    teardown_scan(s);
}

// Waits until the sweeper has finished its sweep, if any, takes back the records hit processing
// has released, and rethrows the sweeper's failure.
void wait_for_sweeper(scan_state& s);
// Stops and joins the sweeper thread once its sweep, if any, is done; its failure is dropped.
void stop_sweeper(scan_state& s) noexcept;
// The sweep at position pos of the walk of seq2 (L2 letters; done of total for the progress):
// on the scanning thread, or given to the sweeper once its last sweep is done.
void start_sweeper(scan_state& s, int pos, const uint8_t* seq2, int L2, long long done,
                   long long total);
// The end of the walk of one sequence 2: every list left is handed over.
void finish_sequence2(scan_state& s, const uint8_t* seq2, int L2, long long done, long long total);
// Hands tl (finished, rank >= 0) to the handler and notes the alignments it gave in the piece.
void hand_over_piece_list(tuple_list* tl, int max_end, const sweep_job* job,
                          tuple_list_handler handler);

// Walks positions [from, to) of one sequence 2 (a chunk of the second file, or the sequence of
// a self scan), chaining its hits. done_base and total place it for the progress dots. With
// Log, every slot written is noted in s.log.
template <scan_kind Kind, bool Log = false>
void scan_sequence2(scan_state& s, const uint8_t* seq2, int L2, int from, int to,
                    long long done_base, long long total);
// The same walk over the table of live diagonals (s.diagonals set).
template <scan_kind Kind, bool Log>
void scan_live_sequence2(scan_state& s, const uint8_t* seq2, int L2, int from, int to,
                         long long done_base, long long total);
