// The re-alignment of whole alignments: realign_corridor held against a plain full-matrix
// affine-gap dynamic programming with a mask of allowed cells, and trim_path against every pair
// of cut points.
#include "align/align.h"
#include "test_util.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

enum step_kind : char { PAIR = 'M', GAP2 = 'E', GAP1 = 'F' };  // GAP2: a letter of sequence 2

constexpr int64_t MINUS_INFINITY = INT64_MIN / 4;

// Draws reduced by %, so that the cases are the same with every standard library.
struct draw {
    std::mt19937 g;
    explicit draw(unsigned seed) : g(seed) {}
    unsigned below(unsigned n) { return static_cast<unsigned>(g() % n); }
    bool chance(unsigned per_thousand) { return below(1000) < per_thousand; }
};

uint8_t code_of(char c) {
    return encode(std::string(1, c).c_str())[0];
}

std::vector<uint8_t> random_letters(draw& d, size_t n, unsigned n_per_thousand = 0) {
    const uint8_t codes[4] = {code_of('A'), code_of('C'), code_of('G'), code_of('T')};
    std::vector<uint8_t> s(n);
    for (uint8_t& c : s)
        c = d.chance(n_per_thousand) ? code_of('N') : codes[d.below(4)];
    return s;
}

// A copy of s with substitutions and short insertions and deletions, and the true path.
std::vector<uint8_t> mutated(draw& d, const std::vector<uint8_t>& s, unsigned subs_per_thousand,
                             unsigned indels_per_thousand, std::string& path) {
    const uint8_t codes[4] = {code_of('A'), code_of('C'), code_of('G'), code_of('T')};
    std::vector<uint8_t> out;
    path.clear();
    for (size_t i = 0; i < s.size();) {
        if (d.chance(indels_per_thousand)) {
            const unsigned n = 1 + d.below(6);
            if (d.chance(500)) {
                for (unsigned k = 0; k < n && i < s.size(); ++k, ++i)
                    path += GAP1;
                continue;
            }
            for (unsigned k = 0; k < n; ++k) {
                out.push_back(codes[d.below(4)]);
                path += GAP2;
            }
        }
        out.push_back(d.chance(subs_per_thousand) ? codes[d.below(4)] : s[i]);
        path += PAIR;
        ++i;
    }
    return out;
}

// A monotone path from (0, 0) to (n1, n2): its columns in a random order.
std::string shuffled_path(draw& d, long n1, long n2) {
    const long pairs = d.below(static_cast<unsigned>(std::min(n1, n2) + 1));
    std::string p =
        std::string(pairs, PAIR) + std::string(n1 - pairs, GAP1) + std::string(n2 - pairs, GAP2);
    for (size_t i = p.size(); i > 1; --i)
        std::swap(p[i - 1], p[d.below(static_cast<unsigned>(i))]);
    return p;
}

// A path near p, not on it: some pairs turned into two gap columns, some columns swapped.
std::string jittered(draw& d, const std::string& p) {
    std::string out;
    for (char c : p) {
        if (c == PAIR && d.chance(60)) {
            out += d.chance(500) ? "EF" : "FE";
            continue;
        }
        out += c;
    }
    for (size_t i = 1; i < out.size(); ++i)
        if (d.chance(100)) std::swap(out[i - 1], out[i]);
    return out;
}

// In a self comparison (q0 - s0 = shift), a path near the diagonal of the letters against
// themselves that never pairs a letter with itself.
std::string self_path(draw& d, long n1, long n2, long shift) {
    std::string p;
    long i = 0, j = 0;
    while (i < n1 || j < n2) {
        const bool self_next = i + shift == j;  // the next pair: a letter with itself
        char c               = PAIR;
        if (i == n1 || j == n2 || self_next || d.chance(120))
            c = (j == n2 || (i < n1 && d.chance(500))) ? GAP1 : GAP2;
        if (c == GAP2 && j == n2) c = GAP1;
        if (c == GAP1 && i == n1) c = GAP2;
        p += c;
        i += c != GAP2;
        j += c != GAP1;
    }
    return p;
}

