// Tests of the diagonal tree and of the grouping of neighbouring alignments.
#include "core/errors.h"
#include "group/group.h"
#include "test_util.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <vedo/vedo.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Tree helpers

// Checks key order and every balance field against the real subtree heights; returns the
// height and counts the nodes.
int check_subtree(const avl_node* n, long long low, long long high, int* nodes) {
    if (n == nullptr) return 0;
    ++*nodes;
    EXPECT_GT(n->entry.key, low);
    EXPECT_LT(n->entry.key, high);
    const int hl = check_subtree(n->left, low, n->entry.key, nodes);
    const int hr = check_subtree(n->right, n->entry.key, high, nodes);
    EXPECT_EQ(n->balance, hr - hl) << "at key " << n->entry.key;
    EXPECT_LE(std::abs(hr - hl), 1) << "at key " << n->entry.key;
    return 1 + std::max(hl, hr);
}

struct TreeShape {
    int height;
    int nodes;
};

TreeShape check_tree(const avl_tree& t) {
    TreeShape s{0, 0};
    s.height = check_subtree(t.root, LLONG_MIN, LLONG_MAX, &s.nodes);
    return s;
}

void in_order(const avl_node* n, std::vector<int32_t>* keys) {
    if (n == nullptr) return;
    in_order(n->left, keys);
    keys->push_back(n->entry.key);
    in_order(n->right, keys);
}

// Runs act, which must throw a run_error with status 1 and exactly the given text.
void expect_run_error(const std::function<void()>& act, const std::string& text) {
    try {
        act();
        ADD_FAILURE() << "nothing thrown, expected: " << text;
    } catch (const run_error& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.text, text);
    }
}

// Empties the tree by locating and deleting the root's key.
void empty_tree(avl_tree* t) {
    while (t->root != nullptr) {
        ASSERT_NE(avl_locate(t, t->root->entry.key), nullptr);
        avl_delete_located(t);
    }
}

// ---------------------------------------------------------------------------------------------
// Tree: nearest lookup, insertion, deletion, balance

struct NearestCase {
    const char* name;
    int32_t key;
    int32_t expected;
};
void PrintTo(const NearestCase& c, std::ostream* os) {
    *os << c.name << " (key " << c.key << ", nearest " << c.expected << ")";
}

const NearestCase k_nearest_cases[] = {
    {"between_takes_lower", 15, 10},
    {"below_all_takes_smallest", 5, 10},
    {"above_all_takes_largest", 25, 20},
    {"exact_upper", 20, 20},
    {"exact_lower", 10, 10},
};

