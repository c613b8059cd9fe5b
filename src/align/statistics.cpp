// Placeholder until this file is written: every function aborts.
#include "align/align.h"

#include <cstdlib>

void alignment_statistics(const uint8_t*, const uint8_t*, MA*, feature*) { std::abort(); }
