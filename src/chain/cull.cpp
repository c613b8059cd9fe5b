// --cull: the alignments of a strand that repeat a better one along its path are dropped.
//
// Rank. The alignments of one pair of chunks (chunk1, chunk2) on one strand are ranked by score,
// highest first, then by left1, left2, right1 and right2, lowest first, then by their tuples
// (end, diagonal, size of each in turn, a shorter chain first). Alignments equal in all of these
// are the same alignment, and either may stand for the other.
//
// Cull. In rank order, each alignment is held against the paths of the alignments kept before
// it, and dropped when at least half of its pair columns lie near one of them; otherwise it is
// kept and its path joins theirs. It is held against the kept ones only, not against every one
// ranked before it: whatever a dropped alignment aligns is then near an alignment that is
// printed, and a chain of alignments that each overlap the next by half does not vanish down
// to its first.
//
// Near. A pair column (q, s) lies near a path when the path has a column at sequence-1
// position q whose sequence-2 position s' has |s - s'| <= CULL_DISTANCE. A pair column and a
// letter of sequence 1 against a gap are at their sequence-1 letter (s' is the pair's letter of
// sequence 2, or the letter of sequence 2 that follows the gap); a letter of sequence 2 against
// a gap is at the sequence-1 letter that follows the gap (s' its own position). So a path that
// runs parallel to another one at most CULL_DISTANCE diagonals away is near it, and one that
// covers the same letters of sequence 1 on a diagonal farther away (the other copy of a
// tandem duplication) is not. Columns a failed traceback filled in are not counted as the
// alignment's pairs, but they are part of its path.
//
// Finding the kept paths. They are entered in cells of CULL_BLOCK sequence-1 positions by
// CULL_BLOCK diagonals (s - q). For each block of sequence 1 that a kept path has columns in,
// the path is entered, with the range of its runs there, in every cell of that block whose
// diagonals come within CULL_DISTANCE of the path's columns in the block. A pair column then
// looks only in the cell of its own block and diagonal, and its exact test reads the few runs
// of each entry there. The cells are a hash table keyed by (chunk2, block, diagonal block): the
// work is about linear in the columns of the strand's alignments times the number of kept
// paths near them, and allocates nothing per column (the work area is the worker's).
#include "align/align.h"
#include "chain/chain.h"
#include "core/errors.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int BLOCK_BITS = 8;
constexpr long BLOCK     = long{1} << BLOCK_BITS;
static_assert(BLOCK == CULL_BLOCK && CULL_DISTANCE < BLOCK);

const column_walk_names CULL_NAMES = {
    {"cull_MA_list()", "cull_MA_list"},
    {"cull_MA_list()", "cull_MA_list"},
    {"cull_MA_list()", "cull_MA_list"},
};

// The first and the last sequence-1 position of a run's columns.
inline long first_q(const column_run& r) {
    return r.q;
}
inline long last_q(const column_run& r) {
    return r.kind == COLUMN_SUBJECT_ONLY ? r.q : r.q + r.count - 1;
}

