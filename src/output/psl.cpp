// Placeholder until this file is written: every function aborts.
#include "output/output.h"

#include <cstdlib>

void write_PSL_blocks(const uint8_t*, const uint8_t*, const MA*, int) { std::abort(); }
