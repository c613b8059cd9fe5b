// Parameters and their defaults, the letter tables, and the substitution matrix.
//
// Letter codes 0..31 index "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"; a lowercase code is its capital's
// code + 16, and the base code of a letter code is the code modulo 16.
//
// Four-cost rule, for row code r and column code c with base codes br, bc:
//   br, bc both in 0..5 (A C G T R Y):  br == bc            -> match
//                                       br, bc same parity  -> transition (A/G/R, C/T/Y)
//                                       otherwise           -> transversion
//   anything else (N, the other ambiguity codes)            -> other
// then U and u (codes 7, 23) are made to score exactly as T (code 3): their columns copy column 3
// of each row, their rows copy row 3, and the four U/u-U/u cells copy cell (3, 3).
//
// Composition correction of the A/C/G/T entries, P[j][k] the probability of the pair (j, k):
//   diagonal      new = trunc(y * |ln(P[j][j] + 0.01) / ln(1/16)| + 0.5)
//   off-diagonal  new = trunc(y * |ln(1/16) / ln(P[j][k] + 0.01)| - 0.5)
// so a frequent pair loses match reward and a rare pair pays more, and P = 1/16 everywhere
// (factors about 0.95 and 1.06) leaves the default costs as they are.
#include "config/config.h"
#include "order/order.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

int gp_display                  = 1;
int gp_reverse                  = 2;
int gp_lowercase                = 0;
int gp_sort                     = 70;
sort_key_fn gp_sort_key         = nullptr;
int gp_sort_chunk_mode          = 7;
sort_key_fn gp_sort_chunk_key   = nullptr;
FILE* gp_output_file            = nullptr;
const char* gp_output_name      = nullptr;
int gp_tandem                   = 16;
int gp_output_limit             = 1000000;
int gp_selected_chunk           = 0;
int gp_matrix_index             = 3;
int gp_costs[4]                 = {5, -4, -3, -4};
int gp_full_matrix              = 0;
int gp_gap_open                 = -16;
int gp_gap_extend               = -4;
int gp_xdrop                    = 25;
double gp_expectation           = 10.0;
double gp_lambda                = -1.0;
double gp_K                     = -1.0;
int gp_window_min               = 64;
int gp_window_max               = 65536;
double gp_window_coef           = 16.0;
char* gp_motif[MAX_MOTIFS]      = {};
int gp_motif_span[MAX_MOTIFS]   = {12, 15};
int gp_motif_weight[MAX_MOTIFS] = {18, 18};
int gp_motif_span_min           = 12;
int gp_motif_span_max           = 15;
int gp_nb_motifs                = 2;
int gp_hitcriterion             = 2;
double gp_entropy               = 2.8;
double gp_trim                  = 0.001;
int gp_mutations                = 25;
int gp_indels                   = 8;
int gp_alpha                    = 5;
double gp_mutations_ratio       = 0.25;
double gp_indels_ratio          = 0.08;
double gp_alpha_ratio           = 0.05;

int gp_substitution_matrix[32][32];

int gv_rho          = 0;
int gv_delta        = 0;
int gv_hit_window   = 0;
int gv_max_abs_cost = 0;
int* gv_delta_shift = nullptr;

// clang-format off
const int gp_matrix_presets[5][6] = {
    // match transversion transition other  gap open  gap extend
    {  1,    -3,          -2,        -3,    -8,       -2 },
    {  2,    -3,          -2,        -3,   -12,       -4 },
    {  3,    -3,          -2,        -3,   -16,       -4 },
    {  5,    -4,          -3,        -4,   -16,       -4 },
    {  5,    -4,          -2,        -4,   -16,       -4 },
};

const char gv_alphabet[33] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";

//                                      A  C  G  T  R  Y  N  U  K  W  S  M  V  H  D  B
const int gv_nucleotide_value[32] = {   0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0 };
static const int k_unseedable[32] = {   0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                        0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1 };
int gv_unseedable[32]             = {   0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                        0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1 };

