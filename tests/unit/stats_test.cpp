// Karlin-Altschul statistics, the composition correction, chaining distances and the
// two-dimensional tables.
#include "api/api.h"
#include "core/errors.h"
#include "run/calibrate.h"
#include "stats/stats.h"
#include "test_util.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <vedo/vedo.h>

namespace {

// A matrix whose A/C/G/T block follows the four-cost rule (equal bases match, A-G and C-T are
// transitions); every other entry is 0 and must not matter.
cost_matrix block(int match, int transversion, int transition) {
    cost_matrix m{};
    // Bases are coded A, C, G, T = 0 to 3, so equal parity marks the A-G and C-T pairs. block(5,
    // -4, -3) therefore stores 5 at [0][0], -3 at [0][2] and -4 at [0][1].
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            m.cell[a][b] = a == b ? match : (a % 2 == b % 2 ? transition : transversion);
    return m;
}

// Takes the 16 scores row by row, so v[6] becomes cell[1][2]. Unlike block() it can hold a matrix
// that does not follow the match/transition/transversion pattern.
cost_matrix block16(const int v[16]) {
    cost_matrix m{};
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            m.cell[a][b] = v[4 * a + b];
    return m;
}

// Probability of each base pair when the two bases are drawn independently, with the first file as
// the row. The cells sum to 1 as long as both inputs do. The caller owns the table and releases it
// with a single std::free, because rows and cells share one allocation.
double** pairs_of(const double f0[4], const double f1[4]) {
    double** P = double_directtable(4, 4);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            P[a][b] = f0[a] * f1[b];
    return P;
}

// Expected value of e^(x * score) over the pairs in P. It is 1 at x = 0 for any table that sums to
// 1, so a lambda found by solving sum_exp = 1 also has to be checked for being positive.
double sum_exp(const cost_matrix& m, double* const* P, double x) {
    double f = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            f += P[a][b] * std::exp(x * m.cell[a][b]);
    return f;
}

const double k_uniform[4] = {0.25, 0.25, 0.25, 0.25};

// Runs f, which must fail with the given status and exactly the given text.
void expect_failure(const std::function<void()>& f, int status, const std::string& text) {
    try {
        f();
        // Reached only when f returned normally. An exception of another type is not caught here:
        // it leaves the helper and gtest reports it as a failure of the running test.
        ADD_FAILURE() << "no failure; expected: " << text;
    } catch (const run_error& e) {
        EXPECT_EQ(e.status, status);
        EXPECT_EQ(e.text, text);
        EXPECT_FALSE(e.with_usage);
    }
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional tables

TEST(DirectTable, RowsFollowEachOtherInOneBlock) {
    // The shapes go from a single cell to non-square tables. With rows and columns different, a
    // mix-up of the two sizes moves the row pointers: for 3 x 1000, row 1 must start 1000 cells
    // after row 0, not 3.
    const int shapes[][2] = {{1, 1}, {2, 4}, {4, 4}, {64, 64}, {3, 1000}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(std::to_string(s[0]) + " x " + std::to_string(s[1]));
        int** it    = int_directtable(s[0], s[1]);
        double** dt = double_directtable(s[0], s[1]);
        for (int r = 0; r < s[0]; ++r) {
            EXPECT_EQ(it[r], it[0] + r * s[1]);
            EXPECT_EQ(dt[r], dt[0] + r * s[1]);
            // The cells follow the row pointers inside the same allocation.
            EXPECT_EQ(reinterpret_cast<char*>(it[0]), reinterpret_cast<char*>(it + s[0]));
            for (int c = 0; c < s[1]; ++c) {  // every cell writable (the sanitizer checks)
                // Each cell gets its running number, so the last one must read back as rows *
                // columns - 1, for example 63 * 64 + 63 = 4095 for 64 x 64.
                it[r][c] = r * s[1] + c;
                dt[r][c] = r + 0.5;
            }
        }
        EXPECT_EQ(it[s[0] - 1][s[1] - 1], s[0] * s[1] - 1);
        // One std::free per table is enough, since the row pointers and the cells were checked
        // above to lie in the same block.
        std::free(it);
        std::free(dt);
    }
}

// ---------------------------------------------------------------------------------------------
// Frequencies and pair probabilities

TEST(Frequencies, PerFileAndEmptyFileCountsAsUniform) {
    int c0[4]                 = {1, 2, 3, 4};
    int c1[4]                 = {0, 0, 0, 0};
    // The first file has 10 bases, so its counts become 0.1 to 0.4. The second has none; its four
    // counts are set to 1, which gives 1 / 4 for each base and avoids a division by zero.
    double** f                = computeFrequencies(c0, c1);
    const double expected0[4] = {0.1, 0.2, 0.3, 0.4};
    for (int b = 0; b < 4; ++b) {
        EXPECT_DOUBLE_EQ(f[0][b], expected0[b]);
        EXPECT_DOUBLE_EQ(f[1][b], 0.25);
        EXPECT_EQ(c1[b], 1);  // replaced in place
    }
    // Only the counts of an empty file are rewritten; those of the first file must come back as
    // they were.
    EXPECT_EQ(c0[3], 4);

    double** P   = computePairProbabilities(f);
    double total = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            // Row a comes from the first file and column b from the second, for example P[3][0] =
            // 0.4 * 0.25 = 0.1.
            EXPECT_DOUBLE_EQ(P[a][b], expected0[a] * 0.25);
            total += P[a][b];
        }
    EXPECT_NEAR(total, 1.0, 1e-15);

    // Every call returns a table of its own: a second search leaves the first one's tables alone.
    int d0[4]  = {0, 0, 0, 8};
    int d1[4]  = {8, 0, 0, 0};
    double** g = computeFrequencies(d0, d1);
    double** Q = computePairProbabilities(g);
    EXPECT_NE(g, f);
    EXPECT_NE(Q, P);
    // The second pair of files is all T against all A, so the whole probability sits in the T/A
    // cell. The tables of the first call are read again below, after this one has been filled, to
    // show that no storage is shared.
    EXPECT_DOUBLE_EQ(Q[3][0], 1.0);
    for (int b = 0; b < 4; ++b) {
        EXPECT_DOUBLE_EQ(f[0][b], expected0[b]);
        EXPECT_DOUBLE_EQ(f[1][b], 0.25);
        EXPECT_DOUBLE_EQ(P[b][b], expected0[b] * 0.25);
    }
    std::free(f);
    std::free(P);
    std::free(g);
    std::free(Q);
}

TEST(Frequencies, LargeCountsDoNotOverflow) {
    // The four counts add up to 8000000000, beyond the range of a 32-bit int, so the total has to
    // be summed in a wider type. The second file puts the largest int in a single count.
    int c0[4]  = {2000000000, 2000000000, 2000000000, 2000000000};
    int c1[4]  = {0, 0, 0, 2147483647};
    double** f = computeFrequencies(c0, c1);
    for (int b = 0; b < 4; ++b)
        EXPECT_DOUBLE_EQ(f[0][b], 0.25);
    EXPECT_DOUBLE_EQ(f[1][3], 1.0);
    std::free(f);
}

// ---------------------------------------------------------------------------------------------
// Lambda and K

struct karlin_case {
    const char* label;
    int block[16];
    double f0[4], f1[4];
    double lambda;  // 0: check only that it is the root
    double K;       // reference value of the 19-term series
};
// gtest finds this overload by argument-dependent lookup and prints the label in failure messages;
// without it the parameter would appear as raw bytes.
void PrintTo(const karlin_case& c, std::ostream* os) {
    *os << c.label;
}

// clang-format off
const karlin_case k_karlin_cases[] = {
    {"default_costs_uniform",
     {5, -4, -3, -4,  -4, 5, -4, -3,  -3, -4, 5, -4,  -4, -3, -4, 5},
     {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}, 0.17758163530379534, 0.1621380920970007},
    {"plus_minus_one_uniform",
     {1, -1, -1, -1,  -1, 1, -1, -1,  -1, -1, 1, -1,  -1, -1, -1, 1},
     {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}, 1.0986122886681098, 0.33637630764166426},
    {"preset_0_bracket_beyond_one",
     {1, -3, -2, -3,  -3, 1, -3, -2,  -2, -3, 1, -3,  -3, -2, -3, 1},
     {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}, 1.3611231772229075, 0.6819103957046345},
    {"preset_1",
     {2, -3, -2, -3,  -3, 2, -3, -2,  -2, -3, 2, -3,  -3, -2, -3, 2},
     {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}, 0.6093778638169169, 0.3632783011872049},
    {"default_costs_skewed_composition",
     {5, -4, -3, -4,  -4, 5, -4, -3,  -3, -4, 5, -4,  -4, -3, -4, 5},
     {0.1, 0.4, 0.4, 0.1}, {0.3, 0.2, 0.2, 0.3}, 0.21339260134845972, 0.1928776645205141},
};
// clang-format on

class Karlin : public testing::TestWithParam<karlin_case> {};

// Checks lambda in two ways, against its defining equation and against a stored value, then feeds
// that computed lambda into computeK. An error in lambda would therefore show in K too.
TEST_P(Karlin, LambdaIsThePositiveRootAndKTheSeries) {
    const karlin_case& c = GetParam();
    const cost_matrix m  = block16(c.block);
    double** P           = pairs_of(c.f0, c.f1);
    const double lambda  = computeLambda(m, P);
    EXPECT_GT(lambda, 0.0);
    // Example, plus_minus_one_uniform: a quarter of the pairs score 1 and the rest -1, so e^x / 4
    // + 3 e^-x / 4 = 1. That gives e^x = 3 and lambda = ln 3 = 1.0986.
    EXPECT_NEAR(sum_exp(m, P, lambda), 1.0, 1e-8);
    EXPECT_NEAR(lambda, c.lambda, 1e-8);
    EXPECT_NEAR(computeK(m, P, lambda), c.K, 1e-7);
    std::free(P);
}

// The labels become part of the test names, so they must be unique within the table and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Karlin, testing::ValuesIn(k_karlin_cases),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(Karlin, DefaultCostsUniformAreAboutTheKnownValues) {
    // A coarse check against rounded values, separate from the long reference numbers of the
    // table: a wrong reference there would not hide a wrong result here.
    const cost_matrix m = block(5, -4, -3);
    double** P          = pairs_of(k_uniform, k_uniform);
    const double lambda = computeLambda(m, P);
    EXPECT_NEAR(lambda, 0.18, 0.005);
    EXPECT_NEAR(computeK(m, P, lambda), 0.16, 0.005);
    std::free(P);
}

