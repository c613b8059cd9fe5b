// Sort criteria, chunk modes and the merging of per-strand and per-chunk alignment lists.
#pragma once

#include "context/context.h"
#include "core/records.h"

// Criterion key of the units digit of -s (0..8), and chunk key of its tens digit (0..8;
// nullptr for the modes without one).
sort_key_fn sort_criterion_key(int digit);
sort_key_fn sort_chunk_key(int mode);

// The sort keys of one search: the criterion and chunk keys of its -s code, and the first file's
// chunk table (for the position key).
struct sort_setting {
    int sort;               // the -s code
    sort_key_fn key;        // criterion of the units digit
    sort_key_fn chunk_key;  // key of the tens digit, or nullptr
    const seq_data* first;  // the first file, handed to the keys
};
// The setting of ctx.opt.sort; a units digit without a criterion (9) sorts by score.
sort_setting sort_setting_of(const search_context& ctx);

// Stable radix sort by descending key on bits 30..0; grouped: runs of equal chunk key move as one.
void sort_MA_list(const sort_setting& s, MA** head, MA** tail, int bit_mask, int grouped);
void sort_worker_MA_list(feature* worker);
// Moves the two strand lists into one (both records' lists end up empty).
void merge_strand_MA_lists(feature* forward, feature* reverse, MA** head, MA** tail);
// The same for two lists given by their ends (either may be empty).
void merge_strand_lists(const search_context& ctx, MA* f_head, MA* f_tail, MA* r_head, MA* r_tail,
                        MA** head, MA** tail);
// Keeps one chunk's list for the context's result list; takes the result lock. The list is
// freed when it cannot be kept.
void MergeSort_MALists(search_context& ctx, MA* head, MA* tail);
// Merges the chunk lists kept into the context's result list (ordered as the sort asks); once
// every thread has ended.
void merge_chunk_results(search_context& ctx);
// The grouped sort of a chunk list by a dispatcher (chunk modes 5 to 8; nothing otherwise).
void dispatcher_group_sort(const search_context& ctx, MA** head, MA** tail);
// The grouped sort of the whole result list after the dispatchers (chunk modes 4, 6 and 8;
// nothing otherwise).
void final_group_sort(search_context& ctx);

// -O N keeps the first N records of the output; the display cuts there. When the output is
// ordered by score alone (criterion 0, and chunk mode 0 or one pair of chunks), a worker's
// list is also cut early, exactly: once N of its alignments score above a class of scores
// (the scores of one bit length), the class and those below it can never reach the first N
// records, so the threshold rises past them, with the -O warning, and their alignments go.
bool output_ordered_by_score(const search_context& ctx);
void limit_worker_MA_list(feature* worker);
