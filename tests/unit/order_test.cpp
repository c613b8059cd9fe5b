// Sort criteria, radix sort, strand and chunk merges, group sorts.
#include "order/order.h"
#include "test_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fixed storage for MAs; each MA is named by one character for the expected orders.
struct Pool {
    std::vector<MA> items;
    std::string names;
    Pool() { items.reserve(8192); }

    MA* add(char name, int score, int chunk1 = 0, int chunk2 = 0, int reverse = 0) {
        MA m;
        std::memset(&m, 0, sizeof m);
        m.score   = score;
        m.chunk1  = chunk1;
        m.chunk2  = chunk2;
        m.reverse = static_cast<uint8_t>(reverse);
        items.push_back(m);
        names.push_back(name);
        return &items.back();
    }
    char name(const MA* m) const { return names[static_cast<size_t>(m - items.data())]; }

    // Names along next from head; stops after the pool size to survive a cycle.
    std::string walk(const MA* head) const {
        std::string out;
        for (const MA* m = head; m && out.size() <= items.size(); m = m->next)
            out += name(m);
        return out;
    }
};

// Links the MAs in the given order and returns the ends.
void link(const std::vector<MA*>& list, MA** head, MA** tail) {
    for (size_t i = 0; i + 1 < list.size(); ++i)
        list[i]->next = list[i + 1];
    if (!list.empty()) list.back()->next = nullptr;
    *head = list.empty() ? nullptr : list.front();
    *tail = list.empty() ? nullptr : list.back();
}

// A search context whose MAs all live in pools: the test takes them out of the context (result
// list, worker lists) and drops any borrowed chunk table before the context is destroyed.
class OrderTest : public ::testing::Test {
  protected:
    std::unique_ptr<search_context> ctx = test_context();

    void SetUp() override { use_sort(70); }
    void TearDown() override {
        ctx->result_head = ctx->result_tail = nullptr;
        for (feature* w : ctx->workers)
            w->MA_head = w->MA_tail = nullptr;
        ctx->seq[0] = seq_data{};
    }

    // Selects the -s code.
    void use_sort(int code) { ctx->opt.sort = code; }
    sort_setting setting() const { return sort_setting_of(*ctx); }
    // A worker record of the context.
    feature* worker() {
        feature* w = make_search_worker(*ctx);
        ctx->workers.push_back(w);
        return w;
    }
    // Borrows a chunk table for the first file (dropped by TearDown).
    void use_first_chunks(int* sizes, int count) {
        ctx->seq[0].chunksize = sizes;
        ctx->seq[0].nbchunks  = count;
    }

    // Checks that the result list is well formed: tail reached last, tail ends the list.
    void expect_result_ends() {
        const MA* last = ctx->result_head;
        while (last && last->next)
            last = last->next;
        EXPECT_EQ(last, ctx->result_tail);
    }
    Pool pool;
};

// ---------------------------------------------------------------------------------------------
// Criterion keys

struct KeyCase {
    const char* what;
    int digit;
    int score;
    float entropy, mutual_information;
    int left1, right1, left2, right2;
    int transversions, transitions, gap_columns, insert_bases1, insert_bases2;
    int chunk1, reverse;
    int expected;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.what << " (criterion " << c.digit << ")";
}

