// The work area of --cull (cull.cpp): kept by a worker from one strand to the next, so that a
// strand's culling allocates only when it needs more room than every strand before it.
#pragma once

#include "align/path.h"

#include <cstdint>
#include <vector>

struct MA;

// An alignment of the strand and its place in the strand's list.
struct cull_rank {
    MA* ma;
    int index;
};

// A cell of the kept paths: one block of sequence-1 positions by one block of diagonals of one
// sequence-2 chunk. It is in use in the culling whose stamp it holds; head is its first entry.
struct cull_cell {
    int chunk2;
    int qblock;
    int dblock;
    int head;
    uint32_t stamp;
};

// A kept path in a cell: its runs [run_begin, run_end) of kept_runs that have columns in the
// cell's sequence-1 block; next is the cell's next entry (-1: none).
struct cull_entry {
    int next;
    int run_begin;
    int run_end;
};

struct cull_area {
    std::vector<cull_rank> ranked;      // the strand's alignments in rank order
    std::vector<uint8_t> dropped;       // by place in the list
    std::vector<column_run> kept_runs;  // the paths of the kept alignments, one after the other
    std::vector<cull_entry> entries;
    std::vector<cull_cell> cells;  // open addressing; a power of two of them, or none
    int cells_used = 0;            // cells of the current stamp
    uint32_t stamp = 0;            // the current culling's
    std::vector<uint8_t> marks;    // the covered columns of one piece of an alignment
};
