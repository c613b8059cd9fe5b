// Scoring engines: the worked example, the edge cases of the band, the self-comparison rule, ties,
// the transposed tuple score, and a comparison with the plain full-matrix recurrence on seeded
// random pairs.
#include "align/align.h"
#include "core/errors.h"
#include "reference_dp.h"
#include "test_util.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int A = 0, C = 1;

// The four-cost rule over the whole alphabet (IUPAC codes score as "other"); the band and the
// X-drop threshold are left as they are.
void use_scores(scoring& sc, int match, int transversion, int transition, int gap_open,
                int gap_extend) {
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b)
            sc.matrix.cell[a][b] = transversion;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const bool is_transition = (a ^ b) == 2;  // A<->G, C<->T
            sc.matrix.cell[a][b]     = a == b ? match : (is_transition ? transition : transversion);
        }
    sc.gap_open   = gap_open;
    sc.gap_extend = gap_extend;
}

// A context whose engines score with the given distances (rho, delta), the test costs and X 25.
std::unique_ptr<search_context> engine_context(int rho, int delta) {
    auto ctx = test_context();
    set_chaining_distances(*ctx, rho, delta);  // by hand: each case is drawn for its band
    use_scores(ctx->score, 5, -4, -3, -16, -4);
    ctx->score.xdrop = 25;
    return ctx;
}

// A worker of ctx with an engine work area of at least n integers, and always enough for the
// widest connection the chaining can ask for (rooms differing by up to rho). By hand, not
// make_search_worker: without a search's floor the area ends at the band, where the sanitizer
// sees an engine that writes past it.
struct engine_worker {
    feature* f;
    explicit engine_worker(search_context* ctx, int n = 0)
        : f(make_feature(ctx, std::max(n, align_buffer_ints(ctx->rho, ctx->delta)))) {}
    ~engine_worker() { free_feature(f); }
    engine_worker(const engine_worker&)            = delete;
    engine_worker& operator=(const engine_worker&) = delete;
    dp_buffer& dp() { return f->dp; }
};

class XdropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx    = engine_context(40, 1);
        worker = std::make_unique<engine_worker>(ctx.get());
    }
    scoring& sc() { return ctx->score; }
    // The band changes with delta (by hand: the cases need it); workers made afterwards fit it.
    void set_delta(int delta) { set_chaining_distances(*ctx, ctx->rho, delta); }
    std::unique_ptr<search_context> ctx;
    std::unique_ptr<engine_worker> worker;
};

struct outcome {
    int best, out1, out2;
};

// The four extensions, called as hit processing calls them, with X as the X-drop threshold. The
// fast estimates need no work area (dp may be nullptr for them).
enum class engine { xdrop_left, xdrop_right, fast_left, fast_right };

outcome run(engine e, const scoring& sc, const uint8_t* s1, int p1, int room1, const uint8_t* s2,
            int p2, int room2, int X, dp_buffer* dp) {
    scoring with_x = sc;
    with_x.xdrop   = X;
    align_result r;
    switch (e) {
    case engine::xdrop_left:
        r = xdrop_extend_left(with_x, s1, p1, room1, s2, p2, room2, *dp);
        break;
    case engine::xdrop_right:
        r = xdrop_extend_right(with_x, s1, p1, room1, s2, p2, room2, *dp);
        break;
    case engine::fast_left:
        r = fast_extend_left(with_x, s1, p1, room1, s2, p2, room2);
        break;
    case engine::fast_right:
        r = fast_extend_right(with_x, s1, p1, room1, s2, p2, room2);
        break;
    }
    // Score-only engines: no path.
    EXPECT_EQ(r.path, nullptr);
    return outcome{r.score, r.end1, r.end2};
}

outcome run(engine e, const scoring& sc, const std::vector<uint8_t>& s1, int p1, int room1,
            const std::vector<uint8_t>& s2, int p2, int room2, int X, dp_buffer* dp) {
    return run(e, sc, s1.data(), p1, room1, s2.data(), p2, room2, X, dp);
}

