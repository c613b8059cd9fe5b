// Hit processing: tuple lists become alignments (MA) through linking, extension, the score and
// entropy tests and the -O rule.
//
// The sequences are built so that every outcome is known: a shared region X (random letters,
// with G/T only at both ends) is flanked by A on sequence 1 and by C on sequence 2, so that no
// extension can gain anything outside X.
#include "align/align.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "test_util.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using letters       = std::vector<uint8_t>;
constexpr uint8_t A = 0, C = 1, G = 2, T = 3;

letters repeat(uint8_t c, int n) {
    return letters(static_cast<size_t>(n), c);
}

// n letters, G/T only in the first and last eight.
letters shared_region(int n, unsigned seed) {
    std::mt19937 rng(seed);
    letters x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const bool end = i < 8 || i >= n - 8;
        x[i] = end ? static_cast<uint8_t>(G + rng() % 2) : static_cast<uint8_t>(rng() % 4);
    }
    return x;
}

letters join(std::initializer_list<letters> parts) {
    letters all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class HitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx                     = test_context();  // rho 135, delta 6
        ctx->score.max_abs_cost = 5;
        w                       = make_search_worker(*ctx);
        w->score_min.store(20);
        tl = CreateTupleList();
    }
    void TearDown() override {
        for (tuple* t = tl->head; t != nullptr;) {
            tuple* next = t->next;
            std::free(t);
            t = next;
        }
        std::free(tl);
        free_feature(w);  // and its alignments
        w = nullptr;
        ctx.reset();
    }

    // The two sequences of the comparison; the diagonal offset is the length of sequence 1.
    void use(letters a, letters b) {
        s1             = std::move(a);
        s2             = std::move(b);
        w->diag_offset = static_cast<int>(s1.size());
    }
    // Appends a tuple covering [start1, start1 + size) x [start2, start2 + size).
    tuple* add(int start1, int start2, int size) {
        tuple* t   = CreateTuple(start2 + size, w->diag_offset + start2 - start1, size);
        tuple** at = &tl->head;
        while (*at != nullptr)
            at = &(*at)->next;
        *at = t;
        return t;
    }
    void process() {
        process_tuple_list(tl, s1.data(), static_cast<int>(s1.size()), s2.data(),
                           static_cast<int>(s2.size()), w);
    }
    std::vector<MA*> alignments() const {
        std::vector<MA*> all;
        for (MA* ma = w->MA_head; ma != nullptr; ma = ma->next)
            all.push_back(ma);
        return all;
    }

    std::unique_ptr<search_context> ctx;
    feature* w     = nullptr;
    tuple_list* tl = nullptr;
    letters s1, s2;
};

struct span {
    int left1, left2, right1, right2;
};
void expect_span(const MA* ma, span s) {
    EXPECT_EQ(ma->left1, s.left1);
    EXPECT_EQ(ma->left2, s.left2);
    EXPECT_EQ(ma->right1, s.right1);
    EXPECT_EQ(ma->right2, s.right2);
}

// Flanks shorter than the hit window take the full extension at once; longer ones go through the
// fast estimate first. Either way the MA covers X exactly.
TEST_F(HitsTest, OneTupleBecomesOneAlignment) {
    struct {
        int flank1, flank2, reverse, chunk1, chunk2;
    } const cases[] = {{100, 120, 0, 0, 0}, {200, 230, 0, 2, 5}, {150, 90, 1, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flank1);
        TearDown();
        SetUp();
        const letters x = shared_region(60, 7);
        use(join({repeat(A, c.flank1), x, repeat(A, 150)}),
            join({repeat(C, c.flank2), x, repeat(C, 160)}));
        w->reverse = c.reverse;
        w->chunk1  = c.chunk1;
        w->chunk2  = c.chunk2;
        tuple* t   = add(c.flank1 + 10, c.flank2 + 10, 40);
        process();

        const auto mas = alignments();
        ASSERT_EQ(mas.size(), 1u);
        const MA* ma = mas[0];
        expect_span(ma, {c.flank1, c.flank2, c.flank1 + 60, c.flank2 + 60});
        EXPECT_EQ(ma->score, 300);
        EXPECT_EQ(ma->tuples, t);
        EXPECT_EQ(t->next, nullptr);
        EXPECT_EQ(t->diag, c.flank2 - c.flank1);  // the diagonal offset is gone
        EXPECT_EQ(t->end, c.flank2 + 50);
        EXPECT_EQ(t->size, 40);
        EXPECT_EQ(ma->reverse, c.reverse);
        EXPECT_EQ(ma->chunk1, c.chunk1);
        EXPECT_EQ(ma->chunk2, c.chunk2);
        EXPECT_EQ(tl->head, nullptr);
        EXPECT_EQ(w->nb_align_detected, 1);
    }
}