// Only the matrix given counts: the default options' matrix gives the default values, and the
// entries outside the A/C/G/T block (N, ambiguity codes, lowercase) play no part.
TEST(Karlin, ReadsOnlyTheACGTBlockOfTheGivenMatrix) {
    // Default-constructed options carry the 5 / -4 / -3 scoring, so the expected values are those
    // of the default_costs_uniform case.
    const options o;
    double** P          = pairs_of(k_uniform, k_uniform);
    const double lambda = computeLambda(o.matrix, P);
    EXPECT_NEAR(lambda, 0.17758163530379534, 1e-8);
    const double K = computeK(o.matrix, P, lambda);
    EXPECT_NEAR(K, 0.1621380920970007, 1e-7);

    cost_matrix m = block(5, -4, -3);
    // Fills everything outside the 4 x 4 block with scores of 1000 and -1000, large enough to
    // change lambda and K if even one of them were read. With the same 16 inner cells the results
    // must agree with those of the default matrix.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c)
            if (r >= 4 || c >= 4) m.cell[r][c] = (r * 7 + c) % 2 ? 1000 : -1000;
    EXPECT_DOUBLE_EQ(computeLambda(m, P), lambda);
    EXPECT_DOUBLE_EQ(computeK(m, P, lambda), K);
    std::free(P);
}

// Compared character by character through expect_failure, so line breaks, leading blanks and the
// final newline are all part of what is tested.
const std::string k_lambda_message =
    "* Error : Lambda value cannot be computed\n"
    " Most common reason is a strong AT/GC sequence bias ...\n"
    " Please fix it with the -L option, or change the scoring system with the -C parameter\n"
    " Example : -C 5,-4\n";

// One scoring and composition for which no positive lambda exists. The three scores are passed to
// block() in this order: match, transversion, transition.
struct lambda_error_case {
    const char* label;
    int match, transversion, transition;
    double f0[4], f1[4];
};
void PrintTo(const lambda_error_case& c, std::ostream* os) {
    *os << c.label << " (" << c.match << ", " << c.transversion << ", " << c.transition << ")";
}