// Character -> letter code, 16 characters per row; -1 for every character that is no letter.
#define X -1
const int8_t gv_letter_code[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x00
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x10
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x20
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x30
//       A   B   C   D   E   F   G   H   I   J   K   L   M   N   O
     X,  0, 15,  1, 14,  X,  X,  2, 13,  X,  X,  8,  X, 11,  6,  X,  // 0x40
//   P   Q   R   S   T   U   V   W   X   Y   Z
     X,  X,  4, 10,  3,  7, 12,  9,  X,  5,  X,  X,  X,  X,  X,  X,  // 0x50
//       a   b   c   d   e   f   g   h   i   j   k   l   m   n   o
     X, 16, 31, 17, 30,  X,  X, 18, 29,  X,  X, 24,  X, 27, 22,  X,  // 0x60
//   p   q   r   s   t   u   v   w   x   y   z
     X,  X, 20, 26, 19, 23, 28, 25,  X, 21,  X,  X,  X,  X,  X,  X,  // 0x70
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x80
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x90
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xA0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xB0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xC0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xD0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xE0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xF0
};
#undef X
// clang-format on

static const char* const k_default_motifs[2] = {"###-#@-##@##", "###--#-#--#-###"};

static char* copy_text(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy     = static_cast<char*>(std::malloc(n));
    ALLOC_CHECK(copy, "set_default_parameters");
    std::memcpy(copy, text, n);
    return copy;
}

void set_default_parameters() {
    gp_display         = 1;
    gp_reverse         = 2;
    gp_lowercase       = 0;
    gp_sort            = 70;
    gp_sort_chunk_mode = 7;
    gp_sort_key        = sort_criterion_key(0);
    gp_sort_chunk_key  = sort_chunk_key(7);
    gp_output_file     = nullptr;
    gp_output_name     = nullptr;
    gp_tandem          = 16;
    gp_output_limit    = 1000000;
    gp_selected_chunk  = 0;
    gp_matrix_index    = 3;
    for (int i = 0; i < 4; ++i)
        gp_costs[i] = gp_matrix_presets[3][i];
    gp_gap_open        = gp_matrix_presets[3][4];
    gp_gap_extend      = gp_matrix_presets[3][5];
    gp_full_matrix     = 0;
    gp_xdrop           = 25;
    gp_expectation     = 10.0;
    gp_lambda          = -1.0;
    gp_K               = -1.0;
    gp_window_min      = 64;
    gp_window_max      = 65536;
    gp_window_coef     = 16.0;
    gp_hitcriterion    = 2;
    gp_entropy         = 2.8;
    gp_trim            = 0.001;
    gp_mutations       = 25;
    gp_indels          = 8;
    gp_alpha           = 5;
    gp_mutations_ratio = 0.25;
    gp_indels_ratio    = 0.08;
    gp_alpha_ratio     = 0.05;

    for (char*& motif : gp_motif) {
        std::free(motif);
        motif = nullptr;
    }
    for (int k = 0; k < MAX_MOTIFS; ++k)
        gp_motif_span[k] = gp_motif_weight[k] = 0;
    gp_motif[0]        = copy_text(k_default_motifs[0]);
    gp_motif[1]        = copy_text(k_default_motifs[1]);
    gp_motif_span[0]   = 12;
    gp_motif_span[1]   = 15;
    gp_motif_weight[0] = 18;
    gp_motif_weight[1] = 18;
    gp_motif_span_min  = 12;
    gp_motif_span_max  = 15;
    gp_nb_motifs       = 2;

    std::memcpy(gv_unseedable, k_unseedable, sizeof gv_unseedable);
    gv_max_abs_cost = 0;
    initialise_substitution_matrix();
}

static void raise_max_abs_cost(int entry) {
    const int magnitude = entry < 0 ? -entry : entry;
    if (magnitude > gv_max_abs_cost) gv_max_abs_cost = magnitude;
}