// An alignment that runs to the very end of both sequences (the entropy window is kept inside).
TEST_F(HitsTest, AlignmentReachingTheSequenceEnds) {
    const letters x = shared_region(60, 11);
    use(join({repeat(A, 100), x}), join({repeat(C, 120), x}));
    add(110, 130, 30);
    process();
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    expect_span(mas[0], {100, 120, 160, 180});
}

// One letter is inserted into sequence 2 on one side of the tuple. The fast estimate can only hop
// diagonals (-20 and a lost pair); the MA must carry the full gapped extension (-16).
TEST_F(HitsTest, FastEstimateIsReplacedByTheFullExtension) {
    struct {
        const char* side;
        int insert_at;       // index in X of the letter of sequence 2 without a partner
        int start1, start2;  // the tuple, 25 letters
    } const cases[] = {{"right", 40, 205, 225}, {"left", 20, 230, 251}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        TearDown();
        SetUp();
        const letters x = shared_region(60, 5);
        letters x2      = x;
        x2.insert(x2.begin() + c.insert_at, x[c.insert_at] == A ? C : A);
        use(join({repeat(A, 200), x, repeat(A, 200)}), join({repeat(C, 220), x2, repeat(C, 200)}));
        add(c.start1, c.start2, 25);
        process();
        const auto mas = alignments();
        ASSERT_EQ(mas.size(), 1u);
        expect_span(mas[0], {200, 220, 260, 281});
        EXPECT_EQ(mas[0]->score, 60 * 5 - 16);
    }
}

// A short tuple B overlapping the end of A by one letter of sequence 2 is worth linking when it
// lies on A's diagonal (penalty -5 - 16), not when it lies 5 diagonals lower (another -4 per
// diagonal). Unlinked, B is too weak to stand alone.
TEST_F(HitsTest, OverlapPenaltyGrowsWithTheDiagonalShift) {
    struct {
        int shift;
        size_t tuples;
    } const cases[] = {{0, 2}, {5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        TearDown();
        SetUp();
        w->score_min.store(40);
        letters x = shared_region(60, 23);
        for (int t = 0; t < 6; ++t)
            x[54 + t] = x[49 + t];  // B matches on the lower diagonal too
        use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x, repeat(C, 100)}));
        add(110, 130, 40);
        add(149 + c.shift, 169, 6);
        process();
        const auto mas = alignments();
        ASSERT_EQ(mas.size(), 1u);
        size_t n = 0;
        for (const tuple* t = mas[0]->tuples; t != nullptr; t = t->next)
            ++n;
        EXPECT_EQ(n, c.tuples);
    }
}

// Two tuples on neighbouring diagonals (one letter inserted into sequence 2) that overlap by 4
// letters on sequence 1 and 3 on sequence 2: both lose 4, leaving 4 and 5 letters between them.
TEST_F(HitsTest, LinkedOverlappingTuplesAreBothCut) {
    const letters x = shared_region(80, 3);
    letters x2      = x;
    x2.insert(x2.begin() + 40, x[40] == A ? C : A);
    use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x2, repeat(C, 100)}));
    tuple* a = add(110, 130, 32);
    tuple* b = add(138, 159, 32);
    process();
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    expect_span(mas[0], {100, 120, 180, 201});
    ASSERT_EQ(mas[0]->tuples, a);
    ASSERT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(a->end, 158);
    EXPECT_EQ(a->size, 28);
    EXPECT_EQ(a->diag, 20);
    EXPECT_EQ(b->end, 191);
    EXPECT_EQ(b->size, 28);
    EXPECT_EQ(b->diag, 21);
}

