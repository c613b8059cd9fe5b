// Scoring engines: ungapped tuple score, banded gapped X-drop extension (left and right), tuple
// connection, and the fast ungapped estimates that may hop between neighbouring diagonals.
//
// Banded dynamic programming. A cell (i, j) has consumed i letters of sequence 1 and j letters
// of sequence 2 from the origin outwards (leftwards: letters p1 - i and p2 - j; rightwards:
// p1 + i - 1 and p2 + j - 1). With N = sc.band_radius, "a" the letters of the sequence with the
// larger room and "b" those of the smaller one (sequence 2 when the rooms are equal), cells are
// stored by layer r = min(i, j) - 1 and slot k = N + a - b, so a slot is a diagonal:
//
//   slot:    0   ...   N-1    N    N+1   ...   2N (+d)
//            b = r+1+N-k      i=j   a = r+1+k-N
//            (smaller room ahead)   (larger room ahead)
//
//   H(r, k) = max(H(r-1, k), G(r-1, k)) + s(letters of the cell)     one diagonal step
//   G(r, k) = max(G(pred) + gap_extend, H(pred) + gap_open)           one gap state for both
//     preds (i-1, j), (i, j-1):  k < N: G/H(r-1, k-1) and G/H(r, k+1)
//                                k = N: G/H(r-1, N-1) and G/H(r-1, N+1)
//                                k > N: G/H(r-1, k+1) and G/H(r, k-1)
//
// Layer -1 holds the origin (H = 0 at slot N) and the pure gaps (G at every other slot). Four
// rows of S = 2N + 1 (+ d for the connection, d = |room1 - room2|) integers are carved from
// the caller's dp_buffer: H_prev, H_cur, G_prev, G_cur; they swap roles after each layer. The band
// [lo, hi] shrinks from both edges while an edge slot holds a pair value below the fixed -X in
// the current and in the previous layer; the centre is never pruned, and a band pruned down to
// the centre ends the computation.
#include "align/align.h"
#include "core/errors.h"
#include "core/letters.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// Sums are formed in 64 bits and brought back into 32: with any parameters a user can give the
// saturation never triggers on a real score; it only keeps sentinel arithmetic defined.
inline int32_t saturate(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// a + b clamped to the 32-bit range, as saturate(int64_t{a} + b).
inline int32_t add_clamped(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) [[unlikely]]
        r = b < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    return r;
}

// a + b, clamped unless the caller knows that it fits.
template <bool InRange> inline int32_t add(int32_t a, int32_t b) {
    if constexpr (InRange)
        return a + b;
    else
        return add_clamped(a, b);
}

inline int64_t address_offset(const uint8_t* seq1, const uint8_t* seq2) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(seq2) -
                                reinterpret_cast<intptr_t>(seq1));
}

struct band_result {
    int32_t end_value;  // max(H, G) at slot N + d of the last layer
    bool collapsed;     // the band shrank to its centre
};

// One banded run from the origin (p1, p2). Rightwards the origin is just after the anchor,
// leftwards it is the anchor's first pair. With TrackBest the best pair value and its cell are
// reported through best/out1/out2 (strictly greater only, layers then slots upwards).
//
// Inside a layer the slots below the centre share the letter of the sequence with the larger
// room (its r + 1-th) and walk the other sequence; the slots above share the other sequence's
// letter. So each half reads one matrix row (or column) and one running letter pointer.
//
// Every sum is clamped to the 32-bit range, as if formed in 64 bits and brought back (clamping
// is monotone, so clamping each term of a maximum clamps the maximum). InRange: the caller has
// shown that no sum can leave the range (see sums_stay_in_range), so the clamps are left out.
//
// Far (an extension only, with TrackBest): the edges are never pruned and the run stops once,
// in two layers in a row, no pair value of the band comes within X of the best: the X-drop
// proper, which the fixed floor of the usual extension would not apply to one that has gained
// much. The run starts from the value far->start at the origin, and when the best pair value of
// a layer that does not fade, far->settle layers or more from the origin, lies less than
// far->margin diagonals from an edge of the band, it stops there and gives that cell
// (far->next1, far->next2, far->start), from which the caller starts the band again, centred on
// the path.
//
// With a table of the letters that cannot seed, the run also stops once `seedable` layers in a
// row (counted across the moves of the band) paired two letters that can, on the band's centre:
// it then goes no further than that past the last stretch without seeds it crossed.
struct far_run {
    int32_t start         = 0;      // value at the origin
    int margin            = 0;      // distance from an edge of the band that moves it (0: never)
    int settle            = 0;      // layers before the band may move
    bool moved            = false;  // the run stopped to move the band
    int next1             = 0;      // where the band starts again, as the ends are given
    int next2             = 0;
    const int* unseedable = nullptr;  // 1 for a letter code that cannot seed; nullptr: no bound
    int seedable          = 0;        // layers of seedable pairs that stop the run
    int seedable_run      = 0;        // such layers in a row so far
};

