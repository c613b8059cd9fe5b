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