// clang-format off
const KeyCase key_cases[] = {
//   what                          d  score  ent    mi     l1   r1   l2   r2  tv ts gap ib1 ib2 c1 rev  expected
    {"score",                      0,    57, 0.f,   0.f,    0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  57},
    {"entropy",                    1,     0, 2.5f,  0.f,    0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  2500},
    {"entropy truncated",          1,     0, 1.9999f, 0.f,  0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  1999},
    {"entropy not a number",       1,     0, NAN,   0.f,    0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  0},
    {"mutual information",         2,     0, 0.f,  -2.5f,   0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  -2500},
    {"mutual information NaN",     2,     0, 0.f,   NAN,    0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  0},
    {"entropy times score",        3,   100, 2.5f,  0.f,    0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  250},
    {"entropy times score trunc",  3,     7, 1.5f,  0.f,    0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  10},
    {"entropy times huge score",   3, 2000000000, 6.f, 0.f, 0,   0,   0,   0,  0, 0,  0,  0,  0, 0, 0,  2147483647},
    {"position 1 forward",         4,     0, 0.f,   0.f,   20, 120,   0,   0,  0, 0,  0,  0,  0, 1, 0,  380},
    {"position 1 reverse",         4,     0, 0.f,   0.f,   30, 130,   0,   0,  0, 0,  0,  0,  0, 1, 1,  30},
    {"position 1 forward chunk 0", 4,     0, 0.f,   0.f,    0, 100,   0,   0,  0, 0,  0,  0,  0, 0, 0,  0},
    {"position 2",                 5,     0, 0.f,   0.f,    0,   0,  10,  50,  0, 0,  0,  0,  0, 0, 0,  2147483637},
    {"position 2 at 0",            5,     0, 0.f,   0.f,    0,   0,   0,  50,  0, 0,  0,  0,  0, 0, 0,  2147483647},
    {"alignment id",               6,     0, 0.f,   0.f,    0,   0,   3, 100,  2, 1,  3,  3,  0, 0, 0,  940},
    {"alignment id truncated",     6,     0, 0.f,   0.f,    0,   0,   0,   3,  1, 0,  0,  0,  0, 0, 0,  667},
    {"alignment id zero length",   6,     0, 0.f,   0.f,    0,   0,   7,   7,  1, 0,  0,  0,  0, 0, 0,  0},
    {"alignment id negative",      6,     0, 0.f,   0.f,    0,   0,   0,  10, 15, 5,  0,  0,  0, 0, 0,  0},
    {"seq 1 id",                   7,     0, 0.f,   0.f,   50, 150,   0,   0,  1, 1,  0,  2,  0, 0, 0,  960},
    {"seq 1 id reversed ends",     7,     0, 0.f,   0.f,  150,  50,   0,   0,  1, 1,  0,  2,  0, 0, 0,  960},
    {"seq 1 id zero length",       7,     0, 0.f,   0.f,   40,  40,   0,   0,  0, 0,  0,  0,  0, 0, 0,  0},
    {"seq 1 id negative",          7,     0, 0.f,   0.f,    0,   4,   0,   0,  3, 1,  0,  1,  0, 0, 0,  0},
    {"seq 2 id",                   8,     0, 0.f,   0.f,    0,   0, 100, 300,  2, 2,  0,  0,  1, 0, 0,  975},
    {"seq 2 id zero length",       8,     0, 0.f,   0.f,    0,   0,   5,   5,  0, 0,  0,  0,  0, 0, 0,  0},
    {"seq 2 id negative",          8,     0, 0.f,   0.f,    0,   0,   0,   2,  1, 1,  0,  0,  1, 0, 0,  0},
    {"seq 2 id huge counts",       8,     0, 0.f,   0.f,    0,   0,   0, 2000000000, 1000000000, 0, 0, 0, 0, 0, 0, 500},
};
// clang-format on

class CriterionKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CriterionKey, GivesTheKeyOfTheAlignment) {
    const KeyCase& c    = GetParam();
    static int sizes[2] = {100, 500};
    seq_data first{};
    first.chunksize = sizes;
    first.nbchunks  = 2;
    MA m;
    std::memset(&m, 0, sizeof m);
    m.score               = c.score;
    m.entropy             = c.entropy;
    m.mutual_information  = c.mutual_information;
    m.left1               = c.left1;
    m.right1              = c.right1;
    m.left2               = c.left2;
    m.right2              = c.right2;
    m.transversions       = c.transversions;
    m.transitions         = c.transitions;
    m.gap_columns         = c.gap_columns;
    m.insert_bases1       = c.insert_bases1;
    m.insert_bases2       = c.insert_bases2;
    m.chunk1              = c.chunk1;
    m.reverse             = static_cast<uint8_t>(c.reverse);
    const sort_key_fn key = sort_criterion_key(c.digit);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key(&m, &first), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Criteria, CriterionKey, ::testing::ValuesIn(key_cases));

// Which chunk modes have a chunk key, and which fields it tells apart.
struct ChunkKeyCase {
    int mode;
    bool has_key;
    bool separates_chunk1;  // two MAs differing only in chunk1 get different keys
    bool separates_chunk2;  // two MAs differing only in chunk2 get different keys
};
void PrintTo(const ChunkKeyCase& c, std::ostream* os) {
    *os << "chunk mode " << c.mode;
}

// clang-format off
const ChunkKeyCase chunk_key_cases[] = {
    {0, false, false, false}, {1, false, false, false}, {2, false, false, false},
    {3, false, false, false}, {4, true, true, false},   {5, true, false, true},
    {6, true, true, false},   {7, true, false, true},   {8, true, true, true},
};
// clang-format on

class ChunkKey : public ::testing::TestWithParam<ChunkKeyCase> {};

TEST_P(ChunkKey, TellsApartTheChunksOfItsMode) {
    const ChunkKeyCase& c = GetParam();
    const sort_key_fn key = sort_chunk_key(c.mode);
    ASSERT_EQ(key != nullptr, c.has_key);
    if (!key) return;
    MA base, other1, other2;
    std::memset(&base, 0, sizeof base);
    base.chunk1 = 3;
    base.chunk2 = 7;
    base.score  = 10;
    other1      = base;
    other2      = base;
    other1.chunk1 += 1;
    other2.chunk2 += 1;
    other1.score = other2.score = 99;  // the score never matters
    EXPECT_EQ(key(&base, nullptr) != key(&other1, nullptr), c.separates_chunk1);
    EXPECT_EQ(key(&base, nullptr) != key(&other2, nullptr), c.separates_chunk2);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChunkKey, ::testing::ValuesIn(chunk_key_cases));

