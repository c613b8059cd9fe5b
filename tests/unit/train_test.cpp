// Score training: the estimation on counts of a known model gives back its log-odds scores, the
// column count of a path, the X-drop of trained gaps and the spelling of the scores.
#include "align/align.h"
#include "core/tables.h"
#include "stats/stats.h"
#include "stats/train.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

// A strand-symmetric substitution model: GC content gc, a share `identity` of identical pairs,
// the rest transitions and transversions in the ratio kappa : 1 (each transversion partner alike).
struct model_case {
    const char* name;
    double identity, kappa, gc;
    double delta, epsilon;  // gap opening of one kind per pair column, extension
};

void PrintTo(const model_case& c, std::ostream* os) {
    *os << c.name;
}

const model_case k_models[] = {
    {"close_uniform", 0.95, 2.0, 0.5, 0.005, 0.5},
    {"divergent_uniform", 0.70, 2.0, 0.5, 0.01, 2.0 / 3.0},
    {"very_divergent_gc_rich", 0.60, 3.0, 0.65, 0.02, 0.8},
    {"at_rich_transversions", 0.75, 0.5, 0.3, 0.003, 0.3},
};

int transition_of(int a) {
    return a ^ 2;  // A <-> G, C <-> T
}

// p[a][b] of the model: letter a with its frequency, b its identical, transition or transversion
// partner.
void model_pairs(const model_case& c, double p[4][4]) {
    const double f[4]    = {(1 - c.gc) / 2, c.gc / 2, c.gc / 2, (1 - c.gc) / 2};
    const double changed = 1 - c.identity;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            double given_a;
            if (a == b)
                given_a = c.identity;
            else if (b == transition_of(a))
                given_a = changed * c.kappa / (c.kappa + 1);
            else
                given_a = changed / (c.kappa + 1) / 2;
            p[a][b] = f[a] * given_a;
        }
    // Symmetric in a and b: the mean of the pair and its mirror.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < a; ++b)
            p[a][b] = p[b][a] = (p[a][b] + p[b][a]) / 2;
}

// The counts of n pair columns of the model, exactly in proportion.
train_counts exact_counts(const model_case& c, double n) {
    double p[4][4];
    model_pairs(c, p);
    train_counts counts;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            counts.pairs[a][b] = std::llround(n * p[a][b]);
    const double openings = 2 * c.delta * n;
    counts.gap_openings   = std::llround(openings);
    counts.gap_extensions = std::llround(openings * c.epsilon / (1 - c.epsilon));
    counts.alignments     = 1;
    return counts;
}

constexpr double SCALE = 0.178;  // about the default matrix's

// The unrounded log-odds scores of the model in units of SCALE.
double exact_pair_score(const model_case& c, int a, int b) {
    double p[4][4];
    model_pairs(c, p);
    double f[4] = {};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            f[x] += p[x][y];
    return (std::log(p[a][b] / (f[a] * f[b])) + std::log1p(-2 * c.delta)) / SCALE;
}
double exact_open(const model_case& c) {
    return (std::log(c.delta) + std::log1p(-c.epsilon) - std::log1p(-2 * c.delta)) / SCALE;
}
double exact_extend(const model_case& c) {
    return std::log(c.epsilon) / SCALE;
}

class TrainModel : public ::testing::TestWithParam<model_case> {};

// Counts in the model's proportions give back its probabilities, and scores within rounding of
// its log-odds.
TEST_P(TrainModel, ExactCountsGiveTheLogOddsScores) {
    const model_case& c = GetParam();
    const train_model m = estimate_model(exact_counts(c, 1e8));
    double p[4][4];
    model_pairs(c, p);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            EXPECT_NEAR(m.pair[a][b], p[a][b], 1e-6) << a << b;
    EXPECT_NEAR(m.delta, c.delta, 1e-6);
    EXPECT_NEAR(m.epsilon, c.epsilon, 1e-6);

    const trained_scores t = scores_of_model(m, SCALE);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            EXPECT_LE(std::abs(t.matrix[4 * a + b] - exact_pair_score(c, a, b)), 0.5 + 1e-3)
                << a << b;
    EXPECT_LE(std::abs(t.gap_open - exact_open(c)), 0.5 + 1e-3);
    EXPECT_LE(std::abs(t.gap_extend - exact_extend(c)), 0.5 + 1e-3);
    EXPECT_TRUE(scores_usable(t, m.background));
}

// Columns drawn at random from the model, on one strand and with the pairs one way round only
// (sequence 1 always the letter drawn first), give scores within one of the log-odds.
TEST_P(TrainModel, SampledColumnsGiveScoresNearTheLogOdds) {
    const model_case& c = GetParam();
    double p[4][4];
    model_pairs(c, p);
    // The unsymmetric model the columns come from: the mass of (a, b), b < a, moved to (b, a).
    std::vector<double> weights;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            weights.push_back(b < a ? 0.0 : b == a ? p[a][b] : 2 * p[a][b]);
    std::mt19937_64 random(12345);
    std::discrete_distribution<int> draw(weights.begin(), weights.end());
    train_counts counts;
    const int n = 2000000;
    for (int i = 0; i < n; ++i) {
        const int k = draw(random);
        ++counts.pairs[k / 4][k % 4];
    }
    counts.gap_openings    = std::llround(2 * c.delta * n);
    counts.gap_extensions  = std::llround(counts.gap_openings * c.epsilon / (1 - c.epsilon));
    const train_model m    = estimate_model(counts);
    const trained_scores t = scores_of_model(m, SCALE);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            EXPECT_LE(std::abs(t.matrix[4 * a + b] - exact_pair_score(c, a, b)), 1.0) << a << b;
    // The matrix is that of both strands and both orders.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(t.matrix[4 * a + b], t.matrix[4 * b + a]);
            EXPECT_EQ(t.matrix[4 * a + b], t.matrix[4 * (3 - a) + (3 - b)]);
        }
}

