/*
 * Both table functions share one template that rejects bad sizes, makes a single zeroed allocation
 * and then points each row into it.
 */
#include "core/tables.h"

#include "core/errors.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename T> T** directtable(int rows, int columns) {
    if (rows < 0 || columns < 0)
        alloc_failed("itable", "int_directtable", 0, "a table of negative size");
    const size_t r = size_t(rows), c = size_t(columns);
    // Tested by division, as the product itself could wrap; zero columns must skip it to avoid
    // dividing by zero.
    if (c != 0 && r > (SIZE_MAX / sizeof(T) - r) / c)
        alloc_failed("itable", "int_directtable", r * (c + 1), sizeof(T), "a table");
    const size_t bytes = r * sizeof(T*) + r * c * sizeof(T);
    // Zero rows still request one byte: calloc(0) may return nullptr, which would pass for a
    // failure.
    T** table          = static_cast<T**>(std::calloc(bytes > 0 ? bytes : 1, 1));
    if (table == nullptr) alloc_failed("itable", "int_directtable", bytes, "a table");
    T* cells = reinterpret_cast<T*>(table + r);
    // With 2 rows of 3 columns, table[1] is cells + 3.
    for (size_t i = 0; i < r; ++i)
        table[i] = cells + i * c;
    return table;
}

}  // namespace

int** int_directtable(int rows, int columns) {
    return directtable<int>(rows, columns);
}
double** double_directtable(int rows, int columns) {
    return directtable<double>(rows, columns);
}
