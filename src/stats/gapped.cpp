// Gumbel parameters of gapped local alignment scores, estimated on random sequences by the
// island method.
//
// Two random sequences a (rows, first-file composition) and b (columns, second-file composition)
// are aligned by a full Smith-Waterman with the engines' affine gaps (align/xdrop.cpp):
//
//   H(i, j) = max(0, max(H(i-1, j-1), G(i-1, j-1)) + M[a_i][b_j])
//   G(i, j) = max(G(i-1, j) + extend, H(i-1, j) + open, G(i, j-1) + extend, H(i, j-1) + open)
//
// one gap state for both directions, so a gap of length L costs open + (L - 1) extend. Every
// cell with H > 0 carries the origin of its best path (the cell where the path left 0): the
// cells of one origin form an island, and the island's peak is its largest H. For large x the
// islands with peak >= x are Poisson with mean K A e^(-lambda x) in an area of A cells, so
//
//   lambda = ln(1 + d / mean(peak - c)) / d   over the islands with peak >= c (the maximum-
//                                             likelihood slope of a geometric tail on the
//                                             lattice of step d, the gcd of every score and
//                                             cost),
//   K      = N(peak >= c) e^(lambda c) / A.
//
// Islands are counted by their origin, only when it lies in the interior of the matrix (at least
// START_MARGIN from the first row and column and END_MARGIN from the last ones), so that an
// island cut by an edge is never counted; A is the interior area. The tail becomes exponential
// only well above 0: the cutoff c is CUTOFF_NATS / ungapped lambda (the ungapped slope is the
// steepest the gapped one can be), and matrices are added until TARGET_ISLANDS islands reach c or
// MAX_CELLS cells have been computed. The letters come from a fixed-seed generator, so the same
// scoring and composition always give the same estimate, whatever the inputs' lengths.
#include "core/errors.h"
#include "stats/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace {

constexpr int SIDE            = 3000;  // rows and columns of one matrix
constexpr int START_MARGIN    = 20;
constexpr int END_MARGIN      = 400;
constexpr double CUTOFF_NATS  = 9.0;
constexpr long TARGET_ISLANDS = 6000;
constexpr int64_t MAX_CELLS   = 300 * int64_t{1000000};
constexpr long MIN_ISLANDS    = 200;       // fewer at the end: no estimate
constexpr int MAX_EXTENT      = SIDE / 2;  // longer islands: not local alignment
constexpr uint64_t SEED       = 0x5eed0f15a11d5ULL;

[[noreturn]] void not_local(const char* why) {
    fail(1,
         "* Error : gapped statistics cannot be estimated for this scoring: %s\n"
         " Please raise the gap costs with the -G parameter, or leave out --gapped-stats\n",
         why);
}

struct island {
    int64_t peak;
    int peak_row, peak_column;  // where the peak lies (the first such cell met)
};

// The islands of one matrix whose peak reaches `low`, keyed by origin (i * SIDE + j).
struct island_table {
    std::unordered_map<uint32_t, island> by_origin;
};

// A score and the origin of its best path in one integer: score * 2^ORIGIN_BITS + origin. Adding
// a score leaves the origin as it is, and the larger of two values is the larger score (ties go
// to the larger origin, an arbitrary but fixed choice), so the recurrences carry origins for
// free. A score of SIDE letters stays far inside 64 bits for any entry a matrix can hold.
constexpr int ORIGIN_BITS     = 24;  // SIDE * SIDE origins
constexpr int64_t ORIGIN_MASK = (int64_t{1} << ORIGIN_BITS) - 1;
constexpr int64_t NO_ORIGIN   = ORIGIN_MASK;  // H = 0: no path
static_assert(int64_t{SIDE} * SIDE < NO_ORIGIN);

constexpr int64_t packed(int64_t score) {
    return score * (int64_t{1} << ORIGIN_BITS);
}

// One full Smith-Waterman of a (rows) against b (columns), both SIDE letters long, on one row of
// packed H and G values updated in place (the diagonal predecessor is kept aside before it is
// overwritten). Islands whose peak reaches `low` are recorded.
void scan_matrix(const int (*m)[32], int open, int extend, const uint8_t* a, const uint8_t* b,
                 int64_t low, std::vector<int64_t>& h_line, std::vector<int64_t>& g_line,
                 std::vector<int64_t>& profile, island_table& table) {
    const int n = SIDE;
    // The packed score of every column letter against each row letter, in column order.
    profile.resize(4 * static_cast<size_t>(n));
    for (int x = 0; x < 4; ++x)
        for (int j = 0; j < n; ++j)
            profile[static_cast<size_t>(x * n + j)] = packed(m[x][b[j]]);
    const int64_t open_p   = packed(open);
    const int64_t extend_p = packed(extend);
    const int64_t zero     = NO_ORIGIN;  // H = 0, no origin
    const int64_t low_p    = packed(low);
    // Row 0 and column 0 are the empty prefixes: H = 0 and a gap state below any opening from
    // H (from row 1 on, G >= open since H >= 0).
    const int64_t none_gap = packed(int64_t{open} + open) + NO_ORIGIN;
    h_line.assign(static_cast<size_t>(n) + 1, zero);
    g_line.assign(static_cast<size_t>(n) + 1, none_gap);
    int64_t* const H = h_line.data();
    int64_t* const G = g_line.data();
    for (int i = 1; i <= n; ++i) {
        const int64_t* row = profile.data() + static_cast<size_t>(a[i - 1]) * n - 1;
        int64_t diag_h     = H[0];
        int64_t diag_g     = G[0];
        int64_t left_h     = zero;
        int64_t left_g     = none_gap;
        // Origin of the cell (i-1, j-1) minus NO_ORIGIN, at j = 1.
        int64_t here = int64_t{i - 1} * n - NO_ORIGIN;
        for (int j = 1; j <= n; ++j, ++here) {
            const int64_t up_h = H[j];
            const int64_t up_g = G[j];
            // Diagonal step; a path that leaves 0 here makes this cell the origin of an island.
            int64_t h = std::max(diag_h, diag_g) + row[j];
            h += (h & ORIGIN_MASK) == NO_ORIGIN ? here : 0;
            h = std::max(h, zero);
            // Gap state from (i-1, j) and (i, j-1).
            const int64_t g =
                std::max(std::max(up_g, left_g) + extend_p, std::max(up_h, left_h) + open_p);
            diag_h = up_h;
            diag_g = up_g;
            left_h = h;
            left_g = g;
            H[j]   = h;
            G[j]   = g;
            if (h >= low_p) [[unlikely]] {
                const int64_t score   = h >> ORIGIN_BITS;
                const uint32_t origin = static_cast<uint32_t>(h & ORIGIN_MASK);
                island& is = table.by_origin.try_emplace(origin, island{0, 0, 0}).first->second;
                if (score > is.peak) is = island{score, i - 1, j - 1};
            }
        }
    }
}

