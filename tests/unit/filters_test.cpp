// --min-length, --min-identity and --one-to-one on records made by hand: the exact boundaries of
// the overlap rule, the greedy choice on small cases, and the choice against a plain reading of
// the rule on random lists.
#include "chain/filters.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct span_case {
    const char* label;
    long s, e, t, f;
    bool conflict;
};

// The shorter span is 100 letters (or 50): sharing 10 % of it is allowed, one letter more is not.
TEST(OneToOne, SpansConflictAboveTheShareOfTheShorter) {
    const span_case cases[] = {
        {"10 of the shorter 100 shared", 0, 100, 90, 1000, false},
        {"11 of the shorter 100 shared", 0, 100, 89, 1000, true},
        {"the same, the other way round", 89, 1000, 0, 100, true},
        {"5 of the shorter 50 shared", 1000, 1050, 1045, 2000, false},
        {"6 of the shorter 50 shared", 1000, 1050, 1044, 2000, true},
        {"touching spans share nothing", 0, 100, 100, 200, false},
        {"apart", 0, 100, 300, 400, false},
        {"one inside the other", 0, 1000, 400, 500, true},
        {"the same span", 7, 8, 7, 8, true},
        {"10 of 100 shared, the longer one first", 0, 1000, 990, 1090, false},
    };
    for (const span_case& c : cases)
        EXPECT_EQ(spans_conflict(c.s, c.e, c.t, c.f), c.conflict) << c.label;
}

filter_record rec(int score, long s1, long e1, long s2, long e2, int chunk1 = 0, int chunk2 = 0,
                  bool reverse = false) {
    return {.chunk1   = chunk1,
            .chunk2   = chunk2,
            .reverse  = reverse,
            .score    = score,
            .start1   = s1,
            .end1     = e1,
            .start2   = s2,
            .end2     = e2,
            .length   = std::max(e1 - s1, e2 - s2),
            .identity = 90.0};
}

struct choice_case {
    const char* label;
    std::vector<filter_record> records;  // in output order
    std::vector<char> keep;
};

TEST(OneToOne, GreedyChoiceByScore) {
    const choice_case cases[] = {
        {"sharing 10 % on genome 1 is allowed",
         {rec(50, 90, 190, 5000, 5100), rec(90, 0, 100, 0, 100)},
         {1, 1}},
        {"sharing 11 % on genome 1 drops the lower score",
         {rec(50, 89, 189, 5000, 5100), rec(90, 0, 100, 0, 100)},
         {0, 1}},
        {"sharing on genome 2 alone is enough",
         {rec(90, 0, 100, 0, 100), rec(50, 5000, 5100, 50, 150)},
         {1, 0}},
        {"the same letters on other sequences share nothing",
         {rec(90, 0, 100, 0, 100), rec(50, 0, 100, 0, 100, 1, 1), rec(40, 0, 100, 0, 100, 0, 1)},
         {1, 1, 0}},
        {"the reverse strand shares letters as the forward one",
         {rec(50, 0, 100, 0, 100, 0, 0, true), rec(90, 0, 100, 0, 100)},
         {0, 1}},
        // b overlaps a, c overlaps b only: c is held against a alone, b being dropped.
        {"held against the kept ones only",
         {rec(30, 160, 260, 2160, 2260), rec(60, 80, 180, 2080, 2180), rec(90, 0, 100, 2000, 2100)},
         {1, 0, 1}},
        // Equal scores: the smaller start on genome 1 first, whatever the order given.
        {"ties by coordinates, first order",
         {rec(70, 0, 100, 0, 100), rec(70, 50, 150, 50, 150)},
         {1, 0}},
        {"ties by coordinates, other order",
         {rec(70, 50, 150, 50, 150), rec(70, 0, 100, 0, 100)},
         {0, 1}},
        {"a span of no letter shares nothing",
         {rec(90, 0, 100, 0, 100), rec(80, 50, 50, 300, 400)},
         {1, 1}},
        {"nothing to choose from", {}, {}},
    };
    for (const choice_case& c : cases)
        EXPECT_EQ(one_to_one_keep(c.records), c.keep) << c.label;
}

