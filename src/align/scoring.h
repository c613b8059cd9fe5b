// What the engines score with and the work area they fill: the scoring record, the engine band
// and the per-worker DP buffer.
#pragma once

#include "core/options.h"

#include <cstdint>
#include <cstdlib>

// The engines' band radius for the chaining delta: a banded run keeps the diagonals within
// band_radius of its origin's (and, for a connection, of its far corner's), one more than the
// largest diagonal shift between consecutive hits.
constexpr int engine_band_radius(int delta) {
    return delta + 1;
}

// What the engines score with.
struct scoring {
    cost_matrix matrix;    // the search's matrix: the options' one, corrected for composition
    int gap_open     = 0;  // <= 0
    int gap_extend   = 0;  // <= 0
    int xdrop        = 0;  // X-drop threshold
    int band_radius  = 1;  // N: the banded engines keep 2N + 1 diagonals (engine_band_radius)
    int hops         = 0;  // largest diagonal shift of the fast ungapped estimates (delta)
    int max_abs_cost = 0;  // the options' running maximum of |entry|
};

// Work area of the banded engines, preallocated per worker.
struct dp_buffer {
    int32_t* cells = nullptr;
    int size       = 0;  // number of integers in cells
};

// Number of integers that the banded engines need in their buffer for rooms differing by up to
// d, with the band the scoring derives from delta.
int align_buffer_ints(int d, int delta);

// Work area of the path re-alignment (realign_path), kept by the worker from one alignment to
// the next and grown when an alignment needs more.
struct realign_area {
    int32_t* cells         = nullptr;  // three rows of states, indexed by sequence-2 offset
    long cell_capacity     = 0;        // integers in cells
    int32_t* rows          = nullptr;  // per row of sequence 1: band start, band end, then spare
    long row_capacity      = 0;        // integers in rows
    int64_t* offsets       = nullptr;  // per row: where its traceback starts
    long offset_capacity   = 0;
    uint8_t* trace         = nullptr;  // one byte per band cell: the predecessor of each state
    int64_t trace_capacity = 0;
};
inline void free_realign_area(realign_area& area) {
    std::free(area.cells);
    std::free(area.rows);
    std::free(area.offsets);
    std::free(area.trace);
    area = realign_area{};
}
