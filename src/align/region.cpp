// Columns of one gapped region: banded global dynamic programming between the region's two
// corners, every layer kept, then a traceback from the far corner to the origin.
//
// Geometry. N = the scoring's band radius. A cell (i, j) has consumed i letters of
// sequence 1 and j of sequence 2, counted from the origin outwards (rightwards: seq1[p1 + i - 1],
// seq2[p2 + j - 1]; leftwards: seq1[p1 - i], seq2[p2 - j]). Call "lg" the sequence with the
// larger room (sequence 1 when the rooms are equal) and "sm" the other one. Matrix row R holds the
// cells with min(i, j) = R, slot k of a row the diagonal:
//
//     slot    0 ........ N-1   N   N+1 ........ S-1
//     cell    sm = R+N ... R+1 | R | lg = R+1 ... R+S-1-N      (the other sequence: R)
//
// so a slot keeps its diagonal from row to row. S = 2N + 1 + d between tuples (d = the rooms'
// difference, so that the corner (room1, room2) = row L, slot N + d lies inside) and 2N + 1 for
// the left and right regions. Row 0 holds the origin (H = 0 at slot N) and the pure gaps from
// it (G = open + (|k - N| - 1) * extend elsewhere). Every other cell starts at minus infinity.
//
//     H(R, k) = max(H(R-1, k), G(R-1, k)) + score(cell's pair)   (valid cells only)
//     G(cell) = max(G(pred) + extend, H(pred) + open) over the two predecessors (i-1, j) and
//               (i, j-1): slots k-1 of row R-1 and k+1 of row R below the centre, k-1 of row R
//               and k+1 of row R-1 above it, k-1 and k+1 of row R-1 at the centre; the two edge
//               slots only have their inner neighbour of the same row.
//
// A letter paired with itself (same address, self comparison) scores minus infinity. Sums are
// clamped at twice minus infinity so that cells reachable only through such pairs cannot wrap;
// the clamp is monotone, so the traceback's equalities hold on the clamped values too.
//
// Traceback. Pair state: predecessor pair cell (R-1, k) if H = s + H(R-1, k) (kind 1), else gap
// cell (R-1, k) if H = s + G(R-1, k) (kind 2). Gap state, first that holds: open from slot k-1,
// open from k+1, extend from k-1, extend from k+1. A predecessor in slot k-1 makes the column a
// letter of lg, one in slot k+1 a letter of sm. At row 0 with offset o = k - N != 0 the |o|
// letters left form a pure gap from the origin: |o| - 1 extensions and the opening next to it.
#include "align/align.h"
#include "core/errors.h"
#include "core/letters.h"
#include "core/tables.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int64_t SUM_FLOOR = 2 * static_cast<int64_t>(MINUS_INFINITY);

inline int32_t add(int32_t a, int32_t b) {
    int64_t r = static_cast<int64_t>(a) + b;
    if (r < SUM_FLOOR) r = SUM_FLOOR;
    if (r > INT32_MAX) r = INT32_MAX;
    return static_cast<int32_t>(r);
}

struct region {
    const int (*matrix)[32];
    int32_t open, ext;  // gap costs
    const uint8_t* seq1;
    const uint8_t* seq2;
    int p1, p2;
    bool leftwards;
    bool seq1_larger;  // lg is sequence 1
    int small, large;  // the two rooms
    int N, S, L, d;
    int32_t** H;
    int32_t** G;
};

// Letters consumed on each sequence by the cell at row R, slot k.
inline void cell_letters(const region& g, int R, int k, int* i, int* j) {
    int o  = k - g.N;
    int lg = o >= 0 ? R + o : R;
    int sm = o >= 0 ? R : R - o;
    *i     = g.seq1_larger ? lg : sm;
    *j     = g.seq1_larger ? sm : lg;
}

// Score of the letter pair of cell (i, j), i, j >= 1.
inline int32_t pair_score(const region& g, int i, int j) {
    const uint8_t* a = g.leftwards ? g.seq1 + (g.p1 - i) : g.seq1 + (g.p1 + i - 1);
    const uint8_t* b = g.leftwards ? g.seq2 + (g.p2 - j) : g.seq2 + (g.p2 + j - 1);
    if (a == b) return MINUS_INFINITY;
    return g.matrix[*a][*b];
}

