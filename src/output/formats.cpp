// Placeholder until this file is written: every function aborts.
#include "output/output.h"

#include <cstdlib>

void display_MA_list(MA*) { std::abort(); }
int count_lowercase_bases(const uint8_t*, int, int) { std::abort(); }
int count_N_bases(const uint8_t*, int, int) { std::abort(); }
double triplet_probability(int, int, int) { std::abort(); }
int close_result_stream() { std::abort(); }
