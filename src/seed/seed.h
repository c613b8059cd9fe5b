// Seed patterns and codes, the seed index, the scanners that chain hits into tuples, and the
// turning of finished tuple lists into alignments (MA).
#pragma once

#include "chain/chain.h"
#include "context/context.h"
#include "core/options.h"
#include "core/records.h"
#include "stats/stats.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Seed patterns

// Code of the window starting at w for pattern k of seeds, or -1 when the window holds a letter
// that unseedable marks.
int motif_code(const seed_set& seeds, int k, const int unseedable[32], const uint8_t* w);

// Fills ctx.window_codes with the motif_code of every position of the second file (-1 where a
// pattern's window would run past the file's end) when the chunked scan will walk that file for
// more than one first-file chunk; leaves it empty otherwise, or when the table cannot be
// allocated (the scan then computes the codes itself). After the input is read and the chunks
// selected, before any thread starts.
void prepare_window_codes(search_context& ctx);

// --seeds auto: pairs of patterns of one weight each, from 18 bits (the default patterns) to 30 in
// steps of 2, all with the default patterns' transition positions; the chosen entry is the
// lightest whose expected chance hits per letter of the second file (seed_hits_per_base, over the
// whole first file) are at most AUTO_SEED_HITS_PER_BASE, so between a quarter of it and it; the
// heaviest when none is. A pair whose index of the first file's longest sequence would hold more
// than AUTO_SEED_INDEX_BYTES_PER_LETTER bytes a letter (and more than AUTO_SEED_INDEX_FLOOR) is
// not taken: the lighter one before it stays, whatever its hits (bounded). It depends only on the
// whole files, so every job of a split run makes the same choice.
constexpr double AUTO_SEED_HITS_PER_BASE          = 2.0;
constexpr double AUTO_SEED_INDEX_BYTES_PER_LETTER = 8.0;
constexpr double AUTO_SEED_INDEX_FLOOR            = 268435456.0;  // 256 MiB
struct auto_seeds {
    seed_set seeds;
    int weight           = 0;  // bits of each pattern
    double hits_per_base = 0;  // seed_hits_per_base of the chosen patterns
    bool bounded         = false;
};
// The bytes of the smaller layout of an index of one pattern of this weight over a sequence of
// this many letters (see CreateKeyList), its list of windows left aside.
double index_table_bytes(int weight, double letters);
auto_seeds choose_seeds(const search_shape& s);

// ---------------------------------------------------------------------------------------------
// Seed index of one pattern over sequence 1, in one of two layouts.
// Direct (keys == nullptr): the window ends with code c are
//     listcompress[first[c]] .. listcompress[first[c + 1] - 1], increasing,
// and first[2^weight] is the number of kept windows.
// Compact (keys != nullptr), for a chunk much shorter than 2^weight: an open-addressing table of
// the chunk's distinct codes, 2^slot_bits slots probed linearly from key_slot(code); keys[i] is
// the code of slot i (-1: empty) and its ends are listcompress[first[i]] .. [first[i + 1] - 1],
// increasing; first[2^slot_bits] is the number of kept windows. Both hold the same runs.
struct key_index {
    int* first;
    int* listcompress;
    int* keys     = nullptr;
    int slot_bits = 0;
};
enum class key_layout { automatic, direct, compact };
// Pattern k, the -t trim and the --max-occurrences cap come from worker->ctx. The automatic layout
// is the smaller of the two: the compact one when 2^weight is at least four times its slots
// (the power of two at or above 8 L). Free the index with free_key_index.
key_index CreateKeyList(const uint8_t* seq1, int L, int k, feature* worker,
                        key_layout layout = key_layout::direct);
void free_key_index(key_index& index);

