// --cull: which alignments of a strand's list are dropped, on hand-made paths and against a
// plain reading of the rule on random ones.
#include "align/align.h"
#include "chain/chain.h"
#include "test_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// An alignment by hand: its tuples (pair runs) by their starts on both sequences and sizes, one
// after the other with only gap columns between them (the end of one and the start of the next
// agree on one sequence), so that its path is the tuples and the plain gap runs between them.
struct piece {
    int start1, start2, size;
};
struct hand_alignment {
    const char* label;
    int score;
    std::vector<piece> pieces;
    int chunk2 = 0;
};

MA* make_MA(const hand_alignment& h) {
    std::vector<hand_run> runs;
    for (const piece& p : h.pieces)
        runs.push_back({p.start1, p.start2, p.size});
    MA* ma     = hand_MA(h.pieces.front().start1, h.pieces.front().start2,
                         h.pieces.back().start1 + h.pieces.back().size,
                         h.pieces.back().start2 + h.pieces.back().size, runs, h.score);
    ma->chunk2 = h.chunk2;
    return ma;
}

constexpr int SEQUENCE_LENGTH = 40000;

// A worker with a list of alignments; the sequences are long enough for every path here and
// never read (the paths have no region to re-align).
class CullTest : public ::testing::Test {
  protected:
    std::unique_ptr<search_context> ctx = test_context();
    worker_ptr worker;
    feature* w                   = nullptr;
    std::vector<uint8_t> letters = std::vector<uint8_t>(SEQUENCE_LENGTH, 0);
    std::vector<int> chunkstart2 = std::vector<int>(8, 0);

    void SetUp() override {
        worker = search_worker(*ctx);
        w      = worker.get();
    }

    // Culls the list of the given alignments (in that order); the scores of the kept ones, in
    // their order in the list.
    std::vector<int> cull(const std::vector<MA*>& list) {
        w->MA_head = w->MA_tail = nullptr;
        for (MA* ma : list) {
            ma->next                                     = nullptr;
            (w->MA_tail ? w->MA_tail->next : w->MA_head) = ma;
            w->MA_tail                                   = ma;
        }
        cull_MA_list(w, letters.data(), letters.data(), chunkstart2.data());
        std::vector<int> kept;
        for (const MA* m = w->MA_head; m != nullptr; m = m->next)
            kept.push_back(m->score);
        if (!kept.empty()) {
            EXPECT_EQ(w->MA_tail->next, nullptr);
        }
        return kept;
    }
    // The kept ones of the list of the alignments made from list, in list order; the list is
    // freed.
    std::vector<hand_alignment> cull_hand(const std::vector<hand_alignment>& list) {
        std::vector<MA*> mas;
        for (const hand_alignment& h : list)
            mas.push_back(make_MA(h));
        const std::vector<int> scores = cull(mas);
        std::vector<hand_alignment> kept;
        for (const MA* m = w->MA_head; m != nullptr; m = m->next) {
            hand_alignment h{"kept", m->score, {}, m->chunk2};
            for (const tuple* t = m->tuples; t != nullptr; t = t->next)
                h.pieces.push_back({t->end - t->size - t->diag, t->end - t->size, t->size});
            kept.push_back(h);
        }
        free_MA_list(w->MA_head);
        w->MA_head = w->MA_tail = nullptr;
        return kept;
    }
    std::vector<std::string> cull_labels(const std::vector<hand_alignment>& list) {
        std::vector<std::string> kept;
        for (const hand_alignment& k : cull_hand(list))
            for (const hand_alignment& h : list)
                if (h.score == k.score) kept.push_back(h.label);
        return kept;
    }
};

// An alignment as text: chunk, score and pieces.
std::string signature(const hand_alignment& h) {
    std::string out = std::to_string(h.chunk2) + ":" + std::to_string(h.score);
    for (const piece& p : h.pieces)
        out += " " + std::to_string(p.start1) + "," + std::to_string(p.start2) + "+" +
               std::to_string(p.size);
    return out;
}
std::vector<std::string> signatures(const std::vector<hand_alignment>& list) {
    std::vector<std::string> out;
    for (const hand_alignment& h : list)
        out.push_back(signature(h));
    return out;
}