// U and u score as T: copy column 3 into the U columns, row 3 into the U rows.
static void copy_t_into_u() {
    for (int r = 0; r < 32; ++r) {
        gp_substitution_matrix[r][7]  = gp_substitution_matrix[r][3];
        gp_substitution_matrix[r][23] = gp_substitution_matrix[r][3];
    }
    for (int c = 0; c < 32; ++c) {
        gp_substitution_matrix[7][c]  = gp_substitution_matrix[3][c];
        gp_substitution_matrix[23][c] = gp_substitution_matrix[3][c];
    }
    const int tt                   = gp_substitution_matrix[3][3];
    gp_substitution_matrix[7][7]   = tt;
    gp_substitution_matrix[7][23]  = tt;
    gp_substitution_matrix[23][7]  = tt;
    gp_substitution_matrix[23][23] = tt;
}

void initialise_substitution_matrix() {
    for (int r = 0; r < 32; ++r) {
        const int br = r % 16;
        for (int c = 0; c < 32; ++c) {
            const int bc = c % 16;
            int entry;
            if (br <= 5 && bc <= 5) {
                if (br == bc)
                    entry = gp_costs[0];
                else if (br % 2 == bc % 2)
                    entry = gp_costs[2];
                else
                    entry = gp_costs[1];
            } else {
                entry = gp_costs[3];
            }
            gp_substitution_matrix[r][c] = entry;
            raise_max_abs_cost(entry);
        }
    }
    copy_t_into_u();
}

// Pairs outside the A/C/G/T/R/Y blocks all take one penalty, minus the largest magnitude among
// the 16 values, so that no such pair ever scores better than the worst pair the user gave.
void initialise_full_substitution_matrix(const int values[16]) {
    for (int i = 0; i < 4; ++i)
        gp_costs[i] = values[i];
    int penalty = 0;
    for (int i = 0; i < 16; ++i) {
        const int magnitude = values[i] < 0 ? -values[i] : values[i];
        if (magnitude > penalty) penalty = magnitude;
    }
    penalty = -penalty;
    for (int r = 0; r < 32; ++r) {
        const int br = r % 16;
        for (int c = 0; c < 32; ++c) {
            const int bc    = c % 16;
            const int entry = (br <= 5 && bc <= 5) ? values[4 * (r % 4) + (c % 4)] : penalty;
            gp_substitution_matrix[r][c] = entry;
            raise_max_abs_cost(entry);
        }
    }
    copy_t_into_u();
    gp_full_matrix = 1;
}

// A rescaled entry is kept within this magnitude: a pair probability close to 0.99 makes the
// off-diagonal factor grow without bound (infinite at exactly 0.99).
constexpr double RESCALED_COST_LIMIT = 1000000.0;

static int rescale(int y, double factor, double rounding) {
    if (y == 0) return 0;
    double v = y * factor + rounding;
    if (!(v < RESCALED_COST_LIMIT)) v = RESCALED_COST_LIMIT;
    if (!(v > -RESCALED_COST_LIMIT)) v = -RESCALED_COST_LIMIT;
    return static_cast<int>(v);  // truncation toward zero
}

int correct_matrix_bias(double* const* pair_probabilities) {
    const double log_uniform = std::log(1.0 / 16.0);
    int changed              = 0;
    for (int row_case = 0; row_case < 32; row_case += 16) {
        for (int column_case = 0; column_case < 32; column_case += 16) {
            for (int j = 0; j < 4; ++j) {
                for (int k = 0; k < 4; ++k) {
                    const double p = pair_probabilities[j][k] + 0.01;
                    int& entry     = gp_substitution_matrix[row_case + j][column_case + k];
                    const int y    = entry;
                    const int rescaled =
                        j == k ? rescale(y, std::fabs(std::log(p) / log_uniform), 0.5)
                               : rescale(y, std::fabs(log_uniform / std::log(p)), -0.5);
                    entry = rescaled;
                    if (rescaled != y) changed = 1;
                    if (j == 3) gp_substitution_matrix[row_case + 7][column_case + k] = rescaled;
                    if (k == 3) gp_substitution_matrix[row_case + j][column_case + 7] = rescaled;
                    if (j == 3 && k == 3)
                        gp_substitution_matrix[row_case + 7][column_case + 7] = rescaled;
                }
            }
        }
    }
    return changed;
}
