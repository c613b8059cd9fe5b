// Construction of the per-strand worker record and of its preallocated buffers.
#include "align/align.h"
#include "config/config.h"
#include "stats/stats.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

void InitFeature(feature** f) {
    // Value-initialisation zeroes every field: positions, counters, times, thread handles,
    // list pointers, the trinucleotide tables, score_min and sweeper_running.
    feature* feature = new (std::nothrow)::feature();
    ALLOC_CHECK(feature, "InitFeature");
    feature->dots_done = 1;
    feature->grouping  = nullptr;
    feature->score_min.store(0);
    initialise_aligment(ALIGN_BUFFER_INTS, feature);
    CreateCountMA(feature);
    feature->trinuc_pair_count = int_directtable(64, 64);
    for (int r = 0; r < 64; ++r)
        std::fill(feature->trinuc_pair_count[r], feature->trinuc_pair_count[r] + 64, 0);
    *f = feature;
}

void CreateCountMA(feature* f) {
    f->MAcount = static_cast<int*>(std::calloc(32, sizeof(int)));
    ALLOC_CHECK(f->MAcount, "CreateCountMA");
}

int initialise_aligment(int n, feature* f) {
    // Enough for the widest connection band the chaining can ask for (rooms differing by up to
    // gv_rho), whatever n says.
    const int ints     = std::max(n, align_buffer_ints(gv_rho));
    const size_t count = static_cast<size_t>(ints) + 1;
    feature* feature   = f;
    feature->buffer01  = static_cast<int32_t*>(std::malloc(count * sizeof(int32_t)));
    ALLOC_CHECK(feature->buffer01, "initialise_aligment");
    feature->buffer01_size = ints == std::numeric_limits<int>::max() ? ints : ints + 1;
    return 0;
}