// The setting of every -s code: the units digit picks the criterion (the score for 9, which the
// command line refuses), the tens digit the chunk key; the keys read the context's first file.
TEST_F(OrderTest, SettingFollowsTheDigitsOfTheCode) {
    const sort_key_fn score = sort_criterion_key(0);
    for (int code = 0; code <= 99; ++code) {
        use_sort(code);
        const sort_setting s = setting();
        EXPECT_EQ(s.sort, code);
        const sort_key_fn criterion = sort_criterion_key(code % 10);
        EXPECT_EQ(s.key, criterion ? criterion : score) << "-s " << code;
        EXPECT_EQ(s.chunk_key, sort_chunk_key(code / 10)) << "-s " << code;
        EXPECT_EQ(s.first, &ctx->seq[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// Radix sort

TEST_F(OrderTest, RadixSortIsStableAndDescendingOnRandomLists) {
    use_sort(0);
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; ++round) {
        Pool p;
        const int n = 1 + static_cast<int>(rng() % 300);
        // Small key ranges give many ties, large ones exercise the high bits.
        const unsigned range = round % 3 == 0 ? 5u : round % 3 == 1 ? 1000u : 2147483647u;
        std::vector<MA*> list;
        for (int i = 0; i < n; ++i)
            list.push_back(p.add('?', static_cast<int>(rng() % range)));
        std::vector<MA*> expected = list;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const MA* a, const MA* b) { return a->score > b->score; });
        MA *head, *tail;
        link(list, &head, &tail);
        sort_MA_list(setting(), &head, &tail, 1 << 30, 0);
        std::vector<MA*> got;
        for (MA* m = head; m && got.size() <= list.size(); m = m->next)
            got.push_back(m);
        ASSERT_EQ(got, expected) << "round " << round;
        EXPECT_EQ(tail, expected.back());
        EXPECT_EQ(tail->next, nullptr);
    }
}

TEST_F(OrderTest, GroupedRadixSortMovesRunsAsBlocksByTheirFirstKey) {
    use_sort(70);  // chunk key: chunk2
    // Runs of equal chunk2; each run is judged by its first element, whatever its inner order.
    MA* a = pool.add('a', 10, 0, 0);
    MA* b = pool.add('b', 90, 0, 0);
    MA* c = pool.add('c', 50, 0, 1);
    MA* d = pool.add('d', 5, 0, 1);
    MA* e = pool.add('e', 10, 0, 2);
    MA* f = pool.add('f', 70, 0, 3);
    MA *head, *tail;
    link({a, b, c, d, e, f}, &head, &tail);
    sort_MA_list(setting(), &head, &tail, 1 << 30, 1);
    EXPECT_EQ(pool.walk(head), "fcdabe");  // 70, 50, then the two runs of 10 in arrival order
    EXPECT_EQ(tail, e);
    EXPECT_EQ(tail->next, nullptr);
}

TEST_F(OrderTest, GroupedRadixSortMatchesABlockSortOnRandomRuns) {
    use_sort(50);
    std::mt19937 rng(777);
    for (int round = 0; round < 40; ++round) {
        Pool p;
        std::vector<std::vector<MA*>> runs;
        const int nruns = 1 + static_cast<int>(rng() % 40);
        for (int r = 0; r < nruns; ++r) {
            runs.emplace_back();
            const int len = 1 + static_cast<int>(rng() % 5);
            for (int i = 0; i < len; ++i)
                runs.back().push_back(p.add('?', static_cast<int>(rng() % 50), 0, r));
        }
        std::vector<std::vector<MA*>> expected_runs = runs;
        std::stable_sort(expected_runs.begin(), expected_runs.end(),
                         [](const std::vector<MA*>& x, const std::vector<MA*>& y) {
                             return x.front()->score > y.front()->score;
                         });
        std::vector<MA*> list, expected;
        for (auto& r : runs)
            list.insert(list.end(), r.begin(), r.end());
        for (auto& r : expected_runs)
            expected.insert(expected.end(), r.begin(), r.end());
        MA *head, *tail;
        link(list, &head, &tail);
        sort_MA_list(setting(), &head, &tail, 1 << 30, 1);
        std::vector<MA*> got;
        for (MA* m = head; m && got.size() <= list.size(); m = m->next)
            got.push_back(m);
        ASSERT_EQ(got, expected) << "round " << round;
        EXPECT_EQ(tail, expected.back());
    }
}

// The never-positive mutual information key: a radix sort of the union and a merge of the two
// radix-sorted halves give the same order.
TEST_F(OrderTest, NegativeKeysOrderTheSameInTheSortAndInTheMerge) {
    use_sort(2);
    std::mt19937 rng(99);
    feature* fwd = worker();
    feature* rev = worker();
    std::vector<MA*> f_list, r_list, all;
    for (int i = 0; i < 80; ++i) {
        MA* m = pool.add('?', 0, 0, 0, i % 2);
        // Zero (an empty pair table) and values down to about -6.
        m->mutual_information = i % 7 == 0 ? 0.f : -static_cast<float>(rng() % 6000) / 1000.f;
        (i % 2 ? r_list : f_list).push_back(m);
    }
    all = r_list;
    all.insert(all.end(), f_list.begin(), f_list.end());
    MA *h, *t;
    link(all, &h, &t);
    sort_MA_list(setting(), &h, &t, 1 << 30, 0);
    std::vector<MA*> by_sort;
    for (MA* m = h; m; m = m->next)
        by_sort.push_back(m);

    link(f_list, &fwd->MA_head, &fwd->MA_tail);
    link(r_list, &rev->MA_head, &rev->MA_tail);
    sort_worker_MA_list(fwd);
    sort_worker_MA_list(rev);
    merge_strand_MA_lists(fwd, rev, &h, &t);
    std::vector<MA*> by_merge;
    for (MA* m = h; m; m = m->next)
        by_merge.push_back(m);
    // Equal keys may sit in either order between the two; compare the key sequences.
    ASSERT_EQ(by_sort.size(), by_merge.size());
    const sort_setting s = setting();
    for (size_t i = 0; i < by_sort.size(); ++i)
        EXPECT_EQ(s.key(by_sort[i], s.first), s.key(by_merge[i], s.first)) << "position " << i;
    EXPECT_EQ(s.key(by_sort.back(), s.first), 0);  // an exact 0 is the lowest
}

// ---------------------------------------------------------------------------------------------
// Worker sort

TEST_F(OrderTest, WorkerSortOrdersTheWholeListUpTo19) {
    use_sort(10);
    feature* w = worker();
    link({pool.add('a', 5, 0, 0), pool.add('b', 9, 0, 0), pool.add('c', 7, 0, 1),
          pool.add('d', 8, 0, 2)},
         &w->MA_head, &w->MA_tail);
    sort_worker_MA_list(w);
    EXPECT_EQ(pool.walk(w->MA_head), "bdca");
    EXPECT_EQ(pool.name(w->MA_tail), 'a');
    EXPECT_EQ(w->MA_tail->next, nullptr);
}

TEST_F(OrderTest, WorkerSortOrdersEachSecondChunkRunFrom20) {
    use_sort(20);
    feature* w = worker();
    link({pool.add('a', 5, 0, 0), pool.add('b', 9, 0, 0), pool.add('c', 7, 0, 1),
          pool.add('d', 1, 0, 2), pool.add('e', 2, 0, 2), pool.add('f', 3, 0, 2)},
         &w->MA_head, &w->MA_tail);
    sort_worker_MA_list(w);
    EXPECT_EQ(pool.walk(w->MA_head), "bacfed");
    EXPECT_EQ(pool.name(w->MA_tail), 'd');
    EXPECT_EQ(w->MA_tail->next, nullptr);
}

TEST_F(OrderTest, Criterion5OrdersByIncreasingStartOnTheSecondSequence) {
    use_sort(5);
    feature* w         = worker();
    const int starts[] = {400, 12, 250, 0, 12, 3000};
    std::vector<MA*> list;
    for (int i = 0; i < 6; ++i) {
        list.push_back(pool.add(static_cast<char>('a' + i), 100 - i));
        list.back()->left2 = starts[i];
    }
    link(list, &w->MA_head, &w->MA_tail);
    sort_worker_MA_list(w);
    EXPECT_EQ(pool.walk(w->MA_head), "dbecaf");
}

// With -s 4 the forward and the reverse strand of one chunk come out by increasing end on the
// forward strand of the first file.
TEST_F(OrderTest, Criterion4OrdersBothStrandsByForwardEnd) {
    use_sort(4);
    static int sizes[1] = {1000};
    use_first_chunks(sizes, 1);
    feature* fwd = worker();
    feature* rev = worker();
    struct Span {
        int left1, right1, reverse;
    };
    // Forward ends 300, 900, 120; reverse ends (1000 - left1) 800, 50, 450.
    const Span spans[] = {{200, 300, 0}, {850, 900, 0}, {100, 120, 0},
                          {200, 260, 1}, {950, 990, 1}, {550, 600, 1}};
    std::vector<MA*> f_list, r_list;
    for (const Span& s : spans) {
        MA* m     = pool.add('?', 10, 0, 0, s.reverse);
        m->left1  = s.left1;
        m->right1 = s.right1;
        (s.reverse ? r_list : f_list).push_back(m);
    }
    link(f_list, &fwd->MA_head, &fwd->MA_tail);
    link(r_list, &rev->MA_head, &rev->MA_tail);
    sort_worker_MA_list(fwd);
    sort_worker_MA_list(rev);
    MA *h, *t;
    merge_strand_MA_lists(fwd, rev, &h, &t);
    std::vector<int> ends;
    for (MA* m = h; m; m = m->next)
        ends.push_back(m->reverse ? 1000 - m->left1 : m->right1);
    EXPECT_EQ(ends, (std::vector<int>{50, 120, 300, 450, 800, 900}));
}

// ---------------------------------------------------------------------------------------------
// Strand merge

struct StrandCase {
    const char* what;
    int code;
    const char* forward;  // name score chunk2 triples, already in worker order
    const char* reverse;
    const char* expected;
};
void PrintTo(const StrandCase& c, std::ostream* os) {
    *os << c.what << " (code " << c.code << ")";
}

// Each MA is written as name, score digit, chunk2 digit.
// clang-format off
const StrandCase strand_cases[] = {
    {"equal scores: reverse first",        0, "a50b30",       "c50d30",   "cadb"},
    {"by key",                            10, "a90b20",       "c50",      "acb"},
    {"forward empty",                      0, "",             "c50d30",   "cd"},
    {"reverse empty",                     70, "a50b31",       "",         "ab"},
    {"both empty",                        70, "",             "",         ""},
    {"smaller chunk2 before larger score",70, "a30b91",       "c50d91",   "cadb"},
    {"equal chunk2: key, then reverse",   20, "a90b50c21",    "d50e21",   "adbec"},
};
// clang-format on

class StrandMerge : public OrderTest, public ::testing::WithParamInterface<StrandCase> {
  protected:
    void fill(feature* w, const char* triples, int reverse) {
        std::vector<MA*> list;
        for (const char* s = triples; *s; s += 3)
            list.push_back(pool.add(s[0], (s[1] - '0') * 10, 0, s[2] - '0', reverse));
        link(list, &w->MA_head, &w->MA_tail);
    }
};

TEST_P(StrandMerge, MergesTheTwoStrandLists) {
    const StrandCase& c = GetParam();
    use_sort(c.code);
    feature* fwd = worker();
    feature* rev = worker();
    fill(fwd, c.forward, 0);
    fill(rev, c.reverse, 1);
    MA* head = pool.items.data();  // garbage that must be overwritten
    MA* tail = head;
    merge_strand_MA_lists(fwd, rev, &head, &tail);
    EXPECT_EQ(pool.walk(head), c.expected) << c.what;
    // The lists moved into the merged one.
    EXPECT_EQ(fwd->MA_head, nullptr) << c.what;
    EXPECT_EQ(fwd->MA_tail, nullptr) << c.what;
    EXPECT_EQ(rev->MA_head, nullptr) << c.what;
    EXPECT_EQ(rev->MA_tail, nullptr) << c.what;
    if (*c.expected) {
        ASSERT_NE(tail, nullptr);
        EXPECT_EQ(pool.name(tail), c.expected[std::strlen(c.expected) - 1]) << c.what;
        EXPECT_EQ(tail->next, nullptr) << c.what;
    } else {
        EXPECT_EQ(head, nullptr);
        EXPECT_EQ(tail, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StrandMerge, ::testing::ValuesIn(strand_cases));

TEST_F(OrderTest, StrandMergeAcceptsAMissingRecord) {
    use_sort(0);
    feature* rev = worker();
    MA* a        = pool.add('a', 5, 0, 0, 1);
    link({a}, &rev->MA_head, &rev->MA_tail);
    MA *h, *t;
    merge_strand_MA_lists(nullptr, rev, &h, &t);
    EXPECT_EQ(pool.walk(h), "a");
    EXPECT_EQ(t, a);
    EXPECT_EQ(rev->MA_head, nullptr);
    EXPECT_EQ(rev->MA_tail, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Result list

// Chunk lists arriving in every order give the same result list.
struct ArrivalCase {
    const char* what;
    int code;
    const char* chunks[3];  // per chunk1: name, score digit, chunk2 digit triples
    const char* expected;
};
void PrintTo(const ArrivalCase& c, std::ostream* os) {
    *os << c.what << " (code " << c.code << ")";
}

// clang-format off
const ArrivalCase arrival_cases[] = {
    {"-s 0: equal scores keep chunk order",  0, {"a50b30", "c50d40", "e50f30"}, "acedbf"},
    {"-s 10: by first-file chunk",          10, {"a50b30", "c90d10", "e70"},    "abcde"},
    {"-s 70: by first-file chunk",          70, {"a10b51", "c90",    "d20e80"}, "abcde"},
    {"-s 20: chunk2, key, chunk order",     20, {"a50b91", "c50d31", "e70f91"}, "eacbfd"},
    {"-s 25: chunk2, key, chunk order",     25, {"a00b11", "c00",    "e11d01"}, "acbed"},
};
// clang-format on

class ResultMerge : public OrderTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ResultMerge, DoesNotDependOnTheArrivalOrder) {
    const ArrivalCase& c = GetParam();
    use_sort(c.code);
    int order[3] = {0, 1, 2};
    do {
        Pool p;
        ctx->result_head = ctx->result_tail = nullptr;
        for (int chunk : order) {
            std::vector<MA*> list;
            for (const char* s = c.chunks[chunk]; *s; s += 3) {
                MA* m    = p.add(s[0], (s[1] - '0') * 10, chunk, s[2] - '0');
                m->left2 = 1000 - (s[1] - '0') * 10;  // criterion 5: a copy of the score order
                list.push_back(m);
            }
            MA *h, *t;
            link(list, &h, &t);
            MergeSort_MALists(*ctx, h, t);
        }
        merge_chunk_results(*ctx);
        EXPECT_EQ(p.walk(ctx->result_head), c.expected)
            << c.what << ", chunks merged " << order[0] << order[1] << order[2];
        expect_result_ends();
    } while (std::next_permutation(order, order + 3));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultMerge, ::testing::ValuesIn(arrival_cases));

TEST_F(OrderTest, EmptyChunkListChangesNothing) {
    use_sort(0);
    MA* a = pool.add('a', 5);
    MergeSort_MALists(*ctx, a, a);
    MergeSort_MALists(*ctx, nullptr, nullptr);
    merge_chunk_results(*ctx);
    EXPECT_EQ(ctx->result_head, a);
    EXPECT_EQ(ctx->result_tail, a);
    EXPECT_EQ(a->next, nullptr);
}

struct CorruptCase {
    const char* what;
    int listed_chunks[2];
    int new_chunk;
    bool warns;
};
void PrintTo(const CorruptCase& c, std::ostream* os) {
    *os << c.what;
}

const CorruptCase corrupt_cases[] = {
    {"inserted between chunks", {0, 2}, 1, true},
    {"put in front", {1, 2}, 0, false},
    {"appended", {0, 1}, 2, false},
};

class CorruptedList : public OrderTest, public ::testing::WithParamInterface<CorruptCase> {};

// A chunk list whose tail still points somewhere is reported (on the context's log, if any) only
// when it goes in the middle, and the insertion still yields a list ordered by chunk.
TEST_P(CorruptedList, WarnsOnlyWhenInsertedInTheMiddle) {
    const CorruptCase& c = GetParam();
    use_sort(10);
    for (std::FILE* log : {stderr, static_cast<std::FILE*>(nullptr)}) {
        ctx->log         = log;
        ctx->result_head = ctx->result_tail = nullptr;
        Pool p;
        MA* x     = p.add('x', 5, c.listed_chunks[0]);
        MA* y     = p.add('y', 5, c.listed_chunks[1]);
        MA* stray = p.add('s', 5, 9);
        MA* n     = p.add('n', 5, c.new_chunk);
        MergeSort_MALists(*ctx, x, x);
        MergeSort_MALists(*ctx, y, y);
        n->next = stray;
        MergeSort_MALists(*ctx, n, n);
        testing::internal::CaptureStderr();
        merge_chunk_results(*ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string warning =
            "* Warning : \"MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted\" \n";
        EXPECT_EQ(err, c.warns && log ? warning : "") << c.what << (log ? "" : ", no log");
        std::string names;
        for (MA* m = ctx->result_head; m && names.size() < 3; m = m->next)
            names += p.name(m);
        const std::string expected = c.new_chunk == 0 ? "nxy" : c.new_chunk == 1 ? "xny" : "xyn";
        EXPECT_EQ(names, expected) << c.what;
        ctx->result_head = ctx->result_tail = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptedList, ::testing::ValuesIn(corrupt_cases));

// Dispatchers merging at the same time: the lock keeps the list whole and ordered.
TEST_F(OrderTest, ConcurrentMergesKeepTheResultOrdered) {
    for (int code : {10, 0}) {
        use_sort(code);
        Pool p;
        ctx->result_head = ctx->result_tail = nullptr;
        constexpr int chunks = 8, per_chunk = 50;
        struct Job {
            MA *head, *tail;
        } jobs[chunks];
        for (int c = 0; c < chunks; ++c) {
            std::vector<MA*> list;
            for (int i = 0; i < per_chunk; ++i)
                list.push_back(p.add('?', 1000 - i * 3 - c, c));
            link(list, &jobs[c].head, &jobs[c].tail);
        }
        std::vector<std::thread> threads;
        for (int c = 0; c < chunks; ++c)
            threads.emplace_back(
                [this, j = &jobs[c]] { MergeSort_MALists(*ctx, j->head, j->tail); });
        for (std::thread& t : threads)
            t.join();
        merge_chunk_results(*ctx);
        int count = 0;
        for (MA* m = ctx->result_head; m && m->next; m = m->next, ++count) {
            if (code == 10)
                ASSERT_LE(m->chunk1, m->next->chunk1);
            else
                ASSERT_GE(m->score, m->next->score);
        }
        EXPECT_EQ(count + 1, chunks * per_chunk);
        expect_result_ends();
    }
}

// ---------------------------------------------------------------------------------------------
// The whole ordering of a run: worker sorts, strand merges, dispatcher group sorts, result
// merges and the final group sort, over two first-file chunks arriving in either order.
struct PipelineCase {
    int code;
    const char* expected;
};
void PrintTo(const PipelineCase& c, std::ostream* os) {
    *os << "-s " << c.code;
}

// clang-format off
const PipelineCase pipeline_cases[] = {
    {0,  "ehbgcdfai"},  // by score
    {10, "ebcdahgfi"},  // first-file chunk, score
    {20, "hbdfaegci"},  // second-file chunk, score
    {30, "bdaechfgi"},  // first-file chunk, second-file chunk, score
    {40, "hfgibdaec"},  // first-file chunk groups of -s 30 by their first score
    {50, "hfegcbdai"},  // chunk2 groups by best score, chunk lists merged by chunk2 and score
    {60, "hfgibdaec"},
    {70, "ecbdahfgi"},  // first-file chunk; within it, chunk2 groups by best score
    {80, "echfbdagi"},  // chunk pair groups by best score over the whole list
};
// clang-format on

class Pipeline : public OrderTest, public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(Pipeline, GivesTheOrderOfItsMode) {
    const PipelineCase& c = GetParam();
    use_sort(c.code);
    for (int first_chunk : {0, 1}) {
        Pool p;
        ctx->result_head = ctx->result_tail = nullptr;
        // Worker lists come in increasing chunk2, as the scan makes them.
        feature* f[2] = {worker(), worker()};
        feature* r[2] = {worker(), worker()};
        MA *h, *t;
        link({p.add('a', 30, 0, 0), p.add('b', 80, 0, 0), p.add('c', 60, 0, 1)}, &h, &t);
        f[0]->MA_head = h, f[0]->MA_tail = t;
        link({p.add('d', 50, 0, 0, 1), p.add('e', 90, 0, 1, 1)}, &h, &t);
        r[0]->MA_head = h, r[0]->MA_tail = t;
        link({p.add('f', 40, 1, 0), p.add('g', 70, 1, 1)}, &h, &t);
        f[1]->MA_head = h, f[1]->MA_tail = t;
        link({p.add('h', 85, 1, 0, 1), p.add('i', 20, 1, 1, 1)}, &h, &t);
        r[1]->MA_head = h, r[1]->MA_tail = t;
        for (int k = 0; k < 2; ++k) {
            const int chunk = k == 0 ? first_chunk : 1 - first_chunk;
            sort_worker_MA_list(f[chunk]);
            sort_worker_MA_list(r[chunk]);
            merge_strand_MA_lists(f[chunk], r[chunk], &h, &t);
            dispatcher_group_sort(*ctx, &h, &t);
            MergeSort_MALists(*ctx, h, t);
        }
        merge_chunk_results(*ctx);
        final_group_sort(*ctx);
        EXPECT_EQ(p.walk(ctx->result_head), c.expected)
            << "-s " << c.code << ", chunk " << first_chunk << " first";
        expect_result_ends();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Pipeline, ::testing::ValuesIn(pipeline_cases));

// A single alignment goes through every step unchanged.
class SingleAlignment : public OrderTest, public ::testing::WithParamInterface<int> {};

TEST_P(SingleAlignment, IsUnchangedByEveryStep) {
    use_sort(GetParam());
    static int sizes[1] = {100};
    use_first_chunks(sizes, 1);
    feature* fwd = worker();
    feature* rev = worker();
    MA* a        = pool.add('a', 40, 0, 0, 1);
    a->left1 = 10, a->right1 = 50, a->left2 = 5, a->right2 = 45;
    rev->MA_head = rev->MA_tail = a;
    sort_worker_MA_list(rev);
    EXPECT_EQ(rev->MA_head, a);
    EXPECT_EQ(rev->MA_tail, a);
    MA *h, *t;
    merge_strand_MA_lists(fwd, rev, &h, &t);
    EXPECT_EQ(h, a);
    EXPECT_EQ(t, a);
    sort_MA_list(setting(), &h, &t, 1 << 30, 1);
    dispatcher_group_sort(*ctx, &h, &t);
    EXPECT_EQ(h, a);
    EXPECT_EQ(t, a);
    MergeSort_MALists(*ctx, h, t);
    merge_chunk_results(*ctx);
    final_group_sort(*ctx);
    EXPECT_EQ(ctx->result_head, a);
    EXPECT_EQ(ctx->result_tail, a);
    EXPECT_EQ(a->next, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codes, SingleAlignment,
                         ::testing::Values(0, 4, 16, 25, 38, 42, 57, 63, 70, 88));

}  // namespace

// ---------------------------------------------------------------------------------------------
// The -O limit on a worker's list

struct limit_case {
    const char* name;
    int limit;
    int score_min;            // the worker's threshold before the cut
    std::vector<int> scores;  // the list, in its order
    std::vector<int> kept;    // what stays, in the same order
    int threshold;            // score_min after the cut
    bool warned;
};

void PrintTo(const limit_case& c, std::ostream* os) {
    *os << c.name;
}

const limit_case k_limit_cases[] = {
    // 300, 400 and 500 have 9 bits, 700 and 1000 have 10, 90 has 7.
    {"best_class_alone", 1, 20, {300, 1000, 90, 700}, {1000, 700}, 511, true},
    {"two_classes_needed", 3, 20, {300, 1000, 90, 700, 400}, {300, 1000, 700, 400}, 255, true},
    {"ties_at_the_limit_kept", 2, 20, {500, 500, 500, 90}, {500, 500, 500}, 255, true},
    {"fewer_than_the_limit", 5, 20, {300, 1000, 90, 700}, {300, 1000, 90, 700}, 20, false},
    // The limit is reached, but nothing lies below the class to close: no warning.
    {"exactly_the_limit", 4, 20, {300, 1000, 90, 700}, {300, 1000, 90, 700}, 20, false},
    // Nothing to close: the class below the fourth best is under the threshold already.
    {"threshold_above_the_class", 1, 600, {1000, 700}, {1000, 700}, 600, false},
};

class OutputLimitCut : public OrderTest, public ::testing::WithParamInterface<limit_case> {};

TEST_P(OutputLimitCut, DropsOnlyWhatCannotReachTheFirstRecords) {
    const limit_case& c   = GetParam();
    ctx->opt.output_limit = c.limit;
    use_sort(0);
    feature* w = worker();
    w->score_min.store(c.score_min);
    for (int s : c.scores) {
        MA* ma                                       = static_cast<MA*>(std::calloc(1, sizeof(MA)));
        ma->score                                    = s;
        (w->MA_tail ? w->MA_tail->next : w->MA_head) = ma;
        w->MA_tail                                   = ma;
    }
    testing::internal::CaptureStderr();
    limit_worker_MA_list(w);
    const std::string err = testing::internal::GetCapturedStderr();

    std::vector<int> kept;
    const MA* last = nullptr;
    for (const MA* ma = w->MA_head; ma; ma = ma->next) {
        kept.push_back(ma->score);
        last = ma;
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(w->MA_tail, last);
    EXPECT_EQ(w->score_min.load(), c.threshold);
    const std::string warning = "\n* Warning : \"-O limit reached => increasing score threshold\" "
                                "\nthe score threshold is now = " +
                                std::to_string(c.threshold) + "\n";
    EXPECT_EQ(err, c.warned ? warning : "");
    free_MA_list(w->MA_head);
    w->MA_head = w->MA_tail = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputLimitCut, ::testing::ValuesIn(k_limit_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// The early cut is exact only where the output is ordered by score alone.
TEST_F(OrderTest, OutputIsOrderedByScoreAlone) {
    int one[1]   = {100};
    int three[3] = {100, 100, 100};
    struct {
        int sort;
        int* chunks;
        int count;
        int selected;
        bool by_score;
    } const cases[] = {
        {0, three, 3, 0, true},   {70, one, 1, 0, true},    {70, three, 3, 0, false},
        {70, three, 3, 2, false}, {40, one, 1, 0, true},    {4, one, 1, 0, false},
        {73, one, 1, 0, false},   {10, three, 3, 0, false},
    };
    ctx->nb_files = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "-s " << c.sort << ", " << c.count << " chunks, -S " << c.selected);
        use_sort(c.sort);
        use_first_chunks(c.chunks, c.count);
        ctx->opt.selected_chunk = c.selected;
        EXPECT_EQ(output_ordered_by_score(*ctx), c.by_score);
    }
}