template <bool Leftwards, bool TrackBest, bool InRange, bool Far = false>
band_result banded_run(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                       const uint8_t* seq2, int p2, int room2, int d, int64_t X, int32_t* rows,
                       int* best, int* out1, int* out2, far_run* far = nullptr) {
    static_assert(!Far || TrackBest, "a far run stops by its best");
    const int N          = sc.band_radius;
    const int S          = 2 * N + 1 + d;
    const int32_t open   = sc.gap_open;
    const int32_t extend = sc.gap_extend;
    const int32_t origin = Far ? far->start : 0;

    int32_t* h_prev = rows;
    int32_t* h_cur  = rows + S;
    int32_t* g_prev = rows + 2 * S;
    int32_t* g_cur  = rows + 3 * S;
    std::fill(rows, rows + 4 * S, MINUS_INFINITY);
    h_prev[N] = origin;
    for (int k = 0; k < S; ++k)
        if (k != N)
            g_prev[k] =
                saturate(int64_t{origin} + open - extend + int64_t{k > N ? k - N : N - k} * extend);

    const bool small_is_seq2 = room2 <= room1;
    const int room_small     = small_is_seq2 ? room2 : room1;
    const int room_large     = small_is_seq2 ? room1 : room2;

    // Position of the n-th letter from the origin: base + dir * n.
    constexpr int dir = Leftwards ? -1 : 1;
    const int base1   = Leftwards ? p1 : p1 - 1;
    const int base2   = Leftwards ? p2 : p2 - 1;

    // The sequence with the larger room ("wide") and the other one ("narrow"); a pair scores
    // matrix[(wide letter << wide_shift) + (narrow letter << narrow_shift)].
    const uint8_t* wide         = small_is_seq2 ? seq1 : seq2;
    const uint8_t* narrow       = small_is_seq2 ? seq2 : seq1;
    const int wide_base         = small_is_seq2 ? base1 : base2;
    const int narrow_base       = small_is_seq2 ? base2 : base1;
    const unsigned wide_shift   = small_is_seq2 ? 5 : 0;
    const unsigned narrow_shift = small_is_seq2 ? 0 : 5;
    const int* const matrix     = &sc.matrix.cell[0][0];

    // The one slot (if any) whose letters are the same address in the same buffer:
    // pos1 - pos2 = base1 - base2 + dir * (i - j) and i - j = sigma * (k - N).
    const int sigma = small_is_seq2 ? 1 : -1;
    int self_slot   = -1;
    {
        const int64_t off = address_offset(seq1, seq2);
        const int64_t k   = N + (off - base1 + base2) * dir * sigma;
        if (k >= 0 && k < S) self_slot = static_cast<int>(k);
    }

    // The ends, as an extension gives them, of the alignment that stops at cell (r, k).
    auto cell_ends = [&](int r, int k, int* e1, int* e2) {
        const int a  = r + 1 + (k > N ? k - N : 0);
        const int b  = r + 1 + (k < N ? N - k : 0);
        const int q1 = base1 + dir * (small_is_seq2 ? a : b);
        const int q2 = base2 + dir * (small_is_seq2 ? b : a);
        *e1          = Leftwards ? q1 : q1 + 1;
        *e2          = Leftwards ? q2 : q2 + 1;
    };

    int best_score      = TrackBest ? *best : 0;
    int best_r          = -1;  // cell of the best pair value, when one beat the caller's best
    int best_k          = 0;
    int lo              = 0;
    int hi              = S - 1;
    const int64_t floor = -X;
    bool faded          = false;  // Far: the previous layer held no value within X of the best

    for (int r = 0; r < room_small; ++r) {
        // Valid slots of the layer: b letters of the smaller room and a of the larger one fit.
        const int first = std::max(lo, N + 1 + r - room_small);
        const int last  = std::min(hi, room_large + N - 1 - r);
        const int n     = r + 1;

        // Slots first .. min(last, N): the wide letter is its n-th, the narrow one its
        // (n + N - k)-th.
        {
            const int* row    = matrix + (unsigned{wide[wide_base + dir * n]} << wide_shift);
            const uint8_t* at = narrow + narrow_base + dir * (n + N - first);
            const int stop    = std::min(last, N);
            for (int k = first; k <= stop; ++k, at -= dir) {
                const int32_t s =
                    k == self_slot ? MINUS_INFINITY : row[unsigned{*at} << narrow_shift];
                const int32_t h = add<InRange>(std::max(h_prev[k], g_prev[k]), s);
                h_cur[k]        = h;
                if constexpr (TrackBest) {
                    if (h > best_score) {
                        best_score = h;
                        best_r     = r;
                        best_k     = k;
                    }
                }
            }
        }
        // Slots max(first, N + 1) .. last: the narrow letter is its n-th, the wide one its
        // (n + k - N)-th.
        {
            const int* col    = matrix + (unsigned{narrow[narrow_base + dir * n]} << narrow_shift);
            const int start   = std::max(first, N + 1);
            const uint8_t* at = wide + wide_base + dir * (n + start - N);
            for (int k = start; k <= last; ++k, at += dir) {
                const int32_t s =
                    k == self_slot ? MINUS_INFINITY : col[unsigned{*at} << wide_shift];
                const int32_t h = add<InRange>(std::max(h_prev[k], g_prev[k]), s);
                h_cur[k]        = h;
                if constexpr (TrackBest) {
                    if (h > best_score) {
                        best_score = h;
                        best_r     = r;
                        best_k     = k;
                    }
                }
            }
        }

        bool prune = true;
        if constexpr (Far) {
            {
                int32_t top = MINUS_INFINITY;
                int top_k   = N;
                for (int k = first; k <= last; ++k)
                    if (h_cur[k] > top) {
                        top   = h_cur[k];
                        top_k = k;
                    }
                const bool fades = int64_t{top} < int64_t{best_score} - X;
                if (fades && faded) break;
                if (far->unseedable != nullptr) {
                    const bool seedable = far->unseedable[wide[wide_base + dir * n] & 31] == 0 &&
                                          far->unseedable[narrow[narrow_base + dir * n] & 31] == 0;
                    far->seedable_run = seedable ? far->seedable_run + 1 : 0;
                    if (far->seedable_run >= far->seedable) break;
                }
                faded = fades;
                prune = false;
                if (!fades && far->margin > 0 && r >= far->settle &&
                    (top_k - lo < far->margin || hi - top_k < far->margin)) {
                    far->moved = true;
                    far->start = top;
                    cell_ends(r, top_k, &far->next1, &far->next2);
                    break;
                }
            }
        }
        if (prune) {
            // The edges are read as they stand, written in this layer or not.
            while (lo < N && h_cur[lo] < floor && h_prev[lo] < floor) {
                h_cur[lo] = h_prev[lo] = g_cur[lo] = g_prev[lo] = MINUS_INFINITY;
                ++lo;
            }
            while (hi > N && h_cur[hi] < floor && h_prev[hi] < floor) {
                h_cur[hi] = h_prev[hi] = g_cur[hi] = g_prev[hi] = MINUS_INFINITY;
                --hi;
            }
            if (lo == hi) break;
        }
        auto gap_of = [open, extend](int32_t g1, int32_t g2, int32_t h1, int32_t h2) {
            return std::max(add<InRange>(std::max(g1, g2), extend),
                            add<InRange>(std::max(h1, h2), open));
        };
        g_cur[N] = gap_of(g_prev[N - 1], g_prev[N + 1], h_prev[N - 1], h_prev[N + 1]);
        for (int k = N - 1; k > lo; --k)
            g_cur[k] = gap_of(g_prev[k - 1], g_cur[k + 1], h_prev[k - 1], h_cur[k + 1]);
        for (int k = N + 1; k < hi; ++k)
            g_cur[k] = gap_of(g_prev[k + 1], g_cur[k - 1], h_prev[k + 1], h_cur[k - 1]);
        if (lo < N)
            g_cur[lo] = gap_of(g_cur[lo + 1], MINUS_INFINITY, h_cur[lo + 1], MINUS_INFINITY);
        if (hi > N)
            g_cur[hi] = gap_of(g_cur[hi - 1], MINUS_INFINITY, h_cur[hi - 1], MINUS_INFINITY);

        std::swap(h_prev, h_cur);
        std::swap(g_prev, g_cur);
    }

    if constexpr (TrackBest) {
        *best = best_score;
        if (best_r >= 0) cell_ends(best_r, best_k, out1, out2);
    }
    if (lo == hi) return {MINUS_INFINITY, true};
    return {std::max(h_prev[N + d], g_prev[N + d]), false};
}

