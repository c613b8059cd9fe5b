// Hit processing: the tuples of a finished list are linked into chains by the gapped score of
// the region between them, each chain is extended to the left and right by the engines of
// src/align, tested by score and by trinucleotide entropy, and kept as an MA.
#pragma once

#include "context/context.h"
#include "core/records.h"

#include <cstdint>

// Links the tuples of a finished list, extends the chains, applies the score and entropy tests
// and appends the surviving chains to the worker's MA list. L2 is the length of the current
// chunk of sequence 2.
void process_tuple_list(tuple_list* tl, const uint8_t* seq1, int L1, const uint8_t* seq2, int L2,
                        feature* worker);
MA* CreateMA(int left1, int left2, int right1, int right2, tuple_list* tl, tuple* before,
             tuple* first, tuple* last, int score, feature* worker);
// Unlinks first..last from tl (before, or tl->head, then points past last) and frees them.
void free_tuples(tuple_list* tl, tuple* before, tuple* first, tuple* last);

// --cull (cull.cpp): an alignment is dropped when at least half of its pair columns lie within
// CULL_DISTANCE (on sequence 2, at the same sequence-1 position) of the path of an alignment
// of the same chunk pair and strand that ranks before it (a higher score first) and is kept.
constexpr long CULL_DISTANCE = 100;
constexpr long CULL_BLOCK    = 256;  // the cells of the kept paths: positions by diagonals
// Culls w's list (filtered: every alignment's columns are those the statistics saw), keeping
// the order of the kept alignments and freeing the others. seq1 holds the letters of w's chunk
// of sequence 1 on its strand, seq2 + chunkstart2[c] those of chunk c of sequence 2. The work
// area is w->cull; a failure leaves the list whole.
void cull_MA_list(feature* w, const uint8_t* seq1, const uint8_t* seq2, const int* chunkstart2);
