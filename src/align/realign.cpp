// Re-alignment of a whole alignment in a corridor around its own path.
//
// The corridor holds, on every row of sequence 1, the cells of the path in that row and radius
// more on either side. Inside it the affine-gap dynamic programming (a pair state M and two gap
// states: E, a letter of sequence 2 against a gap, and F, a letter of sequence 1 against a gap)
// finds the best path from the path's first corner to its last one, exactly for the corridor.
// Its traceback keeps one byte per cell: two bits per state naming the state it came from.
// The path found is then cut to its best-scoring part that starts and ends with a pair column.
#include "align/align.h"
#include "core/errors.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Far below any score and safe to add a matrix entry or a gap cost to many times over.
constexpr int32_t NEG = INT32_MIN / 4;  // costs and gaps stay within 100,000 in size

constexpr uint8_t FROM_M = 0, FROM_E = 1, FROM_F = 2;  // the states, as the traceback names them

template <typename T> T* grow(T* p, long& capacity, long wanted, const char* what) {
    if (wanted <= capacity) return p;
    long n  = std::max(wanted, capacity * 2);
    auto* q = static_cast<T*>(std::realloc(p, static_cast<size_t>(n) * sizeof(T)));
    if (q == nullptr)
        alloc_failed("realign", "realign_path", static_cast<size_t>(n) * sizeof(T), what);
    capacity = n;
    return q;
}

uint8_t* grow_trace(realign_area& a, int64_t wanted) {
    if (wanted <= a.trace_capacity) return a.trace;
    const int64_t n = std::max(wanted, a.trace_capacity * 2);
    auto* q         = static_cast<uint8_t*>(std::realloc(a.trace, static_cast<size_t>(n)));
    if (q == nullptr)
        alloc_failed("realign", "realign_path", static_cast<size_t>(n),
                     "the traceback of a re-alignment");
    a.trace          = q;
    a.trace_capacity = n;
    return q;
}

int run_score(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2, const column_run& r,
              long from, long to) {
    if (r.kind != COLUMN_PAIR) return 0;
    int64_t s = 0;
    for (long t = from; t < to; ++t)
        s += sc.matrix.cell[seq1[r.q + t]][seq2[r.s + t]];
    return static_cast<int>(s);
}

}  // namespace

int64_t path_score(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2,
                   const column_path& path) {
    int64_t s = 0;
    for (int i = 0; i < path.count; ++i) {
        const column_run& r = path.runs[i];
        if (r.kind == COLUMN_PAIR)
            s += run_score(sc, seq1, seq2, r, 0, r.count);
        else
            s +=
                int64_t{r.openings} * sc.gap_open + (r.count - r.openings) * int64_t{sc.gap_extend};
    }
    return s;
}

