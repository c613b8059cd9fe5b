// The context of one search: the options it was given, everything it derives from them and from
// its input, its worker records and its results. Nothing of a search lives outside its context,
// so searches in one process (one after the other, or at once) never see each other.
//
// Ownership: the context owns every record it points to and frees them all when it is destroyed
// (sequences, derived tables, workers and their buffers, the result list and its tuples).
#pragma once

#include "align/path.h"
#include "align/scoring.h"
#include "chain/cull_area.h"
#include "context/diagonal_table.h"
#include "context/progress.h"
#include "core/options.h"
#include "core/records.h"
#include "sequence/sequence.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct feature;
struct grouping_state;
struct MA;
// A list of alignments by its ends.
struct chunk_list {
    MA* head;
    MA* tail;
};
struct search_context;

// Called once for every finished tuple list (by the sweeper and by the flush); the list is
// deleted afterwards. nullptr in the context means hit processing (process_tuple_list); tests
// may capture the lists instead.
using tuple_list_handler = void (*)(tuple_list*, const uint8_t*, int, const uint8_t*, int,
                                    feature*);

// Spare tuples and tuple lists of one worker, kept for reuse rather than given back to free().
// Every block is a malloc'd block of record_size bytes, room for a tuple or a tuple list, and one
// chain holds both kinds (a scan's tuples and lists peak at different times). CreateTuple and
// CreateTupleList make blocks of that size too, so any record can be released here and reused,
// and a record from here may be freed with free() by whoever ends up with it (free_MA, the
// grouping, a test). The pool follows the scan's need (reclaim_released) and each scan ends by
// freeing all but a few records (trim_pool): the memory goes back to the allocator for the
// alignments, the grouping and the other workers, as the records freed one by one did. The rest
// is freed with the worker (free_feature).
//
// Two sides, never touched by two threads at once. The scanner takes from the spare chain. Hit
// processing (the sweeper thread while it runs, the scanner in the flush and in the sweeps it
// runs itself) releases into the released chain; the scanner moves it to the spare chain in one
// step (reclaim_released, take_back_released) once no sweeper is running. The two sides sit on
// different cache lines.
//
// Built with VEDO_POOLS=0 (the default under AddressSanitizer), every record is malloc'd and
// freed at once, so the sanitizer sees each one's lifetime.
struct spare_record {
    spare_record* next;
};
constexpr size_t record_size = sizeof(tuple) > sizeof(tuple_list) ? sizeof(tuple)
                                                                  : sizeof(tuple_list);
static_assert(sizeof(spare_record) <= record_size);

struct record_pool {
    spare_record* spare                = nullptr;  // scanner side
    long spare_count                   = 0;
    long taken                         = 0;        // records taken since the last reclaim
    alignas(64) spare_record* released = nullptr;  // hit-processing side
    spare_record* released_last        = nullptr;  // the first one released: the chain's end
    long released_count                = 0;
};

// The slow paths: a new block (malloc'd; allocation failure as CreateTuple / CreateTupleList).
tuple* new_pool_tuple();
tuple_list* new_pool_list();

// A tuple or list for the scanner, fields unset.
inline tuple* take_tuple(record_pool& p) {
#if VEDO_POOLS
    ++p.taken;
    if (spare_record* r = p.spare) {
        p.spare = r->next;
        --p.spare_count;
        return new (r) tuple;
    }
#else
    (void)p;
#endif
    return new_pool_tuple();
}
inline tuple_list* take_list(record_pool& p) {
#if VEDO_POOLS
    ++p.taken;
    if (spare_record* r = p.spare) {
        p.spare = r->next;
        --p.spare_count;
        return new (r) tuple_list;
    }
#else
    (void)p;
#endif
    return new_pool_list();
}

// A block released by hit processing (or by the scanner while no sweeper runs).
inline void release_record(record_pool& p, void* block) {
#if VEDO_POOLS
    spare_record* r = new (block) spare_record{p.released};
    if (p.released == nullptr) p.released_last = r;
    p.released = r;
    ++p.released_count;
#else
    (void)p;
    std::free(block);
#endif
}
inline void release_tuple(record_pool& p, tuple* t) {
    release_record(p, t);
}
inline void release_list(record_pool& p, tuple_list* tl) {
    release_record(p, tl);
}

// A tuple the scanner took and does not use, back to the spare chain (scanner side).
inline void give_back_tuple(record_pool& p, tuple* t) {
#if VEDO_POOLS
    p.spare = new (static_cast<void*>(t)) spare_record{p.spare};
    ++p.spare_count;
#else
    (void)p;
    std::free(t);
#endif
}

