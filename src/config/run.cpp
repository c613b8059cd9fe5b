// Placeholder until this file is written: every function aborts.
#include "config/config.h"

#include <cstdlib>

int run_vedo(int, char**) { std::abort(); }
