// Gapped-region columns, alignment statistics and the filtering phase.
#include "align/align.h"
#include "core/errors.h"
#include "core/letters.h"
#include "core/tables.h"
#include "test_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint8_t A = 0, C = 1, G = 2;

const region_names TEST_NAMES = {"region_test()", "region_test"};

// A context with the default costs (match 5, transition -3, other mismatch -4, gap -16 / -4)
// and a band of delta = 1.
std::unique_ptr<search_context> align_context() {
    auto ctx = test_context();
    set_chaining_distances(*ctx, 135, 1);  // by hand: the cases are drawn for a band of 1
    return ctx;
}

// The default context; tests change ctx->score (what regions are rebuilt with) and ctx->opt
// (the -e threshold the filter reads).
class AlignTest : public ::testing::Test {
  protected:
    std::unique_ptr<search_context> ctx = align_context();
    region_setting setting() const { return {&ctx->score, ctx->log}; }
};

// A worker record of ctx (the statistics and the filter use its tables); it owns its MA list.
struct test_worker {
    feature* w;
    explicit test_worker(search_context* ctx) : w(make_search_worker(*ctx)) {}
    ~test_worker() { free_feature(w); }
    test_worker(const test_worker&)            = delete;
    test_worker& operator=(const test_worker&) = delete;
    int pair_total() const {
        int t = 0;
        for (int u = 0; u < 64; ++u)
            for (int v = 0; v < 64; ++v)
                t += w->trinuc_pair_count[u][v];
        return t;
    }
};

// Trinucleotide value of three letters (A 0, C 1, G 2, T 3; the oldest in the high bits).
int tri(const char* s) {
    auto v = [](char c) { return int(std::strchr("ACGT", c) - "ACGT"); };
    return v(s[0]) * 16 + v(s[1]) * 4 + v(s[2]);
}

// An MA built by hand: tuples given by their starts on both sequences and their sizes.
using run = hand_run;
MA* make_MA(int left1, int left2, int right1, int right2, std::vector<run> runs, int score = 100) {
    return hand_MA(left1, left2, right1, right2, runs, score);
}