// Whether no sum of a banded run can leave the 32-bit range. Stored values never fall below
// 2 * MINUS_INFINITY (a letter paired with itself on top of an unreachable cell) minus two
// steps of the largest score or cost magnitude B per layer, nor rise above B per layer, so
// (4 * layers + 4 * slots + 16) * B < 2^25 = 2^31 + 2 * MINUS_INFINITY is enough. B covers
// the gap costs and the matrix entries of the letters the run can meet.
bool sums_stay_in_range(const scoring& sc, const uint8_t* seq1, int first1, int n1,
                        const uint8_t* seq2, int first2, int n2, int64_t layers, int slots) {
    uint32_t letters1 = 0;
    uint32_t letters2 = 0;
    for (int n = 0; n < n1; ++n)
        letters1 |= uint32_t{1} << (seq1[first1 + n] & 31);
    for (int n = 0; n < n2; ++n)
        letters2 |= uint32_t{1} << (seq2[first2 + n] & 31);
    int64_t B = std::max(std::abs(int64_t{sc.gap_open}), std::abs(int64_t{sc.gap_extend}));
    for (uint32_t m1 = letters1; m1 != 0; m1 &= m1 - 1) {
        const int* row = sc.matrix.cell[__builtin_ctz(m1)];
        for (uint32_t m2 = letters2; m2 != 0; m2 &= m2 - 1)
            B = std::max(B, std::abs(int64_t{row[__builtin_ctz(m2)]}));
    }
    return (4 * layers + 4 * int64_t{slots} + 16) * B < (int64_t{1} << 25);
}