// An index built in steps that several threads share (index_crew): a step is either done by one
// thread or cut into `parts` items, slices of sequence 1's windows or ranges of codes, that any
// thread can take. The order of the windows in every run, the layout and the trim and cap counts
// are those of CreateKeyList whatever the number of parts and of threads. What it holds until
// it is complete it frees itself.
struct index_build {
    const uint8_t* seq1 = nullptr;
    int L               = 0;
    int k               = 0;
    feature* worker     = nullptr;  // its context; the trim and cap counts go to it
    bool compact        = false;
    int parts           = 1;
    key_index* out      = nullptr;  // where the finished index goes
    int step            = 0;        // the step under way, its next item and those done
    int next_item       = 0;
    int items_done      = 0;
    // The direct layout's work.
    size_t windows = 0;
    size_t n       = 0;        // 2^weight codes
    int* codes     = nullptr;  // the code of each window, -1 for none
    // The compact layout's table and its counts by slot.
    int* keys             = nullptr;
    int* count            = nullptr;
    int slot_bits         = 0;
    int* first            = nullptr;
    int* listcompress     = nullptr;
    long long count_limit = 0;
    long long cap         = 0;
    long removed = 0, capped = 0,
         capped_windows = 0;       // codes and windows the trim, the cap leave out
    std::vector<long> part_class;  // class sizes of each code range
    std::vector<long> part_kept, part_removed, part_capped, part_capped_windows;
    std::vector<int> part_first_count;  // the count of each range's first code
    index_build()                              = default;
    index_build(const index_build&)            = delete;
    index_build& operator=(const index_build&) = delete;
    ~index_build();
};
// The builds of several indexes shared by the threads that call work_on_indexes: any of them
// takes the next free item of any build; one waits only when every free item is taken.
struct index_crew {
    std::vector<std::unique_ptr<index_build>> builds;
    std::mutex lock;
    std::condition_variable changed;
    std::exception_ptr failure;  // the first failure of an item; the crew stops with it
    bool set_up       = false;
    size_t unfinished = 0;
};
// Adds the index of pattern k over seq1 (the layout as CreateKeyList's) to crew, in `parts`;
// out receives it once it is complete and is left alone otherwise. Only from work_on_indexes's
// setup.
void add_index_build(index_crew& crew, const uint8_t* seq1, int L, int k, feature* worker,
                     key_layout layout, int parts, key_index* out);
// Calls setup once for the crew (the first thread to come), then works on its builds until
// every one is complete. A failure of any step, or of setup, is rethrown to every thread that
// works on the crew, then or later.
void work_on_indexes(index_crew& crew, const std::function<void(index_crew&)>& setup);
// The count above which --max-occurrences leaves a code out of an index of this many windows
// and a pattern of this weight (no cap: INT64_MAX).
long long occurrence_cap(const options& opt, size_t windows, int weight);

