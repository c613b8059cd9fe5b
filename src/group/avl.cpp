// Placeholder until this file is written: every function aborts.
#include "group/group.h"

#include <cstdlib>

avl_entry* avl_find_nearest(avl_tree*, int32_t) { std::abort(); }
avl_entry* avl_insert(avl_tree*, int32_t) { std::abort(); }
avl_entry* avl_locate(avl_tree*, int32_t) { std::abort(); }
void avl_delete_located(avl_tree*) { std::abort(); }
