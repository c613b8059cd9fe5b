// Placeholder until this file is written: every function aborts.
#include "config/config.h"

#include <cstdlib>

void* chunk_dispatcher(void*) { std::abort(); }
void* strand_worker(void*) { std::abort(); }
void progress_point(int, const char*) { std::abort(); }
