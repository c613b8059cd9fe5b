// Seed patterns and the code of a window.
//
// A pattern is a string over '#' (same nucleotide value: 2 bits), '@' (same purine/pyrimidine
// class: the low bit of the nucleotide value, 1 bit) and '-' (joker: not coded). The code of a
// window packs the bits of its care positions from the left, so the first care position lands in
// the highest bits:
//     "#@-#" over A C G T  ->  (((0 << 1) | (1 & 1)) << 2) | 3  = 0b0111
// Every letter of the window, jokers included, must be seedable or the window has no code.
#include "seed/seed.h"

#include <cstdint>

void initialise_motifs() {
    for (int k = 0; k < gp_nb_motifs; ++k) {
        char* motif = gp_motif[k];
        int span    = 0;
        int weight  = 0;
        for (char* c = motif; *c; ++c, ++span) {
            if (*c == '#')
                weight += 2;
            else if (*c == '@')
                weight += 1;
            else if (*c != '-')
                *c = '-';
        }
        // Codes index tables of 2^weight entries held in 32-bit signed integers.
        if (weight > MAX_MOTIF_WEIGHT)
            command_line_error(" pattern \"", motif, "\" has a weight above 30 bits");
        gp_motif_span[k]   = span;
        gp_motif_weight[k] = weight;
    }

    if (gp_nb_motifs > 0) {
        gp_motif_span_min = gp_motif_span_max = gp_motif_span[0];
        for (int k = 1; k < gp_nb_motifs; ++k) {
            if (gp_motif_span[k] > gp_motif_span_max) gp_motif_span_max = gp_motif_span[k];
            if (gp_motif_span[k] < gp_motif_span_min) gp_motif_span_min = gp_motif_span[k];
        }
    }

    // Exchange sort by span. It is not stable: spans 5, 5, 3 end as 3, second 5, first 5.
    for (int c = 1; c < gp_nb_motifs; ++c) {
        for (int j = 0; j < c; ++j) {
            if (gp_motif_span[c] < gp_motif_span[j]) {
                char* m            = gp_motif[c];
                gp_motif[c]        = gp_motif[j];
                gp_motif[j]        = m;
                int s              = gp_motif_span[c];
                gp_motif_span[c]   = gp_motif_span[j];
                gp_motif_span[j]   = s;
                int w              = gp_motif_weight[c];
                gp_motif_weight[c] = gp_motif_weight[j];
                gp_motif_weight[j] = w;
            }
        }
    }
}

int motif_code(int k, const uint8_t* w) {
    const char* motif = gp_motif[k];
    const int span    = gp_motif_span[k];
    // Unsigned, so that an oversized pattern cannot overflow; such a code is refused below.
    uint32_t code = 0;
    for (int i = 0; i < span; ++i) {
        const uint8_t letter = w[i];
        if (gv_unseedable[letter]) return -1;
        const uint32_t v = static_cast<uint32_t>(gv_nucleotide_value[letter]);
        if (motif[i] == '#')
            code = (code << 2) | v;
        else if (motif[i] == '@')
            code = (code << 1) | (v & 1u);
    }
    if (code > static_cast<uint32_t>(INT32_MAX)) return -1;
    return static_cast<int>(code);
}