// Steps of a region as digits; the region is the whole of both strings (origin at their ends for
// the left region, at their starts otherwise).
std::string steps_of(const region_setting& rs, region_kind kind, const std::vector<uint8_t>& s1,
                     const std::vector<uint8_t>& s2) {
    int r1 = int(s1.size()), r2 = int(s2.size());
    std::vector<uint8_t> steps(size_t(r1 + r2 + 1));
    int p1 = kind == REGION_LEFT ? r1 : 0, p2 = kind == REGION_LEFT ? r2 : 0;
    int n = region_steps(rs, kind, s1.data(), p1, r1, s2.data(), p2, r2, &TEST_NAMES, steps.data());
    std::string out;
    for (int t = 0; t < n; ++t)
        out += char('0' + steps[size_t(t)]);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Region columns on hand-made cases

struct region_case {
    const char* name;
    region_kind kind;
    const char* s1;
    const char* s2;
    int open, extend;  // gap costs
    int ag;            // score of A (sequence 1) against G (sequence 2); 0 keeps the default
    const char* steps;
};

// clang-format off
const region_case REGION_CASES[] = {
    // A single gap letter, on each side, in each kind of region.
    {"between_seq1_letter_against_gap", REGION_BETWEEN, "ACTGT", "ACGT",  -16, -4, 0, "11321"},
    {"between_seq2_letter_against_gap", REGION_BETWEEN, "ACGT",  "ACTGT", -16, -4, 0, "11421"},
    {"right_seq1_letter_against_gap",   REGION_RIGHT,   "ACTGT", "ACGT",  -16, -4, 0, "11321"},
    {"right_seq2_letter_against_gap",   REGION_RIGHT,   "ACGT",  "ACTGT", -16, -4, 0, "11421"},
    // Left: opening and kind 2 are seen from the origin, the region's right end.
    {"left_seq1_letter_against_gap",    REGION_LEFT,    "ACTGT", "ACGT",  -16, -4, 0, "12311"},
    {"left_seq2_letter_against_gap",    REGION_LEFT,    "ACGT",  "ACTGT", -16, -4, 0, "12411"},
    // Rooms of 0: nothing, or a pure gap opened at the origin.
    {"between_both_rooms_zero",         REGION_BETWEEN, "",      "",      -16, -4, 0, ""},
    {"between_room1_zero",              REGION_BETWEEN, "",      "GGG",   -16, -4, 0, "466"},
    {"between_room2_zero",              REGION_BETWEEN, "CC",    "",      -16, -4, 0, "35"},
    // The path reaches the edge of one sequence: the rest is a gap run against the origin.
    {"between_gap_run_at_origin",       REGION_BETWEEN, "GGA",   "A",     -16, -4, 0, "352"},
    {"left_gap_run_at_origin",          REGION_LEFT,    "AGG",   "A",     -16, -4, 0, "153"},
    {"right_ends_in_gap_run",           REGION_RIGHT,   "A",     "AGG",   -16, -4, 0, "146"},
    // The left region's first column pairs its first letters even though a gap scores higher
    // there; the gap state is carried to the next cell.
    {"left_corner_is_always_a_pair",    REGION_LEFT,    "GACGT", "ACGT",  -16, -4, 0, "13111"},
    // Ties.
    {"corner_tie_takes_pair",           REGION_BETWEEN, "A",     "C",     -2,  -2, 0, "1"},
    {"pair_tie_takes_pair_predecessor", REGION_BETWEEN, "AC",    "CC",    -2,  -2, 0, "11"},
    {"gap_tie_takes_lower_slot",        REGION_BETWEEN, "A",     "C",     -2,  -1, 0, "45"},
    {"gap_tie_takes_opening",           REGION_BETWEEN, "A",     "CG",    -10, -2, -20, "14"},
};
// clang-format on

void PrintTo(const region_case& c, std::ostream* os) {
    *os << c.name;
}

class RegionCases : public AlignTest, public ::testing::WithParamInterface<region_case> {};

TEST_P(RegionCases, StepKindsInSequenceOrder) {
    const region_case& c  = GetParam();
    ctx->score.gap_open   = c.open;
    ctx->score.gap_extend = c.extend;
    if (c.ag != 0) ctx->score.matrix.cell[A][G] = c.ag;
    testing::internal::CaptureStderr();
    std::string got = steps_of(setting(), c.kind, encode(c.s1), encode(c.s2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got, c.steps);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegionCases, ::testing::ValuesIn(REGION_CASES),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(AlignTest, WorkedExampleRightRegionIsOneOpeningThenPairs) {
    // The right region of ACGTTACGGA / ACGTACGGA after the tuple ACGT: rooms 6 and 5.
    std::vector<uint8_t> s1 = encode("ACGTTACGGA"), s2 = encode("ACGTACGGA");
    std::vector<uint8_t> steps(12);
    int n = region_steps(setting(), REGION_RIGHT, s1.data(), 4, 6, s2.data(), 4, 5, &TEST_NAMES,
                         steps.data());
    std::string got;
    for (int t = 0; t < n; ++t)
        got += char('0' + steps[size_t(t)]);
    EXPECT_EQ(got, "321111");
}

TEST_F(AlignTest, SelfComparisonNeverPairsALetterWithItself) {
    // One buffer on both sides, the region on the main diagonal: a letter may only meet itself
    // through a gap, so the best path leaves the diagonal.
    std::vector<uint8_t> s = encode("ACGTACGT");
    std::vector<uint8_t> steps(17);
    int n  = region_steps(setting(), REGION_BETWEEN, s.data(), 0, 8, s.data(), 0, 8, &TEST_NAMES,
                          steps.data());
    int q1 = 0, q2 = 0;
    for (int t = 0; t < n; ++t) {
        uint8_t k = steps[size_t(t)];
        if (step_is_pair(k)) {
            EXPECT_NE(q1, q2) << "column " << t;
        }
        q1 += step_uses_seq1(k);
        q2 += step_uses_seq2(k);
    }
    EXPECT_EQ(q1, 8);
    EXPECT_EQ(q2, 8);
}

// ---------------------------------------------------------------------------------------------
// Region columns against a plain full-matrix reference on seeded random regions

constexpr int64_t REF_NEG = -(int64_t(1) << 50);

struct reference_dp {
    int room1, room2;
    std::vector<int64_t> H, G;
    int64_t h(int i, int j) const { return H[size_t(i * (room2 + 1) + j)]; }
    int64_t g(int i, int j) const { return G[size_t(i * (room2 + 1) + j)]; }
};

// Cell (i, j) = i letters of sequence 1 and j of sequence 2 from the origin; the band keeps the
// larger-room sequence at most `up` letters ahead and the other at most N.
reference_dp reference(const scoring& sc, region_kind kind, const uint8_t* s1, int p1, int room1,
                       const uint8_t* s2, int p2, int room2) {
    const int N = sc.band_radius, d = std::abs(room1 - room2);
    const int up           = (kind == REGION_BETWEEN || d > N) ? N + d : N;
    const bool seq1_larger = room1 >= room2;
    reference_dp r{room1, room2, {}, {}};
    const size_t cells = size_t(room1 + 1) * size_t(room2 + 1);
    r.H.assign(cells, REF_NEG);
    r.G.assign(cells, REF_NEG);
    auto at     = [&](int i, int j) { return size_t(i * (room2 + 1) + j); };
    auto inband = [&](int i, int j) {
        int ahead = seq1_larger ? i - j : j - i;
        return ahead <= up && -ahead <= N;
    };
    auto pair = [&](int i, int j) -> int64_t {
        const uint8_t* a = kind == REGION_LEFT ? s1 + (p1 - i) : s1 + (p1 + i - 1);
        const uint8_t* b = kind == REGION_LEFT ? s2 + (p2 - j) : s2 + (p2 + j - 1);
        return a == b ? REF_NEG : sc.matrix.cell[*a][*b];
    };
    for (int i = 0; i <= room1; ++i) {
        for (int j = 0; j <= room2; ++j) {
            if (!inband(i, j)) continue;
            if (i == 0 && j == 0) {
                r.H[at(0, 0)] = 0;
                continue;
            }
            if (i > 0 && j > 0 && inband(i - 1, j - 1))
                r.H[at(i, j)] = std::max(r.H[at(i - 1, j - 1)], r.G[at(i - 1, j - 1)]) + pair(i, j);
            int64_t best = REF_NEG;
            if (i > 0 && inband(i - 1, j))
                best = std::max(
                    {best, r.H[at(i - 1, j)] + sc.gap_open, r.G[at(i - 1, j)] + sc.gap_extend});
            if (j > 0 && inband(i, j - 1))
                best = std::max(
                    {best, r.H[at(i, j - 1)] + sc.gap_open, r.G[at(i, j - 1)] + sc.gap_extend});
            r.G[at(i, j)] = best;
        }
    }
    return r;
}

// Score of the columns: pair scores, and open + (n - 1) extend for every run of n gap columns
// (a run may pass from one sequence to the other). q1, q2: the region's first positions.
int64_t rescore(const scoring& sc, const uint8_t* s1, int q1, const uint8_t* s2, int q2,
                const uint8_t* steps, int n, bool* self_pair) {
    int64_t total = 0;
    bool in_gap   = false;
    *self_pair    = false;
    for (int t = 0; t < n; ++t) {
        if (step_is_pair(steps[t])) {
            if (s1 + q1 == s2 + q2) *self_pair = true;
            total += sc.matrix.cell[s1[q1]][s2[q2]];
            ++q1, ++q2;
            in_gap = false;
        } else {
            total += in_gap ? sc.gap_extend : sc.gap_open;
            in_gap = true;
            if (step_uses_seq1(steps[t]))
                ++q1;
            else
                ++q2;
        }
    }
    return total;
}

// Each kind agrees with the column next to it on the origin's side (the left neighbour between
// tuples and on the right, the right neighbour on the left); returns the first bad column or -1.
// A left region with both rooms used starts with its forced corner pair.
int first_inconsistent_kind(region_kind kind, bool corner_pair, const uint8_t* steps, int n) {
    for (int t = 0; t < n; ++t) {
        if (corner_pair && t == 0) {
            if (steps[0] != STEP_PAIR) return 0;
            continue;
        }
        int towards_origin = kind == REGION_LEFT ? t + 1 : t - 1;
        bool after_gap =
            towards_origin >= 0 && towards_origin < n && !step_is_pair(steps[towards_origin]);
        uint8_t k = steps[t];
        if (step_is_pair(k)) {
            if (k != (after_gap ? STEP_PAIR_AFTER_GAP : STEP_PAIR)) return t;
        } else {
            bool opening = k == STEP_GAP1_OPEN || k == STEP_GAP2_OPEN;
            if (opening == after_gap) return t;
        }
    }
    return -1;
}

TEST_F(AlignTest, RandomRegionsMatchTheReferenceDynamicProgramming) {
    const char* letters = "ACGTACGTACGTNacgU";
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return int(rng() % unsigned(hi - lo + 1)) + lo; };
        set_chaining_distances(*ctx, 135, pick(0, 3));  // by hand: bands of 0 to 3
        ctx->score.gap_open   = -pick(2, 16);
        ctx->score.gap_extend = -pick(0, 5);
        region_kind kind      = region_kind(pick(0, 2));
        const int N           = ctx->delta + 1;
        int room1             = pick(0, 12);
        int room2             = std::max(0, room1 + pick(-N - 2, N + 2));
        if (kind != REGION_BETWEEN && pick(0, 3) != 0)
            room2 = std::max(0, room1 + pick(-N, N));  // mostly the geometry extensions give
        const bool self = pick(0, 4) == 0;
        SCOPED_TRACE("seed " + std::to_string(seed));

        // Sequence 2 is sequence 1 with point changes, so that paths have structure. Both
        // buffers hold the region only, so a letter read outside it is an address fault.
        std::vector<uint8_t> b1(static_cast<size_t>(room1)), b2;
        for (auto& x : b1)
            x = uint8_t(std::strchr(gv_alphabet, letters[pick(0, 16)]) - gv_alphabet);
        const uint8_t *s1, *s2;
        int p1, p2;
        std::vector<uint8_t> shared;
        if (self) {
            // One buffer; the two sides overlap with a small shift.
            int shift = pick(0, N), len = std::max(room1, shift + room2) + shift;
            shared.resize(size_t(len));
            for (auto& x : shared)
                x = uint8_t(pick(0, 3));
            s1 = s2 = shared.data();
            if (kind == REGION_LEFT) {
                p1 = len - shift;
                p2 = len;
                if (p1 < room1 || p2 < room2) continue;
            } else {
                p1 = 0;
                p2 = shift;
            }
        } else {
            for (int j = 0; j < room2; ++j)
                b2.push_back(j < room1 && pick(0, 3) != 0 ? b1[size_t(j)] : uint8_t(pick(0, 3)));
            s1 = b1.data();
            s2 = b2.data();
            p1 = kind == REGION_LEFT ? room1 : 0;
            p2 = kind == REGION_LEFT ? room2 : 0;
        }

        std::vector<uint8_t> steps(size_t(room1 + room2 + 1), 0xEE);
        int fb = -1, fe = -1;
        testing::internal::CaptureStderr();
        int n = region_steps_traced(setting(), kind, s1, p1, room1, s2, p2, room2, &TEST_NAMES,
                                    steps.data(), &fb, &fe);
        ASSERT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(fb, fe) << "no filler without a warning";

        int used1 = 0, used2 = 0;
        for (int t = 0; t < n; ++t) {
            ASSERT_GE(steps[size_t(t)], STEP_PAIR);
            ASSERT_LE(steps[size_t(t)], STEP_GAP2_EXTEND);
            used1 += step_uses_seq1(steps[size_t(t)]);
            used2 += step_uses_seq2(steps[size_t(t)]);
        }
        ASSERT_EQ(used1, room1);
        ASSERT_EQ(used2, room2);
        ASSERT_EQ(first_inconsistent_kind(kind, kind == REGION_LEFT && room1 > 0 && room2 > 0,
                                          steps.data(), n),
                  -1);

        reference_dp ref = reference(ctx->score, kind, s1, p1, room1, s2, p2, room2);
        const int q1     = kind == REGION_LEFT ? p1 - room1 : p1;
        const int q2     = kind == REGION_LEFT ? p2 - room2 : p2;
        bool self_pair;
        int64_t got = rescore(ctx->score, s1, q1, s2, q2, steps.data(), n, &self_pair);
        int64_t want;
        if (kind != REGION_LEFT || room1 == 0 || room2 == 0) {
            want = std::max(ref.h(room1, room2), ref.g(room1, room2));
        } else {
            // The corner pair, then the best path into the next cell in the corner's state.
            const uint8_t* a = s1 + q1;
            const uint8_t* b = s2 + q2;
            int64_t corner   = a == b ? REF_NEG : ctx->score.matrix.cell[*a][*b];
            bool pair_state  = ref.h(room1, room2) >= ref.g(room1, room2);
            int i = room1 - 1, j = room2 - 1;
            int64_t rest = (i == 0 && j == 0)                  ? 0
                           : (i == 0 || j == 0 || !pair_state) ? ref.g(i, j)
                                                               : ref.h(i, j);
            if (corner <= REF_NEG / 2 || rest <= REF_NEG / 2) continue;  // no finite path there
            want = corner + rest;
        }
        ASSERT_GT(want, REF_NEG / 2);
        EXPECT_FALSE(self_pair && kind != REGION_LEFT);
        EXPECT_EQ(got, want) << "kind " << kind << " rooms " << room1 << "/" << room2 << " delta "
                             << ctx->delta;
    }
}

// ---------------------------------------------------------------------------------------------
// The column path of an alignment

// The columns of a run list as step-like digits: 1 pair, 3 a letter of sequence 1 against a gap,
// 4 one of sequence 2 (opening or not), and the openings they hold.
struct path_text {
    std::string columns;
    int openings1 = 0, openings2 = 0;
};
path_text text_of_runs(const column_run* runs, int n) {
    path_text t;
    for (int i = 0; i < n; ++i) {
        const char c = runs[i].kind == COLUMN_PAIR         ? '1'
                       : runs[i].kind == COLUMN_QUERY_ONLY ? '3'
                                                           : '4';
        t.columns.append(size_t(runs[i].count), c);
        (runs[i].kind == COLUMN_QUERY_ONLY ? t.openings1 : t.openings2) +=
            runs[i].kind == COLUMN_PAIR ? 0 : runs[i].openings;
    }
    return t;
}
void add_steps(path_text& t, const uint8_t* steps, int n) {
    for (int i = 0; i < n; ++i) {
        t.columns += step_is_pair(steps[i]) ? '1' : step_uses_seq1(steps[i]) ? '3' : '4';
        t.openings1 += steps[i] == STEP_GAP1_OPEN;
        t.openings2 += steps[i] == STEP_GAP2_OPEN;
    }
}

// Random alignments of one to three tuples with gapped regions around and between them (rooms of
// 0 included): the path covers [left1, right1) x [left2, right2) with runs that follow each other
// and never repeat a mergeable neighbour, and its columns and openings are those of the tuples
// and of region_steps on each region, taken one by one. A region's score is its path's.
TEST_F(AlignTest, AlignmentColumnsAreTheTuplesAndTheRegionSteps) {
    set_chaining_distances(*ctx, 135, 3);  // by hand: a band as wide as the rooms below differ
    std::mt19937 rng(20270103);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const column_walk_names names = {TEST_NAMES, TEST_NAMES, TEST_NAMES};
    column_path path;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<uint8_t> s1, s2;
        path_text want;
        std::vector<run> tuples;
        auto letters = [&](int n1, int n2) {
            for (int i = 0; i < n1; ++i)
                s1.push_back(uint8_t(pick(0, 3)));
            for (int i = 0; i < n2; ++i)
                s2.push_back(pick(0, 2) != 0 && i < n1 ? s1[s1.size() - size_t(n1 - i)]
                                                       : uint8_t(pick(0, 3)));
        };
        auto region = [&](region_kind kind, int r1, int r2) {
            const int q1 = int(s1.size()), q2 = int(s2.size());
            letters(r1, r2);
            return std::vector<int>{int(kind), q1, r1, q2, r2};
        };
        std::vector<std::vector<int>> regions;
        const int n = pick(1, 3);
        // An extension ends on a pair: its rooms are both empty or both used.
        const int l1 = pick(0, 4), l2 = l1 == 0 ? 0 : std::max(1, l1 + pick(-2, 2));
        regions.push_back(region(REGION_LEFT, l1, l2));
        for (int t = 0; t < n; ++t) {
            if (t > 0) {
                const int r1 = pick(0, 8), r2 = std::max(0, r1 + pick(-3, 3));
                regions.push_back(region(REGION_BETWEEN, r1, r2));
            }
            const int size = pick(1, 6);
            tuples.push_back({int(s1.size()), int(s2.size()), size});
            for (int i = 0; i < size; ++i) {
                s1.push_back(uint8_t(pick(0, 3)));
                s2.push_back(s1.back());
            }
        }
        const int e1 = pick(0, 4), e2 = e1 == 0 ? 0 : std::max(1, e1 + pick(-2, 2));
        regions.push_back(region(REGION_RIGHT, e1, e2));
        MA* ma = make_MA(0, 0, int(s1.size()), int(s2.size()), tuples);

        // The expected columns, region by region as the walk visits them.
        size_t next_tuple = 0;
        for (const auto& g : regions) {
            const auto kind = region_kind(g[0]);
            const int q1 = g[1], r1 = g[2], q2 = g[3], r2 = g[4];
            const bool visited = kind == REGION_BETWEEN || (r1 > 0 && r2 > 0);
            if (kind == REGION_RIGHT || kind == REGION_BETWEEN) {
                // The tuple before this region.
                want.columns.append(size_t(tuples[next_tuple++].size), '1');
            }
            if (!visited) continue;
            std::vector<uint8_t> steps(size_t(r1 + r2 + 1));
            const int p1 = kind == REGION_LEFT ? q1 + r1 : q1;
            const int p2 = kind == REGION_LEFT ? q2 + r2 : q2;
            const int k  = region_steps(setting(), kind, s1.data(), p1, r1, s2.data(), p2, r2,
                                        &TEST_NAMES, steps.data());
            add_steps(want, steps.data(), k);
            if (kind != REGION_LEFT && r1 > 0 && r2 > 0) {
                column_path alone;
                const align_result res = align_region(setting(), kind, TEST_NAMES, s1.data(), q1,
                                                      r1, s2.data(), q2, r2, alone);
                bool self_pair;
                EXPECT_EQ(res.score, rescore(ctx->score, s1.data(), q1, s2.data(), q2, steps.data(),
                                             k, &self_pair));
                EXPECT_EQ(res.path, &alone);
                EXPECT_EQ(res.end1, q1 + r1);
                EXPECT_EQ(res.end2, q2 + r2);
                free_column_path(alone);
            }
        }

        alignment_columns(setting(), names, s1.data(), s2.data(), ma, path);
        const path_text got = text_of_runs(path.runs, path.count);
        EXPECT_EQ(got.columns, want.columns);
        EXPECT_EQ(got.openings1, want.openings1);
        EXPECT_EQ(got.openings2, want.openings2);
        long q = 0, sp = 0;
        for (int i = 0; i < path.count; ++i) {
            const column_run& r = path.runs[i];
            ASSERT_GT(r.count, 0);
            ASSERT_TRUE(r.counted);
            ASSERT_EQ(r.q, q);
            ASSERT_EQ(r.s, sp);
            if (i > 0) {
                ASSERT_NE(r.kind, path.runs[i - 1].kind) << "runs left unmerged";
            }
            q += r.kind != COLUMN_SUBJECT_ONLY ? r.count : 0;
            sp += r.kind != COLUMN_QUERY_ONLY ? r.count : 0;
        }
        EXPECT_EQ(q, long(s1.size()));
        EXPECT_EQ(sp, long(s2.size()));
        free_MA(ma);
    }
    free_column_path(path);
}