// The rule read plainly: in rank order, each record against every kept one, on both genomes.
std::vector<char> plain_choice(const std::vector<filter_record>& r) {
    std::vector<size_t> order(r.size());
    for (size_t i = 0; i < r.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto key = [&](size_t i) {
            return std::make_tuple(-r[i].score, r[i].chunk1, r[i].start1, r[i].end1, r[i].chunk2,
                                   r[i].start2, r[i].end2, r[i].reverse, r[i].length,
                                   -r[i].identity, i);
        };
        return key(a) < key(b);
    });
    std::vector<char> keep(r.size(), 0);
    std::vector<size_t> kept;
    for (const size_t i : order) {
        bool free = true;
        for (const size_t k : kept) {
            const bool on1 = r[i].chunk1 == r[k].chunk1 &&
                             spans_conflict(r[i].start1, r[i].end1, r[k].start1, r[k].end1);
            const bool on2 = r[i].chunk2 == r[k].chunk2 &&
                             spans_conflict(r[i].start2, r[i].end2, r[k].start2, r[k].end2);
            free = free && !on1 && !on2;
        }
        if (!free) continue;
        keep[i] = 1;
        kept.push_back(i);
    }
    return keep;
}

// Many short and long spans on two sequences of each genome, scores often equal: the index of
// kept spans finds every conflict the plain reading finds, and the choice does not depend on
// the order the records are given in.
TEST(OneToOne, RandomListsKeepWhatThePlainRuleKeeps) {
    std::mt19937 rng(20270103);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uniform_int_distribution<int> count(1, 60), score(1, 8), chunk(0, 1);
        std::uniform_int_distribution<long> start(0, 3000), length(1, 600);
        std::vector<filter_record> r;
        const int n = count(rng);
        for (int i = 0; i < n; ++i) {
            const long s1 = start(rng), s2 = start(rng);
            filter_record x =
                rec(score(rng), s1, s1 + length(rng), s2, s2 + length(rng), chunk(rng), chunk(rng));
            x.reverse  = chunk(rng) == 1;
            x.identity = 80 + score(rng);
            r.push_back(x);
        }
        const std::vector<char> keep = one_to_one_keep(r);
        ASSERT_EQ(keep, plain_choice(r));
        std::vector<size_t> perm(r.size());
        for (size_t i = 0; i < r.size(); ++i)
            perm[i] = r.size() - 1 - i;
        std::shuffle(perm.begin(), perm.end(), rng);
        std::vector<filter_record> shuffled;
        for (const size_t p : perm)
            shuffled.push_back(r[p]);
        const std::vector<char> again = one_to_one_keep(shuffled);
        // Records equal in every key may change places; their spans then conflict, one of them
        // stays either way, so the count and each distinct record's fate agree.
        for (size_t i = 0; i < perm.size(); ++i) {
            bool twin = false;
            for (size_t j = 0; j < r.size(); ++j)
                twin =
                    twin || (j != perm[i] && r[j].score == r[perm[i]].score &&
                             r[j].chunk1 == r[perm[i]].chunk1 && r[j].start1 == r[perm[i]].start1 &&
                             r[j].end1 == r[perm[i]].end1 && r[j].chunk2 == r[perm[i]].chunk2 &&
                             r[j].start2 == r[perm[i]].start2 && r[j].end2 == r[perm[i]].end2);
            if (!twin) {
                EXPECT_EQ(again[i], keep[perm[i]]) << "record " << perm[i];
            }
        }
    }
}

struct threshold_case {
    const char* label;
    long length;
    double identity;
    long min_length;
    double min_identity;
    bool passes;
};

// The identity as -d 2 prints it with two decimals: 94.996 is printed 95.00 and passes 95,
// 94.994 is printed 94.99 and does not.
TEST(LengthIdentity, BoundariesAreThoseOfThePrintedValues) {
    const threshold_case cases[] = {
        {"no minimum", 1, 0.0, 0, 0, true},
        {"length at the minimum", 100, 50.0, 100, 0, true},
        {"length one below", 99, 100.0, 100, 0, false},
        {"identity printed 95.00 passes 95", 10, 94.996, 0, 95, true},
        {"identity printed 94.99 fails 95", 10, 94.994, 0, 95, false},
        {"identity equal to a two-decimal minimum", 10, 100.0 * 843 / 1000, 0, 84.3, true},
        {"identity just below a two-decimal minimum", 10, 84.2949, 0, 84.3, false},
        {"both needed: identity fails", 500, 79.0, 100, 80, false},
        {"both needed: length fails", 50, 99.0, 100, 80, false},
        {"full identity at 100", 10, 100.0, 0, 100, true},
    };
    for (const threshold_case& c : cases) {
        filter_record r = rec(1, 0, 1, 0, 1);
        r.length        = c.length;
        r.identity      = c.identity;
        EXPECT_EQ(passes_length_identity(r, c.min_length, c.min_identity), c.passes) << c.label;
    }
    EXPECT_EQ(printed_identity(94.996), 95.0);
    EXPECT_EQ(printed_identity(94.994), 94.99);
}

}  // namespace