inline long floor_div(long a, long b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
inline int diagonal_block(long d) {
    return static_cast<int>(floor_div(d, BLOCK));
}

bool ranks_before(const cull_rank& x, const cull_rank& y) {
    const MA* a = x.ma;
    const MA* b = y.ma;
    if (a->chunk2 != b->chunk2) return a->chunk2 < b->chunk2;
    if (a->score != b->score) return a->score > b->score;
    if (a->left1 != b->left1) return a->left1 < b->left1;
    if (a->left2 != b->left2) return a->left2 < b->left2;
    if (a->right1 != b->right1) return a->right1 < b->right1;
    if (a->right2 != b->right2) return a->right2 < b->right2;
    const tuple* t = a->tuples;
    const tuple* u = b->tuples;
    for (; t != nullptr && u != nullptr; t = t->next, u = u->next) {
        if (t->end != u->end) return t->end < u->end;
        if (t->diag != u->diag) return t->diag < u->diag;
        if (t->size != u->size) return t->size < u->size;
    }
    return t == nullptr && u != nullptr;
}

// ---------------------------------------------------------------------------------------------
// The cells.

inline uint64_t cell_hash(int chunk2, int qblock, int dblock) {
    uint64_t h = (uint64_t{static_cast<uint32_t>(chunk2)} << 32) ^ static_cast<uint32_t>(qblock);
    h ^= uint64_t{static_cast<uint32_t>(dblock)} * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9u;
    return h ^ (h >> 32);
}

// A new culling: every cell falls out of use.
void new_stamp(cull_area& a) {
    if (++a.stamp == 0) {
        for (cull_cell& c : a.cells)
            c.stamp = 0;
        a.stamp = 1;
    }
    a.cells_used = 0;
    a.kept_runs.clear();
    a.entries.clear();
}

// The slot of the cell, the cell in use or the free slot where it would go.
size_t cell_slot(const cull_area& a, int chunk2, int qblock, int dblock) {
    const size_t mask = a.cells.size() - 1;
    for (size_t i = cell_hash(chunk2, qblock, dblock) & mask;; i = (i + 1) & mask) {
        const cull_cell& c = a.cells[i];
        if (c.stamp != a.stamp) return i;
        if (c.chunk2 == chunk2 && c.qblock == qblock && c.dblock == dblock) return i;
    }
}

// The first entry of the cell, -1 when it has none.
int cell_head(const cull_area& a, int chunk2, int qblock, int dblock) {
    if (a.cells_used == 0) return -1;
    const cull_cell& c = a.cells[cell_slot(a, chunk2, qblock, dblock)];
    return c.stamp == a.stamp ? c.head : -1;
}

// Room for one more cell in use: the table stays at most half full.
void make_room_for_a_cell(cull_area& a) {
    if (2 * (size_t{static_cast<size_t>(a.cells_used)} + 1) <= a.cells.size()) return;
    std::vector<cull_cell> old;
    old.swap(a.cells);
    a.cells.assign(old.empty() ? 1024 : 2 * old.size(), cull_cell{0, 0, 0, -1, 0});
    for (const cull_cell& c : old)
        if (c.stamp == a.stamp) a.cells[cell_slot(a, c.chunk2, c.qblock, c.dblock)] = c;
}

void add_entry(cull_area& a, int chunk2, int qblock, int dblock, int run_begin, int run_end) {
    make_room_for_a_cell(a);
    cull_cell& c = a.cells[cell_slot(a, chunk2, qblock, dblock)];
    if (c.stamp != a.stamp) {
        c = cull_cell{chunk2, qblock, dblock, -1, a.stamp};
        ++a.cells_used;
    }
    a.entries.push_back(cull_entry{c.head, run_begin, run_end});
    c.head = static_cast<int>(a.entries.size() - 1);
}

// Enters the path of a kept alignment of chunk2.
void keep_path(cull_area& a, const column_path& path, int chunk2) {
    if (path.count == 0) return;
    const int base = static_cast<int>(a.kept_runs.size());
    a.kept_runs.insert(a.kept_runs.end(), path.runs, path.runs + path.count);
    const column_run* runs = path.runs;
    const int n            = path.count;
    const long q_first = first_q(runs[0]), q_last = last_q(runs[n - 1]);
    int i = 0;
    for (long qb = q_first >> BLOCK_BITS; qb <= q_last >> BLOCK_BITS; ++qb) {
        const long begin = qb << BLOCK_BITS, end = begin + BLOCK;
        while (i < n && last_q(runs[i]) < begin)
            ++i;
        long dmin = 0, dmax = 0;
        int j = i;
        for (; j < n && first_q(runs[j]) < end; ++j) {
            const column_run& r = runs[j];
            long lo = 0, hi = 0;  // the diagonals of its columns in the block
            if (r.kind == COLUMN_PAIR) {
                lo = hi = r.s - r.q;
            } else if (r.kind == COLUMN_QUERY_ONLY) {
                const long from = std::max(r.q, begin), to = std::min(r.q + r.count, end);
                lo = r.s - (to - 1);
                hi = r.s - from;
            } else {
                lo = r.s - r.q;
                hi = r.s + r.count - 1 - r.q;
            }
            dmin = j == i ? lo : std::min(dmin, lo);
            dmax = j == i ? hi : std::max(dmax, hi);
        }
        if (j == i) continue;
        const int from = diagonal_block(dmin - CULL_DISTANCE);
        const int to   = diagonal_block(dmax + CULL_DISTANCE);
        for (int db = from; db <= to; ++db)
            add_entry(a, chunk2, static_cast<int>(qb), db, base + i, base + j);
    }
}

// ---------------------------------------------------------------------------------------------
// The test of an alignment.

// How many of the pair columns (q, q + d), q in [from, to) (one block), lie near the paths of
// the entries from head on.
long covered_columns(cull_area& a, int head, long from, long to, long d) {
    const long n = to - from;
    bool marked  = false;
    long count   = 0;
    for (int e = head; e >= 0; e = a.entries[static_cast<size_t>(e)].next) {
        const cull_entry& entry = a.entries[static_cast<size_t>(e)];
        const column_run* runs  = a.kept_runs.data();
        // The first run of the entry that reaches from.
        const column_run* r =
            std::partition_point(runs + entry.run_begin, runs + entry.run_end,
                                 [from](const column_run& x) { return last_q(x) < from; });
        for (; r != runs + entry.run_end && first_q(*r) < to; ++r) {
            long lo = std::max(first_q(*r), from), hi = std::min(last_q(*r) + 1, to);
            if (r->kind == COLUMN_PAIR) {
                if (std::labs(d - (r->s - r->q)) > CULL_DISTANCE) continue;
            } else if (r->kind == COLUMN_QUERY_ONLY) {
                // s' = r->s for each of its columns: |q + d - r->s| <= CULL_DISTANCE.
                lo = std::max(lo, r->s - d - CULL_DISTANCE);
                hi = std::min(hi, r->s - d + CULL_DISTANCE + 1);
            } else {
                // One position, r->q, with s' from r->s to r->s + count - 1.
                const long s = r->q + d;
                if (s < r->s - CULL_DISTANCE || s > r->s + r->count - 1 + CULL_DISTANCE) continue;
            }
            if (lo >= hi) continue;
            if (lo == from && hi == to) return n;
            if (!marked) {
                if (a.marks.size() < static_cast<size_t>(BLOCK)) a.marks.resize(BLOCK);
                std::memset(a.marks.data(), 0, static_cast<size_t>(n));
                marked = true;
            }
            for (long q = lo; q < hi; ++q) {
                uint8_t& m = a.marks[static_cast<size_t>(q - from)];
                count += m == 0;
                m = 1;
            }
        }
    }
    return count;
}

// Whether at least half of the alignment's pair columns lie near the kept paths.
bool shadowed(cull_area& a, const column_path& path, int chunk2) {
    if (a.cells_used == 0) return false;
    long pairs = 0;
    for (int i = 0; i < path.count; ++i)
        if (path.runs[i].kind == COLUMN_PAIR && path.runs[i].counted) pairs += path.runs[i].count;
    if (pairs == 0) return false;
    const long needed = (pairs + 1) / 2;
    long covered = 0, seen = 0;
    for (int i = 0; i < path.count; ++i) {
        const column_run& r = path.runs[i];
        if (r.kind != COLUMN_PAIR || !r.counted) continue;
        const long d = r.s - r.q;
        for (long q = r.q; q < r.q + r.count;) {
            const long qb  = q >> BLOCK_BITS;
            const long to  = std::min(r.q + r.count, (qb + 1) << BLOCK_BITS);
            const int head = cell_head(a, chunk2, static_cast<int>(qb), diagonal_block(d));
            if (head >= 0) covered += covered_columns(a, head, q, to, d);
            seen += to - q;
            if (covered >= needed) return true;
            if (covered + (pairs - seen) < needed) return false;
            q = to;
        }
    }
    return false;
}

}  // namespace