column_path to_path(const std::string& steps, long q0, long s0) {
    column_path path;
    long q = q0, s = s0;
    char before = 0;
    for (char c : steps) {
        const int kind = c == PAIR   ? COLUMN_PAIR
                         : c == GAP1 ? COLUMN_QUERY_ONLY
                                     : COLUMN_SUBJECT_ONLY;
        append_columns(path, kind, q, s, 1, c != PAIR && c != before ? 1 : 0);
        q += c != GAP2;
        s += c != GAP1;
        before = c;
    }
    return path;
}

// The columns of a path, one per column, from its runs.
std::string steps_of(const column_path& path) {
    std::string s;
    for (int k = 0; k < path.count; ++k) {
        const column_run& r = path.runs[k];
        s += std::string(static_cast<size_t>(r.count), r.kind == COLUMN_PAIR         ? PAIR
                                                       : r.kind == COLUMN_QUERY_ONLY ? GAP1
                                                                                     : GAP2);
    }
    return s;
}

// The band of every row of the path: the first and last column of sequence 2 it visits there.
void rows_of(const std::string& steps, long n1, std::vector<long>& lo, std::vector<long>& hi) {
    lo.assign(static_cast<size_t>(n1 + 1), -1);
    hi.assign(static_cast<size_t>(n1 + 1), -1);
    long i = 0, j = 0;
    lo[0] = hi[0] = 0;
    for (char c : steps) {
        i += c != GAP2;
        j += c != GAP1;
        if (lo[static_cast<size_t>(i)] < 0) lo[static_cast<size_t>(i)] = j;
        hi[static_cast<size_t>(i)] = j;
    }
}

// The bands of a corridor that is wide (radius) only on the rows within reach rows of a gap column
// of the path and narrow elsewhere, made monotone: each band's start lowered to the least start
// of the rows below it, its end raised to the greatest end of the rows above it.
void adaptive_rows(const std::string& steps, long n1, long n2, long radius, long narrow, long reach,
                   std::vector<long>& lo, std::vector<long>& hi) {
    rows_of(steps, n1, lo, hi);
    std::vector<long> gap_rows;
    long i = 0;
    for (char c : steps) {
        i += c != GAP2;
        if (c != PAIR) gap_rows.push_back(i);
    }
    for (long r = 0; r <= n1; ++r) {
        bool near = false;
        for (long g : gap_rows)
            near = near || std::labs(g - r) <= reach;
        const long w               = near ? radius : narrow;
        lo[static_cast<size_t>(r)] = std::max(0L, lo[static_cast<size_t>(r)] - w);
        hi[static_cast<size_t>(r)] = std::min(n2, hi[static_cast<size_t>(r)] + w);
    }
    for (long r = n1 - 1; r >= 0; --r)
        lo[static_cast<size_t>(r)] =
            std::min(lo[static_cast<size_t>(r)], lo[static_cast<size_t>(r + 1)]);
    for (long r = 1; r <= n1; ++r)
        hi[static_cast<size_t>(r)] =
            std::max(hi[static_cast<size_t>(r)], hi[static_cast<size_t>(r - 1)]);
}