template <bool Leftwards, bool TrackBest>
band_result banded(const scoring& sc, const uint8_t* seq1, int p1, int room1, const uint8_t* seq2,
                   int p2, int room2, int d, int64_t X, int32_t* rows, int* best, int* out1,
                   int* out2) {
    // The letters a run can read: none without a layer, else up to N + d past the smaller room.
    const int layers = std::min(room1, room2);
    const int reach  = layers == 0 ? 0 : layers + sc.band_radius + d;
    const int n1     = std::min(room1, reach);
    const int n2     = std::min(room2, reach);
    if (sums_stay_in_range(sc, seq1, Leftwards ? p1 - n1 : p1, n1, seq2, Leftwards ? p2 - n2 : p2,
                           n2, layers, 2 * sc.band_radius + 1 + d))
        return banded_run<Leftwards, TrackBest, true>(sc, seq1, p1, room1, seq2, p2, room2, d, X,
                                                      rows, best, out1, out2);
    return banded_run<Leftwards, TrackBest, false>(sc, seq1, p1, room1, seq2, p2, room2, d, X, rows,
                                                   best, out1, out2);
}

// The four rows of a banded run for rooms differing by d must fit in the buffer. Every worker's
// buffer is sized for the band and for the widest connection the chaining asks for
// (align_buffer_ints): one that is not is a fault of the caller, never a run to skip.
void check_buffer(const scoring& sc, int d, const dp_buffer& buffer, const char* what) {
    const int64_t rows = 4 * (2 * int64_t{sc.band_radius} + 1 + d);
    if (rows > buffer.size)
        fail(1,
             "* Internal Error : the work area of %d integers is too small for %s (%lld "
             "integers)\n",
             buffer.size, what, static_cast<long long>(rows));
}

