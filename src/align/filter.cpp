// Placeholder until this file is written: every function aborts.
#include "align/align.h"

#include <cstdlib>

void filter_MA_list(feature*, const uint8_t*, const uint8_t*, const int*) { std::abort(); }
int filter_MA(feature*, MA*, const uint8_t*, const uint8_t*) { std::abort(); }
double entropy_of_counts(const int*) { std::abort(); }
double mutual_information_of_pairs(int* const*) { std::abort(); }
