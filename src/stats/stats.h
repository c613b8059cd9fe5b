// Karlin-Altschul statistics, the composition correction of the matrix, and the seed sensitivity
// (rho, delta). Tables returned come from double_directtable (core/tables.h) and are freed with
// std::free.
#pragma once

#include "core/options.h"
#include "core/tables.h"

#include <cstdint>
#include <vector>

// counts: 4 ints per file (first, second); a file whose counts sum to 0 gets 1, 1, 1, 1 in place.
// Returns the 2 x 4 base frequencies.
double** computeFrequencies(int counts0[4], int counts1[4]);
// 4 x 4: P[a][b] = f0[a] * f1[b].
double** computePairProbabilities(double* const* frequencies);
// Positive root of sum P[a][b] exp(lambda M[a][b]) = 1 over the A/C/G/T block of m.
// No root (expected score >= 0, or no pair with P > 0 scoring above 0): the lambda error,
// status 1.
double computeLambda(const cost_matrix& m, double* const* P);
// Series for integer scores; a score range too wide for the table or an exponent above 1e17
// is a K error, status 1.
double computeK(const cost_matrix& m, double* const* P, double lambda);
// floor((ln(K m n) - ln E) / lambda), clamped to the int range (NaN gives INT_MAX).
int computeMinScore(double K, double lambda, double m, double n, double E);
double computeEvalue(double K, double lambda, double m, double n, double S);
double computeBitScore(double K, double lambda, double S);

// Gumbel parameters of gapped local alignment (src/stats/gapped.cpp): the island method on full
// Smith-Waterman matrices of random sequences drawn with the frequencies f0 (first file, rows of
// m) and f1 (second file, columns), scored with m and the engines' affine gaps (open + (L - 1)
// extend for a gap of L letters). Deterministic: a fixed-seed generator, a fixed amount of work
// bounded whatever the inputs. ungapped_lambda (computeLambda of the same m) places the score
// cutoff of the tail. A scoring whose random alignments do not stay local (gap costs too low),
// or whose tail cannot be fitted, is an error, status 1.
struct gapped_estimate {
    double lambda = 0, K = 0;
    int cutoff   = 0;  // lowest island peak fitted
    long islands = 0;  // islands with peak >= cutoff
    long cells   = 0;  // cells computed
};
gapped_estimate estimate_gapped_gumbel(const cost_matrix& m, int gap_open, int gap_extend,
                                       const double f0[4], const double f1[4],
                                       double ungapped_lambda);
// n letter codes 0..3 drawn independently with the frequencies f (not all zero) from the
// generator state, which advances; the same state and frequencies give the same letters.
void draw_letters(uint64_t& state, const double f[4], uint8_t* out, int n);

// Rescales the A/C/G/T entries of m by the 4 x 4 pair probabilities P[first-file base]
// [second-file base]; returns 1 when any entry changed.
//   diagonal      new = trunc(y * |ln(P[j][j] + 0.01) / ln(1/16)| + 0.5)
//   off-diagonal  new = trunc(y * |ln(1/16) / ln(P[j][k] + 0.01)| - 0.5)
int correct_matrix_bias(cost_matrix& m, double* const* pair_probabilities);

// Waiting time (letters) until a first run of k matches with match probability p, quantile
// 1 - alpha. A rate for which 1 - alpha is not reached within 100,000,000 letters returns -1.
int waiting_time_distrib_2(double p, int k, double alpha);
// Distribution of the sum of n steps -1/0/+1 with probabilities x/2, 1-x, x/2: 2n + 1 entries
// (to be freed with std::free).
double* randomwalk_probability_of_pos3(double x, int n);
// Smallest shift d with P(|walk| <= d) >= 1 - alpha for n steps of indel rate x (d <= n).
int randomwalk_quantile(double x, int n, double alpha);
// The 2 * delta + 1 diagonal shifts 0, -1, +1, -2, +2, ... (delta < 0 counts as 0).
std::vector<int> delta_shifts(int delta);
// ---------------------------------------------------------------------------------------------
// Chance seed hits

// What the count of chance seed hits of a search follows: the lengths of its two files, the
// first-file letters its chunks hold (its share of a split run; the whole file otherwise), the
// base frequencies of each file (A, C, G, T), the strands (-r) and whether the second file is the
// first one (a self comparison).
struct search_shape {
    double length1 = 0, length2 = 0;
    double scanned1 = 0;
    double longest1 = 0;  // the first file's longest sequence: the largest index of the run
    double f0[4] = {0.25, 0.25, 0.25, 0.25}, f1[4] = {0.25, 0.25, 0.25, 0.25};
    int reverse = 2;
    bool self   = false;
};
// Processor time of one seed hit, everything after it included (measured on the E. coli pair with
// its default seeds and its "# single hit" count).
constexpr double SEED_HIT_SECONDS = 110e-9;

// Expected seed hits per pair of positions, summed over the patterns: '#' needs equal letters,
// '@' equal letters or a transition (A-G, C-T), '-' anything; the letters of the first file drawn
// with f0, those of the second with f1.
double seed_hit_rate(const seed_set& seeds, const double f0[4], const double f1[4]);
// Expected chance seed hits of a search over scanned1 x length2 pairs of positions per strand:
// both strands with -r 2; the forward one of a self comparison compares each pair once, so half.
double expected_seed_hits(const seed_set& seeds, const search_shape& s);
// The same over the whole first file, per letter of the second file.
double seed_hits_per_base(const seed_set& seeds, const search_shape& s);

// 64 x 64: c0[i] c1[j] / (S0 S1); all zeros when either total is 0.
double** computeWordMutationProbabilities(const int c0[64], const int c1[64]);