template <bool Leftwards>
align_result xdrop_extend(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                          const uint8_t* seq2, int p2, int room2, dp_buffer& buffer) {
    align_result r;
    r.end1 = p1;
    r.end2 = p2;
    if (room1 <= 0 || room2 <= 0) return r;
    check_buffer(sc, 0, buffer, "the band of an extension");
    banded<Leftwards, true>(sc, seq1, p1, room1, seq2, p2, room2, 0, sc.xdrop, buffer.cells,
                            &r.score, &r.end1, &r.end2);
    return r;
}

// The same for as long as the X-drop allows: the letters a run may read are not known
// beforehand, so its sums are clamped. The band moves onto the path whenever the path's best
// cell comes within half the band's radius of its edge, so that indels adding up across a long
// stretch do not take the path out of it: each new band starts at the cell where the last one
// stopped, with that cell's value, and goes a band radius before it may move again.
template <bool Leftwards>
align_result xdrop_extend_far(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                              const uint8_t* seq2, int p2, int room2, int X, const int* unseedable,
                              int seedable, dp_buffer& buffer) {
    align_result r;
    r.end1 = p1;
    r.end2 = p2;
    if (room1 <= 0 || room2 <= 0) return r;
    check_buffer(sc, 0, buffer, "the band of an extension");
    far_run far;
    far.margin     = std::max(1, sc.band_radius / 2);
    far.settle     = sc.band_radius;
    far.unseedable = unseedable;
    far.seedable   = seedable;
    for (;;) {
        banded_run<Leftwards, true, false, true>(sc, seq1, p1, room1, seq2, p2, room2, 0, X,
                                                 buffer.cells, &r.score, &r.end1, &r.end2, &far);
        if (!far.moved) break;
        far.moved = false;
        room1 -= Leftwards ? p1 - far.next1 : far.next1 - p1;
        room2 -= Leftwards ? p2 - far.next2 : far.next2 - p2;
        p1 = far.next1;
        p2 = far.next2;
        if (room1 <= 0 || room2 <= 0) break;
    }
    return r;
}

