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

// The pair state and the gap state from above of n cells of a row, and their traceback bits,
// from the row above (up_m, up_e, up_f from the cell before the first: index -1) and the costs
// of the row's letter against the letters of sequence 2. Ties go to M, then E, for the pair; to M,
// then F, from above. The loop is compiled twice, for AVX2 and for any x86-64 processor, and the
// processor picks one when a row is computed (not through an ifunc, which would run before a
// sanitizer's runtime is ready).
[[gnu::always_inline]] inline void
pair_and_up_cells(const int32_t* __restrict up_m, const int32_t* __restrict up_e,
                  const int32_t* __restrict up_f, const int* __restrict costs,
                  const uint8_t* __restrict letters2, int32_t* __restrict m, int32_t* __restrict f,
                  uint8_t* __restrict tr, int32_t n, int32_t go, int32_t ge) {
    for (int32_t j = 0; j < n; ++j) {
        const int32_t diag_m = up_m[j - 1], diag_e = up_e[j - 1], diag_f = up_f[j - 1];
        const int32_t de   = std::max(diag_e, diag_f);
        const int32_t dm   = std::max(diag_m, de);
        const int32_t fm   = de > diag_m ? (diag_f > diag_e ? FROM_F : FROM_E) : FROM_M;
        const int32_t open = std::max(up_m[j], up_e[j]) + go, ext = up_f[j] + ge;
        const int32_t ff = ext > open ? FROM_F : up_e[j] > up_m[j] ? FROM_E : FROM_M;
        m[j]             = std::max(dm + costs[letters2[j]], NEG);
        f[j]             = std::max(std::max(open, ext), NEG);
        tr[j]            = static_cast<uint8_t>(fm | ff << 4);
    }
}

[[gnu::target("avx2")]] void pair_and_up_row_avx2(
    const int32_t* __restrict up_m, const int32_t* __restrict up_e, const int32_t* __restrict up_f,
    const int* __restrict costs, const uint8_t* __restrict letters2, int32_t* __restrict m,
    int32_t* __restrict f, uint8_t* __restrict tr, int32_t n, int32_t go, int32_t ge) {
    pair_and_up_cells(up_m, up_e, up_f, costs, letters2, m, f, tr, n, go, ge);
}

void pair_and_up_row_any(const int32_t* __restrict up_m, const int32_t* __restrict up_e,
                         const int32_t* __restrict up_f, const int* __restrict costs,
                         const uint8_t* __restrict letters2, int32_t* __restrict m,
                         int32_t* __restrict f, uint8_t* __restrict tr, int32_t n, int32_t go,
                         int32_t ge) {
    pair_and_up_cells(up_m, up_e, up_f, costs, letters2, m, f, tr, n, go, ge);
}

