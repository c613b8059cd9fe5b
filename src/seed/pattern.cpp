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

#include <cstdint>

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
