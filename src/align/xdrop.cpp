// Placeholder until this file is written: every function aborts.
#include "align/align.h"

#include <cstdlib>

int align_buffer_ints(int) { std::abort(); }
int tuple_score(const uint8_t*, int, const uint8_t*, int, int) { std::abort(); }
int connect_tuples(const uint8_t*, int, int, const uint8_t*, int, int, int, feature*) { std::abort(); }
void fast_extend_left(const uint8_t*, int, int, const uint8_t*, int, int, int, int*, int*, int*) { std::abort(); }
void fast_extend_right(const uint8_t*, int, int, const uint8_t*, int, int, int, int*, int*, int*) { std::abort(); }
void xdrop_extend_left(const uint8_t*, int, int, const uint8_t*, int, int, int, int*, int*, int*, feature*) { std::abort(); }
void xdrop_extend_right(const uint8_t*, int, int, const uint8_t*, int, int, int, int*, int*, int*, feature*) { std::abort(); }
