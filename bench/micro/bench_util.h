// Seeded sequence generators and the default search context for the micro-benchmarks.
#pragma once

#include "context/context.h"
#include "core/letters.h"
#include "core/options.h"
#include "run/prepare.h"
#include "stats/stats.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace bench {

// A context with the derived values of a default run: matrix preset 3 (no composition
// correction), the default gap costs and X-drop, the two default seed patterns, rho 135 and
// delta 6 as the run derives them from -m 25 -i 8 -a 5. No sequences, no workers, no log.
inline std::unique_ptr<search_context> default_search_context() {
    auto ctx         = std::make_unique<search_context>();
    const options& o = ctx->opt;
    ctx->log         = nullptr;
    prepare_options(*ctx);
    ctx->lambda = o.lambda;
    ctx->K      = o.K;
    return ctx;
}

inline std::vector<uint8_t> random_dna(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> s(n);
    std::uniform_int_distribution<int> letter(0, 3);
    for (auto& x : s)
        x = static_cast<uint8_t>(letter(rng));
    return s;
}

// A copy of s with the given rate of substitutions and, with indels, a tenth of that rate in
// one-letter insertions and deletions.
inline std::vector<uint8_t> mutate(std::mt19937& rng, const std::vector<uint8_t>& s, double rate,
                                   bool indels) {
    std::vector<uint8_t> out;
    out.reserve(s.size() + s.size() / 8);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> letter(0, 3);
    for (uint8_t x : s) {
        const double v = u(rng);
        if (indels && v < rate * 0.05) continue;  // deletion
        if (indels && v < rate * 0.1)
            out.push_back(static_cast<uint8_t>(letter(rng)));  // insertion
        out.push_back(v < rate ? static_cast<uint8_t>(letter(rng)) : x);
    }
    return out;
}

}  // namespace bench