int64_t realign_corridor(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2,
                         const column_path& in, int radius, int narrow, int reach, realign_area& a,
                         column_path& out) {
    out.count = 0;
    if (in.count == 0) return 0;
    const long q0 = in.runs[0].q, s0 = in.runs[0].s;
    long n1 = 0, n2 = 0;
    for (int i = 0; i < in.count; ++i) {
        const column_run& r = in.runs[i];
        if (r.kind != COLUMN_SUBJECT_ONLY) n1 += r.count;
        if (r.kind != COLUMN_QUERY_ONLY) n2 += r.count;
    }
    if (n1 >= INT32_MAX / 2 || n2 >= INT32_MAX / 2)
        alloc_failed("realign", "realign_path", static_cast<size_t>(n1 + n2),
                     "the rows of a re-alignment");

    // The band of each row: the path's cells in it, widened by radius where a gap column of the
    // path lies within reach rows, by narrow elsewhere; then made monotone (no band starts
    // before the one above it, nor ends before it), which only widens it.
    a.rows             = grow(a.rows, a.row_capacity, 3 * (n1 + 1), "the rows of a re-alignment");
    int32_t* lo        = a.rows;
    int32_t* hi        = a.rows + (n1 + 1);
    int32_t* to_gap    = a.rows + 2 * (n1 + 1);  // rows to the nearest gap column of the path
    const bool uniform = narrow >= radius;
    {
        constexpr int32_t FAR = INT32_MAX / 2;
        long i = 0, j = 0;
        lo[0] = hi[0] = 0;
        to_gap[0]     = FAR;
        for (int k = 0; k < in.count; ++k) {
            const column_run& r = in.runs[k];
            for (long t = 0; t < r.count; ++t) {
                if (r.kind != COLUMN_SUBJECT_ONLY) {
                    ++i;
                    lo[i]     = static_cast<int32_t>(j + (r.kind == COLUMN_PAIR));
                    to_gap[i] = FAR;
                }
                if (r.kind != COLUMN_QUERY_ONLY) ++j;
                hi[i] = static_cast<int32_t>(j);
                if (r.kind != COLUMN_PAIR) to_gap[i] = 0;
            }
        }
        if (!uniform) {
            for (long r = 1; r <= n1; ++r)
                to_gap[r] = std::min(to_gap[r], to_gap[r - 1] + 1);
            for (long r = n1 - 1; r >= 0; --r)
                to_gap[r] = std::min(to_gap[r], to_gap[r + 1] + 1);
        }
        for (long r = 0; r <= n1; ++r) {
            const long w = uniform || to_gap[r] <= reach ? radius : narrow;
            lo[r]        = static_cast<int32_t>(std::max<long>(0, lo[r] - w));
            hi[r]        = static_cast<int32_t>(std::min<long>(n2, hi[r] + w));
        }
        if (!uniform) {
            for (long r = n1 - 1; r >= 0; --r)
                lo[r] = std::min(lo[r], lo[r + 1]);
            for (long r = 1; r <= n1; ++r)
                hi[r] = std::max(hi[r], hi[r - 1]);
        }
    }
    a.offsets     = grow(a.offsets, a.offset_capacity, n1 + 2, "the rows of a re-alignment");
    int64_t total = 0;
    for (long r = 0; r <= n1; ++r) {
        a.offsets[r] = total;
        total += hi[r] - lo[r] + 1;
    }
    a.offsets[n1 + 1] = total;
    uint8_t* trace    = grow_trace(a, total);
    a.cells           = grow(a.cells, a.cell_capacity, 3 * (n2 + 1), "the rows of a re-alignment");
    int32_t* M        = a.cells;
    int32_t* E        = a.cells + (n2 + 1);
    int32_t* F        = a.cells + 2 * (n2 + 1);
    const int32_t go = sc.gap_open, ge = sc.gap_extend;

    // Row 0: the start corner and letters of sequence 2 against a gap.
    {
        uint8_t* tr = trace + a.offsets[0];
        M[0]        = 0;
        E[0] = F[0] = NEG;
        tr[0]       = 0;
        for (int32_t j = 1; j <= hi[0]; ++j) {
            M[j] = F[j]        = NEG;
            const int32_t open = std::max(M[j - 1] + go, NEG);
            const int32_t ext  = std::max(E[j - 1] + ge, NEG);
            E[j]               = ext > open ? ext : open;
            tr[j]              = static_cast<uint8_t>((ext > open ? FROM_E : FROM_M) << 2);
        }
    }
    for (long i = 1; i <= n1; ++i) {
        const int32_t l = lo[i], h = hi[i], pl = lo[i - 1], ph = hi[i - 1];
        // Cells of the row above that the band of this row reads but that row did not reach.
        for (int32_t j = ph + 1; j <= h; ++j)
            M[j] = E[j] = F[j] = NEG;
        const uint8_t a1       = seq1[q0 + i - 1];
        const uint8_t* letter1 = seq1 + q0 + i - 1;
        const int* costs       = sc.matrix.cell[a1];
        uint8_t* tr            = trace + a.offsets[i] - l;
        // The best state of the cell up and left of j, from the row above.
        int32_t diag_m = NEG, diag_e = NEG, diag_f = NEG;
        if (l >= 1 && l - 1 >= pl) {
            diag_m = M[l - 1];
            diag_e = E[l - 1];
            diag_f = F[l - 1];
        }
        int32_t left_m = NEG, left_e = NEG, left_f = NEG;  // the cell on the left, this row
        // The first cell pairs only with a letter of sequence 2 (j >= 1).
        const int32_t pair_from = l >= 1 ? l : l + 1;
        if (l < pair_from) {
            // j = 0: only a letter of sequence 1 against a gap, from above.
            const int32_t up_m = M[0], up_e = E[0], up_f = F[0];
            const int32_t open = std::max(up_m, up_e) + go, ext = up_f + ge;
            const int32_t f    = std::max(std::max(open, ext), NEG);
            const uint8_t from = ext > open ? FROM_F : up_e > up_m ? FROM_E : FROM_M;
            tr[0]              = static_cast<uint8_t>(from << 4);
            diag_m             = up_m;
            diag_e             = up_e;
            diag_f             = up_f;
            M[0] = left_m = NEG;
            E[0] = left_e = NEG;
            F[0] = left_f = f;
        }
        const uint8_t* letters2 = seq2 + s0 - 1;
        for (int32_t j = pair_from; j <= h; ++j) {
            const int32_t up_m = M[j], up_e = E[j], up_f = F[j];
            // Pair: the best state up and left; ties to M, then E.
            const int32_t de  = std::max(diag_e, diag_f);
            const uint8_t dfm = diag_f > diag_e ? FROM_F : FROM_E;
            const int32_t dm  = std::max(diag_m, de);
            const uint8_t fm  = de > diag_m ? dfm : FROM_M;
            int32_t m         = std::max(dm + costs[letters2[j]], NEG);
            if (letter1 == letters2 + j) m = NEG;  // a letter against itself
            // A letter of sequence 2 against a gap, from the left: ties to M, then E.
            const int32_t le_open = std::max(left_m, left_f) + go, le_ext = left_e + ge;
            const int32_t e  = std::max(std::max(le_open, le_ext), NEG);
            const uint8_t fe = le_ext > le_open ? FROM_E : left_f > left_m ? FROM_F : FROM_M;
            // A letter of sequence 1 against a gap, from above: ties to M, then F.
            const int32_t uf_open = std::max(up_m, up_e) + go, uf_ext = up_f + ge;
            const int32_t f  = std::max(std::max(uf_open, uf_ext), NEG);
            const uint8_t ff = uf_ext > uf_open ? FROM_F : up_e > up_m ? FROM_E : FROM_M;
            tr[j]            = static_cast<uint8_t>(fm | fe << 2 | ff << 4);
            diag_m           = up_m;
            diag_e           = up_e;
            diag_f           = up_f;
            M[j] = left_m = m;
            E[j] = left_e = e;
            F[j] = left_f = f;
        }
    }

    // Traceback from the far corner in its best state: one step per column, backwards.
    if (n1 + n2 + 1 > out.step_capacity) {
        auto* steps =
            static_cast<uint8_t*>(std::realloc(out.steps, static_cast<size_t>(n1 + n2 + 1)));
        if (steps == nullptr)
            alloc_failed("realign", "realign_path", static_cast<size_t>(n1 + n2 + 1),
                         "the steps of a re-alignment");
        out.steps         = steps;
        out.step_capacity = static_cast<int>(n1 + n2 + 1);
    }
    int state    = FROM_M;
    int32_t best = M[n2];
    if (E[n2] > best) best = E[n2], state = FROM_E;
    if (F[n2] > best) best = F[n2], state = FROM_F;
    long i = n1, j = n2;
    long n = 0;
    while (i > 0 || j > 0) {
        const uint8_t bits = trace[a.offsets[i] + (j - lo[i])];
        const int next     = (bits >> (2 * state)) & 3;
        // Low bits: the state of the column; bit 2: it opens a gap.
        out.steps[n++] = static_cast<uint8_t>(state | (state != FROM_M && next != state ? 4 : 0));
        if (state != FROM_E) --i;
        if (state != FROM_F) --j;
        state = next;
    }
    long q = q0, s = s0;
    while (n > 0) {
        const uint8_t step = out.steps[--n];
        const int st       = step & 3;
        const int kind     = st == FROM_M   ? COLUMN_PAIR
                             : st == FROM_E ? COLUMN_SUBJECT_ONLY
                                            : COLUMN_QUERY_ONLY;
        append_columns(out, kind, q, s, 1, (step & 4) ? 1 : 0);
        if (kind != COLUMN_SUBJECT_ONLY) ++q;
        if (kind != COLUMN_QUERY_ONLY) ++s;
    }
    return best;
}

