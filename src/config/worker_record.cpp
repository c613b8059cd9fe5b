// Placeholder until this file is written: every function aborts.
#include "config/config.h"

#include <cstdlib>

void InitFeature(feature**) { std::abort(); }
void CreateCountMA(feature*) { std::abort(); }
int initialise_aligment(int, feature*) { std::abort(); }