// A stray tuple on another diagonal between two tuples of one alignment is dropped and the two
// others are linked over it. That one connection keeps the stray tuple's drop bound (its score
// -16, plus 25): too tight for any band, so it collapses to -9 and the chain scores
// 150 + 200 - 9.
TEST_F(HitsTest, StrayTupleBetweenTwoTuplesIsSkipped) {
    letters x           = shared_region(100, 9);
    const letters stray = encode("GTGTACACA");  // x[35 + t] never matches x[40 + t]
    std::copy(stray.begin(), stray.end(), x.begin() + 35);
    use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x, repeat(C, 100)}));
    tuple* a = add(100, 120, 30);
    add(135, 160, 4);  // diagonal +5, four mismatches
    tuple* c = add(160, 180, 40);
    process();
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    expect_span(mas[0], {100, 120, 200, 220});
    EXPECT_EQ(mas[0]->score, 341);
    ASSERT_EQ(mas[0]->tuples, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->next, nullptr);
}

// B (three diagonals up, overlapping A on sequence 1) is worth linking to A, but the strong N
// after it is worth more when reached from A directly: B is dropped and N follows A.
TEST_F(HitsTest, LookAheadReachesAStrongerTupleDirectly) {
    letters x = shared_region(100, 29);
    for (int t = 0; t < 12; ++t)
        x[30 + t] = x[27 + t];  // B's letters match three diagonals up
    use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x, repeat(C, 100)}));
    tuple* a = add(100, 120, 30);
    add(127, 150, 12);
    tuple* n = add(145, 165, 55);
    process();
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    ASSERT_EQ(mas[0]->tuples, a);
    EXPECT_EQ(a->next, n);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(mas[0]->score, 500);
    expect_span(mas[0], {100, 120, 200, 220});
}

// P links to a stray A (four diagonals up), which cannot be linked to the next tuple B; dropping
// A and joining B to P pays, so the MA is P, B. (B is weaker than A, so the look-ahead from P
// ignores it, and too weak to stand alone.)
TEST_F(HitsTest, StrayTupleAtTheEndOfAChainIsDropped) {
    w->score_min.store(100);
    letters x = shared_region(60, 31);
    for (int t = 0; t < 12; ++t)
        x[32 + t] = x[28 + t];  // A's letters match four diagonals up
    use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x, repeat(C, 100)}));
    tuple* p = add(100, 120, 30);
    add(128, 152, 12);
    tuple* b = add(140, 160, 10);
    process();
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    ASSERT_EQ(mas[0]->tuples, p);
    EXPECT_EQ(p->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(p->size, 28);  // cut by its overlap with A before A was dropped
    expect_span(mas[0], {100, 120, 160, 180});
}

// Two tuples too far apart to be linked. The weaker second one becomes an alignment of its own at
// once (if it beats the threshold); a stronger second one closes the first chain and starts its
// own.
TEST_F(HitsTest, UnlinkedTuplesGiveSeparateAlignments) {
    struct {
        int size1, size2, score_min;
        std::vector<int> order;  // MA left1 values in list order
    } const cases[] = {
        {40, 50, 20, {100, 360}},
        {50, 40, 20, {360, 100}},
        {50, 30, 190, {100}},  // the weaker one does not beat the threshold by itself
        {30, 50, 290, {360}},  // neither does the first chain once closed: it is freed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size1 * 100 + c.size2);
        TearDown();
        SetUp();
        w->score_min.store(c.score_min);
        const letters x1 = shared_region(60, 21), x2 = shared_region(60, 22);
        use(join({repeat(A, 100), x1, repeat(A, 200), x2, repeat(A, 100)}),
            join({repeat(C, 120), x1, repeat(C, 200), x2, repeat(C, 100)}));
        add(105, 125, c.size1);
        add(365, 385, c.size2);
        process();
        std::vector<int> order;
        for (const MA* ma : alignments()) {
            order.push_back(ma->left1);
            EXPECT_EQ(ma->score, 300);
            EXPECT_EQ(ma->right1 - ma->left1, 60);
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(tl->head, nullptr);
    }
}

TEST_F(HitsTest, WeakChainIsFreedButCounted) {
    const letters x = shared_region(60, 13);
    use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x, repeat(C, 100)}));
    w->score_min.store(300);  // X scores exactly 300: not above
    add(110, 130, 40);
    process();
    EXPECT_EQ(w->MA_head, nullptr);
    EXPECT_EQ(w->MA_tail, nullptr);
    EXPECT_EQ(tl->head, nullptr);
    EXPECT_EQ(w->nb_align_detected, 0);
}