int64_t trim_path(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2, column_path& path) {
    // The best part: the largest prefix-score difference between a cut before a pair column and
    // a cut after a pair column at or beyond it. Cuts fall only next to pair columns, so the gap
    // runs kept score as they did.
    int64_t prefix = 0, low = 0, best = INT64_MIN;
    int low_run = -1, best_first_run = 0, best_last_run = 0;
    long low_col = 0, best_first_col = 0, best_last_col = 0;
    for (int k = 0; k < path.count; ++k) {
        const column_run& r = path.runs[k];
        if (r.kind != COLUMN_PAIR) {
            prefix +=
                int64_t{r.openings} * sc.gap_open + (r.count - r.openings) * int64_t{sc.gap_extend};
            continue;
        }
        for (long t = 0; t < r.count; ++t) {
            if (low_run < 0 || prefix < low) {
                low     = prefix;
                low_run = k;
                low_col = t;
            }
            prefix += sc.matrix.cell[seq1[r.q + t]][seq2[r.s + t]];
            if (prefix - low > best) {
                best           = prefix - low;
                best_first_run = low_run;
                best_first_col = low_col;
                best_last_run  = k;
                best_last_col  = t + 1;
            }
        }
    }
    if (low_run < 0) {
        path.count = 0;
        return 0;
    }
    // Keep runs best_first_run..best_last_run, the first from its column best_first_col, the
    // last up to best_last_col.
    column_run* runs = path.runs;
    int n            = 0;
    for (int k = best_first_run; k <= best_last_run; ++k) {
        column_run r = runs[k];
        if (k == best_last_run) r.count = best_last_col;
        if (k == best_first_run) {
            r.q += best_first_col;
            r.s += best_first_col;
            r.count -= best_first_col;
        }
        runs[n++] = r;
    }
    path.count = n;
    return best;
}
