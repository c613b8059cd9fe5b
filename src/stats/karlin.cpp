// Karlin-Altschul statistics of the A/C/G/T block M of the substitution matrix under the pair
// probabilities P[a][b] = f0[a] f1[b] of the two inputs.
//
//   lambda: the positive root of  F(x) = sum_ab P[a][b] exp(x M[a][b]) = 1.  F(0) = 1, F is
//           convex, F'(0) = E[M] < 0 and F grows without bound when some pair with P > 0
//           scores above 0, so the root exists exactly then. It is bracketed by doubling from
//           [0, 1] and bisected down to 1e-9.
//   K:      with p_k the distribution of the sum of k pair scores,
//             sigma = sum_{k=1..19} (1/k) (sum_{s<0} p_k(s) e^(lambda s) + sum_{s>=0} p_k(s)),
//             H     = sum_ab P[a][b] M[a][b] e^(lambda M[a][b]),
//             K     = e^(-2 sigma) / (H (1 - e^(-lambda))).
//           p_k lives in a table of N = 20 (smax - smin + 1) + 1 doubles; index i holds the
//           score i - 20 |smin|.
//   A score S between lengths m and n: E = K m n e^(-lambda S), bits = (lambda S - ln K) / ln 2,
//   and the smallest score worth reporting is floor((ln(K m n) - ln E) / lambda).
//
// Composition correction of the A/C/G/T entries, P[j][k] the probability of the pair (j, k):
//   diagonal      new = trunc(y * |ln(P[j][j] + 0.01) / ln(1/16)| + 0.5)
//   off-diagonal  new = trunc(y * |ln(1/16) / ln(P[j][k] + 0.01)| - 0.5)
// so a frequent pair loses match reward and a rare pair pays more, and P = 1/16 everywhere
// (factors about 0.95 and 1.06) leaves the default costs as they are. Both letter cases are
// rescaled, and U/u follow T/t.
#include "core/errors.h"
#include "stats/stats.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int K_TERMS        = 19;
constexpr int K_SPAN_FACTOR  = 20;
constexpr int64_t K_MAX_SIZE = 4194304;
constexpr double K_MAX_EXP   = 1e17;
constexpr double LAMBDA_EPS  = 1e-9;
constexpr double LAMBDA_MAX  = 1e6;  // no usable matrix needs a larger bracket

[[noreturn]] void lambda_error() {
    fail(1, "* Error : Lambda value cannot be computed\n"
            " Most common reason is a strong AT/GC sequence bias ...\n"
            " Please fix it with the -L option, or change the scoring system with the -C "
            "parameter\n"
            " Example : -C 5,-4\n");
}

// The A/C/G/T block of a matrix, [a][b].
struct block {
    int s[4][4];
};

block block_of(const cost_matrix& m) {
    block k;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            k.s[a][b] = m.cell[a][b];
    return k;
}

double sum_exp(const block& m, double* const* P, double x) {
    double f = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            f += P[a][b] * std::exp(x * m.s[a][b]);
    return f;
}

// A rescaled entry is kept within this magnitude: a pair probability close to 0.99 makes the
// off-diagonal factor grow without bound (infinite at exactly 0.99).
constexpr double RESCALED_COST_LIMIT = 1000000.0;

int rescale(int y, double factor, double rounding) {
    if (y == 0) return 0;
    double v = y * factor + rounding;
    if (!(v < RESCALED_COST_LIMIT)) v = RESCALED_COST_LIMIT;
    if (!(v > -RESCALED_COST_LIMIT)) v = -RESCALED_COST_LIMIT;
    return static_cast<int>(v);  // truncation toward zero
}

}  // namespace

double** computeFrequencies(int counts0[4], int counts1[4]) {
    double** freq  = double_directtable(2, 4);
    int* counts[2] = {counts0, counts1};
    for (int f = 0; f < 2; ++f) {
        int* c      = counts[f];
        int64_t sum = int64_t(c[0]) + c[1] + c[2] + c[3];
        if (sum == 0) {
            c[0] = c[1] = c[2] = c[3] = 1;
            sum                       = 4;
        }
        for (int b = 0; b < 4; ++b)
            freq[f][b] = double(c[b]) / double(sum);
    }
    return freq;
}

double** computePairProbabilities(double* const* frequencies) {
    double** P = double_directtable(4, 4);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            P[a][b] = frequencies[0][a] * frequencies[1][b];
    return P;
}