struct cull_case {
    const char* name;
    std::vector<hand_alignment> list;  // in list order; scores are distinct
    std::vector<std::string> kept;     // labels in list order
};

void PrintTo(const cull_case& c, std::ostream* os) {
    *os << c.name;
}

const cull_case k_cull_cases[] = {
    // A shorter alignment 50 diagonals off a longer one's path, wholly beside it.
    {"shadow_dropped",
     {{"large", 5000, {{0, 0, 1000}}}, {"shadow", 500, {{200, 250, 300}}}},
     {"large"}},
    // It is the score that ranks, not the list order nor the length: the longer one with a lower
    // score lies two thirds along the shorter one's path.
    {"lower_score_dropped_whatever_the_order",
     {{"long", 500, {{0, 0, 150}}}, {"short", 900, {{0, 0, 100}}}},
     {"short"}},
    // The second copy of a tandem duplication: the same letters of sequence 1, 2 kb away on
    // sequence 2. Not near: kept.
    {"tandem_copy_kept",
     {{"first", 5000, {{0, 0, 3000}}}, {"second", 2000, {{1000, 3000, 1000}}}},
     {"first", "second"}},
    // The distance is at most 100 on sequence 2.
    {"distance_100_near",
     {{"large", 5000, {{0, 0, 1000}}}, {"beside", 500, {{300, 400, 200}}}},
     {"large"}},
    {"distance_101_far",
     {{"large", 5000, {{0, 0, 1000}}}, {"beside", 500, {{300, 401, 200}}}},
     {"large", "beside"}},
    {"distance_100_below_near",
     {{"large", 5000, {{0, 300, 1000}}}, {"beside", 500, {{300, 500, 200}}}},
     {"large"}},
    {"distance_101_below_far",
     {{"large", 5000, {{0, 300, 1000}}}, {"beside", 500, {{300, 499, 200}}}},
     {"large", "beside"}},
    // Half of the pairs near is enough, one fewer is not.
    {"half_near_dropped",
     {{"large", 5000, {{0, 0, 1000}}}, {"overhang", 500, {{900, 900, 200}}}},
     {"large"}},
    {"less_than_half_near_kept",
     {{"large", 5000, {{0, 0, 1000}}}, {"overhang", 500, {{901, 901, 200}}}},
     {"large", "overhang"}},
    {"half_of_an_odd_count_kept",
     {{"large", 5000, {{0, 0, 1000}}}, {"overhang", 500, {{900, 900, 201}}}},
     {"large", "overhang"}},
    // Two kept paths together cover half of it.
    {"near_two_kept_paths",
     {{"left", 3000, {{0, 0, 500}}},
      {"right", 2900, {{1000, 1000, 500}}},
      {"between", 500, {{300, 300, 1000}}}},
     {"left", "right"}},
    // Held against the kept ones only: "middle" is dropped beside "first", and "last", which
    // lies along "middle" alone, stays.
    {"against_the_kept_ones_only",
     {{"first", 3000, {{0, 0, 1000}}},
      {"middle", 2000, {{400, 400, 1000}}},
      {"last", 1000, {{1000, 1000, 400}}}},
     {"first", "last"}},
    // The same path against another chunk of sequence 2 is another pair of sequences.
    {"other_chunk_of_sequence_2_kept",
     {{"here", 3000, {{0, 0, 500}}, 0}, {"there", 2000, {{0, 0, 500}}, 1}},
     {"here", "there"}},
    // Letters of sequence 1 against a gap lie at their positions, near the letter of sequence
    // 2 after the gap: over the gap "q 500-799 at s 500", 151 of its 200 pairs lie within 100.
    {"deletion_columns_near",
     {{"gapped", 5000, {{0, 0, 500}, {800, 500, 500}}}, {"over_the_gap", 500, {{550, 450, 200}}}},
     {"gapped"}},
    // 81 of 200.
    {"deletion_columns_far",
     {{"gapped", 5000, {{0, 0, 500}, {800, 500, 500}}}, {"over_the_gap", 500, {{550, 520, 200}}}},
     {"gapped", "over_the_gap"}},
    // Letters of sequence 2 against a gap lie at the position of the next letter of sequence 1:
    // at q 500 the path has the columns s 500-999, then the pair (500, 1000); (500, 750) lies
    // among them, 250 from either end.
    {"insertion_columns_at_the_next_position",
     {{"gapped", 5000, {{0, 0, 500}, {500, 1000, 500}}}, {"across", 500, {{499, 749, 2}}}},
     {"gapped"}},
    {"insertion_columns_one_position_only",
     {{"gapped", 5000, {{0, 0, 500}, {500, 1000, 500}}}, {"across", 500, {{498, 748, 3}}}},
     {"gapped", "across"}},
    // Around diagonal 0, where the diagonal blocks change sign, and across position blocks.
    {"diagonal_signs_near",
     {{"below", 5000, {{300, 250, 2000}}}, {"above", 500, {{250, 300, 600}}}},
     {"below"}},
    {"diagonal_signs_far",
     {{"below", 5000, {{300, 249, 2000}}}, {"above", 500, {{250, 301, 600}}}},
     {"below", "above"}},
    // Far from the origin on both sides of the diagonal.
    {"far_diagonals",
     {{"a", 5000, {{20000, 100, 5000}}},
      {"b", 4000, {{21000, 1190, 700}}},
      {"c", 3000, {{100, 20000, 5000}}},
      {"d", 2000, {{1000, 20920, 700}}},
      {"e", 1000, {{1000, 21200, 700}}}},
     {"a", "c", "e"}},
};

