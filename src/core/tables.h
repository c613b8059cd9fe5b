// Two-dimensional tables in one allocation: rows pointers followed by rows * columns zeroed
// values, row r at r * columns. Freed with std::free. A failure throws the allocation error of
// "itable" in "int_directtable()".
#pragma once

#include <cstdlib>

int** int_directtable(int rows, int columns);
double** double_directtable(int rows, int columns);

// Deleter of std::unique_ptr for what std::malloc and these tables allocate.
struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