TEST_F(XdropTest, WorkedExample) {
    const auto s1 = encode("ACGTTACGGA");
    const auto s2 = encode("ACGTACGGA");
    dp_buffer* w  = &worker->dp();
    struct {
        engine e;
        int p1, p2;
        int best, out1, out2;
    } const cases[] = {
        {engine::xdrop_right, 0, 0, 29, 10, 9},
        {engine::xdrop_left, 10, 9, 30, 4, 3},
        {engine::fast_right, 0, 0, 20, 4, 4},
        {engine::fast_left, 10, 9, 30, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.e));
        const outcome o = run(c.e, sc(), s1, c.p1, 10, s2, c.p2, 9, 25, w);
        EXPECT_EQ(o.best, c.best);
        EXPECT_EQ(o.out1, c.out1);
        EXPECT_EQ(o.out2, c.out2);
    }
    EXPECT_EQ(connect_tuples(sc(), s1.data(), 0, 10, s2.data(), 0, 9, 25, *w), 29);
}

TEST_F(XdropTest, EmptyRoomsChangeNothing) {
    const auto s    = encode("ACGTACGT");
    const auto copy = s;
    dp_buffer* w    = &worker->dp();
    for (engine e :
         {engine::xdrop_left, engine::xdrop_right, engine::fast_left, engine::fast_right}) {
        for (auto [r1, r2] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{4, 0}}) {
            const outcome o = run(e, sc(), s, 4, r1, copy, 4, r2, 25, w);
            EXPECT_EQ(o.best, 0);
            EXPECT_EQ(o.out1, 4);
            EXPECT_EQ(o.out2, 4);
        }
    }
}

TEST_F(XdropTest, ConnectionWithoutLayersIsAPureGap) {
    const auto s1 = encode("ACGTACGTAC");
    const auto s2 = encode("TTGCATGCAA");
    dp_buffer* w  = &worker->dp();
    struct {
        int room1, room2, expected;
    } const cases[] = {
        {0, 0, 0},
        {0, 5, -16 + 4 * -4},
        {5, 0, -16 + 4 * -4},
        {0, 1, -16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room1 * 100 + c.room2);
        EXPECT_EQ(connect_tuples(sc(), s1.data(), 2, c.room1, s2.data(), 3, c.room2, 1000, *w),
                  c.expected);
    }
    // The gap cost follows the parameters, not the letters.
    use_scores(sc(), 5, -4, -3, -7, -2);
    EXPECT_EQ(connect_tuples(sc(), s1.data(), 2, 0, s2.data(), 3, 5, 1000, *w), -7 + 4 * -2);
}

TEST_F(XdropTest, MismatchesOnlyGainNothing) {
    const std::vector<uint8_t> s1(30, A), s2(30, C);
    dp_buffer* w = &worker->dp();
    for (engine e :
         {engine::xdrop_left, engine::xdrop_right, engine::fast_left, engine::fast_right}) {
        const bool left = e == engine::xdrop_left || e == engine::fast_left;
        const int p     = left ? 25 : 5;
        const outcome o = run(e, sc(), s1, p, 20, s2, p, 20, 25, w);
        EXPECT_EQ(o.best, 0);
        EXPECT_EQ(o.out1, p);
        EXPECT_EQ(o.out2, p);
    }
}

TEST_F(XdropTest, IdenticalSequencesWalkEveryLayer) {
    const auto s    = encode("ACGTTGCAACGGTACCATGTACGATC");  // 26 letters
    const auto copy = s;                                     // same letters, another buffer
    set_delta(3);
    engine_worker wide(ctx.get());
    struct {
        int room1, room2;
    } const rooms[] = {{26, 26}, {26, 20}, {17, 26}};
    for (const auto& r : rooms) {
        const int n = std::min(r.room1, r.room2);
        SCOPED_TRACE(r.room1 * 100 + r.room2);
        outcome o = run(engine::xdrop_right, sc(), s, 0, r.room1, copy, 0, r.room2, 25, &wide.dp());
        EXPECT_EQ(o.best, 5 * n);
        EXPECT_EQ(o.out1, n);
        EXPECT_EQ(o.out2, n);
        o = run(engine::xdrop_left, sc(), s, 26, r.room1, copy, 26, r.room2, 25, &wide.dp());
        EXPECT_EQ(o.best, 5 * n);
        EXPECT_EQ(o.out1, 26 - n);
        EXPECT_EQ(o.out2, 26 - n);
    }
    EXPECT_EQ(connect_tuples(sc(), s.data(), 0, 26, copy.data(), 0, 26, 25, wide.dp()), 130);
}