class TreeNearest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(TreeNearest, FindsExactThenBelowThenAbove) {
    avl_tree t{};
    avl_insert(&t, 10);
    avl_insert(&t, 20);
    const avl_entry* e = avl_find_nearest(&t, GetParam().key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, GetParam().expected);
    empty_tree(&t);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeNearest, ::testing::ValuesIn(k_nearest_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Tree, EmptyTreeHasNoNearestAndNothingToDelete) {
    avl_tree t{};
    EXPECT_EQ(avl_find_nearest(&t, 3), nullptr);
    EXPECT_EQ(avl_locate(&t, 3), nullptr);
    avl_delete_located(&t);
    EXPECT_EQ(t.root, nullptr);
}

TEST(Tree, InsertingAnExistingKeyReturnsItsEntryWithoutANewNode) {
    avl_tree t{};
    for (int32_t k : {50, 20, 80, 10, 30})
        avl_insert(&t, k);
    avl_entry* e     = avl_insert(&t, 30);
    e->head          = reinterpret_cast<prod_and_cust*>(&t);  // a marker the tree must keep
    const int before = check_tree(t).nodes;
    EXPECT_EQ(avl_insert(&t, 30), e);
    EXPECT_EQ(avl_insert(&t, 30)->head, reinterpret_cast<prod_and_cust*>(&t));
    EXPECT_EQ(check_tree(t).nodes, before);
    e->head = nullptr;
    empty_tree(&t);
}

TEST(Tree, NewEntryHasAnEmptyList) {
    avl_tree t{};
    avl_entry* e = avl_insert(&t, -7);
    EXPECT_EQ(e->key, -7);
    EXPECT_EQ(e->head, nullptr);
    EXPECT_EQ(e->tail, nullptr);
    EXPECT_EQ(e->previous, nullptr);
    EXPECT_EQ(e->next, nullptr);
    empty_tree(&t);
}

// Deleting nodes with two children (the root, and inner nodes whose successor is or is not
// their right child) must relink nodes, never move an entry.
class TreeDeleteTwoChildren : public ::testing::TestWithParam<int32_t> {};

TEST_P(TreeDeleteTwoChildren, KeepsEveryOtherEntryAtItsAddress) {
    avl_tree t{};
    std::map<int32_t, avl_entry*> where;
    for (int32_t k = 1; k <= 31; ++k)
        where[k] = avl_insert(&t, k);
    const int32_t victim = GetParam();
    avl_entry* located   = avl_locate(&t, victim);
    ASSERT_NE(located, nullptr);
    const avl_node* node = t.located;
    ASSERT_TRUE(node->left != nullptr && node->right != nullptr) << "not a two-child node";
    avl_delete_located(&t);
    where.erase(victim);
    EXPECT_EQ(avl_locate(&t, victim), nullptr);
    for (const auto& [k, e] : where)
        EXPECT_EQ(avl_locate(&t, k), e) << "key " << k;
    EXPECT_EQ(check_tree(t).nodes, 30);
    empty_tree(&t);
}

// 1..31 in increasing order build a perfect tree: 16 is the root, 8 and 24 have a successor
// deep in their right subtree, 2 has its successor as right child.
INSTANTIATE_TEST_SUITE_P(Keys, TreeDeleteTwoChildren, ::testing::Values(16, 8, 24, 2, 28));

TEST(Tree, IncreasingKeysStayBalanced) {
    avl_tree t{};
    for (int32_t k = 1; k <= 1000; ++k) {
        avl_insert(&t, k);
        if (k % 97 == 0 || k == 1000) {
            const TreeShape s = check_tree(t);
            EXPECT_EQ(s.nodes, k);
            EXPECT_LE(s.height, 1.44 * std::log2(static_cast<double>(k))) << k << " keys";
        }
    }
    empty_tree(&t);
}

TEST(Tree, DecreasingKeysStayBalanced) {
    avl_tree t{};
    for (int32_t k = 1000; k >= 1; --k)
        avl_insert(&t, k);
    const TreeShape s = check_tree(t);
    EXPECT_EQ(s.nodes, 1000);
    EXPECT_LE(s.height, 1.44 * std::log2(1000.0));
    empty_tree(&t);
}

TEST(Tree, RandomInsertsAndDeletesMatchASet) {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> key_of(-300, 300);
    std::uniform_int_distribution<int> op_of(0, 2);
    avl_tree t{};
    std::set<int32_t> model;
    std::map<int32_t, avl_entry*> where;
    for (int step = 0; step < 20000; ++step) {
        const int32_t k = key_of(rng);
        switch (op_of(rng)) {
        case 0: {
            avl_entry* e = avl_insert(&t, k);
            if (model.insert(k).second) where[k] = e;
            ASSERT_EQ(e, where[k]) << "seed " << seed << " step " << step;
            break;
        }
        case 1: {
            avl_entry* e = avl_locate(&t, k);
            ASSERT_EQ(e != nullptr, model.count(k) == 1) << "seed " << seed << " step " << step;
            if (e != nullptr) {
                avl_delete_located(&t);
                model.erase(k);
                where.erase(k);
            }
            break;
        }
        default: {
            const avl_entry* e = avl_find_nearest(&t, k);
            if (model.empty()) {
                ASSERT_EQ(e, nullptr);
                break;
            }
            auto it          = model.upper_bound(k);  // first key above k
            const int32_t at = it == model.begin() ? *it : *std::prev(it);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(e->key, at) << "seed " << seed << " step " << step << " key " << k;
        }
        }
        if (step % 500 == 0) {
            check_tree(t);
            std::vector<int32_t> keys;
            in_order(t.root, &keys);
            ASSERT_EQ(keys, std::vector<int32_t>(model.begin(), model.end())) << "seed " << seed;
            for (const auto& [key, e] : where)
                ASSERT_EQ(avl_locate(&t, key), e);
        }
    }
    empty_tree(&t);
    EXPECT_EQ(t.root, nullptr);
}

TEST(Tree, EmptyingByTheRootKeyLeavesANullRoot) {
    avl_tree t{};
    for (int32_t k : {5, 3, 8, 1, 4, 7, 9, 2, 6})
        avl_insert(&t, k);
    int deleted = 0;
    while (t.root != nullptr) {
        ASSERT_NE(avl_locate(&t, t.root->entry.key), nullptr);
        avl_delete_located(&t);
        ++deleted;
        check_tree(t);
    }
    EXPECT_EQ(deleted, 9);
    EXPECT_EQ(t.located, nullptr);
}

// A degenerate chain of nodes (built by hand, all balances 0), deep enough to reach the path
// limits that a balanced tree never reaches.
avl_tree right_chain(int length) {
    avl_tree t{};
    avl_node** link = &t.root;
    for (int i = 0; i < length; ++i) {
        avl_node* n  = static_cast<avl_node*>(std::calloc(1, sizeof(avl_node)));
        n->entry.key = i;
        *link        = n;
        link         = &n->right;
    }
    return t;
}

// Keys along the right links from the root.
std::vector<int32_t> chain_keys(const avl_tree& t) {
    std::vector<int32_t> keys;
    for (const avl_node* n = t.root; n != nullptr; n = n->right)
        keys.push_back(n->entry.key);
    return keys;
}

std::vector<int32_t> iota_keys(int length) {
    std::vector<int32_t> keys(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        keys[static_cast<size_t>(i)] = i;
    return keys;
}

const char* const k_locate_limit_text =
    "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n";
const char* const k_insert_limit_text =
    "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n";

void free_chain(avl_tree* t) {
    for (avl_node* n = t->root; n != nullptr;) {
        avl_node* right = n->right;
        std::free(n);
        n = right;
    }
    t->root = nullptr;
}

TEST(TreeLimits, LocatePathOfAtMost256LevelsIsAccepted) {
    avl_tree t = right_chain(257);  // the deepest node has 256 nodes above it
    EXPECT_NE(avl_locate(&t, 256), nullptr);
    EXPECT_EQ(t.path_length, 256);
    free_chain(&t);
}

TEST(TreeLimits, LocatePathLongerThan256LevelsThrows) {
    avl_tree t = right_chain(258);
    expect_run_error([&] { avl_locate(&t, 257); }, k_locate_limit_text);
    EXPECT_EQ(chain_keys(t), iota_keys(258));
    free_chain(&t);
}

// Deleting the node 256 levels down must record its successor one level deeper: refused before
// anything is relinked.
TEST(TreeLimits, DeletionPathBeyondTheLimitThrowsBeforeRelinking) {
    avl_tree t = right_chain(258);
    ASSERT_NE(avl_locate(&t, 256), nullptr);
    expect_run_error([&] { avl_delete_located(&t); }, k_locate_limit_text);
    EXPECT_EQ(chain_keys(t), iota_keys(258));
    free_chain(&t);
}

TEST(TreeLimits, InsertPathOf255DirectionsIsAccepted) {
    avl_tree t = right_chain(255);
    EXPECT_NE(avl_insert(&t, 1000), nullptr);
    // The new node hangs below the last chain node.
    avl_node* n = t.root;
    while (n->right != nullptr)
        n = n->right;
    EXPECT_EQ(n->entry.key, 1000);
    free_chain(&t);
}

TEST(TreeLimits, InsertPathOf256DirectionsThrowsWithoutANewNode) {
    avl_tree t = right_chain(256);
    expect_run_error([&] { avl_insert(&t, 1000); }, k_insert_limit_text);
    EXPECT_EQ(chain_keys(t), iota_keys(256));
    free_chain(&t);
}

// ---------------------------------------------------------------------------------------------
// Grouping helpers

struct TupleSpec {
    int end, diag, size;
    bool operator==(const TupleSpec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TupleSpec& t) {
    return os << "(" << t.end << "," << t.diag << "," << t.size << ")";
}

// Query [qs, qe), subject [ss, se); tuples in chain order.
struct MASpec {
    int qs, ss, qe, se, score;
    std::vector<TupleSpec> tuples;
    int chunk2 = 0;
};

std::vector<TupleSpec> chain_of(const MA* ma) {
    std::vector<TupleSpec> out;
    for (const tuple* t = ma->tuples; t != nullptr; t = t->next)
        out.push_back({t->end, t->diag, t->size});
    return out;
}

std::vector<MA*> list_of(const feature* w) {
    std::vector<MA*> out;
    for (MA* m = w->MA_head; m != nullptr; m = m->next)
        out.push_back(m);
    return out;
}

// A search with gap costs -16 / -4, largest |cost| 5, delta 3, the default windows and a second
// file of 100000 letters, and one worker (freed with its MAs by the context).
class Grouping : public ::testing::Test {
  protected:
    std::unique_ptr<search_context> ctx;
    feature* worker = nullptr;

    void SetUp() override {
        ctx                     = test_context();
        ctx->score.gap_open     = -16;
        ctx->score.gap_extend   = -4;
        ctx->score.max_abs_cost = 5;
        set_chaining_distances(*ctx, 135, 3);  // by hand: the cases are drawn for delta 3
        ctx->opt.window_min  = 64;
        ctx->opt.window_max  = 65536;
        ctx->opt.window_coef = 16.0;
        ctx->seq[1].size     = 100000;
        worker               = make_search_worker(*ctx);
        ctx->workers.push_back(worker);
    }

    void TearDown() override { release_grouping_state(worker); }

    // Appends an MA to the worker's list, as hit processing does.
    MA* add(const MASpec& s) {
        MA* ma       = static_cast<MA*>(std::calloc(1, sizeof(MA)));
        ma->left1    = s.qs;
        ma->left2    = s.ss;
        ma->right1   = s.qe;
        ma->right2   = s.se;
        ma->score    = s.score;
        ma->chunk2   = s.chunk2;
        tuple** link = &ma->tuples;
        for (const TupleSpec& ts : s.tuples) {
            tuple* t = static_cast<tuple*>(std::calloc(1, sizeof(tuple)));
            t->end   = ts.end;
            t->diag  = ts.diag;
            t->size  = ts.size;
            *link    = t;
            link     = &t->next;
        }
        if (worker->MA_tail != nullptr)
            worker->MA_tail->next = ma;
        else
            worker->MA_head = ma;
        worker->MA_tail = ma;
        return ma;
    }

    MA* regroup(int window) {
        grouping_state_of(worker)->window = window;
        return main_regroup(worker->MA_head, worker);
    }
};

// The worked pair: B starts on the query right at A's end and 10 letters later on the subject.
// g = -10, dq = 0, ds = 10: 100 + 100 - 16 - 4 * 10 - 0 = 144.
const MASpec k_pair_a = {0, 0, 100, 100, 100, {{100, 0, 100}}};
const MASpec k_pair_b = {100, 110, 200, 210, 100, {{210, 10, 100}}};

TEST_F(Grouping, LinkOfTheWorkedPairIsRecordedOnBothSides) {
    MA* a = add(k_pair_a);
    MA* b = add(k_pair_b);
    EXPECT_EQ(link_score(a, b, ctx->score), 144);
    prod_and_cust* ta = group_insert_MA(a, worker);
    prod_and_cust* tb = group_insert_MA(b, worker);
    ASSERT_EQ(ta->customer->count, 1);
    EXPECT_EQ(ta->customer->partner[0], tb);
    EXPECT_EQ(ta->customer->score[0], 144);
    ASSERT_EQ(tb->producer->count, 1);
    EXPECT_EQ(tb->producer->partner[0], ta);
    EXPECT_EQ(tb->producer->score[0], 144);
    EXPECT_EQ(ta->producer->count, 0);
    EXPECT_EQ(tb->customer->count, 0);
}

struct LinkScoreCase {
    const char* name;
    MASpec a, b;
    int expected;
};
void PrintTo(const LinkScoreCase& c, std::ostream* os) {
    *os << c.name << " (link score " << c.expected << ")";
}

const LinkScoreCase k_link_cases[] = {
    // Touching on both sequences: only the opening is paid.
    {"adjacent", {0, 0, 50, 50, 80, {}}, {50, 50, 90, 90, 60, {}}, 80 + 60 - 16},
    // Query gap 10, subject gap 4: shift 6, the smaller gap 4 costs 4 * 5.
    {"both_gaps", {0, 0, 50, 50, 80, {}}, {60, 54, 90, 84, 60, {}}, 140 - 16 - 24 - 20},
    // Overlap of 5 on the subject: |-5 * 5| is paid like a gap.
    {"overlap", {0, 0, 50, 50, 80, {}}, {50, 45, 90, 85, 60, {}}, 140 - 16 - 20 - 25},
};

class LinkScore : public ::testing::TestWithParam<LinkScoreCase> {};

TEST_P(LinkScore, PaysOpeningShiftAndSmallerGap) {
    scoring score;
    score.gap_open     = -16;
    score.gap_extend   = -4;
    score.max_abs_cost = 5;
    MA a{}, b{};
    a.left1 = GetParam().a.qs, a.left2 = GetParam().a.ss, a.right1 = GetParam().a.qe;
    a.right2 = GetParam().a.se, a.score = GetParam().a.score;
    b.left1 = GetParam().b.qs, b.left2 = GetParam().b.ss, b.right1 = GetParam().b.qe;
    b.right2 = GetParam().b.se, b.score = GetParam().b.score;
    EXPECT_EQ(link_score(&a, &b, score), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkScore, ::testing::ValuesIn(k_link_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// The diagonal range around B's start diagonal: R = open / extend + 1 + score / -extend.
struct RangeCase {
    const char* name;
    int gap_extend;
    int score;   // of B
    int offset;  // end diagonal of the other MA minus B's start diagonal
    bool visited;
};
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name << " (gap extension " << c.gap_extend << ", score " << c.score << ", offset "
        << c.offset << ")";
}

const RangeCase k_range_cases[] = {
    {"below_edge_of_30", -4, 100, -30, true},
    {"below_beyond_30", -4, 100, -31, false},
    {"above_edge_of_30", -4, 100, 30, true},
    {"above_beyond_30", -4, 100, 31, false},
    {"higher_score_wider_range", -4, 200, 55, true},
    {"higher_score_edge", -4, 200, 56, false},
    {"zero_extension_is_unbounded_above", 0, 100, 100000, true},
    {"zero_extension_is_unbounded_below", 0, 100, -100000, true},
};

class GroupingRange : public Grouping, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(GroupingRange, VisitsOnlyEntriesWithinTheDiagonalRange) {
    ctx->score.gap_extend = GetParam().gap_extend;
    const int d           = GetParam().offset;
    // B runs on diagonal 0; the other MA ends on diagonal d, far from B (no link either way).
    MA* other = add({0, 0, 500 + d, 500, 100, {{500, -d, 100}}});
    MA* b     = add({1000, 1000, 1100, 1100, GetParam().score, {{1100, 0, 100}}});
    group_insert_MA(other, worker);
    const long long before = worker->nb_grouping_tests;
    group_insert_MA(b, worker);
    EXPECT_EQ(worker->nb_grouping_tests - before, GetParam().visited ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupingRange, ::testing::ValuesIn(k_range_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// A producer P (query and subject [0, 100)) and customers C_d starting at the query end and d
// letters after P's subject end: link 184 - 4 d.
struct EvictionCase {
    const char* name;
    std::vector<int> order;             // d of each customer, in insertion order
    std::vector<int> table;             // expected customers in P's table, by position in order
    std::vector<int> without_producer;  // customers whose producer table must be empty
};
void PrintTo(const EvictionCase& c, std::ostream* os) {
    *os << c.name << " (order " << ::testing::PrintToString(c.order) << ")";
}

const EvictionCase k_eviction_cases[] = {
    {"fifth_lower_link_refused", {1, 2, 3, 4, 5}, {0, 1, 2, 3}, {4}},
    {"fifth_higher_link_evicts_fourth", {5, 4, 3, 2, 1}, {4, 3, 2, 1}, {0}},
    {"fifth_equal_link_refused", {1, 2, 3, 4, 4}, {0, 1, 2, 3}, {4}},
};

class GroupingEviction : public Grouping, public ::testing::WithParamInterface<EvictionCase> {};

TEST_P(GroupingEviction, KeepsFourBestLinksOnBothSides) {
    MA* p             = add(k_pair_a);
    prod_and_cust* tp = group_insert_MA(p, worker);
    std::vector<prod_and_cust*> customers;
    for (int d : GetParam().order) {
        MA* c = add({100, 100 + d, 200, 200 + d, 100, {{200 + d, d, 100}}});
        customers.push_back(group_insert_MA(c, worker));
    }
    ASSERT_EQ(tp->customer->count, 4);
    for (int i = 0; i < 4; ++i) {
        const int c = GetParam().table[i];
        EXPECT_EQ(tp->customer->partner[i], customers[c]) << "position " << i;
        EXPECT_EQ(tp->customer->score[i], 184 - 4 * GetParam().order[c]) << "position " << i;
        ASSERT_EQ(customers[c]->producer->count, 1);
        EXPECT_EQ(customers[c]->producer->partner[0], tp);
        EXPECT_EQ(customers[c]->producer->score[0], tp->customer->score[i]);
    }
    for (int c : GetParam().without_producer)
        EXPECT_EQ(customers[c]->producer->count, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupingEviction, ::testing::ValuesIn(k_eviction_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Grouping, WorkedPairIsJoinedWhenTheProducerRetires) {
    MA* a = add(k_pair_a);
    add(k_pair_b);
    EXPECT_EQ(regroup(64), nullptr);
    ASSERT_EQ(list_of(worker), std::vector<MA*>{a});
    EXPECT_EQ(worker->MA_tail, a);
    EXPECT_EQ(a->score, 144);
    EXPECT_EQ(a->left1, 0);
    EXPECT_EQ(a->left2, 0);
    EXPECT_EQ(a->right1, 200);
    EXPECT_EQ(a->right2, 210);
    EXPECT_EQ(chain_of(a), (std::vector<TupleSpec>{{100, 0, 100}, {210, 10, 100}}));
    EXPECT_EQ(worker->nb_align_linked, 1);
    EXPECT_EQ(worker->nb_align_postpros, 2);
    EXPECT_EQ(worker->grouping->T.root, nullptr);
    EXPECT_EQ(worker->grouping->Q_head, nullptr);
}

// Crossing of A's chain into B's, through a whole pass.
struct CrossingCase {
    const char* name;
    MASpec a, b;
    bool joined;
    int score;                     // of the joined MA
    std::vector<TupleSpec> chain;  // of the joined MA
};
void PrintTo(const CrossingCase& c, std::ostream* os) {
    *os << c.name << (c.joined ? " (joined, score " : " (apart, score ") << c.score << ")";
}

const CrossingCase k_crossing_cases[] = {
    // B's first tuple overlaps A's last by 10 on the query: it loses 10 letters at its start.
    {"overlap_shortens_b",
     {0, 0, 100, 100, 100, {{50, 0, 50}, {100, 0, 40}}},
     {90, 95, 200, 205, 100, {{150, 5, 55}, {205, 5, 40}}},
     true,
     114,
     {{50, 0, 50}, {100, 0, 40}, {150, 5, 45}, {205, 5, 40}}},
    // A's first tuple ends beyond B's first: A keeps its first tuple, followed by the first
    // tuple of B that ends after it.
    {"first_tuple_beyond",
     {0, 0, 100, 100, 100, {{100, 0, 100}}},
     {95, 96, 200, 201, 100, {{99, 1, 3}, {201, 1, 90}}},
     true,
     155,
     {{100, 0, 100}, {201, 1, 90}}},
    // A later pair with a smaller gap area (2 x 1 < 5 x 4) wins.
    {"smaller_area_later_wins",
     {0, 0, 130, 130, 300, {{40, 0, 40}, {95, 0, 45}, {130, 0, 10}}},
     {99, 100, 199, 200, 300, {{110, 1, 10}, {200, 1, 68}}},
     true,
     425,
     {{40, 0, 40}, {95, 0, 45}, {130, 0, 10}, {200, 1, 68}}},
    // An equal area (5 x 4) does not replace the earlier pair.
    {"equal_area_keeps_earlier",
     {0, 0, 130, 130, 300, {{40, 0, 40}, {95, 0, 45}, {130, 0, 10}}},
     {99, 100, 199, 200, 300, {{110, 1, 10}, {200, 1, 65}}},
     true,
     425,
     {{40, 0, 40}, {95, 0, 45}, {110, 1, 10}, {200, 1, 65}}},
    // Gap area 724 x 724 = 524176 is still a crossing ...
    {"area_below_limit",
     {0, 0, 100, 100, 5000, {{100, 0, 100}}},
     {824, 824, 924, 924, 5000, {{924, 0, 100}}},
     true,
     6364,
     {{100, 0, 100}, {924, 0, 100}}},
    // ... 724 x 725 = 524900 is not: the link is dropped and nothing is joined.
    {"area_above_limit",
     {0, 0, 100, 100, 5000, {{100, 0, 100}}},
     {825, 824, 925, 924, 5000, {{924, -1, 100}}},
     false,
     0,
     {}},
    // No tuple of B ends after A's first tuple.
    {"no_partner_tuple",
     {0, 0, 100, 100, 100, {{300, 0, 300}}},
     {100, 110, 200, 210, 100, {{210, 10, 100}}},
     false,
     0,
     {}},
};

class GroupingCrossing : public Grouping, public ::testing::WithParamInterface<CrossingCase> {};

TEST_P(GroupingCrossing, JoinsThroughTheCrossingOrNotAtAll) {
    const CrossingCase& c = GetParam();
    MA* a                 = add(c.a);
    MA* b                 = add(c.b);
    regroup(64);
    if (c.joined) {
        ASSERT_EQ(list_of(worker), std::vector<MA*>{a});
        EXPECT_EQ(a->score, c.score);
        EXPECT_EQ(a->right1, c.b.qe);
        EXPECT_EQ(a->right2, c.b.se);
        EXPECT_EQ(chain_of(a), c.chain);
        EXPECT_EQ(worker->nb_align_linked, 1);
    } else {
        ASSERT_EQ(list_of(worker), (std::vector<MA*>{a, b}));
        EXPECT_EQ(a->score, c.a.score);
        EXPECT_EQ(a->right2, c.a.se);
        EXPECT_EQ(chain_of(a), c.a.tuples);
        EXPECT_EQ(chain_of(b), c.b.tuples);
        EXPECT_EQ(worker->nb_align_linked, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupingCrossing, ::testing::ValuesIn(k_crossing_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// The final sweep retires only the MAs that end below the length of the second file.
class GroupingFinalSweep : public Grouping, public ::testing::WithParamInterface<int> {};

TEST_P(GroupingFinalSweep, ProducerEndingAtTheFileEndIsNotJoined) {
    ctx->seq[1].size = GetParam();
    MA* a            = add(k_pair_a);  // subject end 100
    add(k_pair_b);
    regroup(64);
    const bool retired = k_pair_a.se < GetParam();
    EXPECT_EQ(list_of(worker).size(), retired ? 1u : 2u);
    EXPECT_EQ(a->score, retired ? 144 : 100);
    EXPECT_EQ(worker->grouping->T.root, nullptr);
    EXPECT_EQ(worker->grouping->Q_head, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lengths, GroupingFinalSweep, ::testing::Values(100, 101));

// A1 and A2 both link to B, A2 better; C's only producer is A1. A1 retires first: it is not its
// best customer's best producer, so it joins nothing, not even C. A2 then absorbs B.
TEST_F(Grouping, ProducerThatIsNotItsBestCustomersBestJoinsNothing) {
    MA* a1 = add({0, 0, 100, 100, 100, {{100, 0, 100}}});    // end diagonal 0
    MA* a2 = add({0, 25, 100, 125, 200, {{125, 25, 100}}});  // end diagonal -25
    MA* b  = add({100, 112, 200, 212, 300, {{212, 12, 100}}});
    MA* c  = add({100, 100, 160, 160, 60, {{160, 0, 60}}});  // range 20: does not reach A2
    EXPECT_EQ(link_score(a1, b, ctx->score), 336);
    EXPECT_EQ(link_score(a2, b, ctx->score), 367);
    EXPECT_EQ(link_score(a1, c, ctx->score), 144);
    regroup(64);
    ASSERT_EQ(list_of(worker), (std::vector<MA*>{a1, a2, c}));
    EXPECT_EQ(a1->score, 100);
    EXPECT_EQ(a1->right2, 100);
    EXPECT_EQ(c->score, 60);
    EXPECT_EQ(chain_of(c), (std::vector<TupleSpec>{{160, 0, 60}}));
    EXPECT_EQ(a2->score, 367);
    EXPECT_EQ(a2->right1, 200);
    EXPECT_EQ(a2->right2, 212);
    EXPECT_EQ(chain_of(a2), (std::vector<TupleSpec>{{125, 25, 100}, {212, 12, 87}}));
    EXPECT_EQ(worker->nb_align_linked, 1);
    (void)b;
}

// Without A2, A1 is B's best producer and absorbs it (B beats C among A1's customers).
TEST_F(Grouping, BestProducerOfItsBestCustomerJoinsIt) {
    MA* a1 = add({0, 0, 100, 100, 100, {{100, 0, 100}}});
    add({100, 112, 200, 212, 300, {{212, 12, 100}}});
    MA* c = add({100, 100, 160, 160, 60, {{160, 0, 60}}});
    regroup(64);
    ASSERT_EQ(list_of(worker), (std::vector<MA*>{a1, c}));
    EXPECT_EQ(a1->score, 336);
    EXPECT_EQ(a1->right2, 212);
}

class GroupingDisabled : public Grouping, public ::testing::WithParamInterface<double> {};

TEST_P(GroupingDisabled, CoefficientUpToOneLeavesTheListUntouched) {
    ctx->opt.window_coef = GetParam();
    MA* a                = add(k_pair_a);
    MA* b                = add(k_pair_b);
    group_MA_list(worker);
    ASSERT_EQ(list_of(worker), (std::vector<MA*>{a, b}));
    EXPECT_EQ(a->score, 100);
    EXPECT_EQ(a->right2, 100);
    EXPECT_EQ(worker->nb_align_postpros, 0);
    EXPECT_EQ(worker->grouping, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Coefficients, GroupingDisabled, ::testing::Values(0.0, 0.5, 1.0));

// Number of passes over a one-MA list for window settings, seen through nb_align_postpros.
struct WindowCase {
    const char* name;
    int min, max;
    double coef;
    long passes;
};
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name << " (-W " << c.min << "," << c.max << " -w " << c.coef << ")";
}

const WindowCase k_window_cases[] = {
    {"defaults_three_windows", 64, 65536, 16.0, 3},  // 64, 1025, 16401
    {"single_window", 64, 64, 16.0, 1},
    {"small_coefficient", 64, 65, 1.0001, 2},  // 64, 65
    {"minimum_above_maximum", 100, 10, 16.0, 1},
    {"huge_coefficient", 1, INT_MAX, 1e16, 1},
    {"doubling_up_to_int_max", 0, INT_MAX, 2.0, 32},  // 0, 1, 3, ..., 2^31 - 1
};

class GroupingWindows : public Grouping, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(GroupingWindows, RunsOnePassPerWindow) {
    ctx->opt.window_min  = GetParam().min;
    ctx->opt.window_max  = GetParam().max;
    ctx->opt.window_coef = GetParam().coef;
    add(k_pair_a);
    group_MA_list(worker);
    EXPECT_EQ(worker->nb_align_postpros, GetParam().passes);
    EXPECT_EQ(worker->grouping, nullptr) << "the grouping state is released";
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupingWindows, ::testing::ValuesIn(k_window_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Grouping, GroupsAreTheRunsOfOneSecondFileChunk) {
    // Same pair twice: in one chunk it is joined at the first window; split over two chunks it
    // never is. Each group is swept once per window.
    MA* a = add(k_pair_a);
    add(k_pair_b);
    MASpec a2 = k_pair_a, b2 = k_pair_b;
    a2.chunk2 = b2.chunk2 = 1;
    MA* c                 = add(a2);
    b2.chunk2             = 2;
    MA* d                 = add(b2);
    group_MA_list(worker);
    ASSERT_EQ(list_of(worker), (std::vector<MA*>{a, c, d}));
    EXPECT_EQ(worker->MA_tail, d);
    EXPECT_EQ(d->next, nullptr);
    EXPECT_EQ(a->score, 144);
    EXPECT_EQ(c->score, 100);
    EXPECT_EQ(worker->nb_align_linked, 1);
    // Group 0: 2 MAs, then 1 in each later window; groups 1 and 2: 1 MA in each of 3 windows.
    EXPECT_EQ(worker->nb_align_postpros, 4 + 3 + 3);
    EXPECT_EQ(worker->grouping, nullptr);
}

// Warnings for inconsistent structures, each followed by " \n", on the given log (none without
// one), and nothing changed.
TEST_F(Grouping, InconsistenciesAreReportedAndIgnored) {
    MA* a             = add(k_pair_a);
    MA* b             = add(k_pair_b);
    prod_and_cust* ta = group_insert_MA(a, worker);
    grouping_state* g = worker->grouping;
    struct Case {
        const char* name;
        std::function<void(std::FILE*)> act;
        const char* text;
    };
    const Case cases[] = {
        {"delete_missing_partner", [&](std::FILE* log) { table_MA_delete(ta->customer, ta, log); },
         "* Warning : \"table_MA_delete() element not found\" \n"},
        {"extract_missing_MA",
         [&](std::FILE* log) {
             EXPECT_EQ(queue_extract_MA(&g->Q_head, &g->Q_tail, b, log), nullptr);
         },
         "* Warning : \"queue_extract_MA() : missing MA in the queue\" \n"},
        {"tree_delete_missing_MA",
         [&](std::FILE* log) { EXPECT_EQ(tree_q_delete(&g->T, b, log), nullptr); },
         "* Warning : \"tree_q_delete() searched element not found : data empty\" \n"},
    };
    for (const Case& c : cases) {
        for (std::FILE* log : {stderr, static_cast<std::FILE*>(nullptr)}) {
            ::testing::internal::CaptureStderr();
            c.act(log);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), log ? c.text : "")
                << c.name << (log ? "" : " without a log");
        }
    }
    EXPECT_EQ(ta->customer->count, 0);
    EXPECT_EQ(g->Q_head->MA, a);
    EXPECT_NE(avl_locate(&g->T, 0), nullptr);
}

TEST_F(Grouping, QueueKeepsSubjectEndOrderWithTiesInArrivalOrder) {
    prod_and_cust* head = nullptr;
    prod_and_cust* tail = nullptr;
    const int ends[]    = {50, 20, 50, 80, 20, 10};
    std::vector<MA*> mas;
    for (int e : ends)
        mas.push_back(add({0, 0, e, e, 10, {{e, 0, e}}}));
    for (MA* m : mas)
        queue_push_and_sort_MA(&head, &tail, m, nullptr);
    std::vector<MA*> order;
    for (prod_and_cust* e = head; e != nullptr; e = e->next)
        order.push_back(e->MA);
    EXPECT_EQ(order, (std::vector<MA*>{mas[5], mas[1], mas[4], mas[0], mas[2], mas[3]}));
    EXPECT_EQ(tail->MA, mas[3]);
    std::free(queue_extract_MA(&head, &tail, mas[0], ctx->log));  // first of the 50s
    EXPECT_EQ(head->next->next->next->MA, mas[2]);
    while (head != nullptr)
        std::free(queue_pop(&head, &tail));
    EXPECT_EQ(tail, nullptr);
}

// A failure inside the grouping (here the insertion path limit, reached through a degenerate
// tree planted in the state) is thrown with its text before the tree changes; the MA stays
// listed, and releasing the state frees the queue element already made.
TEST_F(Grouping, FailureLeavesTheListAndReleaseFreesTheState) {
    grouping_state* g = grouping_state_of(worker);
    g->T              = right_chain(256);                              // keys 0..255, empty entries
    MA* x             = add({1000, 0, 1000, 0, 50, {{0, -1000, 0}}});  // end diagonal 1000
    expect_run_error([&] { group_insert_MA(x, worker); }, k_insert_limit_text);
    EXPECT_EQ(chain_keys(g->T), iota_keys(256));
    free_chain(&g->T);  // the planted nodes are not balanced: the tree code cannot remove them
    ASSERT_NE(g->Q_head, nullptr);
    EXPECT_EQ(g->Q_head->MA, x);
    EXPECT_EQ(g->Q_head, g->Q_tail);
    ::testing::internal::CaptureStderr();
    release_grouping_state(worker);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(worker->grouping, nullptr);
    EXPECT_EQ(list_of(worker), std::vector<MA*>{x});
    EXPECT_EQ(worker->MA_tail, x);
    release_grouping_state(worker);  // nothing left to release
    EXPECT_EQ(worker->grouping, nullptr);
}

// Many MAs along neighbouring diagonals, in several chunks of the second file: the list stays
// well formed, every join removes exactly one MA, and every chain stays ordered and still spans
// its MA.
class GroupingRandom : public Grouping, public ::testing::WithParamInterface<int> {};

TEST_P(GroupingRandom, ListAndChainsStayConsistent) {
    ctx->score.gap_extend = GetParam();
    const unsigned seed   = 977;
    std::mt19937 rng(seed);
    auto pick   = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int created = 0;
    for (int chunk = 0; chunk < 3; ++chunk) {
        int cursor = 1000;
        for (int i = 0; i < 60; ++i) {
            cursor += pick(-40, 80);
            MASpec s{};
            s.chunk2  = chunk;
            s.score   = pick(20, 300);
            int start = cursor, diag = pick(-20, 20);
            for (int k = pick(1, 4); k > 0; --k) {
                const int size = pick(5, 40);
                s.tuples.push_back({start + size, diag, size});
                const int shift = pick(-2, 2);
                start += size + std::abs(shift) + pick(0, 10);
                diag += shift;
            }
            const TupleSpec& f = s.tuples.front();
            const TupleSpec& l = s.tuples.back();
            s.ss               = f.end - f.size;
            s.qs               = f.end - f.diag - f.size;
            s.se               = l.end;
            s.qe               = l.end - l.diag;
            add(s);
            ++created;
        }
    }
    group_MA_list(worker);
    EXPECT_EQ(worker->grouping, nullptr);

    const std::vector<MA*> kept = list_of(worker);
    ASSERT_FALSE(kept.empty());
    EXPECT_GT(worker->nb_align_linked, 0) << "the data should give joins";
    EXPECT_EQ(worker->MA_tail, kept.back());
    EXPECT_EQ(static_cast<long>(kept.size()), created - worker->nb_align_linked) << "seed " << seed;
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_LE(kept[i - 1]->chunk2, kept[i]->chunk2);
    for (const MA* m : kept) {
        const std::vector<TupleSpec> c = chain_of(m);
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c.front().end - c.front().size, m->left2);
        EXPECT_EQ(c.front().end - c.front().diag - c.front().size, m->left1);
        EXPECT_EQ(c.back().end, m->right2);
        EXPECT_EQ(c.back().end - c.back().diag, m->right1);
        for (size_t i = 1; i < c.size(); ++i) {
            EXPECT_GE(c[i].size, 0);
            EXPECT_GE(c[i].end - c[i].size, c[i - 1].end) << "seed " << seed;
            EXPECT_GE(c[i].end - c[i].diag - c[i].size, c[i - 1].end - c[i - 1].diag);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GapExtension, GroupingRandom, ::testing::Values(-4, -1, 0));

// ---------------------------------------------------------------------------------------------
// The pair search of grouping_test against a plain one.

// Counts over key ranges follow random insertions, count changes and deletions.
TEST(Tree, CountsOverKeyRangesMatchAModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        avl_tree t{};
        std::map<int32_t, int> model;  // key -> count
        for (int step = 0; step < 3000; ++step) {
            const int32_t k = pick(-300, 300);
            const int op    = pick(0, 3);
            if (op == 0 && model.count(k) != 0 && model[k] == 0) {
                ASSERT_NE(avl_locate(&t, k), nullptr);
                avl_delete_located(&t);
                model.erase(k);
            } else if (op == 1 && model.count(k) != 0 && model[k] > 0) {
                avl_add_count(&t, k, -1);
                --model[k];
            } else {
                avl_insert(&t, k);
                avl_add_count(&t, k, 1);
                ++model[k];
            }
            avl_add_count(&t, 1000, 5);  // absent: nothing changes
            const long long lo = pick(-320, 320);
            const long long hi = lo + pick(-5, 200);
            long long expected = 0;
            for (const auto& [key, count] : model)
                if (key >= lo && key <= hi) expected += count;
            ASSERT_EQ(avl_count_range(&t, lo, hi), expected)
                << "seed " << seed << " step " << step << " range " << lo << ".." << hi;
        }
        while (t.root != nullptr) {
            ASSERT_NE(avl_locate(&t, t.root->entry.key), nullptr);
            avl_delete_located(&t);
        }
    }
}

// The search as it was written first: every entry of the diagonal range, every element of
// each, from the entry nearest to B's end diagonal outward. Returns the elements visited.
long long plain_grouping_test(avl_tree* T, prod_and_cust* t, const search_context& cx) {
    const MA* B          = t->MA;
    const long long sk   = static_cast<long long>(B->left1) - B->left2;
    const long long ge   = cx.score.gap_extend;
    const bool bounded   = ge != 0;
    const long long R    = bounded ? cx.score.gap_open / ge + 1 + B->score / -ge : 0;
    const long long b    = 2LL * cx.delta + 1;
    const long long rch  = 131072 / b;
    const tuple* b_first = B->tuples;
    long long visited    = 0;
    const int32_t key    = static_cast<int32_t>(static_cast<long long>(B->right1) - B->right2);
    avl_entry* lower     = avl_find_nearest(T, key);
    avl_entry* upper     = lower != nullptr ? lower->next : nullptr;
    for (avl_entry* at = lower; at != nullptr;) {
        for (prod_and_cust* e = at->tail; e != nullptr; e = e->previous) {
            ++visited;
            const MA* A = e->MA;
            if (A == B) continue;
            if (std::llabs(static_cast<long long>(B->left2) - A->right2) + 1 > rch) continue;
            if (std::llabs(static_cast<long long>(B->left1) - A->right1) + 1 > rch) continue;
            const tuple* a_last = e->last_tuple;
            const long long dS =
                (static_cast<long long>(b_first->end) - b_first->size) - a_last->end;
            const long long dQ =
                (static_cast<long long>(b_first->end) - b_first->diag - b_first->size) -
                (static_cast<long long>(a_last->end) - a_last->diag);
            const long long m = std::min(dS, dQ);
            if (m > 0) {
                const long long width = b + std::llabs(dS - dQ);
                if (width > 131072 || width * m > 131072) continue;
            }
            const int score = link_score(A, B, cx.score);
            if (score <= std::max(A->score, B->score)) continue;
            if (table_MA_insert(e->customer, t, score, e, nullptr) &&
                !table_MA_insert(t->producer, e, score, t, nullptr))
                table_MA_delete(e->customer, t, nullptr);
        }
        if (at == lower)
            lower = lower->previous;
        else
            upper = upper->next;
        if (bounded) {
            if (lower != nullptr && lower->key < sk - R) lower = nullptr;
            if (upper != nullptr && upper->key > sk + R) upper = nullptr;
        }
        if (lower != nullptr && upper != nullptr)
            at = std::llabs(upper->key - sk) < std::llabs(lower->key - sk) ? upper : lower;
        else
            at = lower != nullptr ? lower : upper;
    }
    return visited;
}

// Partners (by MA) and scores of a table, in table order.
std::vector<std::pair<const MA*, int>> table_of(const MA_link_table* table) {
    std::vector<std::pair<const MA*, int>> out;
    for (int i = 0; i < table->count; ++i)
        out.emplace_back(table->partner[i]->MA, table->score[i]);
    return out;
}

// Random MAs, many on shared diagonals, spread over more diagonals and positions than the
// size tests let link: inserted one by one, the grouping's tree and a second tree searched the
// plain way end up with the same tables after every insertion, and the test counts agree.
class GroupingSearch : public Grouping, public ::testing::WithParamInterface<int> {};

TEST_P(GroupingSearch, FindsThePairsOfThePlainSearch) {
    ctx->score.gap_extend = GetParam();
    ctx->seq[1].size      = 400000;
    std::mt19937 rng(static_cast<unsigned>(7 - GetParam()));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<int> shared;
    for (int i = 0; i < 12; ++i)
        shared.push_back(pick(-60000, 60000));

    avl_tree plain{};
    prod_and_cust dummy{};  // queue element standing in for the plain tree's elements
    std::map<const MA*, prod_and_cust*> in_group, in_plain;
    for (int n = 0; n < 600; ++n) {
        const int diag =
            pick(0, 2) != 0 ? shared[static_cast<size_t>(pick(0, 11))] : pick(-60000, 60000);
        const int len   = pick(20, 3000);
        const int shift = pick(0, 3) == 0 ? pick(-40, 40) : 0;  // end diagonal - start diagonal
        const int ss    = pick(70000, 160000);
        const int qs    = ss + diag;
        const int se    = ss + len;
        const int qe    = qs + len + shift;
        MA* X = add({qs, ss, qe, se, pick(10, 4000), {{se, se - qe, std::min(len, len + shift)}}});

        const int32_t key  = static_cast<int32_t>(qe - se);
        avl_entry* nearest = avl_find_nearest(&plain, key);
        avl_entry* entry   = avl_insert(&plain, key);
        dummy.MA           = X;
        prod_and_cust* p   = nullptr;
        if (entry->head == nullptr) {
            p = new_data(entry, nearest, &dummy);
        } else {
            p           = queue_push_and_sort_MA(&entry->head, &entry->tail, X, &dummy);
            p->customer = static_cast<MA_link_table*>(std::calloc(1, sizeof(MA_link_table)));
            p->producer = static_cast<MA_link_table*>(std::calloc(1, sizeof(MA_link_table)));
        }
        in_plain[X]             = p;
        const long long visited = plain_grouping_test(&plain, p, *ctx);

        const long long before = worker->nb_grouping_tests;
        in_group[X]            = group_insert_MA(X, worker);
        ASSERT_EQ(worker->nb_grouping_tests - before, visited) << "MA " << n;
        if (n % 20 == 0 || n == 599)
            for (const auto& [ma, e] : in_group) {
                ASSERT_EQ(table_of(e->customer), table_of(in_plain[ma]->customer)) << "MA " << n;
                ASSERT_EQ(table_of(e->producer), table_of(in_plain[ma]->producer)) << "MA " << n;
            }
    }
    int links = 0;
    for (const auto& [ma, e] : in_group)
        links += e->producer->count;
    EXPECT_GT(links, 20) << links;  // the case links pairs, not only refuses them
    while (plain.root != nullptr) {
        avl_entry* entry = &plain.root->entry;
        for (prod_and_cust* e = entry->head; e != nullptr;) {
            prod_and_cust* following = e->next;
            std::free(e->customer);
            std::free(e->producer);
            std::free(e);
            e = following;
        }
        ASSERT_NE(avl_locate(&plain, entry->key), nullptr);
        avl_delete_located(&plain);
    }
}

INSTANTIATE_TEST_SUITE_P(GapExtension, GroupingSearch, ::testing::Values(-4, -1, 0));

// ---------------------------------------------------------------------------------------------
// Whole searches on repeat-rich fixtures (bench/make_traps.py microsat --seed 2, of 30000 and
// 50000 letters): half tandem microsatellites, many MAs on shared diagonals.

std::string fixture_path(const char* name) {
    std::string here = __FILE__;  // .../tests/unit/group_test.cpp
    return here.substr(0, here.rfind("/unit/")) + "/fixtures/" + name;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename Write> std::string written(const vedo::search& s, Write write) {
    char* buffer      = nullptr;
    size_t size       = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return "";
    write(s, stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The results and the test count of the grouping as the first version of the program gave them
// (17 M tests, 4463 joins on this sequence).
TEST(GroupingTrap, MicrosatelliteSelfComparisonKeepsItsResultsAndCounters) {
    const vedo::search_ptr s =
        vedo::run(vedo::parse_arguments({fixture_path("microsat_30k.fa"), "-d", "2"}));
    EXPECT_EQ(written(*s, vedo::write_results),
              file_text(fixture_path("microsat_30k.d2.expected")));
    const std::string report = written(*s, vedo::write_report);
    EXPECT_NE(report.find("# grouping tests   =   f: 17285182   r:       34   total: 17285216"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("# align. linked    =   f:     4463   r:        0   total:     4463"),
              std::string::npos)
        << report;
}

// A join of two MAs linked both ways (each a producer of the other) once left the joined MA
// naming freed elements: a warning, then a crash. Now it runs through without warnings from
// the link tables.
TEST(GroupingTrap, PairLinkedBothWaysJoinsWithoutDanglingLinks) {
    char* buffer   = nullptr;
    size_t size    = 0;
    std::FILE* log = open_memstream(&buffer, &size);
    ASSERT_NE(log, nullptr);
    {
        const vedo::search_ptr s =
            vedo::run(vedo::parse_arguments({fixture_path("microsat_50k.fa"), "-d", "2"}), log);
        EXPECT_FALSE(written(*s, vedo::write_results).empty());
    }
    std::fclose(log);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text.find("table_MA"), std::string::npos) << text;
}

}  // namespace

// --extend-far's covered alignments: random lists with few distinct ends, so that many share
// one, against the rule read plainly over every pair.
TEST_F(Grouping, CoveredAlignmentsAreThoseThePlainRuleDrops) {
    std::mt19937 rng(2101);
    for (int round = 0; round < 300; ++round) {
        release_grouping_state(worker);
        free_MA_list(worker->MA_head);
        worker->MA_head = worker->MA_tail = nullptr;
        std::vector<MASpec> specs;
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            const int qs = static_cast<int>(rng() % 4) * 10, ss = static_cast<int>(rng() % 4) * 10;
            const int qe = 100 + static_cast<int>(rng() % 4) * 10;
            const int se = 100 + static_cast<int>(rng() % 4) * 10;
            specs.push_back({qs,
                             ss,
                             qe,
                             se,
                             static_cast<int>(rng() % 3),
                             {{se, se - qe, 5}},
                             static_cast<int>(rng() % 2)});
            add(specs.back());
        }
        auto shares_end = [](const MASpec& a, const MASpec& b) {
            return (a.qs == b.qs && a.ss == b.ss) || (a.qe == b.qe && a.se == b.se);
        };
        auto holds = [](const MASpec& a, const MASpec& b) {
            return a.qs <= b.qs && a.ss <= b.ss && b.qe <= a.qe && b.se <= a.se;
        };
        auto equal = [](const MASpec& a, const MASpec& b) {
            return a.qs == b.qs && a.ss == b.ss && a.qe == b.qe && a.se == b.se;
        };
        std::vector<std::vector<int>> expected;
        for (int b = 0; b < n; ++b) {
            bool covered = false;
            for (int a = 0; a < n && !covered; ++a) {
                const MASpec& A = specs[static_cast<size_t>(a)];
                const MASpec& B = specs[static_cast<size_t>(b)];
                if (a == b || A.chunk2 != B.chunk2 || !shares_end(A, B) || !holds(A, B)) continue;
                covered = !equal(A, B) || A.score > B.score || (A.score == B.score && a < b);
            }
            if (!covered) {
                const MASpec& B = specs[static_cast<size_t>(b)];
                expected.push_back({B.qs, B.ss, B.qe, B.se, B.score, B.chunk2});
            }
        }
        drop_covered_MAs(worker);
        std::vector<std::vector<int>> kept;
        for (MA* X = worker->MA_head; X != nullptr; X = X->next)
            kept.push_back({X->left1, X->left2, X->right1, X->right2, X->score, X->chunk2});
        ASSERT_EQ(kept, expected) << "round " << round;
        ASSERT_EQ(worker->MA_tail == nullptr ? nullptr : worker->MA_tail->next, nullptr);
        if (!kept.empty()) {
            MA* last = worker->MA_head;
            while (last->next != nullptr)
                last = last->next;
            ASSERT_EQ(worker->MA_tail, last);
        }
    }
}
