// Two-dimensional tables in one allocation: rows pointers followed by rows * columns zeroed
// values, row r at r * columns. Freed with std::free. A failure throws the allocation error of
// "itable" in "int_directtable()".
#pragma once

int** int_directtable(int rows, int columns);
double** double_directtable(int rows, int columns);
