// Placeholder until this file is written: every function aborts.
#include "align/align.h"

#include <cstdlib>

int region_steps(region_kind, const uint8_t*, int, int, const uint8_t*, int, int, const region_names*, uint8_t*) { std::abort(); }