void pair_and_up_row(const int32_t* __restrict up_m, const int32_t* __restrict up_e,
                     const int32_t* __restrict up_f, const int* __restrict costs,
                     const uint8_t* __restrict letters2, int32_t* __restrict m,
                     int32_t* __restrict f, uint8_t* __restrict tr, int32_t n, int32_t go,
                     int32_t ge) {
    if (__builtin_cpu_supports("avx2"))
        pair_and_up_row_avx2(up_m, up_e, up_f, costs, letters2, m, f, tr, n, go, ge);
    else
        pair_and_up_row_any(up_m, up_e, up_f, costs, letters2, m, f, tr, n, go, ge);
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
    // Two rows of the three states, the row above and this one, each with a cell before offset 0
    // (the band's left neighbour).
    const long width   = n2 + 2;
    a.cells            = grow(a.cells, a.cell_capacity, 6 * width, "the rows of a re-alignment");
    int32_t* up_row[3] = {a.cells + 1, a.cells + width + 1, a.cells + 2 * width + 1};
    int32_t* row[3]  = {a.cells + 3 * width + 1, a.cells + 4 * width + 1, a.cells + 5 * width + 1};
    const int32_t go = sc.gap_open, ge = sc.gap_extend;

    // Row 0: the start corner and letters of sequence 2 against a gap.
    {
        int32_t *M = up_row[0], *E = up_row[1], *F = up_row[2];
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
    // Each row in two passes. The pair state and the gap state from above read only the row
    // above, so the first pass has no chain from cell to cell; the gap state from the left, the
    // only chain, follows in the second. The arithmetic and the ties are those of the single
    // pass of the recurrence, cell by cell.
    for (long i = 1; i <= n1; ++i) {
        const int32_t l = lo[i], h = hi[i], pl = lo[i - 1], ph = hi[i - 1];
        int32_t *pM = up_row[0], *pE = up_row[1], *pF = up_row[2];
        int32_t *M = row[0], *E = row[1], *F = row[2];
        // Cells of the row above that the band of this row reads but that row did not reach.
        for (int32_t j = ph + 1; j <= h; ++j)
            pM[j] = pE[j] = pF[j] = NEG;
        if (!(l >= 1 && l - 1 >= pl)) pM[l - 1] = pE[l - 1] = pF[l - 1] = NEG;
        const uint8_t a1       = seq1[q0 + i - 1];
        const uint8_t* letter1 = seq1 + q0 + i - 1;
        const int* costs       = sc.matrix.cell[a1];
        uint8_t* tr            = trace + a.offsets[i] - l;
        // The first cell pairs only with a letter of sequence 2 (j >= 1).
        const int32_t pair_from = l >= 1 ? l : l + 1;
        if (l < pair_from) {
            // j = 0: only a letter of sequence 1 against a gap, from above.
            const int32_t up_m = pM[0], up_e = pE[0], up_f = pF[0];
            const int32_t open = std::max(up_m, up_e) + go, ext = up_f + ge;
            const int32_t f    = std::max(std::max(open, ext), NEG);
            const uint8_t from = ext > open ? FROM_F : up_e > up_m ? FROM_E : FROM_M;
            tr[0]              = static_cast<uint8_t>(from << 4);
            M[0]               = NEG;
            E[0]               = NEG;
            F[0]               = f;
        } else {
            M[l - 1] = E[l - 1] = F[l - 1] = NEG;  // the left neighbour of the band
        }
        const uint8_t* letters2 = seq2 + s0 - 1;
        // A letter against itself (a self comparison's main diagonal) never pairs.
        const uintptr_t self = reinterpret_cast<uintptr_t>(letter1);
        const uintptr_t base = reinterpret_cast<uintptr_t>(letters2);
        const bool on_self   = self >= base + static_cast<uintptr_t>(pair_from) &&
                             self <= base + static_cast<uintptr_t>(h);
        pair_and_up_row(pM + pair_from, pE + pair_from, pF + pair_from, costs, letters2 + pair_from,
                        M + pair_from, F + pair_from, tr + pair_from, h - pair_from + 1, go, ge);
        if (on_self) M[static_cast<long>(self - base)] = NEG;
        // A letter of sequence 2 against a gap, from the left: ties to M, then E.
        int32_t left_e = E[pair_from - 1];
        for (int32_t j = pair_from; j <= h; ++j) {
            const int32_t left_m = M[j - 1], left_f = F[j - 1];
            const int32_t le_open = std::max(left_m, left_f) + go, le_ext = left_e + ge;
            const uint8_t fe = le_ext > le_open ? FROM_E : left_f > left_m ? FROM_F : FROM_M;
            left_e           = std::max(std::max(le_open, le_ext), NEG);
            E[j]             = left_e;
            tr[j] |= static_cast<uint8_t>(fe << 2);
        }
        std::swap(up_row, row);
    }
    // The last row computed is now the row above.
    const int32_t* M = up_row[0];
    const int32_t* E = up_row[1];
    const int32_t* F = up_row[2];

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