TEST_F(AlignTest, UnsizableRegionMatricesThrowTheAllocationError) {
    std::vector<uint8_t> s(16, A);
    std::vector<uint8_t> steps(4);
    testing::internal::CaptureStderr();
    try {
        region_steps(setting(), REGION_BETWEEN, s.data(), 0, 0, s.data(), 0, INT32_MAX - 1,
                     &TEST_NAMES, steps.data());
        ADD_FAILURE() << "no run_error thrown";
    } catch (const run_error& e) {
        EXPECT_EQ(e.status, 1);
        // The first line as it has always been, then what could not be had.
        EXPECT_EQ(e.text, "* Allocation Error :\"itable\", function \"int_directtable()\"\n"
                          "  could not allocate 25769803812 bytes (24 GiB) for the score "
                          "matrices of an alignment\n");
        EXPECT_FALSE(e.with_usage);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "library code prints no error";
}

// ---------------------------------------------------------------------------------------------
// Alignment statistics

struct counters {
    int mutations1[3], mutations2[3], transitions, transversions, gap_columns, insert_bases1,
        insert_bases2, insert_count1, insert_count2;
};
void expect_counters(const MA* ma, const counters& c) {
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(ma->mutations1[p], c.mutations1[p]) << "mutations1[" << p << "]";
        EXPECT_EQ(ma->mutations2[p], c.mutations2[p]) << "mutations2[" << p << "]";
    }
    EXPECT_EQ(ma->transitions, c.transitions);
    EXPECT_EQ(ma->transversions, c.transversions);
    EXPECT_EQ(ma->gap_columns, c.gap_columns);
    EXPECT_EQ(ma->insert_bases1, c.insert_bases1);
    EXPECT_EQ(ma->insert_bases2, c.insert_bases2);
    EXPECT_EQ(ma->insert_count1, c.insert_count1);
    EXPECT_EQ(ma->insert_count2, c.insert_count2);
}