TEST_F(HitsTest, EntropyDecidesOverStrongChains) {
    enum region { random_letters, dinucleotide_repeat, one_letter };
    struct {
        const char* name;
        region kind;
        double min_entropy;
        bool kept;
    } const cases[] = {
        {"random, -e 0", random_letters, 0.0, true},
        {"random, default -e", random_letters, 2.8, true},
        {"random, -e 5.9", random_letters, 5.9, false},
        {"dinucleotide repeat, default -e", dinucleotide_repeat, 2.8, false},
        {"dinucleotide repeat, -e 0", dinucleotide_repeat, 0.0, true},
        // Entropy exactly 0: -e 0 is no filter at all.
        {"one-letter run, -e 0", one_letter, 0.0, true},
        {"one-letter run, -e 0.5", one_letter, 0.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ctx->opt.entropy = c.min_entropy;
        letters x        = shared_region(60, 17);
        for (int i = 0; i < 60; ++i) {
            if (c.kind == dinucleotide_repeat) x[i] = i % 2 ? T : G;
            if (c.kind == one_letter) x[i] = T;
        }
        // The run goes on past the alignment in sequence 1, so that the region measured there
        // (one letter beyond the end included) is one letter only.
        const letters after = repeat(c.kind == one_letter ? T : A, 100);
        use(join({repeat(A, 100), x, after}), join({repeat(C, 120), x, repeat(C, 100)}));
        add(110, 130, 40);
        process();
        EXPECT_EQ(w->MA_head != nullptr, c.kept);
        EXPECT_EQ(tl->head, nullptr);
    }
}

// -O acts on the finished lists, never while alignments are made: with -O 1 two alignments of
// one score class are both made, and the threshold stays.
TEST_F(HitsTest, OutputLimitLeavesHitProcessingAlone) {
    ctx->opt.output_limit = 1;
    const letters x1 = shared_region(60, 21), x2 = shared_region(60, 22);
    use(join({repeat(A, 100), x1, repeat(A, 200), x2, repeat(A, 100)}),
        join({repeat(C, 120), x1, repeat(C, 200), x2, repeat(C, 100)}));
    add(105, 125, 40);
    add(365, 385, 50);
    const int threshold = w->score_min.load();
    testing::internal::CaptureStderr();
    process();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 2u);
    EXPECT_EQ(mas[0]->left1, 100);
    EXPECT_EQ(w->score_min.load(), threshold);
}

// B ends before A starts: the impossible order is reported on the log only (nothing without
// one), and the tuples are left as they are.
TEST_F(HitsTest, ImpossibleTupleOrderIsReportedOnTheLog) {
    const std::string report =
        "* Warning : \"negative tuple size in RESOLVE_OVERLAPS\" \n"
        "\t tuple : [(     -140,     -100),(      180,      220)] \t diag :       320 \t size "
        ":        40 \n"
        "\t tuple : [(     -200,     -160),(      120,      160)] \t diag :       320 \t size "
        ":        40 \n";
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "no log" : "log");
        TearDown();
        SetUp();
        if (silent) ctx->log = nullptr;
        const letters x = shared_region(100, 19);
        use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x, repeat(C, 100)}));
        ctx->score.max_abs_cost = 0;  // the overlap costs no more than a gap: the two are linked
        tuple* a                = add(160, 180, 40);
        tuple* b                = add(100, 120, 40);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        process();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, silent ? "" : report);
        EXPECT_EQ(a->size, 40);
        EXPECT_EQ(b->size, 40);
    }
}