void cull_MA_list(feature* w, const uint8_t* seq1, const uint8_t* seq2, const int* chunkstart2) {
    cull_area& a = w->cull;
    a.ranked.clear();
    int count = 0;
    for (MA* m = w->MA_head; m != nullptr; m = m->next)
        a.ranked.push_back(cull_rank{m, count++});
    if (count < 2) return;
    std::sort(a.ranked.begin(), a.ranked.end(), ranks_before);
    a.dropped.assign(static_cast<size_t>(count), 0);
    new_stamp(a);

    // The region warnings were given by the statistics pass, over the same columns.
    const region_setting rs{&w->ctx->score, nullptr};
    column_path& path = w->columns;
    bool any_kept     = false;  // of the chunk pair of ma
    for (size_t k = 0; k < a.ranked.size(); ++k) {
        const MA* ma = a.ranked[k].ma;
        if (k == 0 || ma->chunk2 != a.ranked[k - 1].ma->chunk2) any_kept = false;
        // The last of its chunk pair is held against the others, but none is held against it.
        const bool last = k + 1 == a.ranked.size() || a.ranked[k + 1].ma->chunk2 != ma->chunk2;
        if (last && !any_kept) continue;
        alignment_columns(rs, CULL_NAMES, seq1, seq2 + chunkstart2[ma->chunk2], ma, path);
        if (any_kept && shadowed(a, path, ma->chunk2)) {
            a.dropped[static_cast<size_t>(a.ranked[k].index)] = 1;
        } else if (!last) {
            keep_path(a, path, ma->chunk2);
            any_kept = true;
        }
    }

    // The kept ones in their order.
    MA* head  = nullptr;
    MA* tail  = nullptr;
    int index = 0;
    for (MA *m = w->MA_head, *next = nullptr; m != nullptr; m = next, ++index) {
        next = m->next;
        if (a.dropped[static_cast<size_t>(index)]) {
            free_MA(m);
            continue;
        }
        m->next                               = nullptr;
        (tail != nullptr ? tail->next : head) = m;
        tail                                  = m;
    }
    w->MA_head = head;
    w->MA_tail = tail;
}
