// Placeholder until this file is written: every function aborts.
#include "seed/seed.h"

#include <cstdlib>

void initialise_motifs() { std::abort(); }
int motif_code(int, const uint8_t*) { std::abort(); }