class CullCases : public CullTest, public ::testing::WithParamInterface<cull_case> {};

TEST_P(CullCases, KeepTheExpectedAlignments) {
    EXPECT_EQ(cull_labels(GetParam().list), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, CullCases, ::testing::ValuesIn(k_cull_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// Equal scores: the coordinates rank, then the tuples (the first tuple that ends first); the
// same one is kept in whichever order the list holds the two.
TEST_F(CullTest, TiesAreRankedByCoordinatesThenTuples) {
    const struct {
        hand_alignment winner, loser;
    } ties[] = {
        {{"first", 700, {{0, 0, 200}}}, {"later", 700, {{50, 50, 200}}}},
        {{"three_tuples", 700, {{0, 0, 100}, {110, 100, 90}, {200, 200, 100}}},
         {"one_tuple", 700, {{0, 0, 300}}}},
    };
    for (const auto& t : ties)
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(t.winner.label) + (swapped ? ", swapped" : ""));
            const std::vector<hand_alignment> list =
                swapped ? std::vector{t.loser, t.winner} : std::vector{t.winner, t.loser};
            EXPECT_EQ(signatures(cull_hand(list)), std::vector{signature(t.winner)});
        }
}

// An empty list, one alone, the same alignment twice.
TEST_F(CullTest, ExactCopyDroppedAndShortListsKept) {
    EXPECT_EQ(cull({}), std::vector<int>{});
    const hand_alignment h{"copy", 10, {{5, 5, 10}}};
    EXPECT_EQ(signatures(cull_hand({h})), std::vector{signature(h)});
    EXPECT_EQ(signatures(cull_hand({h, h})), std::vector{signature(h)});
}

// ---------------------------------------------------------------------------------------------
// Random paths against the rule read plainly: every column of every kept path in a map.

struct column {
    char kind;  // 'P' pair, 'Q' letter of sequence 1 against a gap, 'S' of sequence 2
    long q, s;  // its position on sequence 1 (the next letter for 'S') and on sequence 2
};

std::vector<column> columns_of(const hand_alignment& h) {
    std::vector<column> out;
    for (size_t i = 0; i < h.pieces.size(); ++i) {
        const piece& p = h.pieces[i];
        if (i > 0) {
            const piece& b = h.pieces[i - 1];
            for (long q = b.start1 + b.size; q < p.start1; ++q)
                out.push_back({'Q', q, p.start2});
            for (long s = b.start2 + b.size; s < p.start2; ++s)
                out.push_back({'S', p.start1, s});
        }
        for (int k = 0; k < p.size; ++k)
            out.push_back({'P', long{p.start1} + k, long{p.start2} + k});
    }
    return out;
}

bool plain_rank_before(const hand_alignment& a, const hand_alignment& b) {
    const MA* x = make_MA(a);
    const MA* y = make_MA(b);
    auto key    = [](const MA* m) {
        std::vector<long> k{m->chunk2, -m->score, m->left1, m->left2, m->right1, m->right2};
        for (const tuple* t = m->tuples; t != nullptr; t = t->next)
            k.insert(k.end(), {t->end, t->diag, t->size});
        return k;
    };
    const bool before = key(x) < key(y);
    free_MA(const_cast<MA*>(x));
    free_MA(const_cast<MA*>(y));
    return before;
}

// The alignments the rule keeps, in list order.
std::vector<std::string> plain_cull(const std::vector<hand_alignment>& list) {
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return plain_rank_before(list[a], list[b]); });
    std::vector<bool> kept(list.size(), false);
    // By chunk2: each sequence-1 position -> the sequence-2 positions of kept columns there.
    std::map<int, std::multimap<long, long>> paths;
    for (size_t i : order) {
        const std::vector<column> cols = columns_of(list[i]);
        std::multimap<long, long>& p   = paths[list[i].chunk2];
        long pairs = 0, near = 0;
        for (const column& c : cols) {
            if (c.kind != 'P') continue;
            ++pairs;
            const auto [from, to] = p.equal_range(c.q);
            for (auto it = from; it != to; ++it)
                if (std::labs(it->second - c.s) <= CULL_DISTANCE) {
                    ++near;
                    break;
                }
        }
        if (2 * near >= pairs && pairs > 0 && !p.empty()) continue;
        kept[i] = true;
        for (const column& c : cols)
            p.emplace(c.q, c.s);
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size(); ++i)
        if (kept[i]) out.push_back(signature(list[i]));
    return out;
}

