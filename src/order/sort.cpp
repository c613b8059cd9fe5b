// Placeholder until this file is written: every function aborts.
#include "order/order.h"

#include <cstdlib>

MA* gv_MA_list_head = nullptr; MA* gv_MA_list_tail = nullptr;
sort_key_fn sort_criterion_key(int) { std::abort(); }
sort_key_fn sort_chunk_key(int) { std::abort(); }
void sort_MA_list(MA**, MA**, int, int) { std::abort(); }
void sort_worker_MA_list(feature*) { std::abort(); }
void merge_strand_MA_lists(feature*, feature*, MA**, MA**) { std::abort(); }
void MergeSort_MALists(MA*, MA*) { std::abort(); }
void dispatcher_group_sort(MA**, MA**) { std::abort(); }
void final_group_sort() { std::abort(); }
