// Placeholder until this file is written: every function aborts.
#include "sequence/sequence.h"

#include <cstdlib>

int CreateData(const char*, seq_data*) { std::abort(); }