// Non-zero entries of a 64-entry table, as "ACG:2 ..." in index order.
std::string table_text(const int* t) {
    std::string out;
    for (int u = 0; u < 64; ++u) {
        if (t[u] == 0) continue;
        out += std::string(1, "ACGT"[u >> 4]) + "ACGT"[(u >> 2) & 3] + "ACGT"[u & 3] + ":" +
               std::to_string(t[u]) + " ";
    }
    return out;
}

TEST_F(AlignTest, WorkedExampleCountersAndTables) {
    std::vector<uint8_t> s1 = encode("ACGTTACGGA"), s2 = encode("ACGTACGGA");
    test_worker tw(ctx.get());
    MA* ma = make_MA(0, 0, 10, 9, {{0, 0, 4}});
    alignment_statistics(s1.data(), s2.data(), ma, tw.w);

    expect_counters(ma, {{0, 0, 0}, {0, 0, 0}, 0, 0, 1, 1, 0, 1, 0});
    const std::string words = "ACG:2 CGG:1 CGT:1 GGA:1 GTA:1 TAC:1 ";
    EXPECT_EQ(table_text(tw.w->trinuc_count1), words);
    EXPECT_EQ(table_text(tw.w->trinuc_count2), words);
    EXPECT_EQ(table_text(tw.w->trinuc_match_count), "ACG:2 CGG:1 CGT:1 GGA:1 ");
    for (const char* wd : {"ACG", "CGG", "CGT", "GGA", "GTA", "TAC"}) {
        int u = tri(wd);
        EXPECT_EQ(tw.w->trinuc_pair_count[u][u], tw.w->trinuc_count1[u]) << wd;
    }
    EXPECT_EQ(tw.pair_total(), 7);
    free_MA(ma);
}