// Alignments crowded about a few diagonals, some of them sharing a score, with gaps of both
// kinds, across blocks of positions and diagonals of either sign.
hand_alignment random_alignment(std::mt19937& rng, int score) {
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int diagonals[] = {-700, -256, -3, 0, 130, 255, 1000};
    const int d           = diagonals[uniform(0, 6)] + uniform(-160, 160);
    int q = uniform(800, 4000), s = q + d;
    hand_alignment h{"random", score, {}, uniform(0, 3) == 0 ? 1 : 0};
    const int n = uniform(1, 4);
    for (int k = 0; k < n; ++k) {
        if (k > 0) {
            const int gap = uniform(1, 120);
            if (uniform(0, 1))
                q += gap;
            else
                s += gap;
        }
        const int size = uniform(1, 400);
        h.pieces.push_back({q, s, size});
        q += size;
        s += size;
    }
    return h;
}

TEST_F(CullTest, RandomListsKeepWhatThePlainRuleKeeps) {
    std::mt19937 rng(20);
    long dropped = 0, total = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Few scores, so that many tie and the coordinates and the tuples rank; no alignment
        // twice (which of two equal ones is kept would move it in the list).
        std::vector<hand_alignment> list;
        const int n = std::uniform_int_distribution<int>(1, 40)(rng);
        std::vector<std::string> seen;
        while (static_cast<int>(list.size()) < n) {
            const int score        = std::uniform_int_distribution<int>(0, 4)(rng) * 100;
            const hand_alignment h = random_alignment(rng, score);
            if (std::find(seen.begin(), seen.end(), signature(h)) != seen.end()) continue;
            seen.push_back(signature(h));
            list.push_back(h);
        }
        const std::vector<std::string> kept = signatures(cull_hand(list));
        EXPECT_EQ(kept, plain_cull(list));
        total += n;
        dropped += n - static_cast<long>(kept.size());
    }
    // The lists are crowded enough for the rule to matter, and not so much that it drops all.
    EXPECT_GT(dropped, total / 10);
    EXPECT_LT(dropped, total * 9 / 10);
}

}  // namespace
