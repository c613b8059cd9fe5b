// Slow, plain full-matrix twins of the banded recurrences, for the tests.
//
// Every cell (i, j), 0 <= i <= room1, 0 <= j <= room2 (i letters of sequence 1, j of sequence 2
// consumed from the origin) is computed from its three predecessors, with no pruning and no
// rolling rows. Only cells inside the band take part: with N = sc.band_radius and the slot
// k = N + (i - j) when sequence 2 has the smaller room (rooms equal included), k = N + (j - i)
// otherwise, a cell is in the band when 0 <= k <= 2N + extra (extra = |room1 - room2| for the
// connection of two tuples and for the global region alignment, 0 for the X-drop extensions).
//
//   H(0, 0) = 0                       G(0, 0) = unreachable
//   H(i, j) = max(H, G)(i-1, j-1) + s(i, j)
//   G(i, j) = max over p in {(i-1, j), (i, j-1)} of max(G(p) + gap_extend, H(p) + gap_open)
//
// s(i, j) is sc.matrix.cell[sequence-1 letter][sequence-2 letter], or unreachable when both
// letters are the same address (a position never pairs with itself); the gap costs are
// sc.gap_open and sc.gap_extend.
#pragma once

#include "context/context.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace reference {

constexpr int64_t UNREACHABLE = INT64_MIN / 4;

struct band_dp {
    int room1 = 0, room2 = 0;
    int N              = 1;  // delta + 1
    int extra          = 0;  // widening towards the larger room
    bool small_is_seq2 = true;
    std::vector<int64_t> H, G;

    int slot(int i, int j) const { return N + (small_is_seq2 ? i - j : j - i); }
    bool in_band(int i, int j) const {
        const int k = slot(i, j);
        return i >= 0 && j >= 0 && i <= room1 && j <= room2 && k >= 0 && k <= 2 * N + extra;
    }
    int64_t h(int i, int j) const { return H[static_cast<size_t>(i) * (room2 + 1) + j]; }
    int64_t g(int i, int j) const { return G[static_cast<size_t>(i) * (room2 + 1) + j]; }
    int64_t best_end(int i, int j) const { return std::max(h(i, j), g(i, j)); }

    // The cell of layer r, slot k (whether or not it lies inside the rooms).
    void cell(int r, int k, int* i, int* j) const {
        const int a = r + 1 + std::max(0, k - N);  // letters of the sequence with the larger room
        const int b = r + 1 + std::max(0, N - k);  // letters of the other one
        *i          = small_is_seq2 ? a : b;
        *j          = small_is_seq2 ? b : a;
    }
};

// Letters of each side, counted from the origin outwards: leftwards the i-th letter of
// sequence 1 is seq1[p1 - i]; rightwards it is seq1[p1 + i - 1].
inline band_dp banded_dp(const uint8_t* seq1, int p1, int room1, const uint8_t* seq2, int p2,
                         int room2, bool leftwards, int extra, const scoring& sc) {
    const int(*const matrix)[32] = sc.matrix.cell;
    const int64_t gap_open       = sc.gap_open;
    const int64_t gap_extend     = sc.gap_extend;
    band_dp m;
    m.room1            = room1;
    m.room2            = room2;
    m.N                = sc.band_radius;
    m.extra            = extra;
    m.small_is_seq2    = room2 <= room1;
    const size_t cells = static_cast<size_t>(room1 + 1) * (room2 + 1);
    m.H.assign(cells, UNREACHABLE);
    m.G.assign(cells, UNREACHABLE);
    auto at    = [&](int i, int j) { return static_cast<size_t>(i) * (room2 + 1) + j; };
    auto floor = [](int64_t v) { return std::max(v, UNREACHABLE); };

    m.H[at(0, 0)] = 0;
    for (int i = 0; i <= room1; ++i) {
        for (int j = 0; j <= room2; ++j) {
            if ((i == 0 && j == 0) || !m.in_band(i, j)) continue;
            if (i > 0 && j > 0) {
                const int q1    = leftwards ? p1 - i : p1 + i - 1;
                const int q2    = leftwards ? p2 - j : p2 + j - 1;
                const bool self = seq1 + q1 == seq2 + q2;
                if (!self)
                    m.H[at(i, j)] = floor(std::max(m.H[at(i - 1, j - 1)], m.G[at(i - 1, j - 1)]) +
                                          matrix[seq1[q1]][seq2[q2]]);
            }
            int64_t g = UNREACHABLE;
            if (m.in_band(i - 1, j))
                g = std::max({g, m.G[at(i - 1, j)] + gap_extend, m.H[at(i - 1, j)] + gap_open});
            if (m.in_band(i, j - 1))
                g = std::max({g, m.G[at(i, j - 1)] + gap_extend, m.H[at(i, j - 1)] + gap_open});
            m.G[at(i, j)] = floor(g);
        }
    }
    return m;
}

// The best pair value of an extension (at least 0) and its cell, the first one met in layer
// order, then slot order, as the X-drop extensions report it.
struct best_cell {
    int64_t score = 0;
    int i = 0, j = 0;  // 0, 0 when nothing beats 0
};

inline best_cell best_pair(const band_dp& m) {
    best_cell b;
    const int layers = std::min(m.room1, m.room2);
    for (int r = 0; r < layers; ++r) {
        for (int k = 0; k <= 2 * m.N + m.extra; ++k) {
            int i, j;
            m.cell(r, k, &i, &j);
            if (!m.in_band(i, j)) continue;
            if (m.h(i, j) > b.score) b = {m.h(i, j), i, j};
        }
    }
    return b;
}

}  // namespace reference