// One tuple over the whole of both strings: the pair-column rules.
struct pair_case {
    const char* name;
    const char* s1;
    const char* s2;
    int transitions, transversions;
    int mismatch_phase1, mismatch_phase2;  // position mod 3 of the single mismatch, or -1
    const char* match_words;               // trinuc_match_count
    int pairs;                             // entries of trinuc_pair_count
};

// clang-format off
// Sequence 2 carries one extra letter in front, so its positions are those of sequence 1 + 1.
const pair_case PAIR_CASES[] = {
    {"T_against_U_matches",      "TTTC", "GTTUC", 0, 0, -1, -1, "TTC:1 TTT:1 ",   2},
    {"N_against_N_matches",      "NNNC", "GNNNC", 0, 0, -1, -1, "AAA:1 AAC:1 ",   1},
    {"case_is_ignored",          "acgt", "GACGT", 0, 0, -1, -1, "ACG:1 CGT:1 ",   2},
    {"C_against_U_transition",   "CCCG", "GCUCG", 1, 0,  1,  2, "",               2},
    {"A_against_G_transition",   "CACG", "GCGCG", 1, 0,  1,  2, "",               2},
    {"A_against_C_transversion", "GAGT", "GGCGT", 0, 1,  1,  2, "",               2},
};
// clang-format on

