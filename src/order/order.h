// Sort criteria, chunk modes and the merging of per-strand and per-chunk alignment lists.
#pragma once

#include "config/config.h"
#include "seed/seed.h"

// Criterion key of the units digit of -s (0..8), and chunk key of its tens digit (0..8;
// nullptr for the modes without one).
sort_key_fn sort_criterion_key(int digit);
sort_key_fn sort_chunk_key(int mode);

// The run's result list.
extern MA* gv_MA_list_head;
extern MA* gv_MA_list_tail;

// Stable radix sort by descending key on bits 30..0; grouped: runs of equal chunk key move as one.
void sort_MA_list(MA** head, MA** tail, int bit_mask, int grouped);
void sort_worker_MA_list(feature* worker);
void merge_strand_MA_lists(feature* forward, feature* reverse, MA** head, MA** tail);
// Adds one chunk's list to the result list; takes the result lock.
void MergeSort_MALists(MA* head, MA* tail);
// The grouped sort of a chunk list by a dispatcher (chunk modes 5 to 8; nothing otherwise).
void dispatcher_group_sort(MA** head, MA** tail);
// The grouped sort of the whole result list after the dispatchers (chunk modes 4, 6 and 8;
// nothing otherwise).
void final_group_sort();