TEST_F(XdropTest, CollapsedConnectionReturnsMinusBound) {
    const auto s1 = encode("AAAAAAAAAAAAAAAA");
    const auto s2 = encode("CCCCCCCCCCCCCCCC");
    dp_buffer* w  = &worker->dp();
    for (int bound : {1, 10, 30, 57}) {
        SCOPED_TRACE(bound);
        EXPECT_EQ(connect_tuples(sc(), s1.data(), 0, 16, s2.data(), 0, 16, bound, *w), -bound);
    }
    // A bound wide enough keeps the band alive: the plain mismatch run is scored.
    EXPECT_EQ(connect_tuples(sc(), s1.data(), 0, 16, s2.data(), 0, 16, 1000, *w), 16 * -4);
    // One letter on each side: the only layer holds only the centre cell, every other slot is
    // still unreachable, so the band collapses even over a match.
    EXPECT_EQ(connect_tuples(sc(), s1.data(), 0, 1, s1.data(), 5, 1, 1000, *w), -1000);
    EXPECT_EQ(connect_tuples(sc(), s1.data(), 0, 2, s1.data(), 5, 2, 1000, *w), 10);
    EXPECT_EQ(connect_tuples(sc(), s1.data(), 0, 1, s1.data(), 5, 2, 1000, *w), 5 - 16);
}

// A homopolymer against itself from the same origin: the centre diagonal would pair each letter
// with itself, so the best path steps off it through one gap. A copy in another buffer has no
// such cells and keeps the whole centre.
TEST_F(XdropTest, LetterNeverPairsWithItself) {
    const auto s    = encode("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");  // 44 letters
    const auto copy = s;
    dp_buffer* w    = &worker->dp();

    // Right: one gap (-16), then 19 pairs; of the two mirror cells the lower slot comes first.
    outcome o = run(engine::xdrop_right, sc(), s, 10, 20, s, 10, 20, 25, w);
    EXPECT_EQ(o.best, -16 + 19 * 5);
    EXPECT_EQ(o.out1, 10 + 19);
    EXPECT_EQ(o.out2, 10 + 20);
    o = run(engine::xdrop_right, sc(), s, 10, 20, copy, 10, 20, 25, w);
    EXPECT_EQ(o.best, 100);

    o = run(engine::xdrop_left, sc(), s, 30, 20, s, 30, 20, 25, w);
    EXPECT_EQ(o.best, -16 + 19 * 5);
    EXPECT_EQ(o.out1, 30 - 19);
    EXPECT_EQ(o.out2, 30 - 20);

    EXPECT_LT(connect_tuples(sc(), s.data(), 10, 20, s.data(), 10, 20, 1000, *w), 100);
    EXPECT_EQ(connect_tuples(sc(), s.data(), 10, 20, copy.data(), 10, 20, 1000, *w), 100);

    // Fast right: the centre ends at its first pair, the hop to +1 costs -20 and then
    // 19 pairs follow up to the limit.
    o = run(engine::fast_right, sc(), s, 10, 20, s, 10, 20, 25, w);
    EXPECT_EQ(o.best, -20 + 19 * 5);
    EXPECT_EQ(o.out1, 10 + 19);
    EXPECT_EQ(o.out2, 10 + 20);
    o = run(engine::fast_right, sc(), s, 10, 20, copy, 10, 20, 25, w);
    EXPECT_EQ(o.best, 19 * 5);

    // The letters themselves being shifted (origin off the main diagonal) lifts the rule.
    o = run(engine::xdrop_right, sc(), s, 10, 20, s, 11, 20, 25, w);
    EXPECT_EQ(o.best, 100);
}

// Sequence 2 has two extra letters in front, so the alignment runs on the outermost diagonal of
// the band: the two-letter gap (-20), a transition (-23), a transversion (-27, below -X). The
// edge survives that layer because the layer before was still above -X, and the matches that
// follow lift the path to the best score. Rooms (26, 26) put that diagonal at the lowest slot,
// rooms (26, 28) at the highest.
TEST_F(XdropTest, EdgeIsPrunedOnlyAfterTwoLayersBelowX) {
    const auto q            = encode("ACGTTGCAAGCTTACGGATCCATGCA");
    std::vector<uint8_t> s1 = q, s2 = encode("CC");
    s2.insert(s2.end(), q.begin(), q.end());
    s1[0]        = 2;  // G against A
    s1[1]        = 0;  // A against C
    dp_buffer* w = &worker->dp();
    struct {
        int room2, matches, end1, end2;
    } const cases[] = {{26, 22, 24, 26}, {28, 24, 26, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room2);
        const outcome o = run(engine::xdrop_right, sc(), s1, 0, 26, s2, 0, c.room2, 25, w);
        EXPECT_EQ(o.best, -27 + c.matches * 5);
        EXPECT_EQ(o.out1, c.end1);
        EXPECT_EQ(o.out2, c.end2);
    }
}