void PrintTo(const pair_case& c, std::ostream* os) {
    *os << c.name;
}

class PairColumns : public AlignTest, public ::testing::WithParamInterface<pair_case> {};

TEST_P(PairColumns, CountsOfOneTuple) {
    const pair_case& c      = GetParam();
    std::vector<uint8_t> s1 = encode(c.s1), s2 = encode(c.s2);
    const int n = int(s1.size());
    test_worker tw(ctx.get());
    MA* ma = make_MA(0, 1, n, n + 1, {{0, 1, n}});
    alignment_statistics(s1.data(), s2.data(), ma, tw.w);

    counters want{};
    want.transitions   = c.transitions;
    want.transversions = c.transversions;
    if (c.mismatch_phase1 >= 0) want.mutations1[c.mismatch_phase1] = 1;
    if (c.mismatch_phase2 >= 0) want.mutations2[c.mismatch_phase2] = 1;
    expect_counters(ma, want);
    EXPECT_EQ(table_text(tw.w->trinuc_match_count), c.match_words);
    EXPECT_EQ(tw.pair_total(), c.pairs);
    free_MA(ma);
}

INSTANTIATE_TEST_SUITE_P(Cases, PairColumns, ::testing::ValuesIn(PAIR_CASES),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(AlignTest, AAAIsCountedOnItsSequenceButNeverPaired) {
    std::vector<uint8_t> s1 = encode("AAAA"), s2 = encode("AAAC");
    test_worker tw(ctx.get());
    MA* ma = make_MA(0, 0, 4, 4, {{0, 0, 4}});
    alignment_statistics(s1.data(), s2.data(), ma, tw.w);
    EXPECT_EQ(table_text(tw.w->trinuc_count1), "AAA:2 ");
    EXPECT_EQ(table_text(tw.w->trinuc_count2), "AAA:1 AAC:1 ");
    // (AAA, AAA) and (AAA, AAC) both have AAA on a side.
    EXPECT_EQ(tw.pair_total(), 0);
    free_MA(ma);
}

TEST_F(AlignTest, GapBetweenTuplesOnSequenceTwoOnly) {
    // Tuples ACGT / ACGT with GGG between them on sequence 2 only: rooms 0 and 3.
    std::vector<uint8_t> s1 = encode("ACGTACGT"), s2 = encode("ACGTGGGACGT");
    test_worker tw(ctx.get());
    MA* ma = make_MA(0, 0, 8, 11, {{0, 0, 4}, {4, 7, 4}});
    alignment_statistics(s1.data(), s2.data(), ma, tw.w);
    expect_counters(ma, {{0, 0, 0}, {0, 0, 0}, 0, 0, 3, 0, 3, 0, 1});
    // The words run on across the gap (GTA and TAC span it); the match word starts again.
    EXPECT_EQ(table_text(tw.w->trinuc_count1), "ACG:2 CGT:2 GTA:1 TAC:1 ");
    EXPECT_EQ(table_text(tw.w->trinuc_count2), "ACG:2 CGT:2 GTA:1 TAC:1 ");
    EXPECT_EQ(table_text(tw.w->trinuc_match_count), "ACG:2 CGT:2 ");
    free_MA(ma);
}

TEST_F(AlignTest, AdjacentTuplesCountNothingBetween) {
    std::vector<uint8_t> s1 = encode("ACGTAC"), s2 = encode("ACGTAC");
    test_worker tw(ctx.get());
    MA* ma = make_MA(0, 0, 6, 6, {{0, 0, 3}, {3, 3, 3}});
    alignment_statistics(s1.data(), s2.data(), ma, tw.w);
    expect_counters(ma, {});
    EXPECT_EQ(table_text(tw.w->trinuc_match_count), "ACG:1 CGT:1 GTA:1 TAC:1 ");
    free_MA(ma);
}

TEST_F(AlignTest, EndRegionsWithOneEmptyRoomAreSkipped) {
    // Left: 0 letters of sequence 1 and 2 of sequence 2; right: 2 of sequence 1 and none of 2.
    std::vector<uint8_t> s1 = encode("ACGTTT"), s2 = encode("GGACGT");
    test_worker tw(ctx.get());
    MA* ma = make_MA(0, 0, 6, 6, {{0, 2, 4}});
    alignment_statistics(s1.data(), s2.data(), ma, tw.w);
    expect_counters(ma, {});
    EXPECT_EQ(table_text(tw.w->trinuc_count1), "ACG:1 CGT:1 ");
    EXPECT_EQ(table_text(tw.w->trinuc_count2), "ACG:1 CGT:1 ");
    free_MA(ma);
}

TEST_F(AlignTest, LeftRegionFirstColumnIsCountedAsAPair) {
    // The left region GACGT / ACGT scores best opening with G against a gap, but its first
    // column pairs G with A (a transition at positions 0 / 0); the A of sequence 1 then stands
    // against the gap.
    std::vector<uint8_t> s1 = encode("GACGTCCC"), s2 = encode("ACGTCCC");
    test_worker tw(ctx.get());
    MA* ma = make_MA(0, 0, 8, 7, {{5, 4, 3}});
    alignment_statistics(s1.data(), s2.data(), ma, tw.w);
    expect_counters(ma, {{1, 0, 0}, {1, 0, 0}, 1, 0, 1, 1, 0, 1, 0});
    free_MA(ma);
}

// ---------------------------------------------------------------------------------------------
// Filtering

TEST(Entropy, OfCounts) {
    struct entropy_case {
        std::vector<std::pair<int, int>> counts;  // index, count
        double bits;
    };
    const entropy_case cases[] = {
        {{}, 0.0},
        {{{5, 9}}, 0.0},
        {{{1, 2}, {2, 1}, {3, 1}, {4, 1}}, 1.9219281},  // worked example, matching runs
        {{{1, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}, 2.5216406},  // its letters
        {{{0, 1}, {63, 1}}, 1.0},
    };
    for (const auto& c : cases) {
        int t[64] = {};
        for (auto [i, n] : c.counts)
            t[i] = n;
        EXPECT_NEAR(entropy_of_counts(t), c.bits, 1e-6);
    }
    int all[64];
    std::fill(all, all + 64, 3);
    EXPECT_NEAR(entropy_of_counts(all), 6.0, 1e-12);
}

TEST(MutualInformation, OfPairCounts) {
    double** p = double_directtable(64, 64);  // every probability 0
    int** t    = int_directtable(64, 64);
    EXPECT_EQ(mutual_information_of_pairs(t, p), 0.0) << "empty table";

    // Same trinucleotide on both sides: minus the entropy of the pair counts.
    t[1][1] = 2, t[6][6] = 1, t[27][27] = 1, t[30][30] = 1, t[45][45] = 1, t[49][49] = 1;
    EXPECT_NEAR(mutual_information_of_pairs(t, p), -2.5216406, 1e-6);

    // A pair of two different trinucleotides whose probability is 0 adds nothing (no NaN).
    t[2][40]  = 3;
    double mi = mutual_information_of_pairs(t, p);
    EXPECT_FALSE(std::isnan(mi));
    EXPECT_NEAR(mi, 0.2 * std::log2(0.2) + 5 * 0.1 * std::log2(0.1), 1e-9)
        << "the diagonal terms now count over the ten pairs";
    // No table at all reads as every probability 0.
    EXPECT_EQ(mutual_information_of_pairs(t, nullptr), mi);

    // Otherwise it adds p log2 p with the file-based probability p, whatever its count.
    p[2][40] = 0.25;
    EXPECT_NEAR(mutual_information_of_pairs(t, p) - mi, 0.25 * std::log2(0.25), 1e-9);

    std::free(t);
    std::free(p);
}

TEST_F(AlignTest, WorkedExampleEntropyAndMutualInformation) {
    std::vector<uint8_t> s1 = encode("ACGTTACGGA"), s2 = encode("ACGTACGGA");
    test_worker tw(ctx.get());
    struct threshold_case {
        double entropy_min;
        int drop;
    };
    for (auto c : {threshold_case{2.8, 1}, threshold_case{1.9, 0}}) {
        ctx->opt.entropy = c.entropy_min;
        MA* ma           = make_MA(0, 0, 10, 9, {{0, 0, 4}}, 29);
        // Leftovers of an earlier alignment must not count.
        ma->gap_columns               = 7;
        tw.w->trinuc_count1[0]        = 1000;
        tw.w->trinuc_count2[0]        = 1000;
        tw.w->trinuc_match_count[0]   = 1000;
        tw.w->trinuc_pair_count[3][3] = 1000;
        EXPECT_EQ(filter_MA(tw.w, ma, s1.data(), s2.data()), c.drop) << c.entropy_min;
        EXPECT_NEAR(ma->entropy, 1.92, 0.005);
        EXPECT_NEAR(ma->mutual_information, -2.52, 0.005);
        EXPECT_EQ(ma->gap_columns, 1);
        free_MA(ma);
    }
}

TEST_F(AlignTest, FilterDropsAtTheScoreThresholdWithoutComputing) {
    std::vector<uint8_t> s1 = encode("ACGTTACGGA"), s2 = encode("ACGTACGGA");
    test_worker tw(ctx.get());
    ctx->opt.entropy = 0.0;
    tw.w->score_min.store(29);
    MA* ma          = make_MA(0, 0, 10, 9, {{0, 0, 4}}, 29);
    ma->entropy     = 99.0f;
    ma->gap_columns = 42;
    EXPECT_EQ(filter_MA(tw.w, ma, s1.data(), s2.data()), 1);
    EXPECT_EQ(ma->entropy, 99.0f);
    EXPECT_EQ(ma->gap_columns, 42);
    ma->score = 30;
    EXPECT_EQ(filter_MA(tw.w, ma, s1.data(), s2.data()), 0) << "entropy filter off";
    EXPECT_EQ(ma->gap_columns, 1);
    free_MA(ma);
}

// An alignment of entropy exactly 0 (a single trinucleotide, or fewer than three letters: no
// trinucleotide at all) is kept at -e 0, where the filter is off, and dropped at any positive
// threshold: the filter drops what lies below the threshold.
TEST_F(AlignTest, FilterAtEntropyZero) {
    struct zero_case {
        const char* name;
        const char* s1;
        const char* s2;
    };
    const zero_case cases[] = {{"homopolymer", "AAAAAAAAAA", "AAAAAAAAAA"},
                               {"two letters", "AC", "AC"}};
    for (const zero_case& c : cases) {
        for (const double threshold : {0.0, 1e-9}) {
            SCOPED_TRACE(std::string(c.name) + " at -e " + std::to_string(threshold));
            std::vector<uint8_t> s1 = encode(c.s1), s2 = encode(c.s2);
            const int n = static_cast<int>(s1.size());
            test_worker tw(ctx.get());
            ctx->opt.entropy = threshold;
            MA* ma           = make_MA(0, 0, n, n, {{0, 0, n}}, 29);
            EXPECT_EQ(filter_MA(tw.w, ma, s1.data(), s2.data()), threshold > 0 ? 1 : 0);
            EXPECT_EQ(ma->entropy, 0.0f);
            free_MA(ma);
        }
    }
}

// The mutual information weighs the pairs of different trinucleotides with the context's word
// probabilities, [sequence-1 word][sequence-2 word].
TEST_F(AlignTest, FilterReadsTheContextsWordProbabilities) {
    // One mismatch (A against C): the pairs (GAG, GCG) and (AGT, CGT), no matching run of three.
    std::vector<uint8_t> s1 = encode("GAGT"), s2 = encode("GGCGT");
    test_worker tw(ctx.get());
    ctx->opt.entropy = 0.0;
    MA* ma           = make_MA(0, 1, 4, 5, {{0, 1, 4}}, 29);
    EXPECT_EQ(filter_MA(tw.w, ma, s1.data(), s2.data()), 0);
    EXPECT_EQ(ma->mutual_information, 0.0f) << "no word probabilities yet";

    ctx->word_probabilities                         = double_directtable(64, 64);
    ctx->word_probabilities[tri("GAG")][tri("GCG")] = 0.5;
    ctx->word_probabilities[tri("GCG")][tri("GAG")] = 0.125;  // the other orientation
    EXPECT_EQ(filter_MA(tw.w, ma, s1.data(), s2.data()), 0);
    EXPECT_NEAR(ma->mutual_information, 0.5 * std::log2(0.5), 1e-6);
    free_MA(ma);
}

// A list of alignments over two sequence-2 chunks; which ones the filter keeps.
class FilterList : public AlignTest {
  protected:
    // Chunk 0 of sequence 2 is 3 letters of padding, chunk 1 the worked example's sequence 2.
    std::vector<uint8_t> s1 = encode("ACGTTACGGA"), s2 = encode("TTTACGTACGGA");
    int chunkstart2[2] = {0, 3};
    test_worker tw{ctx.get()};  // owns the list the filter leaves

    MA* alignment(int score, int chunk2) {
        MA* ma     = make_MA(0, 0, 10, 9, {{0, 0, 4}}, score);
        ma->chunk2 = chunk2;
        return ma;
    }
    void set_list(std::vector<MA*> list) {
        tw.w->MA_head = list.empty() ? nullptr : list.front();
        tw.w->MA_tail = list.empty() ? nullptr : list.back();
        for (size_t i = 0; i + 1 < list.size(); ++i)
            list[i]->next = list[i + 1];
    }
    std::vector<int> scores_kept() {
        std::vector<int> out;
        for (MA* m = tw.w->MA_head; m != nullptr; m = m->next)
            out.push_back(m->score);
        return out;
    }
};

TEST_F(FilterList, KeepsInOrderAndFixesTheTail) {
    ctx->opt.entropy = 1.9;
    tw.w->score_min.store(20);
    set_list({alignment(30, 1), alignment(20, 1), alignment(31, 1), alignment(19, 1)});
    filter_MA_list(tw.w, s1.data(), s2.data(), chunkstart2);
    EXPECT_EQ(scores_kept(), (std::vector<int>{30, 31}));
    ASSERT_NE(tw.w->MA_tail, nullptr);
    EXPECT_EQ(tw.w->MA_tail->score, 31);
    EXPECT_EQ(tw.w->MA_tail->next, nullptr);
    // The statistics were taken on the alignment's own chunk of sequence 2.
    EXPECT_EQ(tw.w->MA_head->gap_columns, 1);
}

TEST_F(FilterList, DropsByEntropyAndEmptiesTheList) {
    ctx->opt.entropy = 2.8;  // the worked example's 1.92 is below it
    set_list({alignment(30, 1), alignment(40, 1)});
    filter_MA_list(tw.w, s1.data(), s2.data(), chunkstart2);
    EXPECT_EQ(tw.w->MA_head, nullptr);
    EXPECT_EQ(tw.w->MA_tail, nullptr);
}

}  // namespace
