// Karlin-Altschul statistics, chaining distances and the two-dimensional tables.
#include "stats/stats.h"
#include "test_util.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The A/C/G/T block by the four-cost rule: equal bases match, A-G and C-T are transitions.
void set_block(int match, int transversion, int transition) {
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            gp_substitution_matrix[a][b] =
                a == b ? match : (a % 2 == b % 2 ? transition : transversion);
}

void set_block16(const int v[16]) {
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            gp_substitution_matrix[a][b] = v[4 * a + b];
}

double** pairs_of(const double f0[4], const double f1[4]) {
    double** P = double_directtable(4, 4);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            P[a][b] = f0[a] * f1[b];
    return P;
}

double sum_exp(double* const* P, double x) {
    double f = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            f += P[a][b] * std::exp(x * gp_substitution_matrix[a][b]);
    return f;
}

const double k_uniform[4] = {0.25, 0.25, 0.25, 0.25};

// The word table is a block of rows plus a separate array of row pointers.
void free_word_table(double** w) {
    std::free(w[0]);
    std::free(w);
    gv_word_probabilities = nullptr;
}

void reset_delta_shift() {
    std::free(gv_delta_shift);
    gv_delta_shift = nullptr;
}

testing::Matcher<const std::string&> exactly(const std::string& s) {
    return testing::Matcher<const std::string&>(s);
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional tables

TEST(DirectTable, RowsFollowEachOtherInOneBlock) {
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
                it[r][c] = r * s[1] + c;
                dt[r][c] = r + 0.5;
            }
        }
        EXPECT_EQ(it[s[0] - 1][s[1] - 1], s[0] * s[1] - 1);
        std::free(it);
        std::free(dt);
    }
}

// ---------------------------------------------------------------------------------------------
// Frequencies and pair probabilities

TEST(Frequencies, PerFileAndEmptyFileCountsAsUniform) {
    int c0[4]  = {1, 2, 3, 4};
    int c1[4]  = {0, 0, 0, 0};
    double** f = computeFrequencies(c0, c1);
    EXPECT_EQ(f, gv_frequencies);
    const double expected0[4] = {0.1, 0.2, 0.3, 0.4};
    for (int b = 0; b < 4; ++b) {
        EXPECT_DOUBLE_EQ(f[0][b], expected0[b]);
        EXPECT_DOUBLE_EQ(f[1][b], 0.25);
        EXPECT_EQ(c1[b], 1);  // replaced in place
    }
    EXPECT_EQ(c0[3], 4);

    double** P = computePairProbabilities(f);
    EXPECT_EQ(P, gv_pair_probabilities);
    double total = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            EXPECT_DOUBLE_EQ(P[a][b], expected0[a] * 0.25);
            total += P[a][b];
        }
    EXPECT_NEAR(total, 1.0, 1e-15);
    std::free(f);
    std::free(P);
    gv_frequencies = gv_pair_probabilities = nullptr;
}

