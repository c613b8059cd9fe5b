// The code of a seed window.
//
// A pattern is a string over '#' (same nucleotide value: 2 bits), '@' (same purine/pyrimidine
// class: the low bit of the nucleotide value, 1 bit) and '-' (joker: not coded). The code of a
// window packs the bits of its care positions from the left, so the first care position lands in
// the highest bits:
//     "#@-#" over A C G T  ->  (((0 << 1) | (1 & 1)) << 2) | 3  = 0b0111
// Every letter of the window, jokers included, must be seedable or the window has no code.
#include "core/letters.h"
#include "seed/seed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

// The pairs of --seeds auto, by weight. The first pattern of each extends the default
// "###-#@-##@##" by matched pairs; the second spreads its care positions over a longer span so
// that the two rarely miss the same homologous stretch.
const char* const k_auto_seed_table[][2] = {
    {"###-#@-##@##", "###--#-#--#-###"},                  // 18 bits: the defaults
    {"###-#@-##@##-#", "###--#-#--#-###-#"},              // 20
    {"###-#@-##@##-##", "###--#-##-##-###"},              // 22
    {"###-#@-##@##-##-#", "###--#-##-##-###-#"},          // 24
    {"###-#@-##@##-##-##", "###--#-##-##-###-##"},        // 26
    {"###-#@-##@##-##-##-#", "###--#-##-##-###-##-#"},    // 28
    {"###-#@-##@##-##-##-##", "###--#-##-##-###-##-##"},  // 30
};

}  // namespace

double index_table_bytes(int weight, double letters) {
    const double direct = 4.0 * std::ldexp(1.0, weight);
    double slots        = 2.0;
    while (slots < 8.0 * letters && slots < std::ldexp(1.0, 31))
        slots *= 2.0;
    return direct >= 4.0 * slots ? 12.0 * slots : direct;
}

auto_seeds choose_seeds(const search_shape& s) {
    auto_seeds chosen;
    bool first = true;
    for (const auto& entry : k_auto_seed_table) {
        const seed_set seeds = make_seed_set({entry[0], entry[1]});
        if (!first &&
            index_table_bytes(seeds.weight[0], s.longest1) >
                std::max(AUTO_SEED_INDEX_FLOOR, AUTO_SEED_INDEX_BYTES_PER_LETTER * s.longest1)) {
            chosen.bounded = true;
            break;
        }
        first                = false;
        chosen.seeds         = seeds;
        chosen.weight        = seeds.weight[0];
        chosen.hits_per_base = seed_hits_per_base(chosen.seeds, s);
        if (chosen.hits_per_base <= AUTO_SEED_HITS_PER_BASE) break;
    }
    return chosen;
}

int motif_code(const seed_set& seeds, int k, const int unseedable[32], const uint8_t* w) {
    const char* motif = seeds.pattern[k].c_str();
    const int span    = seeds.span[k];
    // The table address is pinned in a register for the whole loop: without it GCC rebuilds the
    // address for every letter (13 % more instructions in this function on a bacterial pair).
    const int* values = gv_nucleotide_value;
    asm("" : "+r"(values));
    // Unsigned, so that an oversized pattern cannot overflow; such a code is refused below.
    uint32_t code = 0;
    for (int i = 0; i < span; ++i) {
        const uint8_t letter = w[i];
        if (unseedable[letter]) return -1;
        const uint32_t v = static_cast<uint32_t>(values[letter]);
        if (motif[i] == '#')
            code = (code << 2) | v;
        else if (motif[i] == '@')
            code = (code << 1) | (v & 1u);
    }
    if (code > static_cast<uint32_t>(INT32_MAX)) return -1;
    return static_cast<int>(code);
}

void prepare_window_codes(search_context& ctx) {
    ctx.window_codes.clear();
    ctx.window_codes_of = nullptr;
    // The code of a window depends only on its letters, the pattern and the unseedable letters,
    // so every chunk and strand of the first file meets the same codes along the second file.
    // The table costs 4 bytes per position and pattern (about 40 MB for two patterns over a
    // bacterial genome): it pays only when the second file is walked for several chunks.
    const bool chunked = ctx.nb_files == 2 || ctx.seq[0].nbchunks > 1;
    if (!chunked || ctx.chunk_end - ctx.chunk_next < 2) return;
    const seq_data& second = ctx.seq[1];
    const seed_set& seeds  = ctx.opt.seeds;
    const size_t size      = second.size > 0 ? static_cast<size_t>(second.size) : 0;
    const size_t patterns  = static_cast<size_t>(seeds.count);
    try {
        ctx.window_codes.resize(size * patterns);
    } catch (const std::bad_alloc&) {
        ctx.window_codes.clear();
        ctx.window_codes.shrink_to_fit();
        return;
    }
    int* code = ctx.window_codes.data();
    for (size_t pos = 0; pos < size; ++pos)
        for (size_t k = 0; k < patterns; ++k)
            *code++ =
                static_cast<size_t>(seeds.span[k]) <= size - pos
                    ? motif_code(seeds, static_cast<int>(k), ctx.unseedable, second.data + pos)
                    : -1;
    ctx.window_codes_of = second.data;
}
