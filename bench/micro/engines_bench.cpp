// Extension engines: tuple connection, full X-drop extensions and fast estimates, on seeded
// related sequences (25% substitutions), with the rooms hit processing gives them.
// Counter "cells": band cells per second (layers x band width, before any pruning).
#include "align/align.h"
#include "bench_util.h"
#include "run/run.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

// One call's input: a position in each sequence, the letters available from there, and a bound
// that only connect_tuples takes.
struct engine_case {
    int p1, p2, room1, room2, bound;
};

struct engine_fixture {
    std::vector<uint8_t> s1, s2;
    std::vector<engine_case> cases;
    std::unique_ptr<search_context> ctx = bench::default_search_context();
    feature* worker                     = nullptr;  // pushed into ctx, which frees it
    double cells                        = 0;        // per pass over the cases

    // Connections: the gap between two tuples is 0 .. 120 letters on the shorter side and the
    // rooms differ by at most delta, as between hits on neighbouring diagonals.
    explicit engine_fixture(bool connections) {
        // The work area a search gives its workers.
        ctx->workers.reserve(1);
        worker = make_search_worker(*ctx);
        ctx->workers.push_back(worker);
        std::mt19937 rng(20240601);
        s1             = bench::random_dna(rng, 1 << 20);
        s2             = bench::mutate(rng, s1, 0.25, false);
        const int W    = ctx->hit_window;
        const int span = static_cast<int>(std::min(s1.size(), s2.size())) - 2 * W - 16;
        std::uniform_int_distribution<int> at(W + 8, span), room(0, 120), shift(0, ctx->delta),
            bound(40, 120);
        for (int i = 0; i < 4096; ++i) {
            engine_case c{};
            c.p1    = at(rng);
            c.p2    = c.p1;  // the same stretch of both sequences
            c.room1 = connections ? room(rng) : W;
            c.room2 = connections ? c.room1 + shift(rng) : W;
            if (connections && (i & 1)) std::swap(c.room1, c.room2);
            c.bound = bound(rng);
            cases.push_back(c);
            const int d = std::abs(c.room1 - c.room2);
            cells +=
                double(std::min(c.room1, c.room2)) * (2 * ctx->delta + 3 + (connections ? d : 0));
        }
    }
};

void BM_ConnectTuples(benchmark::State& state) {
    engine_fixture f(true);
    const scoring& sc = f.ctx->score;
    dp_buffer& dp     = f.worker->dp;
    for (auto _ : state) {
        for (const engine_case& c : f.cases) {
            int v = connect_tuples(sc, f.s1.data(), c.p1, c.room1, f.s2.data(), c.p2, c.room2,
                                   c.bound, dp);
            benchmark::DoNotOptimize(v);
        }
    }
    // One iteration runs all the cases, so the total is cells per pass times iterations, which
    // kIsRate divides by the measured time.
    state.counters["cells"] =
        benchmark::Counter(f.cells * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConnectTuples);

template <bool Full, bool Left> void BM_Extend(benchmark::State& state) {
    engine_fixture f(false);
    const scoring& sc = f.ctx->score;
    dp_buffer& dp     = f.worker->dp;
    for (auto _ : state) {
        for (const engine_case& c : f.cases) {
            align_result r;
            if constexpr (Full && Left)
                r = xdrop_extend_left(sc, f.s1.data(), c.p1, c.room1, f.s2.data(), c.p2, c.room2,
                                      dp);
            else if constexpr (Full)
                r = xdrop_extend_right(sc, f.s1.data(), c.p1, c.room1, f.s2.data(), c.p2, c.room2,
                                       dp);
            else if constexpr (Left)
                r = fast_extend_left(sc, f.s1.data(), c.p1, c.room1, f.s2.data(), c.p2, c.room2);
            else
                r = fast_extend_right(sc, f.s1.data(), c.p1, c.room1, f.s2.data(), c.p2, c.room2);
            benchmark::DoNotOptimize(r);
        }
    }
    state.counters["cells"] =
        benchmark::Counter(f.cells * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Extend<true, false>)->Name("BM_XdropExtendRight");
BENCHMARK(BM_Extend<true, true>)->Name("BM_XdropExtendLeft");
BENCHMARK(BM_Extend<false, false>)->Name("BM_FastExtendRight");
BENCHMARK(BM_Extend<false, true>)->Name("BM_FastExtendLeft");

void BM_TupleScore(benchmark::State& state) {
    engine_fixture f(true);
    const scoring& sc = f.ctx->score;
    double letters    = 0;
    // tuple_score takes one length for both sequences, so room1 alone counts; after the swap it
    // can reach 120 + delta.
    for (const engine_case& c : f.cases)
        letters += c.room1;
    for (auto _ : state) {
        for (const engine_case& c : f.cases) {
            int v = tuple_score(sc, f.s1.data(), c.p1, f.s2.data(), c.p2, c.room1);
            benchmark::DoNotOptimize(v);
        }
    }
    state.counters["letters"] =
        benchmark::Counter(letters * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TupleScore);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