// Lambda needs a negative expected score and a positive score that can occur. AT-only sequences
// match half the time: 0.5 * 5 - 0.5 * 4 = 0.5, not negative. With a match of 5 and all else -1
// the mean is 5 / 4 - 3 / 4 = 0.5. With a match of 0, the sum of exponentials only falls from 1
// and does not return to it.
const lambda_error_case k_lambda_errors[] = {
    {"at_only_composition", 5, -4, -3, {0.5, 0, 0, 0.5}, {0.5, 0, 0, 0.5}},
    {"non_negative_expected_score", 5, -1, -1, {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
    {"no_positive_entry", 0, -4, -3, {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
    // Negative expected score, but the only positive scores belong to pairs that never occur.
    {"positive_entries_never_drawn", 5, -4, -3, {1, 0, 0, 0}, {0, 1, 0, 0}},
};

class LambdaError : public testing::TestWithParam<lambda_error_case> {};

TEST_P(LambdaError, FailsWithStatusOne) {
    const lambda_error_case& c = GetParam();
    const cost_matrix m        = block(c.match, c.transversion, c.transition);
    double** P                 = pairs_of(c.f0, c.f1);
    // The lambda delays the call so that it runs inside the try block of expect_failure. P still
    // belongs to the test after the throw and is freed below.
    expect_failure([&] { computeLambda(m, P); }, 1, k_lambda_message);
    std::free(P);
}

INSTANTIATE_TEST_SUITE_P(Cases, LambdaError, testing::ValuesIn(k_lambda_errors),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(KError, ScoresTooWideForTheTable) {
    // The span gives (200000 + 200000 + 1) * 20 + 1 = 8000021 cells, which is over the limit. A
    // lambda of 1e-5 keeps the exponents small (200000 * 1e-5 = 2), so the width of the table is
    // what fails and not the size of a factor.
    const cost_matrix m = block(200000, -200000, -200000);
    double** P          = pairs_of(k_uniform, k_uniform);
    expect_failure([&] { computeK(m, P, 1e-5); }, 1,
                   "* Error : compute K is not possible, because the scores given (-C parameter) "
                   "are too large\n");
    std::free(P);
}

TEST(KError, LargestTableIsAccepted) {
    // (smax - smin + 1) * 20 + 1 = 4194301: just inside the limit.
    const cost_matrix m = block(104857, -104857, -104857);
    double** P          = pairs_of(k_uniform, k_uniform);
    // 1e-5 is not the root for this matrix, so the value of K means nothing here; only its being
    // computed and finite is tested.
    const double K      = computeK(m, P, 1e-5);
    EXPECT_TRUE(std::isfinite(K));
    std::free(P);
}

// The failure is thrown from inside the series, with both work tables held (the leak checker
// of a sanitized build sees them if they are not released).
TEST(KError, ExponentTooLarge) {
    // These scores need only (5 + 4 + 1) * 20 + 1 = 201 cells, so the width check lets them
    // through and the exponent check is the one that fails.
    const cost_matrix m = block(5, -4, -3);
    double** P          = pairs_of(k_uniform, k_uniform);
    // A negative lambda turns the factors of negative scores above 1e17 (e^(1 * 80)).
    expect_failure([&] { computeK(m, P, -1.0); }, 1,
                   "* Error : compute K,  exponent is too large\n");
    std::free(P);
}

// ---------------------------------------------------------------------------------------------
// Composition correction

int code_of(char c) {
    // The cast matters where char is signed: a byte above 127 would otherwise become a negative
    // index into the table.
    return gv_letter_code[static_cast<unsigned char>(c)];
}

int score(const cost_matrix& m, char row, char column) {
    return m.cell[code_of(row)][code_of(column)];
}

// The same product table as pairs_of, but with its storage inside the object, so nothing has to be
// freed. The row pointers refer to this object's own cells: a copy would still point into the
// original, so pass P.rows and keep P alive during the call.
struct pair_table {
    double cells[4][4];
    double* rows[4];
    pair_table(const double f1[4], const double f2[4]) {
        for (int j = 0; j < 4; ++j) {
            rows[j] = cells[j];
            for (int k = 0; k < 4; ++k)
                cells[j][k] = f1[j] * f2[k];
        }
    }
};

TEST(CompositionCorrection, UniformCompositionChangesNothing) {
    const pair_table P(k_uniform, k_uniform);
    const options o;
    cost_matrix m = o.matrix;
    // The return value is 0 when no entry changed and 1 when the matrix was altered. Comparing the
    // bytes of the whole struct also covers the entries outside A/C/G/T.
    EXPECT_EQ(correct_matrix_bias(m, P.rows), 0);
    EXPECT_EQ(std::memcmp(&m, &o.matrix, sizeof m), 0);
}

// A-rich sequences: the common A/A pair loses reward, the rare C/C pair gains, and the rare
// C/T transition costs less.
TEST(CompositionCorrection, SkewedCompositionRescalesACGTEntriesOfEveryCaseBlock) {
    // A/A has probability 0.7 * 0.7 = 0.49, C/C and C/T 0.01, and A/C 0.07. The logarithms worked
    // out below use these values raised by 0.01: 0.50, 0.02 and 0.08.
    const double skewed[4] = {0.7, 0.1, 0.1, 0.1};
    const pair_table P(skewed, skewed);
    const options o;
    const cost_matrix before = o.matrix;
    cost_matrix m            = o.matrix;
    EXPECT_EQ(correct_matrix_bias(m, P.rows), 1);

    // trunc(5 * |ln 0.50 / ln(1/16)| + 0.5) = trunc(1.75)  = 1
    // trunc(5 * |ln 0.02 / ln(1/16)| + 0.5) = trunc(7.55)  = 7
    // trunc(-4 * |ln(1/16) / ln 0.08| - 0.5) = trunc(-4.89) = -4
    // trunc(-3 * |ln(1/16) / ln 0.02| - 0.5) = trunc(-2.63) = -2
    struct expected_entry {
        char row, column;
        int value;
    };
    // U is expected to score as T, and lowercase letters as their uppercase forms, in rows and
    // columns alike. Correcting only the uppercase A/C/G/T cells would leave the second half of
    // this list at the old scores.
    const expected_entry expected[] = {
        {'A', 'A', 1},  {'C', 'C', 7}, {'A', 'C', -4}, {'C', 'T', -2}, {'T', 'C', -2},
        {'T', 'T', 7},  {'a', 'A', 1}, {'c', 'c', 7},  {'C', 't', -2}, {'U', 'C', -2},
        {'C', 'U', -2}, {'u', 'U', 7}, {'U', 'T', 7},  {'c', 'u', -2},
    };
    for (const expected_entry& e : expected)
        EXPECT_EQ(score(m, e.row, e.column), e.value) << e.row << e.column;

    // Any pair with an ambiguity code on either side keeps its old score, even when the other
    // letter is one of A, C, G, T. Both orders are checked because row and column are separate
    // cells.
    for (const char* a = "RYNKrn"; *a; ++a)
        for (const char* b = "ACGTRYNacgt"; *b; ++b) {
            EXPECT_EQ(score(m, *a, *b), score(before, *a, *b)) << *a << *b;
            EXPECT_EQ(score(m, *b, *a), score(before, *b, *a)) << *b << *a;
        }
}

// One file all A, the other all C: the A/C pair has probability 0.99, where the off-diagonal
// factor has no finite value. The entry must stay a large finite penalty.
TEST(CompositionCorrection, DegenerateCompositionKeepsEntriesFinite) {
    // The A/C product is 1.0 * 0.99; raised by 0.01 as in the worked values above, it becomes 1,
    // whose logarithm is 0, and the off-diagonal factor divides by that logarithm. A/A never
    // occurs here, yet must keep a positive reward.
    const double only_a[4]   = {1.0, 0.0, 0.0, 0.0};
    const double mostly_c[4] = {0.0, 0.99, 0.005, 0.005};
    const pair_table P(only_a, mostly_c);
    cost_matrix m = options{}.matrix;
    EXPECT_EQ(correct_matrix_bias(m, P.rows), 1);
    EXPECT_LT(score(m, 'A', 'C'), -1000);
    EXPECT_GT(score(m, 'A', 'A'), 0);
}

// The correction changes only the matrix it is given (the search's), not the options' one, and
// the corrected matrix gives its own lambda.
TEST(CompositionCorrection, TouchesOnlyTheGivenMatrix) {
    const double skewed[4] = {0.1, 0.4, 0.4, 0.1};
    const pair_table P(skewed, skewed);
    auto ctx                = test_context();
    // A full copy taken before the correction. Comparing with it afterwards shows that the
    // context's options and its working matrix are separate storage.
    const options untouched = ctx->opt;
    EXPECT_EQ(correct_matrix_bias(ctx->score.matrix, P.rows), 1);
    EXPECT_EQ(std::memcmp(&ctx->opt.matrix, &untouched.matrix, sizeof(cost_matrix)), 0);
    EXPECT_NE(std::memcmp(&ctx->score.matrix, &ctx->opt.matrix, sizeof(cost_matrix)), 0);
    EXPECT_NE(computeLambda(ctx->score.matrix, P.rows), computeLambda(ctx->opt.matrix, P.rows));
}

// ---------------------------------------------------------------------------------------------
// Minimal score, E-value, bit score

struct min_score_case {
    // Inputs for computeMinScore. The sequence sizes are doubles, so a product such as 1e9 * 1e9
    // does not overflow.
    const char* label;
    double K, lambda, m, n, E;
    int expected;
};
void PrintTo(const min_score_case& c, std::ostream* os) {
    *os << c.label << " (E " << c.E << ", m " << c.m << ", n " << c.n << ")";
}

// The score is ln(K m n / E) / lambda, rounded down. With both sizes 2^20 and lambda ln 2 it is
// log2(2^40) = 40, and E = 1024 takes 10 off. A raw value of -0.5 must give -1, so truncating
// towards 0 would be wrong. The last case comes to about 2.7e11, which does not fit an int and is
// held at INT_MAX.
const min_score_case k_min_score_cases[] = {
    {"exact_integer_stays", 1.0, std::log(2.0), 1048576, 1048576, 1.0, 40},
    {"fraction_rounds_down", 1.0, 1.0, 1, 1, std::exp(-40.5), 40},
    {"just_below_integer", 1.0, 1.0, 1, 1, std::exp(-39.999), 39},
    {"negative_rounds_toward_minus_infinity", 1.0, 1.0, 1, 1, std::exp(0.5), -1},
    {"expectation_divides", 1.0, std::log(2.0), 1048576, 1048576, 1024.0, 30},
    {"huge_ratio_clamped", 1.0, 1e-9, 1e9, 1e9, 1e-100, INT_MAX},
};

class MinScore : public testing::TestWithParam<min_score_case> {};

TEST_P(MinScore, RoundsDown) {
    const min_score_case& c = GetParam();
    EXPECT_EQ(computeMinScore(c.K, c.lambda, c.m, c.n, c.E), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MinScore, testing::ValuesIn(k_min_score_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// The minimal score is the last score whose E-value still reaches the threshold: one point
// more passes it.
TEST(MinScore, SeparatesPassingFromFailingScores) {
    const double K = 0.1621380920970007, lambda = 0.17758163530379534;
    const double sizes[][2]   = {{16569, 16569}, {1000, 4.6e6}, {4.6e6, 4.9e6}, {50, 60}};
    const double thresholds[] = {1e-10, 0.01, 10, 1e5};
    for (const auto& s : sizes)
        for (double E : thresholds) {
            // With the 50 x 60 sizes and a threshold of 1e5, even a score of 0 has an E-value of
            // only about 486. The minimal score is then negative, about -30, and the same two
            // bounds have to hold for it.
            const int min = computeMinScore(K, lambda, s[0], s[1], E);
            // The small relative slack covers rounding when the E-value at the minimal score
            // equals the threshold almost exactly. The next score needs no slack, since one point
            // lowers the E-value by a factor e^-lambda, about 0.84.
            EXPECT_GE(computeEvalue(K, lambda, s[0], s[1], min), E * (1 - 1e-12));
            EXPECT_LT(computeEvalue(K, lambda, s[0], s[1], min + 1), E);
        }
}

TEST(EvalueAndBitScore, MonotoneAndConsistent) {
    const double K = 0.16, lambda = 0.18, m = 16569, n = 48502;
    // Infinite starting values let the first pass of the loop meet both strict comparisons without
    // a special case.
    double last_e = INFINITY, last_bits = -INFINITY;
    for (int s = -10; s <= 300; s += 7) {
        const double e    = computeEvalue(K, lambda, m, n, s);
        const double bits = computeBitScore(K, lambda, s);
        EXPECT_LT(e, last_e) << s;
        EXPECT_GT(bits, last_bits) << s;
        // E = m n 2^-bits links the two measures.
        EXPECT_NEAR(std::log2(e), std::log2(m * n) - bits, 1e-9) << s;
        last_e    = e;
        last_bits = bits;
    }
    // At score 0 the exponential is 1, which leaves K * m * n. With K = 1 and lambda = ln 2 the
    // bit score equals the raw score.
    EXPECT_DOUBLE_EQ(computeEvalue(K, lambda, m, n, 0), K * m * n);
    EXPECT_DOUBLE_EQ(computeBitScore(1.0, std::log(2.0), 10), 10.0);
}

// ---------------------------------------------------------------------------------------------
// Waiting time (rho)

// Independent model: a Markov chain over the length of the current run of matches; the mass
// absorbed at length k after L letters is P(first run of k completed within L letters).
int waiting_time_reference(double p, int k, double alpha) {
    // state[r] is the probability that the current run has length r and that no run of k has been
    // completed so far. Index k is only a landing place for newly completed runs.
    std::vector<double> state(k + 1, 0.0), next(k + 1);
    state[0]    = 1.0;
    double done = (k == 0) ? 1.0 : 0.0;
    for (int letters = 0; letters < 100000000; ++letters) {
        // Returns one more than the number of letters read, the convention of the function under
        // test. With p = 1 and k = 9 the run completes at letter 9 and the result is 10; with k =
        // 0 it is complete from the start and the result is 1.
        if (done >= 1.0 - alpha) return letters + 1;
        std::fill(next.begin(), next.end(), 0.0);
        for (int r = 0; r < k; ++r) {
            // A mismatch sends the run back to length 0, while a match makes it one longer.
            next[0] += state[r] * (1 - p);
            next[r + 1] += state[r] * p;
        }
        // Completed runs are moved to done and cleared from the chain, so each is counted once, at
        // the letter where it first completes.
        done += next[k];
        next[k] = 0.0;
        state.swap(next);
    }
    return -1;
}

struct waiting_case {
    const char* label;
    double p;
    int k;
    double alpha;
    int expected;  // 0: compare with the reference model only
};
void PrintTo(const waiting_case& c, std::ostream* os) {
    *os << c.label << " (p " << c.p << ", k " << c.k << ", alpha " << c.alpha << ")";
}

// The seed weight is halved by integer division, so 18 and 19 both give k = 9 and the same 135.
// Without mutations the first run completes after exactly k letters, so the result is k + 1
// whatever the tolerance.
const waiting_case k_waiting_cases[] = {
    {"defaults", 0.75, 18 / 2, 0.05, 135},  {"weight_19_same_as_18", 0.75, 19 / 2, 0.05, 135},
    {"no_mutation_k9", 1.0, 9, 0.05, 10},   {"no_mutation_k1", 1.0, 1, 0.05, 2},
    {"no_mutation_k15", 1.0, 15, 0.5, 16},  {"empty_seed", 0.75, 0, 0.05, 1},
    {"half_matches", 0.5, 9, 0.05, 0},      {"mutations_10", 0.9, 9, 0.05, 0},
    {"mutations_40_k6", 0.6, 6, 0.01, 0},   {"alpha_99", 0.75, 9, 0.99, 0},
    {"mutations_35_k12", 0.65, 12, 0.2, 0},
};

class WaitingTime : public testing::TestWithParam<waiting_case> {};

TEST_P(WaitingTime, QuantileOfTheFirstRun) {
    const waiting_case& c = GetParam();
    const int rho         = waiting_time_distrib_2(c.p, c.k, c.alpha);
    EXPECT_EQ(rho, waiting_time_reference(c.p, c.k, c.alpha));
    // The comparison with the model above runs for every case; the fixed numbers also catch a
    // mistake shared by the model and the function.
    if (c.expected != 0) {
        EXPECT_EQ(rho, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitingTime, testing::ValuesIn(k_waiting_cases),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(WaitingTime, GrowsWithMutationsAndShrinksWithTolerance) {
    int last = 0;
    // Mutations are percentages, so p goes from 1.0 down to 0.4. More mismatches delay the first
    // run of 9, and a smaller alpha asks for a higher quantile and thus a longer wait.
    for (int mutations = 0; mutations <= 60; mutations += 5) {
        const int rho = waiting_time_distrib_2(1 - mutations * 0.01, 9, 0.05);
        EXPECT_GE(rho, last) << mutations;
        last = rho;
    }
    EXPECT_GT(waiting_time_distrib_2(0.75, 9, 0.01), waiting_time_distrib_2(0.75, 9, 0.05));
}

TEST(WaitingTime, UnreachableQuantileIsCapped) {
    // 1% matches and runs of 15: about 1e30 letters would be needed.
    EXPECT_EQ(waiting_time_distrib_2(0.01, 15, 0.05), -1);
}

// ---------------------------------------------------------------------------------------------
// Random walk (delta)

std::vector<double> walk_reference(double x, int n) {
    // After n steps the sum lies between -n and n, which takes 2n + 1 entries. For x = 0.08 and n
    // = 1 the result is 0.04, 0.92, 0.04; for n = 0 it is a single 1.
    std::vector<double> f(2 * n + 1, 0.0), g(2 * n + 1);
    f[n] = 1.0;  // index i is the sum i - n
    for (int step = 0; step < n; ++step) {
        std::fill(g.begin(), g.end(), 0.0);
        for (int i = 0; i <= 2 * n; ++i) {
            if (f[i] == 0.0) continue;
            // Each step stays put with probability 1 - x and moves one down or one up with x / 2
            // each. The index checks below lose no mass, because a walk cannot reach the ends
            // before its last step.
            g[i] += f[i] * (1 - x);
            if (i > 0) g[i - 1] += f[i] * x / 2;
            if (i < 2 * n) g[i + 1] += f[i] * x / 2;
        }
        f.swap(g);
    }
    return f;
}

struct walk_case {
    double x;
    int n;
};
void PrintTo(const walk_case& c, std::ostream* os) {
    *os << "x " << c.x << ", n " << c.n;
}

class RandomWalk : public testing::TestWithParam<walk_case> {};

TEST_P(RandomWalk, MatchesStepByStepConvolution) {
    const walk_case& c               = GetParam();
    const double* f                  = randomwalk_probability_of_pos3(c.x, c.n);
    const std::vector<double> expect = walk_reference(c.x, c.n);
    double total                     = 0.0;
    for (int i = 0; i <= 2 * c.n; ++i) {
        EXPECT_NEAR(f[i], expect[i], 1e-13) << "entry " << i;
        // The tolerance is relative to the entry, so the far tails are tested as strictly as the
        // centre, and an entry of 0 must have a mirror entry of exactly 0.
        EXPECT_NEAR(f[i], f[2 * c.n - i], 1e-12 * f[i]) << "entry " << i;  // symmetric
        total += f[i];
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    // The function hands over a malloc-style table through a const pointer; the cast is needed
    // because std::free takes a non-const one.
    std::free(const_cast<double*>(f));
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomWalk,
                         testing::Values(walk_case{0.08, 0}, walk_case{0.08, 1}, walk_case{0.08, 2},
                                         walk_case{0.08, 3}, walk_case{0.08, 7},
                                         walk_case{0.08, 64}, walk_case{0.08, 135},
                                         walk_case{0.0, 20}, walk_case{1.0, 9}, walk_case{0.5, 100},
                                         walk_case{0.3, 1000}),
                         [](const auto& i) {
                             // A test name cannot contain a decimal point, so x is written as a
                             // whole percentage: 0.08 and 135 become x8_n135.
                             return "x" + std::to_string(int(i.param.x * 100)) + "_n" +
                                    std::to_string(i.param.n);
                         });

struct delta_case {
    const char* label;
    double x;
    int n;
    double alpha;
    int expected;  // -1: compare with the reference cumulative only
};
void PrintTo(const delta_case& c, std::ostream* os) {
    *os << c.label << " (x " << c.x << ", n " << c.n << ", alpha " << c.alpha << ")";
}

// The 135 steps of the defaults case are the waiting time expected in the defaults case of
// k_waiting_cases. With x = 1 and 3 steps the sum is -3 or 3 in a quarter of the walks, so a
// tolerance of 0.001 needs the full shift of 3.
const delta_case k_delta_cases[] = {
    {"defaults", 0.08, 135, 0.05, 6},        {"no_indels", 0.0, 135, 0.05, 0},
    {"no_steps", 0.5, 0, 0.05, 0},           {"always_stepping_one_step", 1.0, 1, 0.05, 1},
    {"bounded_by_steps", 1.0, 3, 0.001, 3},  {"half_indels", 0.5, 200, 0.05, -1},
    {"loose_tolerance", 0.08, 135, 0.6, -1}, {"long_walk", 0.08, 5000, 0.05, -1},
};

class DeltaQuantile : public testing::TestWithParam<delta_case> {};

TEST_P(DeltaQuantile, SmallestCoveringShift) {
    const delta_case& c = GetParam();
    const int d         = randomwalk_quantile(c.x, c.n, c.alpha);
    // Cases marked -1 have no fixed answer and rely on the reference below; 0 is a real answer
    // here, as in the no_indels case.
    if (c.expected >= 0) {
        EXPECT_EQ(d, c.expected);
    }
    EXPECT_LE(d, c.n);
    // Reference: the first d whose central mass reaches 1 - alpha.
    const std::vector<double> f = walk_reference(c.x, c.n);
    double mass                 = f[c.n];
    int ref                     = 0;
    // Widens the window one shift to each side until it holds 1 - alpha of the mass. The bound on
    // ref stops at the last entry of the table even if rounding leaves the sum slightly short.
    while (mass < 1 - c.alpha && ref < c.n) {
        ++ref;
        mass += f[c.n + ref] + f[c.n - ref];
    }
    EXPECT_EQ(d, ref);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaQuantile, testing::ValuesIn(k_delta_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------------------------------------
// Diagonal shifts

struct shift_case {
    // A largest shift and the full list expected for it. A negative delta must give the same list
    // as 0, only the main diagonal.
    int delta;
    std::vector<int> expected;
};
void PrintTo(const shift_case& c, std::ostream* os) {
    *os << "delta " << c.delta;
}

class DeltaShift : public testing::TestWithParam<shift_case> {};

TEST_P(DeltaShift, ZeroThenAlternatingOutwards) {
    const shift_case& c = GetParam();
    EXPECT_EQ(delta_shifts(c.delta), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaShift,
                         testing::Values(shift_case{0, {0}}, shift_case{1, {0, -1, 1}},
                                         shift_case{3, {0, -1, 1, -2, 2, -3, 3}},
                                         shift_case{-2, {0}}),
                         [](const auto& i) {
                             // The minus sign is not allowed in a test name, so it is spelled out
                             // and the absolute value follows.
                             return (i.param.delta < 0 ? "minus_delta" : "delta") +
                                    std::to_string(std::abs(i.param.delta));
                         });

// Each search builds its own shifts: a second, wider search is not left with the first table.
TEST(DeltaShift, EachCallFollowsItsOwnDelta) {
    const std::vector<int> first = delta_shifts(2);
    const std::vector<int> wider = delta_shifts(6);
    EXPECT_EQ(first, (std::vector<int>{0, -1, 1, -2, 2}));
    // A delta of 6 gives 2 * 6 + 1 = 13 shifts, with -d at index 2d - 1 and d at 2d. The size is
    // asserted because the next lines index the vector.
    ASSERT_EQ(wider.size(), 13u);
    EXPECT_EQ(wider[11], -6);
    EXPECT_EQ(wider[12], 6);
    EXPECT_EQ(delta_shifts(1), (std::vector<int>{0, -1, 1}));

    auto a = test_context(), b = test_context();
    set_chaining_distances(*a, 100, 2);  // by hand: the shifts of two given deltas
    set_chaining_distances(*b, 200, 6);
    // Read only after the second context has been set, so a shift table shared between the
    // contexts would show the wider list here.
    EXPECT_EQ(a->delta_shift, first);
    EXPECT_EQ(b->delta_shift, wider);
}

// ---------------------------------------------------------------------------------------------
// Trinucleotide pair probabilities

TEST(WordProbabilities, ProductOfTheTwoCompositions) {
    int c0[64] = {}, c1[64] = {};
    c0[0]      = 3;  // AAA
    // A trinucleotide's index is 16 * first + 4 * second + third, so CGT is 16 * 1 + 4 * 2 + 3 =
    // 27 and ACG is 4 * 1 + 2 = 6.
    c0[27]     = 1;  // CGT
    c1[63]     = 2;  // TTT
    c1[6]      = 2;  // ACG
    c1[0]      = 4;  // AAA
    double** w = computeWordMutationProbabilities(c0, c1);
    // One block, the cells after the row pointers, freed with std::free.
    EXPECT_EQ(reinterpret_cast<char*>(w[0]), reinterpret_cast<char*>(w + 64));
    double total = 0.0;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(w[i], w[0] + 64 * i);
        for (int j = 0; j < 64; ++j)
            total += w[i][j];
    }
    EXPECT_NEAR(total, 1.0, 1e-15);
    // The first file holds 4 trinucleotides and the second 8, so every product of counts is
    // divided by 4 * 8. Here 3 * 4 / 32 = 0.375.
    EXPECT_DOUBLE_EQ(w[0][0], 3.0 * 4 / (4 * 8));
    EXPECT_DOUBLE_EQ(w[27][63], 1.0 * 2 / (4 * 8));
    EXPECT_DOUBLE_EQ(w[0][6], 3.0 * 2 / (4 * 8));
    // TTT is absent from the first file, so its row is exactly 0, although the opposite cell
    // w[0][63] is not. Swapping the two files would fail here.
    EXPECT_EQ(w[63][0], 0.0);
    EXPECT_EQ(w[1][1], 0.0);
    std::free(w);
}

TEST(WordProbabilities, LargeCountsDoNotOverflow) {
    int c0[64], c1[64];
    for (int i = 0; i < 64; ++i)
        c0[i] = c1[i] = 30000000;
    // Each total is 1920000000 and still fits an int, but the product of two counts is 9e14 and
    // that of the totals about 3.7e18. Multiplying them as int would overflow. With equal counts
    // each cell is 1 / 64 * 1 / 64.
    double** w = computeWordMutationProbabilities(c0, c1);
    EXPECT_DOUBLE_EQ(w[5][9], 1.0 / 4096);
    std::free(w);
}

TEST(WordProbabilities, NoTrinucleotideGivesZeros) {
    int some[64] = {}, none[64] = {};
    some[10]              = 5;
    // Either side may be empty, or both. The table must then hold plain zeros and not the NaN of 0
    // / 0, which would fail the comparison. This differs from computeFrequencies, which treats an
    // empty file as uniform.
    const int* sides[][2] = {{some, none}, {none, some}, {none, none}};
    for (const auto& s : sides) {
        double** w = computeWordMutationProbabilities(s[0], s[1]);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j)
                ASSERT_EQ(w[i][j], 0.0) << i << " " << j;
        std::free(w);
    }
}

// ---------------------------------------------------------------------------------------------
// Gapped statistics (--gapped-stats)

double ungapped_lambda_of(const cost_matrix& m, const double f0[4], const double f1[4]) {
    double** P     = pairs_of(f0, f1);
    const double l = computeLambda(m, P);
    std::free(P);
    return l;
}

// Gap costs are given as negative scores, like mismatches. The ungapped lambda is worked out from
// the same matrix and frequencies, since the estimate takes it as an input.
gapped_estimate default_scoring_estimate(int open, int extend) {
    const cost_matrix m = block(5, -4, -3);
    return estimate_gapped_gumbel(m, open, extend, k_uniform, k_uniform,
                                  ungapped_lambda_of(m, k_uniform, k_uniform));
}

TEST(GappedGumbel, DefaultScoringIsFlatterThanUngappedAndTheSameEveryTime) {
    const double ungapped    = ungapped_lambda_of(block(5, -4, -3), k_uniform, k_uniform);
    const gapped_estimate e1 = default_scoring_estimate(-16, -4);
    const gapped_estimate e2 = default_scoring_estimate(-16, -4);
    // Exact equality is intended even for the doubles: the simulation has to draw the same random
    // sequences on every call, or reported E-values would vary between runs.
    EXPECT_EQ(e1.lambda, e2.lambda);
    EXPECT_EQ(e1.K, e2.K);
    EXPECT_EQ(e1.cutoff, e2.cutoff);
    EXPECT_EQ(e1.islands, e2.islands);
    EXPECT_EQ(e1.cells, e2.cells);
    // Random DNA at the default scoring: a tail slope near 0.12-0.13 against 0.178 ungapped,
    // and a rate of islands well below the ungapped K (0.162).
    EXPECT_NEAR(ungapped, 0.1776, 0.0005);
    EXPECT_GT(e1.lambda, 0.11);
    EXPECT_LT(e1.lambda, 0.14);
    EXPECT_GT(e1.K, 0.005);
    EXPECT_LT(e1.K, 0.1);
    // The cutoff is the score at which the ungapped exponential has fallen to e^-9: 9 / 0.17758 =
    // 50.7, rounded up to 51.
    EXPECT_EQ(e1.cutoff, static_cast<int>(std::ceil(9.0 / ungapped)));
    EXPECT_GE(e1.islands, 200);
}

// Costlier gaps make gapped alignments rarer: the slope rises towards the ungapped one, which
// very expensive gaps reach.
TEST(GappedGumbel, CostlierGapsMoveTheSlopeTowardsTheUngappedOne) {
    const double ungapped  = ungapped_lambda_of(block(5, -4, -3), k_uniform, k_uniform);
    const int gaps[][2]    = {{-16, -4}, {-30, -8}, {-200, -100}};
    // Starting from 0, the first comparison only asks for a positive slope; each later one asks
    // for a steeper slope than with the cheaper gaps before it.
    double previous_lambda = 0.0;
    for (const auto& g : gaps) {
        SCOPED_TRACE(std::to_string(g[0]) + "," + std::to_string(g[1]));
        const gapped_estimate e = default_scoring_estimate(g[0], g[1]);
        EXPECT_GT(e.lambda, previous_lambda);
        // Both lambdas are compared with a 5 % margin because the gapped one is estimated from
        // random sequences and may land slightly above the ungapped value.
        EXPECT_LT(e.lambda, 1.05 * ungapped);
        previous_lambda = e.lambda;
    }
    EXPECT_NEAR(previous_lambda, ungapped, 0.05 * ungapped);
}

// Free gaps: the score of two random sequences grows with their length, there is no tail.
TEST(GappedGumbel, GapsTooCheapForLocalAlignmentAreRefused) {
    try {
        // The ungapped lambda of this scoring exists and is computed first, so the refusal has to
        // come from the gapped estimate itself.
        default_scoring_estimate(0, 0);
        ADD_FAILURE() << "free gaps were accepted";
    } catch (const run_error& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.text,
                  "* Error : gapped statistics cannot be estimated for this scoring: random "
                  "alignments grow with their length\n"
                  " Please raise the gap costs with the -G parameter, or leave out "
                  "--gapped-stats\n");
        EXPECT_FALSE(e.with_usage);
    }
}

TEST(DrawLetters, FollowTheFrequenciesAndRepeatFromTheSameState) {
    const double f[4] = {0.5, 0.0, 0.3, 0.2};
    const int n       = 100000;
    uint64_t state    = 42;
    std::vector<uint8_t> first(n), again(n), next(n);
    draw_letters(state, f, first.data(), n);
    // draw_letters advances the state it is given. A second draw from that state must differ from
    // the first, while starting again at 42 must repeat both the letters and the final state.
    const uint64_t after = state;
    draw_letters(state, f, next.data(), n);
    uint64_t restart = 42;
    draw_letters(restart, f, again.data(), n);
    EXPECT_EQ(first, again);
    EXPECT_EQ(restart, after);
    EXPECT_NE(first, next);
    int count[4] = {};
    for (uint8_t c : first) {
        // Asserted before use, because the letter indexes the array of four counters.
        ASSERT_LT(c, 4);
        ++count[c];
    }
    EXPECT_EQ(count[1], 0);
    for (int k = 0; k < 4; ++k) {
        // Standard deviation of a binomial count: for f = 0.5 it is sqrt(25000) = 158, so the
        // count may be about 790 off 50000. The letter with frequency 0 has a deviation of 0, and
        // the tiny constant keeps its tolerance above zero. The seed is fixed, so the outcome is
        // the same on every run.
        const double sd = std::sqrt(n * f[k] * (1 - f[k]));
        EXPECT_NEAR(count[k], n * f[k], 5 * sd + 1e-9) << k;
    }
}

// Finds the examples directory next to the tests directory from this source file's own path. The
// path given to the compiler must therefore contain "/tests/", and the sources must still be in
// place when the test runs.
std::string examples_file(const char* leaf) {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/")) + "/examples/" + leaf;
}

std::string error_line(const std::string& line) {
    return "** ERROR:\n  " + line + "\n";
}

TEST(GappedStatsOption, IsASwitchRefusingAValueAndTheLambdaOption) {
    const std::string a = examples_file("genome_a.fa");
    // The switch is off by default, may stand before or after the file name, and may be repeated
    // without an error.
    EXPECT_FALSE(vedo::options_of(vedo::parse_arguments({a})).gapped_stats);
    EXPECT_TRUE(vedo::options_of(vedo::parse_arguments({"--gapped-stats", a})).gapped_stats);
    EXPECT_TRUE(vedo::options_of(vedo::parse_arguments({a, "--gapped-stats", "--gapped-stats"}))
                    .gapped_stats);

    const std::string with_lambda = error_line(
        "\"--gapped-stats\" estimates lambda and K, which -L gives: use one or the other");
    const struct {
        std::vector<std::string> args;
        std::string text;
    } refusals[] = {
        {{"--gapped-stats=1", a}, error_line("\"--gapped-stats\" takes no value")},
        {{"--gapped-stats=", a}, error_line("\"--gapped-stats\" takes no value")},
        {{"--gapped-statistics", a}, error_line("\"--gapped-statistics\" is not a valid argument")},
        {{"--gapped-stats", "-L", "0.2,0.05", a}, with_lambda},
        {{"-L", "0.2,0.05", a, "--gapped-stats"}, with_lambda},
    };
    // The lambda option is refused in both orders, so the conflict cannot be checked just when one
    // of the two options is read. These argument errors carry the usage text, unlike the
    // statistics errors tested above.
    for (const auto& r : refusals) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        try {
            vedo::parse_arguments(r.args);
            ADD_FAILURE() << "accepted";
        } catch (const vedo::error& e) {
            EXPECT_EQ(e.text, r.text);
            EXPECT_EQ(e.status, 1);
            EXPECT_TRUE(e.with_usage);
        }
    }

    // Options filled by hand meet the same refusal when the search starts.
    vedo::search_request r    = vedo::parse_arguments({a});
    // The settings are copied, changed and then put back into the request, so the request uses the
    // edited copy and the parsed settings stay as they were. This route skips the argument parser,
    // so the conflict has to be found again by the run.
    auto by_hand              = std::make_shared<vedo::settings>(*r.options);
    by_hand->opt.gapped_stats = true;
    by_hand->opt.lambda       = 0.2;
    by_hand->opt.K            = 0.05;
    r.options                 = by_hand;
    try {
        vedo::run(r);
        ADD_FAILURE() << "accepted";
    } catch (const vedo::error& e) {
        EXPECT_EQ(e.text, with_lambda);
    }
}

// The search's own E-values, from the lambda and K it reports.
void expect_evalues_follow(const vedo::search& found) {
    const search_context& s = vedo::context_of(found);
    // The sizes are taken as doubles so that their product is not computed in integer arithmetic.
    const double m = s.seq[0].size, n = s.seq[1].size;
    for (const vedo::alignment& a : vedo::alignments(found)) {
        const double expected = s.K * m * n * std::exp(-s.lambda * a.score);
        // The tolerance is relative, since E-values span many orders of magnitude. The added
        // 1e-300 keeps it above zero when a very strong alignment's E-value underflows to 0.
        EXPECT_NEAR(a.evalue, expected, 1e-12 * expected + 1e-300) << a.score;
        EXPECT_NEAR(a.bitscore, (s.lambda * a.score - std::log(s.K)) / std::log(2.0), 1e-9);
    }
}

TEST(GappedStatsSearch, ReplacesLambdaAndKByTheCalibratedOnesTheSameEveryTime) {
    const std::string a = examples_file("genome_a.fa"), b = examples_file("genome_b.fa");
    const vedo::search_ptr plain_search = vedo::run(vedo::parse_arguments({a, b}));
    const vedo::search_ptr gapped_search =
        vedo::run(vedo::parse_arguments({"--gapped-stats", a, b}));
    const vedo::search_ptr again_search =
        vedo::run(vedo::parse_arguments({"--gapped-stats", a, b}));
    const search_context* plain  = &vedo::context_of(*plain_search);
    const search_context* gapped = &vedo::context_of(*gapped_search);
    const search_context* again  = &vedo::context_of(*again_search);

    // The default keeps the ungapped values of the corrected matrix.
    const double ungapped = computeLambda(plain->score.matrix, plain->pair_probabilities);
    EXPECT_EQ(plain->lambda, ungapped);
    EXPECT_EQ(plain->K, computeK(plain->score.matrix, plain->pair_probabilities, ungapped));

    // Gapped: a flatter slope, and the values of the calibration computed on its own.
    EXPECT_LT(gapped->lambda, 0.9 * plain->lambda);
    // Repeats the calibration on the finished search's own context. It takes the ungapped lambda
    // of the plain search, which applies because both runs read the same two files and differ only
    // in the switch.
    const gapped_calibration c = calibrate_gapped_statistics(*gapped, ungapped);
    EXPECT_EQ(gapped->lambda, c.lambda);
    EXPECT_EQ(gapped->K, c.K);
    // The search reports only a share of the chance alignments a full Smith-Waterman has.
    EXPECT_LT(c.K, c.island_K);
    // A count well above zero shows that K was fitted to simulated alignments and did not come
    // from the fallback tested below.
    EXPECT_GE(c.fitted, 30);

    // Same input, same values and results; every E-value and bit score from them.
    EXPECT_EQ(again->lambda, gapped->lambda);
    EXPECT_EQ(again->K, gapped->K);
    const std::vector<vedo::alignment> first  = vedo::alignments(*gapped_search);
    const std::vector<vedo::alignment> second = vedo::alignments(*again_search);
    // Asserted so that the loop does not index past the end of the second list when the runs
    // differ.
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].score, second[i].score);
        EXPECT_EQ(first[i].evalue, second[i].evalue);
    }
    ASSERT_FALSE(first.empty());
    expect_evalues_follow(*gapped_search);
    expect_evalues_follow(*plain_search);
    // The strongest alignment is the same; the flatter slope makes it less significant.
    const vedo::alignment top_plain   = vedo::alignments(*plain_search).front();
    // A reference is enough here because the vector first lives to the end of the test. The plain
    // alignment has to be a copy, since the vector it comes from is a temporary.
    const vedo::alignment& top_gapped = first.front();
    EXPECT_EQ(top_plain.score, top_gapped.score);
    EXPECT_GT(top_gapped.bitscore, 0.0);
    EXPECT_LT(top_gapped.bitscore, top_plain.bitscore);
    // Not a strict comparison: for a very strong alignment both E-values can underflow to 0.
    EXPECT_GE(top_gapped.evalue, top_plain.evalue);
}

// With no alignment passing the entropy filter the simulated search has nothing to count: K is
// that of the islands (conservative), and the log says so.
TEST(GappedStatsSearch, NothingToCountFallsBackToTheIslandRateWithAWarning) {
    char* buffer   = nullptr;
    size_t size    = 0;
    // A memory stream lets the test read the log as a string. The buffer pointer and size are only
    // reliable after a flush or close, and the caller has to free the buffer.
    std::FILE* log = open_memstream(&buffer, &size);
    ASSERT_NE(log, nullptr);
    const std::string a = examples_file("genome_a.fa"), b = examples_file("genome_b.fa");
    const vedo::search_ptr found =
        vedo::run(vedo::parse_arguments({"--gapped-stats", "-e", "6", a, b}), log);
    search_context* s = &vedo::context_of(*found);
    // Closed before the text is read, which also brings buffer and size up to date. The search
    // context still holds the stream pointer, so it must not log again until that pointer is
    // cleared below.
    std::fclose(log);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_NE(text.find("* Warning : \"too few chance alignments to calibrate K: the K of full "
                        "Smith-Waterman alignments is used, E-values are conservative\" \n"),
              std::string::npos)
        << text;
    s->log                     = nullptr;  // the log stream is closed; calibrate silently
    const double ungapped      = computeLambda(s->score.matrix, s->pair_probabilities);
    const gapped_calibration c = calibrate_gapped_statistics(*s, ungapped);
    // With nothing fitted, both the repeated calibration and the search itself must use the island
    // rate for K, while lambda still comes from the calibration.
    EXPECT_EQ(c.fitted, 0);
    EXPECT_EQ(s->K, c.island_K);
    EXPECT_EQ(s->lambda, c.lambda);
}

}  // namespace