// Moves the released records to the spare chain, then frees spare records beyond twice the number
// taken since the last reclaim (at least POOL_RESERVE are kept): when the scan needs fewer
// records, as it leaves a region rich in repeats, the pool shrinks with it rather than keep its
// peak. Only while no sweeper runs.
constexpr long POOL_RESERVE = 1024;
void reclaim_released(record_pool& p);
// Moves the released records to the spare chain and frees none: what a sweep on the scanning
// thread released serves the walk at once, and the next reclaim sizes the pool by what the walk
// took since the one before. Only while no sweeper runs.
void take_back_released(record_pool& p);
// Keeps `keep` spare records and frees the others. Only while no sweeper runs.
void trim_pool(record_pool& p, int keep);
// Frees every record the pool holds.
void free_pool(record_pool& p);

// The per-strand worker record. One per (dispatcher slot, strand); owned by one thread at a time.
struct feature {
    search_context* ctx  = nullptr;        // the search this worker belongs to
    const uint8_t* query = nullptr;        // start of the current chunk of the first file (reverse
                                           // complement on the reverse strand)
    int query_size  = 0;                   // length of that chunk
    int reverse     = 0;                   // 0 forward strand, 1 reverse-complement strand
    int diag_offset = 0;                   // diagonal offset of the current scan
    dp_buffer dp;                          // engine work area
    column_path columns;                   // the columns of the alignment being counted
    column_path realigned;                 // --realign: the columns an alignment gets
    realign_area realign;                  // --realign: the re-alignment's work area
    cull_area cull;                        // --cull's work area
    int dots_done = 1;                     // progress dots already printed for the current chunk
    std::atomic<int> score_min{0};         // score threshold of new alignments; only grows
    tuple_list* tl_head        = nullptr;  // first (empty, never processed) tuple list of the scan
    tuple_list* tl_tail        = nullptr;  // last tuple list; new lists are appended after it
    MA* MA_head                = nullptr;  // the worker's alignments, in creation order
    MA* MA_tail                = nullptr;
    int pos2                   = 0;  // current scan position on the second sequence
    int chunk2                 = 0;  // current chunk of the second sequence
    int chunk1                 = 0;  // index of the current chunk of the first file
    clock_t clock_mark         = 0;  // last stamp of the worker thread's clock (thread_clock)
    unsigned long time_preproc = 0, time_chain = 0, time_align = 0,
                  time_postproc = 0;  // processor-clock ticks
    long nb_keys_removed = 0, nb_single_hit = 0, nb_single_hit_tests = 0, nb_single_hit_ext = 0,
         nb_align_tested = 0, nb_chains_built = 0, nb_align_detected = 0, nb_grouping_tests = 0,
         nb_align_postpros = 0, nb_align_linked = 0;  // run counters, accumulated over chunks
    // --max-occurrences: the codes the cap left out of the indexes and their occurrences
    long nb_keys_capped = 0, nb_occurrences_capped = 0;
    grouping_state* grouping   = nullptr;  // grouping work area while group_MA_list runs
    int trinuc_count1[64]      = {};       // statistics pass: trinucleotides of sequence 1
    int trinuc_count2[64]      = {};       // statistics pass: trinucleotides of sequence 2
    int trinuc_match_count[64] = {};       // statistics pass: trinucleotides inside matching runs
    int** trinuc_pair_count    = nullptr;  // 64 x 64 (int_directtable)
    record_pool pool;                      // the scan's spare tuples and lists, kept across chunks
    // The scanner's per-diagonal tables (see src/seed/walk.h), kept from one scan to the next
    // rather than allocated and freed for each chunk. Between scans they are empty: every
    // diag_pos 0 over all diag_slots slots (diag_ptr and diag_end are read only where diag_pos
    // is positive). A scan that
    // needs more slots makes them anew; diag_used holds USED_DIAGONALS_CAPACITY slot numbers.
    int* diag_pos     = nullptr;
    tuple** diag_ptr  = nullptr;
    int* diag_end     = nullptr;
    size_t* diag_used = nullptr;
    size_t diag_slots = 0;
    // A scan with more slots than the context's direct_diagonal_slots keeps them in this table
    // of the diagonals hit lately instead; empty between scans.
    diagonal_table diagonals;
};

struct search_context {
    options opt;              // as given; the search never changes it
    std::FILE* log = stderr;  // warnings, nullptr = none
    // The progress dots (and the grouping messages of -S): make_search gives the log, or nullptr
    // for --quiet; nullptr = none.
    std::FILE* progress = nullptr;
    progress_state progress_line;  // the percentage after the dots on a terminal