TEST_F(HitsTest, CreateMADetachesTheChainAndAppends) {
    use(repeat(A, 300), repeat(C, 300));
    tuple* t0            = add(10, 20, 5);
    tuple* t1            = add(30, 40, 5);
    tuple* t2            = add(50, 61, 5);
    tuple* t3            = add(80, 91, 5);
    w->nb_align_detected = 7;

    MA* first = CreateMA(30, 40, 55, 66, tl, t0, t1, t2, 77, w);
    EXPECT_EQ(tl->head, t0);
    EXPECT_EQ(t0->next, t3);
    EXPECT_EQ(first->tuples, t1);
    EXPECT_EQ(t1->next, t2);
    EXPECT_EQ(t2->next, nullptr);
    EXPECT_EQ(t1->diag, 10);
    EXPECT_EQ(t2->diag, 11);
    EXPECT_EQ(t0->diag, 310);  // not part of the MA: untouched
    EXPECT_EQ(first->score, 77);
    expect_span(first, {30, 40, 55, 66});

    MA* second = CreateMA(10, 20, 15, 25, tl, nullptr, t0, t0, 12, w);
    EXPECT_EQ(tl->head, t3);
    EXPECT_EQ(w->MA_head, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(w->MA_tail, second);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(w->nb_align_detected, 9);

    free_tuples(tl, nullptr, t3, t3);
    EXPECT_EQ(tl->head, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Ties of the linking pass. When linking B to the chain does not pay, A is dropped when the
// chain without it plus B (R) is at least the better of the chain and B, and B is dropped when
// the chain plus the tuple after B (Y) is at least the better of that tuple and the chain. Both
// fixtures meet the bound exactly. Scores: 5 a match, overlaps -5 a letter, -16 and -4 a
// diagonal; region X is matched on the main diagonal (sequence 2 = sequence 1 + 20).

// P [100, 130) scores 150. A [128, 148) matches six diagonals up (150 - 10 - 16 - 24 + 100 =
// 200: linked, both cut by 2). B [130, 138) on the main diagonal scores 40 and links to A at
// -160. Without A: R = 150 + 2 * 5 (P's two cut letters) + 40 = 200 = the chain's score.
TEST_F(HitsTest, DroppingTheLastTupleOnATieWithTheChain) {
    w->score_min.store(100);
    letters x = shared_region(80, 37);
    for (int t = 0; t < 20; ++t)
        x[34 + t] = x[28 + t];  // A's letters match six diagonals up
    use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x, repeat(C, 100)}));
    tuple* p = add(100, 120, 30);
    add(128, 154, 20);
    tuple* b = add(130, 150, 8);
    process();
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    ASSERT_EQ(mas[0]->tuples, p);
    EXPECT_EQ(p->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(p->size, 28);  // cut by its overlap with A before A was dropped
    expect_span(mas[0], {100, 120, 180, 200});
    EXPECT_EQ(mas[0]->score, 200 + 42 * 5);  // the right extension runs to the end of X
}

// A [100, 130) scores 150. B [126, 130), inside A's end, scores 20 and links at -36. N [128,
// 138), six diagonals up, scores 50 and links to A at -10 - 16 - 24 = -50: Y = 150 - 50 + 50 =
// 150 = A's score.
TEST_F(HitsTest, DroppingTheNextTupleOnATieWithTheChain) {
    w->score_min.store(100);
    letters x = shared_region(80, 41);
    for (int t = 0; t < 10; ++t)
        x[34 + t] = x[28 + t];  // N's letters match six diagonals up
    use(join({repeat(A, 100), x, repeat(A, 100)}), join({repeat(C, 120), x, repeat(C, 100)}));
    tuple* a = add(100, 120, 30);
    add(126, 146, 4);
    tuple* n = add(128, 154, 10);
    process();
    const auto mas = alignments();
    ASSERT_EQ(mas.size(), 1u);
    ASSERT_EQ(mas[0]->tuples, a);
    EXPECT_EQ(a->next, n);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(a->size, 28);  // both cut by their overlap of 2 letters on sequence 1
    EXPECT_EQ(n->size, 8);
}

}  // namespace