void fill_matrices(region& g) {
    const int N = g.N, S = g.S;
    for (int R = 0; R <= g.L; ++R) {
        std::fill(g.H[R], g.H[R] + S, MINUS_INFINITY);
        std::fill(g.G[R], g.G[R] + S, MINUS_INFINITY);
    }
    g.H[0][N] = 0;
    for (int k = 0; k < S; ++k) {
        if (k == N) continue;
        int64_t cost =
            static_cast<int64_t>(g.open) - g.ext + static_cast<int64_t>(std::abs(k - N)) * g.ext;
        g.G[0][k] = static_cast<int32_t>(std::max(cost, SUM_FLOOR));
    }
    const int32_t open = g.open, ext = g.ext;
    for (int R = 1; R <= g.L; ++R) {
        const int r       = R - 1;  // layer number
        const int32_t* hp = g.H[R - 1];
        const int32_t* gp = g.G[R - 1];
        int32_t* h        = g.H[R];
        int32_t* gc       = g.G[R];
        // Slots whose cell stays within both rooms.
        int b = std::max(0, N + 1 - g.small + r);
        int e = std::min(S - 1, g.large + N - 1 - r);
        for (int k = b; k <= e; ++k) {
            int i, j;
            cell_letters(g, R, k, &i, &j);
            h[k] = add(std::max(hp[k], gp[k]), pair_score(g, i, j));
        }
        gc[N] = std::max(add(std::max(gp[N - 1], gp[N + 1]), ext),
                         add(std::max(hp[N - 1], hp[N + 1]), open));
        for (int k = N - 1; k >= 1; --k)
            gc[k] = std::max(add(std::max(gp[k - 1], gc[k + 1]), ext),
                             add(std::max(hp[k - 1], h[k + 1]), open));
        gc[0] = std::max(add(gc[1], ext), add(h[1], open));
        for (int k = N + 1; k <= S - 2; ++k)
            gc[k] = std::max(add(std::max(gp[k + 1], gc[k - 1]), ext),
                             add(std::max(hp[k + 1], h[k - 1]), open));
        gc[S - 1] = std::max(add(gc[S - 2], ext), add(h[S - 2], open));
    }
}

// "* Warning : \"<name> <number>\"".
void print_warning_numbered(std::FILE* log, const char* name, int number) {
    if (log == nullptr) return;
    char text[256];
    std::snprintf(text, sizeof text, "%s %d", name, number);
    print_warning(log, text);
}

inline uint8_t gap_kind(bool seq1_letter, bool opening) {
    if (seq1_letter) return opening ? STEP_GAP1_OPEN : STEP_GAP1_EXTEND;
    return opening ? STEP_GAP2_OPEN : STEP_GAP2_EXTEND;
}

// Appends, in trace order (towards the origin), a gap run of n1 letters of sequence 1 and n2 of
// sequence 2 that reaches the origin: extensions, and the opening last, next to the origin.
void emit_gap_run(int n1, int n2, uint8_t* out, int* n) {
    for (int t = n1 + n2 - 1; t >= 0; --t)
        out[(*n)++] = gap_kind(t >= n2, t == 0);
}

// Traces from cell (R, k) in the given state to row 0, writing one kind per column in trace
// order. Returns false after printing the warning when no predecessor is consistent; the
// letters not yet covered are then written as a gap run and [fill_from, *n) marks it.
bool trace(const region& g, int R, int k, bool pair_state, std::FILE* log, const char* name,
           uint8_t* out, int* n, int* fill_from) {
    const int N = g.N, S = g.S;
    const int32_t open = g.open, ext = g.ext;
    while (R > 0) {
        const int o = k - N;
        if (pair_state) {
            int i, j;
            cell_letters(g, R, k, &i, &j);
            int32_t s = pair_score(g, i, j);
            if (g.H[R][k] == add(s, g.H[R - 1][k])) {
                out[(*n)++] = STEP_PAIR;
            } else if (g.H[R][k] == add(s, g.G[R - 1][k])) {
                out[(*n)++] = STEP_PAIR_AFTER_GAP;
                pair_state  = false;
            } else {
                print_warning_numbered(log, name, 1);
                *fill_from = *n;
                emit_gap_run(i, j, out, n);
                return false;
            }
            --R;
            continue;
        }
        const int32_t v  = g.G[R][k];
        const int below  = o > 0 ? R : R - 1;  // row of the slot k - 1 predecessor
        const int above  = o < 0 ? R : R - 1;  // row of the slot k + 1 predecessor
        const bool has_l = k > 0, has_u = k < S - 1;
        int nr, nk;
        bool opening;
        if (has_l && v == add(g.H[below][k - 1], open)) {
            nr = below, nk = k - 1, opening = true;
        } else if (has_u && v == add(g.H[above][k + 1], open)) {
            nr = above, nk = k + 1, opening = true;
        } else if (has_l && v == add(g.G[below][k - 1], ext)) {
            nr = below, nk = k - 1, opening = false;
        } else if (has_u && v == add(g.G[above][k + 1], ext)) {
            nr = above, nk = k + 1, opening = false;
        } else {
            int i, j;
            cell_letters(g, R, k, &i, &j);
            print_warning_numbered(log, name, 2);
            *fill_from = *n;
            emit_gap_run(i, j, out, n);
            return false;
        }
        // From slot k - 1 the cell adds a letter of the larger-room sequence, from k + 1 one of
        // the other.
        bool lg_letter = nk == k - 1;
        out[(*n)++]    = gap_kind(lg_letter == g.seq1_larger, opening);
        pair_state     = opening;
        R = nr, k = nk;
    }
    const int o  = k - N;
    const int lg = o > 0 ? o : 0, sm = o < 0 ? -o : 0;
    emit_gap_run(g.seq1_larger ? lg : sm, g.seq1_larger ? sm : lg, out, n);
    return true;
}

}  // namespace