TEST_F(XdropTest, TiesKeepTheFirstCell) {
    // Match 4 and mismatch -4: after ACGT the score returns to 16 at the sixth pair.
    use_scores(sc(), 4, -4, -4, -16, -4);
    const auto s1 = encode("ACGTTAGGGG");
    const auto s2 = encode("ACGTGACCCC");
    dp_buffer* w  = &worker->dp();
    outcome o     = run(engine::xdrop_right, sc(), s1, 0, 10, s2, 0, 10, 25, w);
    EXPECT_EQ(o.best, 16);
    EXPECT_EQ(o.out1, 4);
    EXPECT_EQ(o.out2, 4);
    o = run(engine::fast_right, sc(), s1, 0, 10, s2, 0, 10, 25, w);
    EXPECT_EQ(o.best, 16);
    EXPECT_EQ(o.out1, 4);
    EXPECT_EQ(o.out2, 4);

    // Leftwards, the mirror image.
    const std::vector<uint8_t> r1(s1.rbegin(), s1.rend()), r2(s2.rbegin(), s2.rend());
    o = run(engine::xdrop_left, sc(), r1, 10, 10, r2, 10, 10, 25, w);
    EXPECT_EQ(o.best, 16);
    EXPECT_EQ(o.out1, 6);
    EXPECT_EQ(o.out2, 6);
}

TEST_F(XdropTest, FastEstimateNeedsMoreRoomThanTheBand) {
    const auto s    = encode("ACGTACGTACGTACGTACGT");
    const auto copy = s;
    set_delta(3);
    struct {
        int room1, room2;
    } const rooms[] = {{3, 3}, {3, 20}, {20, 2}, {0, 20}};
    for (const auto& r : rooms) {
        SCOPED_TRACE(r.room1 * 100 + r.room2);
        outcome o = run(engine::fast_right, sc(), s, 0, r.room1, copy, 0, r.room2, 25, nullptr);
        EXPECT_EQ(o.best, 0);
        EXPECT_EQ(o.out1, 0);
        EXPECT_EQ(o.out2, 0);
        o = run(engine::fast_left, sc(), s, 20, r.room1, copy, 20, r.room2, 25, nullptr);
        EXPECT_EQ(o.best, 0);
        EXPECT_EQ(o.out1, 20);
        EXPECT_EQ(o.out2, 20);
    }
    // One letter more than the band: right sees one pair, left none.
    outcome o = run(engine::fast_right, sc(), s, 0, 4, copy, 0, 4, 25, nullptr);
    EXPECT_EQ(o.best, 5);
    o = run(engine::fast_left, sc(), s, 20, 4, copy, 20, 4, 25, nullptr);
    EXPECT_EQ(o.best, 0);
}

TEST_F(XdropTest, FastEstimateHopsToTheShiftedDiagonal) {
    // Sequence 2 carries one extra letter after ACGTAC: the rest lies on diagonal +1, and on
    // diagonal 0 every pair mismatches (-4) until the sum falls below -X.
    const auto s1   = encode("ACGTACACGTACGTACGTACGT");
    const auto s2   = encode("ACGTACTACGTACGTACGTACGT");
    const outcome o = run(engine::fast_right, sc(), s1, 0, 22, s2, 0, 23, 25, nullptr);
    // The hop restarts from 30 - 16 - 4 and rescans from the best pair's index: C/T (-3), then
    // 15 matches up to the limit.
    EXPECT_EQ(o.best, 30 - 20 - 3 + 15 * 5);
    EXPECT_EQ(o.out1, 21);
    EXPECT_EQ(o.out2, 22);
}

TEST_F(XdropTest, TupleScoreReadsTheMatrixTransposed) {
    use_scores(sc(), 5, -4, -3, -16, -4);
    sc().matrix.cell[A][C] = 7;   // sequence-1 A against sequence-2 C
    sc().matrix.cell[C][A] = -9;  // sequence-1 C against sequence-2 A
    const auto s1          = encode("AAG");
    const auto s2          = encode("CCG");
    EXPECT_EQ(tuple_score(sc(), s1.data(), 0, s2.data(), 0, 3), -9 - 9 + 5);
    EXPECT_EQ(tuple_score(sc(), s1.data(), 0, s2.data(), 0, 0), 0);
    EXPECT_EQ(tuple_score(sc(), s1.data(), 1, s2.data(), 1, -2), 0);

    dp_buffer* w    = &worker->dp();
    const outcome o = run(engine::xdrop_right, sc(), s1, 0, 3, s2, 0, 3, 25, w);
    EXPECT_EQ(o.best, 7 + 7 + 5);
    EXPECT_EQ(connect_tuples(sc(), s1.data(), 0, 3, s2.data(), 0, 3, 100, *w), 19);
}