    std::string file_name[2];  // first and second file, as given
    int nb_files = 0;          // 1 (self comparison) or 2

    // Derived before the first thread starts; read-only afterwards.
    scoring score;
    int unseedable[32] = {};  // 1: never part of a seed window
    double lambda = 0, K = 0;
    int rho = 0, delta = 0;
    int hit_window = 0;            // rho + delta + 1
    std::vector<int> delta_shift;  // 2 * delta + 1 shifts: 0, -1, +1, -2, +2, ...
    seq_data seq[2] = {};          // [0] first (indexed) file, [1] second (scanned) file; in a
                                   // self comparison [1] is a copy of [0] sharing its buffers
    uint8_t* data_rev           = nullptr;  // reverse complement of seq[0], chunk by chunk
    int* dots                   = nullptr;  // progress-dot share of each first-file chunk
    double** frequencies        = nullptr;  // 2 x 4 base frequencies of the two files
    double** pair_probabilities = nullptr;  // 4 x 4
    double** word_probabilities = nullptr;  // 64 x 64 trinucleotide pair probabilities
    // --seeds auto: the expected chance hits per letter of the second file of the chosen patterns
    double seed_hits_per_base  = 0;
    bool seeds_bounded         = false;    // --seeds auto stopped below its hits for memory
    tuple_list_handler handler = nullptr;  // nullptr = hit processing
    // Window code of every position of the second file for every seed pattern (-1: none),
    // window_codes[pos * patterns + k], built from window_codes_of before the threads start when
    // the chunked scan will walk the second file more than once (see prepare_window_codes);
    // empty otherwise.
    std::vector<int> window_codes;
    const uint8_t* window_codes_of = nullptr;

    // Run control.
    int dispatchers = 2;            // chunk dispatchers; each owns workers[2 s], workers[2 s + 1]
    std::vector<feature*> workers;  // forward and reverse record of every dispatcher
    int chunk_next = 0;             // next first-file chunk to hand out
    int chunk_end  = 0;             // end of the chunk range (exclusive)
    std::mutex chunk_lock;
    std::mutex result_lock;
    // --threads: the cores of the pool's threads that have run out of tasks, lent to a filter in
    // parts so that the search keeps no more threads busy than it was given.
    std::atomic<int> idle_cores{0};
    std::mutex progress_lock[6];
    int progress_count[6] = {};
    long time             = 0;  // seconds: start of chunk work, later elapsed

    // The chunk lists the threads have finished, merged into the results once all have ended.
    std::vector<chunk_list> chunk_results;
    MA* result_head = nullptr;  // the results, in output order once the search has ended
    MA* result_tail = nullptr;

    // The first failure of a thread, rethrown by the driver once every thread has ended.
    std::mutex failure_lock;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};

    // The most slots a scan keeps in direct diagonal tables (see src/seed/walk.h); the tests
    // lower it to walk with the table of live diagonals.
    size_t direct_diagonal_slots = DIRECT_DIAGONAL_SLOTS;

    search_context()                                 = default;
    search_context(const search_context&)            = delete;
    search_context& operator=(const search_context&) = delete;
    ~search_context();
};

// Sets rho, delta, the hit window, the diagonal shifts, the engines' band and the fast
// estimates' hops.
void set_chaining_distances(search_context& ctx, int rho, int delta);
// The scoring the engines use, copied from the options (the composition correction of the
// matrix comes later, once the input is read), and the letters that never seed (-l adds the
// lowercase codes). The band is engine_band_radius(ctx.delta).
void derive_scoring(search_context& ctx);

// A worker record of ctx with its preallocated buffers (an engine work area of buffer_ints + 1
// integers); freed by free_feature.
feature* make_feature(search_context* ctx, int buffer_ints);
void free_feature(feature* f);
// Frees the scanner's per-diagonal tables of f (diag_slots becomes 0) and its diagonal table.
void free_diagonal_tables(feature* f);

// Releases the chain of tuple lists of f with their tuples into f's pool (tl_head and tl_tail
// become nullptr). Only while no sweeper of f runs.
void free_tuple_lists(feature* f);
// Frees an MA and its tuples.
void free_MA(MA* ma);
// Frees a list of MAs linked by next.
void free_MA_list(MA* head);

// Processor time of the calling thread, in clock() ticks (CLOCKS_PER_SEC a second): the stage
// clocks of a worker count its own threads only, however many others run at once, and reading
// it does not add up every thread of the process as clock() does.
clock_t thread_clock();

// Called in a thread's catch block: keeps the first failure of the search.
void record_failure(search_context& ctx);
// Rethrows the recorded failure, if any.
void rethrow_failure(search_context& ctx);