// Ungapped scan over diagonals 0, +1, -1, +2, -2, ... (shifts of sequence 2). A hop restarts the
// running sum from the best plus the cost of the shift; a diagonal ends when the sum itself
// falls below -X or when it pairs a letter with itself.
template <bool Leftwards>
align_result fast_extend(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                         const uint8_t* seq2, int p2, int room2) {
    align_result r;
    r.end1          = p1;
    r.end2          = p2;
    const int delta = sc.hops;
    const int limit = std::min(room1, room2) - delta;
    if (limit <= 0) return r;

    const int(*const matrix)[32] = sc.matrix.cell;
    const int64_t open           = sc.gap_open;
    const int64_t extend         = sc.gap_extend;
    const int64_t off            = address_offset(seq1, seq2);
    const int64_t floor          = -int64_t{sc.xdrop};
    constexpr int dir            = Leftwards ? -1 : 1;
    int64_t best_score           = 0;
    int64_t sum                  = 0;
    int shift                    = 0;
    int best_shift               = 0;
    int count                    = 0;
    bool gained                  = false;
    for (;;) {
        if (shift != 0) {
            const int hop = shift > best_shift ? shift - best_shift : best_shift - shift;
            sum           = best_score + open + hop * extend;
        }
        int i = Leftwards ? count + 1 : count;
        if (i >= limit) break;
        // Along a diagonal pos1 - pos2 is fixed: a diagonal that pairs letters with themselves
        // ends at its first pair, before it can raise the best.
        const int64_t q1 = Leftwards ? int64_t{p1} - i : int64_t{p1} + i;
        const int64_t q2 = Leftwards ? int64_t{p2} - shift - i : int64_t{p2} + shift + i;
        if (q1 - q2 != off) {
            const uint8_t* a = seq1 + q1;
            const uint8_t* b = seq2 + q2;
            for (; i < limit; ++i, a += dir, b += dir) {
                sum += matrix[*a][*b];
                if (sum < floor) break;
                if (sum > best_score) {
                    best_score = sum;
                    best_shift = shift;
                    count      = i;
                    gained     = true;
                }
            }
            if (i >= limit) break;
        }
        shift = shift > 0 ? -shift : 1 - shift;
        if (shift > delta) break;
    }
    if (gained) {
        r.end1 = Leftwards ? p1 - count : p1 + count + 1;
        r.end2 = Leftwards ? p2 - best_shift - count : p2 + best_shift + count + 1;
    }
    r.score = saturate(best_score);
    return r;
}

}  // namespace

int align_buffer_ints(int d, int delta) {
    const int64_t n = 4 * (2 * int64_t{engine_band_radius(delta)} + 1 + d) + 1;
    return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                               : static_cast<int>(n);
}

int tuple_score(const scoring& sc, const uint8_t* seq1, int p1, const uint8_t* seq2, int p2,
                int size) {
    const int(*const matrix)[32] = sc.matrix.cell;
    int64_t sum                  = 0;
    for (int t = 0; t < size; ++t)
        sum += matrix[seq2[p2 + t]][seq1[p1 + t]];
    return saturate(sum);
}

int connect_tuples(const scoring& sc, const uint8_t* seq1, int p1, int room1, const uint8_t* seq2,
                   int p2, int room2, int bound, dp_buffer& buffer) {
    const int d = room1 > room2 ? room1 - room2 : room2 - room1;
    check_buffer(sc, d, buffer, "the band of a connection");
    const band_result res = banded<false, false>(sc, seq1, p1, room1, seq2, p2, room2, d, bound,
                                                 buffer.cells, nullptr, nullptr, nullptr);
    return res.collapsed ? saturate(-int64_t{bound}) : res.end_value;
}

align_result fast_extend_left(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                              const uint8_t* seq2, int p2, int room2) {
    return fast_extend<true>(sc, seq1, p1, room1, seq2, p2, room2);
}

align_result fast_extend_right(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                               const uint8_t* seq2, int p2, int room2) {
    return fast_extend<false>(sc, seq1, p1, room1, seq2, p2, room2);
}

align_result xdrop_extend_left(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                               const uint8_t* seq2, int p2, int room2, dp_buffer& buffer) {
    return xdrop_extend<true>(sc, seq1, p1, room1, seq2, p2, room2, buffer);
}

align_result xdrop_extend_right(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                                const uint8_t* seq2, int p2, int room2, dp_buffer& buffer) {
    return xdrop_extend<false>(sc, seq1, p1, room1, seq2, p2, room2, buffer);
}

align_result xdrop_extend_far_left(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                                   const uint8_t* seq2, int p2, int room2, int X,
                                   const int* unseedable, int seedable, dp_buffer& buffer) {
    return xdrop_extend_far<true>(sc, seq1, p1, room1, seq2, p2, room2, X, unseedable, seedable,
                                  buffer);
}

align_result xdrop_extend_far_right(const scoring& sc, const uint8_t* seq1, int p1, int room1,
                                    const uint8_t* seq2, int p2, int room2, int X,
                                    const int* unseedable, int seedable, dp_buffer& buffer) {
    return xdrop_extend_far<false>(sc, seq1, p1, room1, seq2, p2, room2, X, unseedable, seedable,
                                   buffer);
}