// Computed two ways: the lambda of the trained matrix for its own background is the scale the
// scores were made on, within what the rounding and the share of the pairs left to gaps
// (ln(1 - 2 delta) in every pair score) move it: the small scores of divergent models the most.
TEST_P(TrainModel, TrainedMatrixHasTheScaleAsItsLambda) {
    const model_case& c    = GetParam();
    const train_model m    = estimate_model(exact_counts(c, 1e8));
    const trained_scores t = scores_of_model(m, SCALE);
    int values[16];
    std::copy(t.matrix, t.matrix + 16, values);
    const cost_matrix matrix = full_cost_matrix(values);
    const std::unique_ptr<double*, free_deleter> P(double_directtable(4, 4));
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            P.get()[a][b] = m.background[a] * m.background[b];
    const double lambda = computeLambda(matrix, P.get());
    EXPECT_NEAR(lambda, SCALE, 0.2 * SCALE);
}

INSTANTIATE_TEST_SUITE_P(Models, TrainModel, ::testing::ValuesIn(k_models),
                         [](const auto& i) { return std::string(i.param.name); });

// Few columns: the pseudocounts keep every score finite and bounded, gaps included.
TEST(TrainEstimate, NoGapsAndMissingPairsStayBounded) {
    train_counts counts;
    counts.pairs[0][0] = counts.pairs[3][3] = 500;
    counts.pairs[1][1] = counts.pairs[2][2] = 500;
    const train_model m                     = estimate_model(counts);
    const trained_scores t                  = scores_of_model(m, SCALE);
    for (const int v : t.matrix) {
        EXPECT_GE(v, -MAX_TRAINED_SCORE);
        EXPECT_LE(v, MAX_TRAINED_SCORE);
    }
    EXPECT_LE(t.gap_extend, -1);
    EXPECT_LE(t.gap_open, t.gap_extend);
    EXPECT_GE(t.gap_open, -MAX_TRAINED_SCORE);
    EXPECT_TRUE(scores_usable(t, m.background));
}

// Letters of unrelated sequences give no usable scores; neither do scores all below zero.
TEST(TrainEstimate, ScoresOfChanceAreRefused) {
    train_counts counts;
    for (auto& row : counts.pairs)
        for (int64_t& v : row)
            v = 100000;
    const train_model m = estimate_model(counts);
    EXPECT_FALSE(scores_usable(scores_of_model(m, SCALE), m.background));
    trained_scores negative;
    for (int& v : negative.matrix)
        v = -1;
    EXPECT_FALSE(scores_usable(negative, m.background));
}

// The columns of a path: pairs of A, C, G, T and U in either case, letters against gaps as
// openings and extensions, runs a failed traceback left uncounted passed over.
TEST(TrainCounts, PairsAndGapsOfAPath) {
    // Codes: A 0, C 1, G 2, T 3, N 6, U 7, lowercase + 16.
    const uint8_t seq1[] = {0, 1, 2, 3, 16, 7, 6, 0, 0, 0, 0, 1, 1};
    const uint8_t seq2[] = {0, 1, 0, 3, 0, 23, 0, 2, 2, 2, 2, 2, 2};
    scoped_column_path p;
    append_columns(p.path, COLUMN_PAIR, 0, 0, 7);           // AA CC GA TT aA Uu NA(not counted)
    append_columns(p.path, COLUMN_QUERY_ONLY, 7, 7, 3, 1);  // one gap of 3
    append_columns(p.path, COLUMN_SUBJECT_ONLY, 10, 7, 2, 2);
    append_columns(p.path, COLUMN_PAIR, 10, 9, 2, 0, /*counted=*/false);
    append_columns(p.path, COLUMN_PAIR, 12, 11, 1);  // CG
    train_counts c;
    count_columns(p.path, seq1, seq2, c);
    int64_t expected[4][4] = {};
    expected[0][0]         = 2;  // AA, aA
    expected[1][1]         = 1;
    expected[2][0]         = 1;
    expected[3][3]         = 2;  // TT, Uu
    expected[1][2]         = 1;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(c.pairs[a][b], expected[a][b]) << a << b;
    EXPECT_EQ(c.gap_openings, 3);
    EXPECT_EQ(c.gap_extensions, 2);
    EXPECT_EQ(c.alignments, 0);
}

TEST(TrainScores, XdropCrossesAGapOfTheTrainedCosts) {
    struct {
        int given, open, extend, expected;
    } const cases[] = {
        {25, -35, -2, 55},    // one and a half times a gap of one letter
        {25, -16, -4, 30},    //
        {70, -35, -2, 70},    // a larger given one stays
        {25, -60, -20, 100},  // at most what -X takes
    };
    for (const auto& c : cases)
        EXPECT_EQ(trained_xdrop(c.given, c.open, c.extend), c.expected) << c.open << c.extend;
}

TEST(TrainScores, SpelledAsTheOptionsTakeThem) {
    trained_scores t;
    for (int i = 0; i < 16; ++i)
        t.matrix[i] = i % 5 == 0 ? 6 : -i;
    t.gap_open   = -35;
    t.gap_extend = -2;
    t.xdrop      = 55;
    EXPECT_EQ(scores_text(t), "-C 6,-1,-2,-3,-4,6,-6,-7,-8,-9,6,-11,-12,-13,-14,6 -G -35,-2 -X 55");
}

}  // namespace