inline uint32_t key_slot(int code, int slot_bits) {
    return (static_cast<uint32_t>(code) * 0x9E3779B1u) >> (32 - slot_bits);
}
// The run of code in index: listcompress[*begin] .. listcompress[*end - 1].
inline void find_key_run(const key_index& index, int code, int* begin, int* end) {
    if (index.keys == nullptr) {
        *begin = index.first[code];
        *end   = index.first[code + 1];
        return;
    }
    const uint32_t mask = (uint32_t{1} << index.slot_bits) - 1;
    for (uint32_t i = key_slot(code, index.slot_bits);; i = (i + 1) & mask) {
        const int key = index.keys[i];
        if (key == code) {
            *begin = index.first[i];
            *end   = index.first[i + 1];
            return;
        }
        if (key < 0) {
            *begin = 0;
            *end   = 0;
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Scanners (one strand worker each). They index sequence 1, walk sequence 2, chain hits into
// tuple lists and hand finished lists to process_tuple_list, in a sweep every 16384 positions and
// in the final flush. The sweeps of a pool's scan (--threads) run on the scanning thread; those of
// another scan on one sweeper thread started at its first sweep and stopped at its end.
// Everything else they read comes from worker->ctx. A failure of a sweep on the sweeper is
// rethrown by the scanner once the sweep is done, and the scanner never returns with a sweeper
// still running. A scanner that throws leaves the tuple
// lists it had not handed over chained from worker->tl_head (free_feature frees them, and so does
// the worker's next scan when it starts).
void Assemble(const uint8_t* seq1, int L1, const uint8_t* data2, int size2, int nbchunks2,
              char* const* chunkname2, const int* chunksize2, const int* chunkstart2,
              feature* worker);
// The same over chunks begin2 .. end2 - 1 of the second file only, with the index of seq1 given
// (nullptr: built by the scan).
void assemble_chunks(const uint8_t* seq1, int L1, const uint8_t* data2, int size2, int begin2,
                     int end2, char* const* chunkname2, const int* chunksize2,
                     const int* chunkstart2, feature* worker, const key_index* index);
// The context's window codes of chunk j of the second file (data2, size2), or nullptr.
const int* chunk_window_codes(const search_context& ctx, const uint8_t* data2, int size2,
                              const int* chunkstart2, int j);
void AssembleSelfReverse(const uint8_t* seq1, const uint8_t* seq2, int L, feature* worker);
void AssembleSelf(const uint8_t* seq, int L, feature* worker);

tuple* CreateTuple(int end, int diag, int size);
tuple_list* CreateTupleList();
// Unlinks tl from the worker's chain (fixing tl_tail), frees its remaining tuples and the list.
void delete_tuple_list(tuple_list* tl, tuple_list* previous, feature* worker);

// What one sweeper works on: the scan position and the worker's last list when the sweeper was
// started (taken by the scanner before the thread exists), and the sequences that hit processing
// is called with (sequence 2 is the current chunk of the second sequence).
struct piece_result;
struct sweep_point;
struct sweep_job {
    feature* worker;
    int pos;           // scan position at the start of the sweeper
    tuple_list* last;  // the worker's last list then; it and later lists are left alone
    const uint8_t* seq1;
    int L1;
    const uint8_t* seq2;
    int L2;
    piece_result* piece = nullptr;  // the sweep of a piece of a split walk
    sweep_point* point  = nullptr;  // where it notes what it saw (none during the warm-up)
};
// Hands every finished list before job->last to the context's handler and deletes it. A list is
// finished when all its tuples end before job->pos - hit_window; empty lists are skipped; the
// walk stops at the fifth unfinished list. The sweep of a piece (job->piece) hands over only the
// piece's own lists. May run beside the scanner of the same worker.
void sweep_tuple_lists(const sweep_job* job);
// Hands every non-empty list of the worker to the context's handler and deletes it. Only while
// no sweeper runs.
void flush_tuple_lists(const uint8_t* seq1, int L1, const uint8_t* seq2, int L2, feature* worker);

// ---------------------------------------------------------------------------------------------
// Pieces of a walk split among threads.
//
// One long sequence 2 can be walked as several pieces [from, to) at once. A piece after the first
// starts its walk earlier (the warm-up), so that by `from` its diagonal tables and tuple lists
// hold what the single walk's do, up to which tuples hold it; it keeps the lists it created before
// `from` apart and hands over only its own. At each border the state the rest of the walk can
// observe is written down in a form independent of the tuples' identities (border_state): the
// recent hits of every diagonal, the tuples the tables point to and can still follow, and in each
// list the tuples a later hit can grow, in list order. The end state of one piece and the warm-up
// state of the next must have the same form; then the lists that cross the border are stitched
// (the next piece's growth and appended tuples go onto the first piece's lists) and every walk
// after the border is that of the single walk. A piece whose warm-up did not reach that state is
// walked again from the start of the sequence. The order in which the single walk would have
// handed the lists over is rebuilt from each list's creation rank and last end and from what
// each piece's sweeps saw (assemble_pieces).

// The run counters a walk counts (walk_counter), which a piece keeps apart.
constexpr int WALK_COUNTERS = 4;

// A list of tuples that crosses a border, and its tuples that a later hit can reach.
struct held_list {
    tuple_list* tl = nullptr;
    std::vector<tuple*> sig;   // the tuples of the form, in list order
    std::vector<int> size_at;  // their sizes at the border (warm-up side)
    tuple* tail_at = nullptr;  // the list's last tuple at the border (warm-up side)
};
struct border_state {
    bool valid = true;
    std::vector<int64_t> words;    // the form
    std::vector<held_list> lists;  // by list number in the form
};
// A list a piece handed over with the alignments it gave (a contiguous run of the piece's MAs).
struct handed_list {
    int64_t rank;
    int max_end;
    MA* head;
    MA* tail;
};
// What a piece's sweep at position p saw of the piece's own lists: the newest one (-1: none) and
// the first unfinished ones before it, in creation order (at most the five a sweep stops at).
struct sweep_point {
    int p;
    int n;
    int64_t newest;
    int64_t first[5];
};
// A list in a piece's chain at its end: a finished own one (rank, max_end), an own one open at the
// end (ref: its number in at_end) or a list continued from the warm-up (ref: its number in
// at_start).
struct present_list {
    int kind;  // 0 finished, 1 open at the end, 2 continued from the warm-up
    int64_t rank;
    int max_end;
    int ref;
};
// What the caller asks of a piece.
struct piece_job {
    const uint8_t* seq1;
    int L1;
    const uint8_t* seq2;  // the chunk of the second sequence
    int L2;
    int chunk2;           // its index (the self scans: 0)
    int mode;             // 0 chunked scan, 1 reverse self scan, 2 self scan
    int from, to;         // the piece
    int warm_from;        // where the warm-up starts (from: none)
    int64_t index;        // the piece's number among its sequence's pieces
    long long done_base;  // progress: where the piece's sequence starts, and the total
    long long total;
    const int* window_codes;         // of this chunk (chunked scan), or nullptr
    const key_index* index_of_seq1;  // the index the pieces share, or nullptr
    bool again;                      // a piece walked again: its progress dots are out already
};
struct piece_result {
    piece_job job{};
    MA* head = nullptr;  // the piece's alignments, in the order they were made
    MA* tail = nullptr;
    std::vector<handed_list> handed;
    std::vector<sweep_point> sweeps;
    int64_t own_lists = 0;  // lists the piece created after `from`
    border_state at_start;  // lists continued from before `from`
    border_state at_end;    // lists open at `to` (to < L2)
    std::vector<present_list> present;
    long counters[WALK_COUNTERS] = {};  // the walk's counters after `from` (walk_counter)
    long lists_handed            = 0;   // nb_align_tested, alignments made
    long alignments              = 0;
};
// The last end of tl's tuples (-1 for an empty list).
int list_last_end(const tuple_list* tl);
// Walk counter i of w: single hits, single-hit tests, extensions, chains built.
long& walk_counter(feature* w, int i);

// Walks job's piece with worker w into out (cleared first). The counters of the walk after `from`
// go to out, not to w. When it throws, out holds only what no one else does (its alignments, the
// lists taken out of w's chain), for free_piece_result; the lists still chained from w are w's.
void scan_piece(const piece_job& job, feature* w, piece_result* out);
// Frees everything a piece result holds.
void free_piece_result(piece_result* r);
// Turns the results of the pieces of one sequence 2 (in position order, covering it) into what
// the single walk gives: the alignments, in its order, appended to w's list, and the run counters
// added to w. Pieces whose warm-up did not match are walked again with w.
void assemble_pieces(std::vector<piece_result>& pieces, feature* w);

// The handler of a finished list: the context's, or hit processing.
inline tuple_list_handler list_handler(const search_context& ctx) {
    return ctx.handler != nullptr ? ctx.handler : process_tuple_list;
}