int64_t gcd_of_scores(const cost_matrix& m, int open, int extend) {
    int64_t d = std::gcd(int64_t{open}, int64_t{extend});
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            d = std::gcd(d, int64_t{m.cell[a][b]});
    return d > 0 ? d : 1;
}

}  // namespace

void draw_letters(uint64_t& state, const double f[4], uint8_t* out, int n) {
    // Cumulative thresholds; the last letter that occurs takes whatever rounding leaves.
    double cumulative[4];
    double sum = 0.0;
    int last   = 0;
    for (int k = 0; k < 4; ++k) {
        sum += f[k];
        cumulative[k] = sum;
        if (f[k] > 0.0) last = k;
    }
    for (int k = 0; k < 4; ++k)
        cumulative[k] /= sum;
    for (int t = 0; t < n; ++t) {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z          = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z          = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        const double u = static_cast<double>(z >> 11) * 0x1.0p-53;
        int k          = 0;
        while (k < last && !(u < cumulative[k]))
            ++k;
        out[t] = static_cast<uint8_t>(k);
    }
}

gapped_estimate estimate_gapped_gumbel(const cost_matrix& m, int gap_open, int gap_extend,
                                       const double f0[4], const double f1[4],
                                       double ungapped_lambda) {
    // Packed scores of SIDE letters must stay within 64 bits.
    int64_t largest = std::max(std::abs(int64_t{gap_open}), std::abs(int64_t{gap_extend}));
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            largest = std::max(largest, std::abs(int64_t{m.cell[x][y]}));
    if (4 * int64_t{SIDE} * largest >= (int64_t{1} << (62 - ORIGIN_BITS)))
        not_local("the scores or gap costs are too large");
    const int64_t d      = gcd_of_scores(m, gap_open, gap_extend);
    const double x0      = CUTOFF_NATS / ungapped_lambda;
    const int64_t cutoff = static_cast<int64_t>(std::ceil(x0 / double(d))) * d;

    uint64_t state = SEED;
    std::vector<uint8_t> a(SIDE), b(SIDE);
    island_table table;
    std::vector<int64_t> h_line, g_line, profile;
    const int64_t inner     = SIDE - START_MARGIN - END_MARGIN;
    const double inner_area = double(inner) * double(inner);
    long count              = 0;    // interior islands with peak >= cutoff
    double excess           = 0.0;  // sum of (peak - cutoff) over them
    int64_t cells           = 0;
    int matrices            = 0;
    while (count < TARGET_ISLANDS && cells < MAX_CELLS) {
        draw_letters(state, f0, a.data(), SIDE);
        draw_letters(state, f1, b.data(), SIDE);
        table.by_origin.clear();
        scan_matrix(m.cell, gap_open, gap_extend, a.data(), b.data(), cutoff, h_line, g_line,
                    profile, table);
        for (const auto& [origin, is] : table.by_origin) {
            const int i0 = static_cast<int>(origin / SIDE);
            const int j0 = static_cast<int>(origin % SIDE);
            // A random alignment as long as half the matrix: scores grow with length.
            if (std::max(is.peak_row - i0, is.peak_column - j0) > MAX_EXTENT)
                not_local("random alignments grow with their length");
            if (i0 < START_MARGIN || j0 < START_MARGIN || i0 >= SIDE - END_MARGIN ||
                j0 >= SIDE - END_MARGIN)
                continue;
            ++count;
            excess += double(is.peak - cutoff);
        }
        cells += int64_t{SIDE} * SIDE;
        ++matrices;
    }
    if (count < MIN_ISLANDS) not_local("too few random alignments reach the score cutoff");
    const double mean = excess / double(count);
    gapped_estimate e;
    e.lambda = std::log(1.0 + double(d) / mean) / double(d);
    e.K = double(count) / (double(matrices) * inner_area) * std::exp(e.lambda * double(cutoff));
    e.cutoff  = static_cast<int>(cutoff);
    e.islands = count;
    e.cells   = cells;
    if (!(e.lambda > 0.0) || !(e.lambda <= ungapped_lambda * 1.05) || !(e.K > 0.0))
        not_local("the score tail is not exponential");
    return e;
}
