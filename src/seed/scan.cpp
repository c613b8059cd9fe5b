// Placeholder until this file is written: every function aborts.
#include "seed/seed.h"

#include <cstdlib>

void Assemble(const uint8_t*, int, const uint8_t*, int, int, char* const*, const int*, const int*, feature*) { std::abort(); }
void AssembleSelfReverse(const uint8_t*, const uint8_t*, int, feature*) { std::abort(); }
void AssembleSelf(const uint8_t*, int, feature*) { std::abort(); }
tuple* CreateTuple(int, int, int) { std::abort(); }
tuple_list* CreateTupleList() { std::abort(); }
void delete_tuple_list(tuple_list*, tuple_list*, feature*) { std::abort(); }
