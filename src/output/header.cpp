// Placeholder until this file is written: every function aborts.
#include "output/output.h"

#include <cstdlib>

void print_parameters() { std::abort(); }
void print_statistics() { std::abort(); }