// Plain affine-gap dynamic programming over the whole matrix: M ends with a pair, E with a letter
// of sequence 2 against a gap, F with a letter of sequence 1 against a gap; a cell outside
// [lo - radius, hi + radius] of its row, and a pair of a letter with itself, are not allowed.
// With steps, also the path of the engine's ties, traced back from the last corner: its best
// state (M, then E, then F on equal scores), a pair from the best state before it (M, then E,
// then F), a letter of sequence 2 against a gap from an extension when it scores more than an
// opening, otherwise opened from M (F when F scores more), and likewise a letter of sequence 1
// against a gap (opened from M, then E).
int64_t oracle(const scoring& sc, const uint8_t* seq1, long q0, long n1, const uint8_t* seq2,
               long s0, long n2, const std::vector<long>& lo, const std::vector<long>& hi,
               long radius, std::string* steps = nullptr) {
    const size_t width = static_cast<size_t>(n2 + 1);
    std::vector<int64_t> M(static_cast<size_t>(n1 + 1) * width, MINUS_INFINITY), E = M, F = M;
    auto at      = [&](long i, long j) { return static_cast<size_t>(i) * width + j; };
    auto allowed = [&](long i, long j) {
        return j >= lo[static_cast<size_t>(i)] - radius && j <= hi[static_cast<size_t>(i)] + radius;
    };
    const int64_t go = sc.gap_open, ge = sc.gap_extend;
    M[0] = 0;
    for (long i = 0; i <= n1; ++i)
        for (long j = 0; j <= n2; ++j) {
            if ((i == 0 && j == 0) || !allowed(i, j)) continue;
            if (i > 0 && j > 0 && seq1 + q0 + i - 1 != seq2 + s0 + j - 1) {
                const size_t p     = at(i - 1, j - 1);
                const int64_t best = std::max({M[p], E[p], F[p]});
                if (best > MINUS_INFINITY)
                    M[at(i, j)] = best + sc.matrix.cell[seq1[q0 + i - 1]][seq2[s0 + j - 1]];
            }
            if (j > 0) {
                const size_t p     = at(i, j - 1);
                const int64_t best = std::max({M[p] + go, F[p] + go, E[p] + ge});
                E[at(i, j)]        = std::max(best, MINUS_INFINITY);
            }
            if (i > 0) {
                const size_t p     = at(i - 1, j);
                const int64_t best = std::max({M[p] + go, E[p] + go, F[p] + ge});
                F[at(i, j)]        = std::max(best, MINUS_INFINITY);
            }
        }
    const size_t end = at(n1, n2);
    if (steps != nullptr) {
        steps->clear();
        // The best of three states: M, then E, then F.
        auto best_of = [](int64_t m, int64_t e, int64_t f) {
            return std::max(e, f) > m ? (f > e ? GAP1 : GAP2) : PAIR;
        };
        char state = best_of(M[end], E[end], F[end]);
        long i = n1, j = n2;
        while (i > 0 || j > 0) {
            *steps += state;
            char next = PAIR;
            if (state == PAIR) {
                const size_t p = at(i - 1, j - 1);
                next           = best_of(M[p], E[p], F[p]);
            } else if (state == GAP2) {
                const size_t p = at(i, j - 1);
                next = E[p] + ge > std::max(M[p], F[p]) + go ? GAP2 : F[p] > M[p] ? GAP1 : PAIR;
            } else {
                const size_t p = at(i - 1, j);
                next = F[p] + ge > std::max(M[p], E[p]) + go ? GAP1 : E[p] > M[p] ? GAP2 : PAIR;
            }
            if (state != GAP2) --i;
            if (state != GAP1) --j;
            state = next;
        }
        std::reverse(steps->begin(), steps->end());
    }
    return std::max({M[end], E[end], F[end]});
}

// The score of a path from its columns alone: a gap column opens a gap unless the column before
// it is a gap of the same sequence.
int64_t column_score(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2,
                     const column_path& path) {
    int64_t s               = 0;
    char before             = 0;
    const std::string steps = steps_of(path);
    long q = path.count > 0 ? path.runs[0].q : 0, t = path.count > 0 ? path.runs[0].s : 0;
    for (char c : steps) {
        if (c == PAIR)
            s += sc.matrix.cell[seq1[q]][seq2[t]];
        else
            s += c == before ? sc.gap_extend : sc.gap_open;
        q += c != GAP2;
        t += c != GAP1;
        before = c;
    }
    return s;
}

// The runs continue each other from (q0, s0) and use up [q0, q0 + n1) x [s0, s0 + n2).
void expect_contiguous(const column_path& path, long q0, long s0, long n1, long n2) {
    long q = q0, s = s0;
    for (int k = 0; k < path.count; ++k) {
        const column_run& r = path.runs[k];
        ASSERT_GT(r.count, 0) << "run " << k;
        ASSERT_TRUE(r.kind == COLUMN_PAIR || r.kind == COLUMN_QUERY_ONLY ||
                    r.kind == COLUMN_SUBJECT_ONLY);
        EXPECT_EQ(r.q, q) << "run " << k;
        EXPECT_EQ(r.s, s) << "run " << k;
        q += r.kind != COLUMN_SUBJECT_ONLY ? r.count : 0;
        s += r.kind != COLUMN_QUERY_ONLY ? r.count : 0;
    }
    EXPECT_EQ(q, q0 + n1);
    EXPECT_EQ(s, s0 + n2);
}

