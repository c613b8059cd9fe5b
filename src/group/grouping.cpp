// Placeholder until this file is written: every function aborts.
#include "group/group.h"

#include <cstdlib>

void group_MA_list(feature*) { std::abort(); }
