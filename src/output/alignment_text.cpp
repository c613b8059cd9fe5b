// Placeholder until this file is written: every function aborts.
#include "output/output.h"

#include <cstdlib>

void display_MA_alignment(const uint8_t*, const uint8_t*, const MA*) { std::abort(); }
