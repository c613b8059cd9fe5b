// Placeholder until this file is written: every function aborts.
#include "config/config.h"

#include <cstdlib>

int gp_display = 1; int gp_reverse = 2; int gp_lowercase = 0; int gp_sort = 70;
sort_key_fn gp_sort_key = nullptr; int gp_sort_chunk_mode = 7; sort_key_fn gp_sort_chunk_key = nullptr;
FILE* gp_output_file = nullptr; const char* gp_output_name = nullptr;
int gp_tandem = 16; int gp_output_limit = 1000000; int gp_selected_chunk = 0; int gp_matrix_index = 3;
int gp_costs[4] = {5, -4, -3, -4}; int gp_full_matrix = 0; int gp_gap_open = -16; int gp_gap_extend = -4;
int gp_xdrop = 25; double gp_expectation = 10.0; double gp_lambda = -1.0; double gp_K = -1.0;
int gp_window_min = 64; int gp_window_max = 65536; double gp_window_coef = 16.0;
char* gp_motif[MAX_MOTIFS]; int gp_motif_span[MAX_MOTIFS]; int gp_motif_weight[MAX_MOTIFS];
int gp_motif_span_min = 12; int gp_motif_span_max = 15; int gp_nb_motifs = 2;
int gp_hitcriterion = 2; double gp_entropy = 2.8; double gp_trim = 0.001;
int gp_mutations = 25; int gp_indels = 8; int gp_alpha = 5;
double gp_mutations_ratio = 0.25; double gp_indels_ratio = 0.08; double gp_alpha_ratio = 0.05;
int gp_substitution_matrix[32][32];
int gv_rho = 0; int gv_delta = 0; int gv_hit_window = 0; int gv_max_abs_cost = 0; int* gv_delta_shift = nullptr;
const int gp_matrix_presets[5][6] = {{1,-3,-2,-3,-8,-2},{2,-3,-2,-3,-12,-4},{3,-3,-2,-3,-16,-4},{5,-4,-3,-4,-16,-4},{5,-4,-2,-4,-16,-4}};
const char gv_alphabet[33] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
const int gv_nucleotide_value[32] = {0};
int gv_unseedable[32];
const int8_t gv_letter_code[256] = {0};
void set_default_parameters() { std::abort(); }
void initialise_substitution_matrix() { std::abort(); }
void initialise_full_substitution_matrix(const int*) { std::abort(); }
int correct_matrix_bias(double* const*) { std::abort(); }