// The scorings: the default one, and -C/-G ones with a gap opening larger than the extension and
// smaller than it.
struct scoring_case {
    const char* name;
    int costs[4];
    int gap_open, gap_extend;
};
const scoring_case k_scorings[] = {
    {"default", {0, 0, 0, 0}, 0, 0},
    {"open_larger", {2, -3, -1, -2}, -25, -1},
    {"open_smaller", {3, -2, -1, -3}, -2, -7},
};

std::unique_ptr<search_context> context_of(const scoring_case& c) {
    if (c.gap_open == 0) return test_context();
    options o;
    std::copy(c.costs, c.costs + 4, o.costs);
    apply_four_costs(o);
    o.gap_open   = c.gap_open;
    o.gap_extend = c.gap_extend;
    return test_context(o);
}

enum relation { UNRELATED, MUTATED, SELF, SELF_REPEAT };
struct corridor_case {
    const char* name;
    long n1, n2;  // n2: unrelated sequences; a mutated copy or a self comparison sets its own
    relation how;
    unsigned seed;
    long shift = 0;  // a self comparison: q0 - s0
};
void PrintTo(const corridor_case& c, std::ostream* os) {
    *os << c.name;
}

const corridor_case k_corridor_cases[] = {
    {"empty", 0, 0, UNRELATED, 1},
    {"only_sequence_2", 0, 7, UNRELATED, 2},
    {"only_sequence_1", 5, 0, UNRELATED, 3},
    {"one_letter_each", 1, 1, UNRELATED, 4},
    {"short_unrelated", 2, 3, UNRELATED, 5},
    {"unrelated", 13, 17, UNRELATED, 6},
    {"unrelated_long", 150, 170, UNRELATED, 7},
    {"unrelated_very_different_lengths", 40, 290, UNRELATED, 8},
    {"mutated_short", 9, 0, MUTATED, 9},
    {"mutated", 60, 0, MUTATED, 10},
    {"mutated_long", 300, 0, MUTATED, 11},
    {"mutated_long_other_seed", 280, 0, MUTATED, 12},
    {"self_same_start", 80, 80, SELF, 13, 0},
    {"self_shifted", 120, 110, SELF, 14, 2},
    {"self_shifted_back", 200, 230, SELF, 15, -3},
    {"self_tandem_repeat", 150, 150, SELF_REPEAT, 16, 0},
    {"self_tandem_repeat_shifted", 90, 100, SELF_REPEAT, 17, 1},
};

class Corridor : public ::testing::TestWithParam<corridor_case> {};