// Rooms that differ by up to rho fit the worker's buffer exactly (the sanitizer watches the
// edge); a band the buffer cannot hold is an internal error, never a silent answer.
TEST(XdropBuffer, ConnectionStaysInsideTheBuffer) {
    auto ctx          = engine_context(30, 2);
    const scoring& sc = ctx->score;
    engine_worker w(ctx.get(), 0);
    EXPECT_EQ(w.dp().size, align_buffer_ints(30, 2) + 1);
    std::vector<uint8_t> s(100, A);
    EXPECT_EQ(connect_tuples(sc, s.data(), 0, 0, s.data(), 50, 30, 50, w.dp()), -16 + 29 * -4);
    for (const auto& rooms : {std::pair{31, 0}, std::pair{2, 40}}) {
        SCOPED_TRACE(rooms.first);
        try {
            connect_tuples(sc, s.data(), 0, rooms.first, s.data(), 50, rooms.second, 50, w.dp());
            ADD_FAILURE() << "no run_error thrown";
        } catch (const run_error& e) {
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(e.text.rfind("* Internal Error : the work area of 150 integers is too small "
                                   "for the band of a connection",
                                   0),
                      0u)
                << e.text;
        }
    }

    engine_worker big(ctx.get(), 5000);
    EXPECT_EQ(big.dp().size, 5001);
    EXPECT_EQ(connect_tuples(sc, s.data(), 0, 31, s.data(), 50, 0, 50, big.dp()), -16 + 30 * -4);

    // The width follows the band the scoring gives, not the context's delta.
    EXPECT_EQ(align_buffer_ints(30, 2), 4 * (2 * 2 + 3 + 30) + 1);
    EXPECT_EQ(align_buffer_ints(0, 6), 4 * (2 * 6 + 3) + 1);
}

// An extension given a buffer one integer short of its band fails with an internal error, on
// either side; with the band's exact size it runs.
TEST(XdropBuffer, ExtensionWithABufferTooSmallForItsBandFails) {
    auto ctx          = engine_context(30, 2);
    const scoring& sc = ctx->score;
    const int rows    = 4 * (2 * sc.band_radius + 1);
    std::vector<int32_t> cells(static_cast<size_t>(rows));
    std::vector<uint8_t> s1(40, A), s2(40, A);
    for (engine e : {engine::xdrop_left, engine::xdrop_right}) {
        SCOPED_TRACE(static_cast<int>(e));
        dp_buffer exact{cells.data(), rows};
        const int p = e == engine::xdrop_left ? 20 : 0;
        EXPECT_EQ(run(e, sc, s1, p, 20, s2, p, 20, 25, &exact).best, 20 * 5);
        dp_buffer tight{cells.data(), rows - 1};
        try {
            run(e, sc, s1, p, 20, s2, p, 20, 25, &tight);
            ADD_FAILURE() << "no run_error thrown";
        } catch (const run_error& err) {
            EXPECT_EQ(err.status, 1);
            EXPECT_NE(err.text.find("too small for the band of an extension"), std::string::npos)
                << err.text;
        }
    }
}