int region_steps_scored(const region_setting& rs, region_kind kind, const uint8_t* seq1, int p1,
                        int room1, const uint8_t* seq2, int p2, int room2,
                        const region_names* names, uint8_t* steps, int* fill_begin, int* fill_end,
                        int* score) {
    *fill_begin = *fill_end = 0;
    *score                  = 0;
    if (room1 < 0) room1 = 0;
    if (room2 < 0) room2 = 0;
    if (room1 == 0 && room2 == 0) return 0;

    const scoring& sc = *rs.sc;
    region g;
    g.matrix      = sc.matrix.cell;
    g.open        = sc.gap_open;
    g.ext         = sc.gap_extend;
    g.seq1        = seq1;
    g.seq2        = seq2;
    g.p1          = p1;
    g.p2          = p2;
    g.leftwards   = kind == REGION_LEFT;
    g.seq1_larger = room1 >= room2;
    g.small       = std::min(room1, room2);
    g.large       = std::max(room1, room2);
    g.N           = sc.band_radius;
    g.d           = g.large - g.small;
    g.L           = g.small;
    // An extension never ends outside its band, so the far corner of a left or right region
    // lies within 2N + 1 slots; should it not, the region is widened as between tuples.
    const int64_t slots = (kind == REGION_BETWEEN || g.d > g.N)
                              ? 2 * static_cast<int64_t>(g.N) + 1 + g.d
                              : 2 * static_cast<int64_t>(g.N) + 1;
    // Matrices that could not even be sized fail as any refused matrix does.
    if (slots > INT32_MAX || g.L == INT32_MAX)
        alloc_failed("itable", "int_directtable", (size_t(g.L) + 1) * static_cast<size_t>(slots),
                     sizeof(int32_t) + sizeof(int32_t*), "the score matrices of an alignment");
    g.S = static_cast<int>(slots);
    // Both matrices are freed on every way out, the second allocation's failure included.
    std::unique_ptr<int32_t*, free_deleter> H(int_directtable(g.L + 1, g.S));
    std::unique_ptr<int32_t*, free_deleter> G(int_directtable(g.L + 1, g.S));
    g.H = H.get();
    g.G = G.get();
    fill_matrices(g);

    const char* name = names ? names->warning : "region_steps()";
    const int corner = g.N + g.d;
    *score           = std::max(g.H[g.L][corner], g.G[g.L][corner]);
    int n = 0, fill_from = -1;
    bool ok;
    if (kind == REGION_LEFT && g.L > 0) {
        // Leftwards the trace from the outer corner visits the columns from left to right. The
        // corner's own letters always form a pair column; the corner's state (pair unless its gap
        // value is strictly higher) is then carried to the cell one letter further on both
        // sequences, and the trace goes on from there.
        steps[n++] = STEP_PAIR;
        bool pair  = g.H[g.L][corner] >= g.G[g.L][corner];
        ok         = trace(g, g.L - 1, corner, pair, rs.log, name, steps, &n, &fill_from);
        if (!ok) *fill_begin = fill_from, *fill_end = n;
    } else {
        bool pair = g.H[g.L][corner] >= g.G[g.L][corner];
        ok        = trace(g, g.L, corner, pair, rs.log, name, steps, &n, &fill_from);
        if (kind == REGION_LEFT) {
            if (!ok) *fill_begin = fill_from, *fill_end = n;
        } else {
            // Traced from the far corner towards the origin: turn into sequence order.
            std::reverse(steps, steps + n);
            if (!ok) *fill_begin = 0, *fill_end = n - fill_from;
        }
    }
    return n;
}

int region_steps_traced(const region_setting& rs, region_kind kind, const uint8_t* seq1, int p1,
                        int room1, const uint8_t* seq2, int p2, int room2,
                        const region_names* names, uint8_t* steps, int* fill_begin, int* fill_end) {
    int score;
    return region_steps_scored(rs, kind, seq1, p1, room1, seq2, p2, room2, names, steps, fill_begin,
                               fill_end, &score);
}

int region_steps(const region_setting& rs, region_kind kind, const uint8_t* seq1, int p1, int room1,
                 const uint8_t* seq2, int p2, int room2, const region_names* names,
                 uint8_t* steps) {
    int fb, fe;
    int score;
    return region_steps_scored(rs, kind, seq1, p1, room1, seq2, p2, room2, names, steps, &fb, &fe,
                               &score);
}
