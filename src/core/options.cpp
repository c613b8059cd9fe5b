// Option defaults live in options.h; this file builds what they imply: the substitution matrices
// and the normalised seed patterns.
#include "core/options.h"

#include "core/errors.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// clang-format off
const int gp_matrix_presets[5][6] = {
    // match transversion transition other  gap open  gap extend
    {  1,    -3,          -2,        -3,    -8,       -2 },
    {  2,    -3,          -2,        -3,   -12,       -4 },
    {  3,    -3,          -2,        -3,   -16,       -4 },
    {  5,    -4,          -3,        -4,   -16,       -4 },
    {  5,    -4,          -2,        -4,   -16,       -4 },
};

// clang-format on

namespace {

// U and u score as T: copy column 3 into the U columns, row 3 into the U rows.
void copy_t_into_u(cost_matrix& m) {
    for (int r = 0; r < 32; ++r) {
        m.cell[r][7]  = m.cell[r][3];
        m.cell[r][23] = m.cell[r][3];
    }
    for (int c = 0; c < 32; ++c) {
        m.cell[7][c]  = m.cell[3][c];
        m.cell[23][c] = m.cell[3][c];
    }
    const int tt   = m.cell[3][3];
    m.cell[7][7]   = tt;
    m.cell[7][23]  = tt;
    m.cell[23][7]  = tt;
    m.cell[23][23] = tt;
}

void raise_max_abs_cost(options& o) {
    o.max_abs_cost = std::max(o.max_abs_cost, max_abs_entry(o.matrix));
}

}  // namespace

cost_matrix four_cost_matrix(const int costs[4]) {
    cost_matrix m;
    for (int r = 0; r < 32; ++r) {
        const int br = r % 16;
        for (int c = 0; c < 32; ++c) {
            const int bc = c % 16;
            int entry;
            if (br <= 5 && bc <= 5) {
                if (br == bc)
                    entry = costs[0];
                else if (br % 2 == bc % 2)
                    entry = costs[2];
                else
                    entry = costs[1];
            } else {
                entry = costs[3];
            }
            m.cell[r][c] = entry;
        }
    }
    copy_t_into_u(m);
    return m;
}

// Pairs outside the A/C/G/T/R/Y blocks all take one penalty, minus the largest magnitude among
// the 16 values, so that no such pair ever scores better than the worst pair the user gave.
cost_matrix full_cost_matrix(const int values[16]) {
    int penalty = 0;
    for (int i = 0; i < 16; ++i)
        penalty = std::max(penalty, std::abs(values[i]));
    penalty = -penalty;
    cost_matrix m;
    for (int r = 0; r < 32; ++r) {
        const int br = r % 16;
        for (int c = 0; c < 32; ++c) {
            const int bc = c % 16;
            m.cell[r][c] = (br <= 5 && bc <= 5) ? values[4 * (r % 4) + (c % 4)] : penalty;
        }
    }
    copy_t_into_u(m);
    return m;
}

int max_abs_entry(const cost_matrix& m) {
    int largest = 0;
    for (const auto& row : m.cell)
        for (const int entry : row)
            largest = std::max(largest, entry < 0 ? -entry : entry);
    return largest;
}

void normalise_seeds(seed_set& seeds) {
    for (int k = 0; k < seeds.count; ++k) {
        std::string& motif = seeds.pattern[k];
        int weight         = 0;
        for (char& c : motif) {
            if (c == '#')
                weight += 2;
            else if (c == '@')
                weight += 1;
            else if (c != '-')
                c = '-';
        }
        // Codes index tables of 2^weight entries held in 32-bit signed integers.
        if (weight > MAX_MOTIF_WEIGHT)
            command_line_error(" pattern \"", motif.c_str(), "\" has a weight above 30 bits");
        seeds.span[k]   = static_cast<int>(motif.size());
        seeds.weight[k] = weight;
    }

    if (seeds.count > 0) {
        seeds.span_min = seeds.span_max = seeds.span[0];
        for (int k = 1; k < seeds.count; ++k) {
            seeds.span_max = std::max(seeds.span_max, seeds.span[k]);
            seeds.span_min = std::min(seeds.span_min, seeds.span[k]);
        }
    }

    for (int c = 1; c < seeds.count; ++c) {
        for (int j = 0; j < c; ++j) {
            if (seeds.span[c] < seeds.span[j]) {
                std::swap(seeds.pattern[c], seeds.pattern[j]);
                std::swap(seeds.span[c], seeds.span[j]);
                std::swap(seeds.weight[c], seeds.weight[j]);
            }
        }
    }
}

seed_set make_seed_set(std::initializer_list<const char*> patterns) {
    seed_set seeds;
    for (const char* p : patterns)
        seeds.pattern[seeds.count++] = p;
    normalise_seeds(seeds);
    return seeds;
}

void apply_matrix_preset(options& o, int n) {
    const int* preset = gp_matrix_presets[n];
    o.matrix_index    = n;
    std::copy(preset, preset + 4, o.costs);
    o.gap_open   = preset[4];
    o.gap_extend = preset[5];
    apply_four_costs(o);
}

void apply_four_costs(options& o) {
    o.full_matrix = 0;
    o.matrix      = four_cost_matrix(o.costs);
    raise_max_abs_cost(o);
}

void apply_full_matrix(options& o, const int values[16]) {
    std::copy(values, values + 4, o.costs);
    o.matrix      = full_cost_matrix(values);
    o.full_matrix = 1;
    raise_max_abs_cost(o);
}