// The engine's score equals the oracle's for the corridor of the path given; its path uses up
// both regions, stays in the corridor, never pairs a letter with itself and scores what it says.
TEST_P(Corridor, IsExactForItsCorridor) {
    const corridor_case& c = GetParam();
    draw d(c.seed);
    constexpr long margin = 7;  // letters before each region, so that offsets matter
    std::vector<uint8_t> one, two;
    std::vector<std::string> paths;  // the input paths to try
    long n1 = c.n1, n2 = c.n2, q0 = margin, s0 = margin + 4;
    const uint8_t* seq1 = nullptr;
    const uint8_t* seq2 = nullptr;
    if (c.how == UNRELATED || c.how == MUTATED) {
        one = random_letters(d, static_cast<size_t>(margin + n1 + 3), 20);
        std::string truth;
        const std::vector<uint8_t> region(one.begin() + margin, one.begin() + margin + n1);
        std::vector<uint8_t> copy =
            c.how == MUTATED ? mutated(d, region, 120, 40, truth) : random_letters(d, n2);
        if (c.how == MUTATED) n2 = static_cast<long>(copy.size());
        two = random_letters(d, static_cast<size_t>(s0));
        two.insert(two.end(), copy.begin(), copy.end());
        two.push_back(code_of('A'));
        seq1 = one.data();
        seq2 = two.data();
        paths.push_back(shuffled_path(d, n1, n2));
        paths.push_back(shuffled_path(d, n1, n2));
        if (c.how == MUTATED) paths.push_back(jittered(d, truth));
    } else {
        const long start = 20;
        q0               = start + c.shift;
        s0               = start;
        if (c.how == SELF) {
            one = random_letters(d, static_cast<size_t>(start + 20 + std::max(n1, n2)));
        } else {
            const std::vector<uint8_t> unit = random_letters(d, 3);
            for (long k = 0; k < start + 20 + std::max(n1, n2); ++k)
                one.push_back(unit[static_cast<size_t>(k % 3)]);
        }
        seq1 = seq2 = one.data();
        paths.push_back(self_path(d, n1, n2, c.shift));
        paths.push_back(self_path(d, n1, n2, c.shift));
    }

    for (const scoring_case& sc_case : k_scorings) {
        SCOPED_TRACE(sc_case.name);
        const auto ctx    = context_of(sc_case);
        const scoring& sc = ctx->score;
        for (size_t p = 0; p < paths.size(); ++p) {
            SCOPED_TRACE("path " + std::to_string(p) + ": " + paths[p]);
            scoped_column_path in;
            in.path = to_path(paths[p], q0, s0);
            // Corridors: uniform (narrow = radius), and wide only near the path's gaps.
            const long corridors[][3] = {
                {0, 0, 0}, {1, 1, 0}, {3, 3, 0},  {8, 8, 0}, {n1 + n2 + 1, n1 + n2 + 1, 0},
                {8, 1, 5}, {3, 0, 2}, {20, 2, 10}};
            for (const auto& corridor : corridors) {
                const long radius = corridor[0], narrow = corridor[1], reach = corridor[2];
                SCOPED_TRACE("radius " + std::to_string(radius) + ", narrow " +
                             std::to_string(narrow) + " beyond " + std::to_string(reach));
                realign_area area;
                scoped_column_path out;
                const int64_t score = realign_corridor(
                    sc, seq1, seq2, in.path, static_cast<int>(radius), static_cast<int>(narrow),
                    static_cast<int>(reach), area, out.path);
                free_realign_area(area);
                std::vector<long> band_lo, band_hi;
                adaptive_rows(paths[p], n1, n2, radius, narrow, reach, band_lo, band_hi);
                int64_t expected = 0;
                std::string expected_steps;
                if (radius > n1 + n2) {
                    // Wider than both regions: nothing masked.
                    const std::vector<long> all_lo(static_cast<size_t>(n1 + 1), 0),
                        all_hi(static_cast<size_t>(n1 + 1), n2);
                    expected =
                        oracle(sc, seq1, q0, n1, seq2, s0, n2, all_lo, all_hi, 0, &expected_steps);
                } else {
                    expected = oracle(sc, seq1, q0, n1, seq2, s0, n2, band_lo, band_hi, 0,
                                      &expected_steps);
                }
                ASSERT_GT(expected, MINUS_INFINITY);
                EXPECT_EQ(score, expected);
                // Of the paths of that score, the one its ties pick: results stay the same
                // whatever the order in which the cells are computed.
                EXPECT_EQ(steps_of(out.path), expected_steps);
                expect_contiguous(out.path, q0, s0, n1, n2);
                EXPECT_EQ(path_score(sc, seq1, seq2, out.path), score);
                EXPECT_EQ(column_score(sc, seq1, seq2, out.path), score);
                // Every cell of the path in the corridor; no letter against itself.
                long i = 0, j = 0;
                for (char st : steps_of(out.path)) {
                    i += st != GAP2;
                    j += st != GAP1;
                    EXPECT_GE(j, band_lo[static_cast<size_t>(i)]) << "row " << i;
                    EXPECT_LE(j, band_hi[static_cast<size_t>(i)]) << "row " << i;
                    if (st == PAIR) {
                        EXPECT_NE(seq1 + q0 + i - 1, seq2 + s0 + j - 1) << "row " << i;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Corridor, ::testing::ValuesIn(k_corridor_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// trim_path against every pair of cut points: the best part that begins and ends with a pair.
TEST(TrimPath, KeepsTheBestPairBoundedPart) {
    const auto ctx    = test_context();
    const scoring& sc = ctx->score;
    struct trim_case {
        const char* name;
        std::string steps;
        unsigned seed;  // 0: the steps given, else a random path of this seed
    };
    std::vector<trim_case> cases = {
        {"empty", "", 0},
        {"gaps_only", "EEFFE", 0},
        {"one_pair", "EEMF", 0},
        {"pairs_around_gaps", "MMMMMMEEEEMFFM", 0},
    };
    for (unsigned seed = 1; seed <= 60; ++seed)
        cases.push_back({"random", "", seed});
    for (const trim_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.seed));
        draw d(c.seed + 100);
        std::string steps = c.steps;
        if (c.seed != 0) {
            // Odd seeds: near the diagonal of related letters; even ones: anywhere.
            const long n = 1 + d.below(400);
            steps        = jittered(d, c.seed % 2 == 1 ? std::string(static_cast<size_t>(n), PAIR)
                                                       : shuffled_path(d, n, n + d.below(20)));
        }
        long n1 = 0, n2 = 0;
        for (char st : steps) {
            n1 += st != GAP2;
            n2 += st != GAP1;
        }
        const std::vector<uint8_t> seq1 = random_letters(d, static_cast<size_t>(n1 + 5));
        // Related: the path's diagonal (offset 2 of sequence 1 against 3 of sequence 2) pairs
        // equal letters but for 1 in 8, so that long parts score well.
        std::vector<uint8_t> seq2 = random_letters(d, 1);
        seq2.insert(seq2.end(), seq1.begin(), seq1.end());
        seq2.resize(static_cast<size_t>(std::max(n1, n2) + 5), code_of('C'));
        for (uint8_t& x : seq2)
            if (d.chance(125)) x = random_letters(d, 1)[0];
        scoped_column_path path;
        path.path = to_path(steps, 2, 3);

        // Each column's share of the score: a pair its entry, a gap run all of it on its first
        // column (a cut between pairs never splits a gap run).
        std::vector<int64_t> share;
        std::vector<bool> is_pair;
        {
            long q = 2, s = 3;
            char before = 0;
            for (size_t k = 0; k < steps.size(); ++k) {
                const char st = steps[k];
                if (st == PAIR) {
                    share.push_back(sc.matrix.cell[seq1[q]][seq2[s]]);
                    is_pair.push_back(true);
                } else {
                    share.push_back(st == before ? sc.gap_extend : sc.gap_open);
                    is_pair.push_back(false);
                }
                q += st != GAP2;
                s += st != GAP1;
                before = st;
            }
        }
        int64_t best = INT64_MIN;
        for (size_t a = 0; a < steps.size(); ++a) {
            if (!is_pair[a]) continue;
            int64_t sum = 0;
            for (size_t b = a; b < steps.size(); ++b) {
                sum += share[b];
                if (is_pair[b]) best = std::max(best, sum);
            }
        }
        const std::string before_trim = steps_of(path.path);
        std::vector<std::pair<long, long>> cells;  // (q, s) before each column of the input
        {
            long q = 2, s = 3;
            for (char st : before_trim) {
                cells.emplace_back(q, s);
                q += st != GAP2;
                s += st != GAP1;
            }
        }
        const int64_t got = trim_path(sc, seq1.data(), seq2.data(), path.path);
        if (best == INT64_MIN) {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(path.path.count, 0);
            continue;
        }
        EXPECT_EQ(got, best);
        ASSERT_GT(path.path.count, 0);
        EXPECT_EQ(path.path.runs[0].kind, COLUMN_PAIR);
        EXPECT_EQ(path.path.runs[path.path.count - 1].kind, COLUMN_PAIR);
        EXPECT_EQ(path_score(sc, seq1.data(), seq2.data(), path.path), best);
        EXPECT_EQ(column_score(sc, seq1.data(), seq2.data(), path.path), best);
        // A part of the input: the same columns from where it starts.
        const std::string kept = steps_of(path.path);
        const auto start       = std::find(cells.begin(), cells.end(),
                                           std::make_pair(path.path.runs[0].q, path.path.runs[0].s));
        ASSERT_NE(start, cells.end());
        const size_t from = static_cast<size_t>(start - cells.begin());
        EXPECT_EQ(before_trim.substr(from, kept.size()), kept);
    }
}

}  // namespace
