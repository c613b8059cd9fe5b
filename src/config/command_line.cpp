// Placeholder until this file is written: every function aborts.
#include "config/config.h"

#include <cstdlib>

void parse_command_line(int, char**) { std::abort(); }
void print_usage() { std::abort(); }
void command_line_error(const char*, const char*, const char*) { std::abort(); }
