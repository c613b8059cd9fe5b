// Seed patterns and codes, the seed index, the scanners that chain hits into tuples, and the
// turning of finished tuple lists into alignments (MA).
#pragma once

#include "context/context.h"
#include "core/options.h"
#include "core/records.h"

#include <cstdint>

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
// Pattern k and the -t trim come from worker->ctx. The automatic layout is the compact one when
// 2^weight > 8 L. Free the index with free_key_index.
key_index CreateKeyList(const uint8_t* seq1, int L, int k, feature* worker,
                        key_layout layout = key_layout::direct);
void free_key_index(key_index& index);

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
// tuple lists and hand finished lists to process_tuple_list, from a sweeper thread started every
// 16384 positions and from the final flush. Everything else they read comes from worker->ctx. A
// failure of the sweeper is rethrown by the scanner once the sweeper has been joined, and the
// scanner never returns with a sweeper still running. A scanner that throws leaves the tuple
// lists it had not handed over chained from worker->tl_head (free_feature frees them, and so does
// the worker's next scan when it starts).
void Assemble(const uint8_t* seq1, int L1, const uint8_t* data2, int size2, int nbchunks2,
              char* const* chunkname2, const int* chunksize2, const int* chunkstart2,
              feature* worker);
void AssembleSelfReverse(const uint8_t* seq1, const uint8_t* seq2, int L, feature* worker);
void AssembleSelf(const uint8_t* seq, int L, feature* worker);

tuple* CreateTuple(int end, int diag, int size);
tuple_list* CreateTupleList();
// Unlinks tl from the worker's chain (fixing tl_tail), frees its remaining tuples and the list.
void delete_tuple_list(tuple_list* tl, tuple_list* previous, feature* worker);

// What one sweeper works on: the scan position and the worker's last list when the sweeper was
// started (taken by the scanner before the thread exists), and the sequences that hit processing
// is called with (sequence 2 is the current chunk of the second sequence).
struct sweep_job {
    feature* worker;
    int pos;           // scan position at the start of the sweeper
    tuple_list* last;  // the worker's last list then; it and later lists are left alone
    const uint8_t* seq1;
    int L1;
    const uint8_t* seq2;
    int L2;
};
// Hands every finished list before job->last to the context's handler and deletes it. A list is
// finished when all its tuples end before job->pos - hit_window; empty lists are skipped; the
// walk stops at the fifth unfinished list. May run beside the scanner of the same worker.
void sweep_tuple_lists(const sweep_job* job);
// Hands every non-empty list of the worker to the context's handler and deletes it. Only while
// no sweeper runs.
void flush_tuple_lists(const uint8_t* seq1, int L1, const uint8_t* seq2, int L2, feature* worker);

// ---------------------------------------------------------------------------------------------
// Hit processing: links the tuples of a finished list, extends the chains, applies the score and
// entropy tests and appends the surviving chains to the worker's MA list. L2 is the length of the
// current chunk of sequence 2.
void process_tuple_list(tuple_list* tl, const uint8_t* seq1, int L1, const uint8_t* seq2, int L2,
                        feature* worker);
MA* CreateMA(int left1, int left2, int right1, int right2, tuple_list* tl, tuple* before,
             tuple* first, tuple* last, int score, feature* worker);
// Unlinks first..last from tl (before, or tl->head, then points past last) and frees them.
void free_tuples(tuple_list* tl, tuple* before, tuple* first, tuple* last);
