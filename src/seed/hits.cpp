// Placeholder until this file is written: every function aborts.
#include "seed/seed.h"

#include <cstdlib>

void process_tuple_list(tuple_list*, const uint8_t*, int, const uint8_t*, int, feature*) { std::abort(); }
MA* CreateMA(int, int, int, int, tuple_list*, tuple*, tuple*, tuple*, int, feature*) { std::abort(); }
void free_tuples(tuple_list*, tuple*, tuple*, tuple*) { std::abort(); }
void update_score_histogram(feature*, int) { std::abort(); }
void free_MA(MA*) { std::abort(); }
