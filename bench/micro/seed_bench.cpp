// Seed index construction and the two-sequence scan, on a seeded random sequence 1 and a
// sequence 2 that is random apart from a mutated copy (25% substitutions, indels) of a 2 kb piece
// of sequence 1 every 64 kb. The scan hands its tuple lists to a handler that drops them, so only
// hit detection and chaining are timed. Counter "letters": letters per second. BM_ShortChunk is a
// read-sized sequence 1 (index, diagonal tables and scan of a 64 kb sequence 2 per chunk), the
// case of many short sequences as the first file.
#include "align/align.h"
#include "bench_util.h"
#include "run/run.h"
#include "seed/seed.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

void drop_list(tuple_list*, const uint8_t*, int, const uint8_t*, int, feature*) {}

struct seed_fixture {
    std::vector<uint8_t> s1, s2;
    std::unique_ptr<search_context> ctx = bench::default_search_context();
    feature* worker                     = nullptr;  // pushed into ctx, which frees it
    explicit seed_fixture(size_t n) {
        std::mt19937 rng(20240602);
        s1 = bench::random_dna(rng, n);
        s2 = bench::random_dna(rng, n);
        for (size_t at = 0; at + 4096 <= n; at += 65536) {
            const std::vector<uint8_t> piece(s1.begin() + long(at), s1.begin() + long(at) + 2048);
            const std::vector<uint8_t> copy = bench::mutate(rng, piece, 0.25, true);
            std::copy(copy.begin(), copy.end(), s2.begin() + long(at));
        }
        ctx->workers.reserve(1);
        worker = make_search_worker(*ctx);
        ctx->workers.push_back(worker);
    }
};

void BM_CreateKeyList(benchmark::State& state) {
    seed_fixture f(static_cast<size_t>(state.range(0)));
    const int L = static_cast<int>(f.s1.size());
    for (auto _ : state) {
        key_index index = CreateKeyList(f.s1.data(), L, 0, f.worker);
        benchmark::DoNotOptimize(index.first);
        benchmark::DoNotOptimize(index.listcompress);
        std::free(index.first);
        std::free(index.listcompress);
    }
    state.counters["letters"] =
        benchmark::Counter(double(L) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateKeyList)->Arg(1 << 12)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Both layouts on the same chunk (range 1: 0 direct, 1 compact).
void BM_CreateKeyListLayout(benchmark::State& state) {
    seed_fixture f(static_cast<size_t>(state.range(0)));
    const int L             = static_cast<int>(f.s1.size());
    const key_layout layout = state.range(1) == 0 ? key_layout::direct : key_layout::compact;
    for (auto _ : state) {
        key_index index = CreateKeyList(f.s1.data(), L, 0, f.worker, layout);
        benchmark::DoNotOptimize(index.first);
        free_key_index(index);
    }
    state.counters["letters"] =
        benchmark::Counter(double(L) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateKeyListLayout)
    ->Args({150, 0})
    ->Args({150, 1})
    ->Args({1 << 12, 0})
    ->Args({1 << 12, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_Assemble(benchmark::State& state) {
    seed_fixture f(static_cast<size_t>(state.range(0)));
    f.ctx->handler  = drop_list;
    const int L1    = static_cast<int>(f.s1.size());
    const int L2    = static_cast<int>(f.s2.size());
    const int start = 0;
    char name[]     = "s2";
    char* names[]   = {name};
    for (auto _ : state) {
        Assemble(f.s1.data(), L1, f.s2.data(), L2, 1, names, &L2, &start, f.worker);
        benchmark::DoNotOptimize(f.worker->nb_single_hit);
    }
    state.counters["letters"] =
        benchmark::Counter(double(L2) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Assemble)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

void BM_ShortChunk(benchmark::State& state) {
    seed_fixture f(1 << 16);
    f.ctx->handler  = drop_list;
    const int L1    = static_cast<int>(state.range(0));
    const int L2    = static_cast<int>(f.s2.size());
    const int start = 0;
    char name[]     = "s2";
    char* names[]   = {name};
    for (auto _ : state) {
        Assemble(f.s1.data(), L1, f.s2.data(), L2, 1, names, &L2, &start, f.worker);
        benchmark::DoNotOptimize(f.worker->nb_single_hit);
    }
    state.counters["chunks"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShortChunk)->Arg(150)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