// Seeded random pairs against the plain full-matrix recurrence. Without pruning (huge X) the
// banded engines must give exactly the reference; with pruning they can only lose.
TEST(XdropOracle, BandedEnginesMatchTheFullMatrix) {
    auto ctx            = engine_context(64, 0);
    scoring& sc         = ctx->score;
    constexpr int kHuge = 100000000;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        set_chaining_distances(*ctx, 64, pick(0, 4));  // by hand: bands of 0 to 4
        use_scores(sc, 5, -4, -3, -16, -4);
        if (seed % 7 == 0)
            use_scores(sc, pick(1, 6), -pick(1, 6), -pick(1, 6), -pick(0, 12), -pick(0, 5));
        const int delta = ctx->delta;
        engine_worker w(ctx.get());

        // Related sequences: a random template, the second one mutated with substitutions and
        // small indels, so that paths through the band matter.
        const int len1 = pick(0, 30);
        std::vector<uint8_t> s1(len1), s2;
        for (auto& x : s1)
            x = static_cast<uint8_t>(pick(0, 3));
        for (int i = 0; i < len1; ++i) {
            const int r = pick(0, 9);
            if (r == 0) continue;                                        // deletion
            if (r == 1) s2.push_back(static_cast<uint8_t>(pick(0, 3)));  // insertion
            s2.push_back(r == 2 ? static_cast<uint8_t>(pick(0, 3)) : s1[i]);
        }
        const int len2 = static_cast<int>(s2.size());
        s1.push_back(0);  // keeps data() valid for empty sequences
        s2.push_back(0);
        const int room1 = pick(0, len1), room2 = pick(0, len2);
        const int d = std::abs(room1 - room2);
        SCOPED_TRACE(testing::Message() << "rooms " << room1 << "," << room2 << " delta " << delta);

        // Connection: rightwards from the starts, band widened by d.
        const auto full =
            reference::banded_dp(s1.data(), 0, room1, s2.data(), 0, room2, false, d, sc);
        const int64_t expected = full.best_end(room1, room2);
        const int bound        = pick(0, 60);
        const int exact =
            connect_tuples(sc, s1.data(), 0, room1, s2.data(), 0, room2, kHuge, w.dp());
        const int pruned =
            connect_tuples(sc, s1.data(), 0, room1, s2.data(), 0, room2, bound, w.dp());
        if (room1 == 1 && room2 == 1) {
            // The single layer holds only the centre: the band collapses whatever the letters.
            EXPECT_EQ(exact, -kHuge);
            EXPECT_EQ(pruned, -bound);
        } else {
            EXPECT_EQ(exact, expected);
            // Pruning only loses paths, unless the band collapses to the fixed answer.
            if (pruned != -bound) {
                EXPECT_LE(pruned, expected);
            }
        }

        // Extensions, both directions, band not widened.
        for (bool left : {false, true}) {
            SCOPED_TRACE(left ? "left" : "right");
            const int p1 = left ? len1 : 0, p2 = left ? len2 : 0;
            const auto ext =
                reference::banded_dp(s1.data(), p1, room1, s2.data(), p2, room2, left, 0, sc);
            const auto best = reference::best_pair(ext);
            const engine e  = left ? engine::xdrop_left : engine::xdrop_right;
            outcome o = run(e, sc, s1.data(), p1, room1, s2.data(), p2, room2, kHuge, &w.dp());
            EXPECT_EQ(o.best, best.score);
            EXPECT_EQ(o.out1, left ? p1 - best.i : p1 + best.i);
            EXPECT_EQ(o.out2, left ? p2 - best.j : p2 + best.j);
            o = run(e, sc, s1.data(), p1, room1, s2.data(), p2, room2, pick(0, 30), &w.dp());
            EXPECT_LE(o.best, best.score);
            EXPECT_GE(o.best, 0);
        }
    }
}

// The same comparison in the self comparison: one buffer, origins on and near its main diagonal.
TEST(XdropOracle, SelfComparisonMatchesTheFullMatrix) {
    auto ctx          = engine_context(64, 0);
    const scoring& sc = ctx->score;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        set_chaining_distances(*ctx, 64, pick(0, 3));  // by hand: bands of 0 to 3
        engine_worker w(ctx.get());
        std::vector<uint8_t> s(48);
        const int period = pick(1, 3);  // repeats make the off-centre diagonals score
        for (size_t i = 0; i < s.size(); ++i)
            s[i] =
                static_cast<uint8_t>(i < static_cast<size_t>(period) ? pick(0, 3) : s[i - period]);
        const int p1 = pick(17, 25), p2 = p1 + pick(-2, 2);
        const int room1 = pick(0, 14), room2 = pick(0, 14);
        for (bool left : {false, true}) {
            SCOPED_TRACE(left ? "left" : "right");
            const auto ext =
                reference::banded_dp(s.data(), p1, room1, s.data(), p2, room2, left, 0, sc);
            const auto best = reference::best_pair(ext);
            const engine e  = left ? engine::xdrop_left : engine::xdrop_right;
            const outcome o =
                run(e, sc, s.data(), p1, room1, s.data(), p2, room2, 100000000, &w.dp());
            EXPECT_EQ(o.best, best.score);
            EXPECT_EQ(o.out1, left ? p1 - best.i : p1 + best.i);
            EXPECT_EQ(o.out2, left ? p2 - best.j : p2 + best.j);
        }
    }
}

}  // namespace