double computeLambda(const cost_matrix& matrix, double* const* P) {
    const block m   = block_of(matrix);
    double expected = 0.0;
    bool can_grow   = false;  // some pair that occurs scores above 0
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            expected += P[a][b] * m.s[a][b];
            if (P[a][b] > 0.0 && m.s[a][b] > 0) can_grow = true;
        }
    if (!(expected < 0.0) || !can_grow) lambda_error();

    double lo = 0.0, hi = 1.0;
    if (sum_exp(m, P, 1.0) < 1.0) {
        lo = 1.0;
        for (;;) {
            hi = 2.0 * lo;
            if (hi > LAMBDA_MAX) lambda_error();
            if (!(sum_exp(m, P, hi) < 1.0)) break;
            lo = hi;
        }
    }
    double result = 0.0;
    while (hi - lo > LAMBDA_EPS) {
        result = 0.5 * (lo + hi);
        if (sum_exp(m, P, result) <= 1.0)
            lo = result;
        else
            hi = result;
    }
    return result;
}

double computeK(const cost_matrix& matrix, double* const* P, double lambda) {
    const block m = block_of(matrix);
    int smax = m.s[0][0], smin = m.s[0][0];
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            if (m.s[a][b] > smax) smax = m.s[a][b];
            if (m.s[a][b] < smin) smin = m.s[a][b];
        }
    const int64_t size = (int64_t(smax) - smin + 1) * K_SPAN_FACTOR + 1;
    if (size > K_MAX_SIZE)
        fail(1, "* Error : compute K is not possible, because the scores given (-C parameter) are "
                "too large\n");
    const int n        = static_cast<int>(size);
    const int abs_smin = smin < 0 ? -smin : smin;
    const int zero     = K_SPAN_FACTOR * abs_smin;  // index of score 0

    double* pr = static_cast<double*>(std::calloc(size_t(n), sizeof(double)));
    if (pr == nullptr) alloc_failed("pr", "computeK", size_t(n), sizeof(double), "the tables of K");
    double* pr_new = static_cast<double*>(std::calloc(size_t(n), sizeof(double)));
    if (pr_new == nullptr) {
        std::free(pr);
        alloc_failed("pr_new", "computeK", size_t(n), sizeof(double), "the tables of K");
    }
    pr[zero] = 1.0;

    // Every index i + M[a][b] of the convolution stays inside the table.
    const int first = abs_smin;
    const int last  = n - 1 - (smax > 0 ? smax : 0);
    double sigma    = 0.0;
    for (int k = 1; k <= K_TERMS; ++k) {
        for (int i = first; i <= last; ++i) {
            const double here = pr[i];
            if (here == 0.0) continue;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    pr_new[i + m.s[a][b]] += here * P[a][b];
        }
        double below = 0.0, above = 0.0;
        for (int i = 0; i < zero && i < n; ++i) {
            const double factor = std::exp(lambda * (i - zero));
            if (factor > K_MAX_EXP) {
                std::free(pr);
                std::free(pr_new);
                fail(1, "* Error : compute K,  exponent is too large\n");
            }
            below += pr_new[i] * factor;
        }
        for (int i = zero; i < n; ++i)
            above += pr_new[i];
        sigma += (below + above) / k;

        double* swap = pr;
        pr           = pr_new;
        pr_new       = swap;
        for (int i = 0; i < n; ++i)
            pr_new[i] = 0.0;
    }
    std::free(pr);
    std::free(pr_new);

    double h = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            h += P[a][b] * m.s[a][b] * std::exp(lambda * m.s[a][b]);
    return std::exp(-2.0 * sigma) / (h * (1.0 - std::exp(-lambda)));
}

int computeMinScore(double K, double lambda, double m, double n, double E) {
    const double s = std::floor((std::log(K * m * n) - std::log(E)) / lambda);
    if (std::isnan(s) || s >= double(INT_MAX)) return INT_MAX;
    if (s <= double(INT_MIN)) return INT_MIN;
    return static_cast<int>(s);
}

double computeEvalue(double K, double lambda, double m, double n, double S) {
    return K * m * n * std::exp(-lambda * S);
}

double computeBitScore(double K, double lambda, double S) {
    return (lambda * S - std::log(K)) / std::log(2.0);
}

int correct_matrix_bias(cost_matrix& m, double* const* pair_probabilities) {
    const double log_uniform = std::log(1.0 / 16.0);
    int changed              = 0;
    for (int row_case = 0; row_case < 32; row_case += 16) {
        for (int column_case = 0; column_case < 32; column_case += 16) {
            for (int j = 0; j < 4; ++j) {
                for (int k = 0; k < 4; ++k) {
                    const double p = pair_probabilities[j][k] + 0.01;
                    int& entry     = m.cell[row_case + j][column_case + k];
                    const int y    = entry;
                    const int rescaled =
                        j == k ? rescale(y, std::fabs(std::log(p) / log_uniform), 0.5)
                               : rescale(y, std::fabs(log_uniform / std::log(p)), -0.5);
                    entry = rescaled;
                    if (rescaled != y) changed = 1;
                    if (j == 3) m.cell[row_case + 7][column_case + k] = rescaled;
                    if (k == 3) m.cell[row_case + j][column_case + 7] = rescaled;
                    if (j == 3 && k == 3) m.cell[row_case + 7][column_case + 7] = rescaled;
                }
            }
        }
    }
    return changed;
}