TEST(Frequencies, LargeCountsDoNotOverflow) {
    int c0[4]  = {2000000000, 2000000000, 2000000000, 2000000000};
    int c1[4]  = {0, 0, 0, 2147483647};
    double** f = computeFrequencies(c0, c1);
    for (int b = 0; b < 4; ++b)
        EXPECT_DOUBLE_EQ(f[0][b], 0.25);
    EXPECT_DOUBLE_EQ(f[1][3], 1.0);
    std::free(f);
    gv_frequencies = nullptr;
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

TEST_P(Karlin, LambdaIsThePositiveRootAndKTheSeries) {
    const karlin_case& c = GetParam();
    set_block16(c.block);
    double** P          = pairs_of(c.f0, c.f1);
    const double lambda = computeLambda(P);
    EXPECT_GT(lambda, 0.0);
    EXPECT_NEAR(sum_exp(P, lambda), 1.0, 1e-8);
    EXPECT_NEAR(lambda, c.lambda, 1e-8);
    EXPECT_NEAR(computeK(P, lambda), c.K, 1e-7);
    std::free(P);
}

INSTANTIATE_TEST_SUITE_P(Cases, Karlin, testing::ValuesIn(k_karlin_cases),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(Karlin, DefaultCostsUniformAreAboutTheKnownValues) {
    set_block(5, -4, -3);
    double** P          = pairs_of(k_uniform, k_uniform);
    const double lambda = computeLambda(P);
    EXPECT_NEAR(lambda, 0.18, 0.005);
    EXPECT_NEAR(computeK(P, lambda), 0.16, 0.005);
    std::free(P);
}

const std::string k_lambda_message =
    "* Error : \"Lambda value cannot be computed\\n\" \" Most common reason is a strong AT/GC "
    "sequence bias ...\\n\" \" Please fix it with the -L option, or change the scoring system "
    "with the -C parameter\\n\" \" Example : -C 5,-4\\n\" \n";

struct lambda_error_case {
    const char* label;
    int match, transversion, transition;
    double f0[4], f1[4];
};

const lambda_error_case k_lambda_errors[] = {
    {"at_only_composition", 5, -4, -3, {0.5, 0, 0, 0.5}, {0.5, 0, 0, 0.5}},
    {"non_negative_expected_score", 5, -1, -1, {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
    {"no_positive_entry", 0, -4, -3, {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}},
    // Negative expected score, but the only positive scores belong to pairs that never occur.
    {"positive_entries_never_drawn", 5, -4, -3, {1, 0, 0, 0}, {0, 1, 0, 0}},
};

class LambdaError : public testing::TestWithParam<lambda_error_case> {};

TEST_P(LambdaError, ExitsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const lambda_error_case& c = GetParam();
    set_block(c.match, c.transversion, c.transition);
    double** P = pairs_of(c.f0, c.f1);
    EXPECT_EXIT(computeLambda(P), testing::ExitedWithCode(1), exactly(k_lambda_message));
    std::free(P);
}

INSTANTIATE_TEST_SUITE_P(Cases, LambdaError, testing::ValuesIn(k_lambda_errors),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(KError, ScoresTooWideForTheTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_block(200000, -200000, -200000);
    double** P = pairs_of(k_uniform, k_uniform);
    EXPECT_EXIT(computeK(P, 1e-5), testing::ExitedWithCode(1),
                exactly("* Error : \"compute K is not possible, because the scores given (-C "
                        "parameter) are too large\\n\" \n"));
    std::free(P);
}

TEST(KError, LargestTableIsAccepted) {
    // (smax - smin + 1) * 20 + 1 = 4194301: just inside the limit.
    set_block(104857, -104857, -104857);
    double** P     = pairs_of(k_uniform, k_uniform);
    const double K = computeK(P, 1e-5);
    EXPECT_TRUE(std::isfinite(K));
    std::free(P);
}

TEST(KError, ExponentTooLarge) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_block(5, -4, -3);
    double** P = pairs_of(k_uniform, k_uniform);
    // A negative lambda turns the factors of negative scores above 1e17 (e^(1 * 80)).
    EXPECT_EXIT(computeK(P, -1.0), testing::ExitedWithCode(1),
                exactly("* Error : \"compute K,  exponent is too large\\n\" \n"));
    std::free(P);
}

// ---------------------------------------------------------------------------------------------
// Minimal score, E-value, bit score

struct min_score_case {
    const char* label;
    double K, lambda, m, n, E;
    int expected;
};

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
            const int min = computeMinScore(K, lambda, s[0], s[1], E);
            EXPECT_GE(computeEvalue(K, lambda, s[0], s[1], min), E * (1 - 1e-12));
            EXPECT_LT(computeEvalue(K, lambda, s[0], s[1], min + 1), E);
        }
}

TEST(EvalueAndBitScore, MonotoneAndConsistent) {
    const double K = 0.16, lambda = 0.18, m = 16569, n = 48502;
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
    EXPECT_DOUBLE_EQ(computeEvalue(K, lambda, m, n, 0), K * m * n);
    EXPECT_DOUBLE_EQ(computeBitScore(1.0, std::log(2.0), 10), 10.0);
}

// ---------------------------------------------------------------------------------------------
// Waiting time (rho)

// Independent model: a Markov chain over the length of the current run of matches; the mass
// absorbed at length k after L letters is P(first run of k completed within L letters).
int waiting_time_reference(double p, int k, double alpha) {
    std::vector<double> state(k + 1, 0.0), next(k + 1);
    state[0]    = 1.0;
    double done = (k == 0) ? 1.0 : 0.0;
    for (int letters = 0; letters < 100000000; ++letters) {
        if (done >= 1.0 - alpha) return letters + 1;
        std::fill(next.begin(), next.end(), 0.0);
        for (int r = 0; r < k; ++r) {
            next[0] += state[r] * (1 - p);
            next[r + 1] += state[r] * p;
        }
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
    if (c.expected != 0) {
        EXPECT_EQ(rho, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitingTime, testing::ValuesIn(k_waiting_cases),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(WaitingTime, GrowsWithMutationsAndShrinksWithTolerance) {
    int last = 0;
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
    std::vector<double> f(2 * n + 1, 0.0), g(2 * n + 1);
    f[n] = 1.0;  // index i is the sum i - n
    for (int step = 0; step < n; ++step) {
        std::fill(g.begin(), g.end(), 0.0);
        for (int i = 0; i <= 2 * n; ++i) {
            if (f[i] == 0.0) continue;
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

class RandomWalk : public testing::TestWithParam<walk_case> {};

TEST_P(RandomWalk, MatchesStepByStepConvolution) {
    const walk_case& c               = GetParam();
    const double* f                  = randomwalk_probability_of_pos3(c.x, c.n);
    const std::vector<double> expect = walk_reference(c.x, c.n);
    double total                     = 0.0;
    for (int i = 0; i <= 2 * c.n; ++i) {
        EXPECT_NEAR(f[i], expect[i], 1e-13) << "entry " << i;
        EXPECT_NEAR(f[i], f[2 * c.n - i], 1e-12 * f[i]) << "entry " << i;  // symmetric
        total += f[i];
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    std::free(const_cast<double*>(f));
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomWalk,
                         testing::Values(walk_case{0.08, 0}, walk_case{0.08, 1}, walk_case{0.08, 2},
                                         walk_case{0.08, 3}, walk_case{0.08, 7},
                                         walk_case{0.08, 64}, walk_case{0.08, 135},
                                         walk_case{0.0, 20}, walk_case{1.0, 9}, walk_case{0.5, 100},
                                         walk_case{0.3, 1000}),
                         [](const auto& i) {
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
    if (c.expected >= 0) {
        EXPECT_EQ(d, c.expected);
    }
    EXPECT_LE(d, c.n);
    // Reference: the first d whose central mass reaches 1 - alpha.
    const std::vector<double> f = walk_reference(c.x, c.n);
    double mass                 = f[c.n];
    int ref                     = 0;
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
    int delta;
    std::vector<int> expected;
};

class DeltaShift : public testing::TestWithParam<shift_case> {};

TEST_P(DeltaShift, ZeroThenAlternatingOutwards) {
    const shift_case& c = GetParam();
    reset_delta_shift();
    gv_delta = c.delta;
    initialise_deltashift();
    ASSERT_NE(gv_delta_shift, nullptr);
    EXPECT_EQ(std::vector<int>(gv_delta_shift, gv_delta_shift + 2 * c.delta + 1), c.expected);
    reset_delta_shift();
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaShift,
                         testing::Values(shift_case{0, {0}}, shift_case{1, {0, -1, 1}},
                                         shift_case{3, {0, -1, 1, -2, 2, -3, 3}}),
                         [](const auto& i) { return "delta" + std::to_string(i.param.delta); });

TEST(DeltaShift, SecondCallKeepsTheTable) {
    reset_delta_shift();
    gv_delta = 2;
    initialise_deltashift();
    int* first = gv_delta_shift;
    gv_delta   = 6;
    initialise_deltashift();
    EXPECT_EQ(gv_delta_shift, first);
    EXPECT_EQ(std::vector<int>(first, first + 5), (std::vector<int>{0, -1, 1, -2, 2}));
    reset_delta_shift();
}

// ---------------------------------------------------------------------------------------------
// Trinucleotide pair probabilities

TEST(WordProbabilities, ProductOfTheTwoCompositions) {
    int c0[64] = {}, c1[64] = {};
    c0[0]      = 3;  // AAA
    c0[27]     = 1;  // CGT
    c1[63]     = 2;  // TTT
    c1[6]      = 2;  // ACG
    c1[0]      = 4;  // AAA
    double** w = computeWordMutationProbabilities(c0, c1);
    EXPECT_EQ(w, gv_word_probabilities);
    double total = 0.0;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(w[i], w[0] + 64 * i);
        for (int j = 0; j < 64; ++j)
            total += w[i][j];
    }
    EXPECT_NEAR(total, 1.0, 1e-15);
    EXPECT_DOUBLE_EQ(w[0][0], 3.0 * 4 / (4 * 8));
    EXPECT_DOUBLE_EQ(w[27][63], 1.0 * 2 / (4 * 8));
    EXPECT_DOUBLE_EQ(w[0][6], 3.0 * 2 / (4 * 8));
    EXPECT_EQ(w[63][0], 0.0);
    EXPECT_EQ(w[1][1], 0.0);
    free_word_table(w);
}

TEST(WordProbabilities, LargeCountsDoNotOverflow) {
    int c0[64], c1[64];
    for (int i = 0; i < 64; ++i)
        c0[i] = c1[i] = 30000000;
    double** w = computeWordMutationProbabilities(c0, c1);
    EXPECT_DOUBLE_EQ(w[5][9], 1.0 / 4096);
    free_word_table(w);
}

TEST(WordProbabilities, NoTrinucleotideGivesZeros) {
    int some[64] = {}, none[64] = {};
    some[10]              = 5;
    const int* sides[][2] = {{some, none}, {none, some}, {none, none}};
    for (const auto& s : sides) {
        double** w = computeWordMutationProbabilities(s[0], s[1]);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j)
                ASSERT_EQ(w[i][j], 0.0) << i << " " << j;
        free_word_table(w);
    }
}

}  // namespace
