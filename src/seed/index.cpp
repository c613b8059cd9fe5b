// Placeholder until this file is written: every function aborts.
#include "seed/seed.h"

#include <cstdlib>

key_index CreateKeyList(const uint8_t*, int, int, feature*) { std::abort(); }
