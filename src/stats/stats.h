// Karlin-Altschul statistics, seed sensitivity (rho, delta) and the two-dimensional tables.
#pragma once

#include "config/config.h"

#include <cstdint>

// One allocation: rows pointers followed by rows * columns values, row r at r * columns.
// Failure: "* Allocation Error :\"itable\", function \"int_directtable()\"\n".
int** int_directtable(int rows, int columns);
double** double_directtable(int rows, int columns);

extern double** gv_frequencies;         // 2 x 4: base frequencies of the first and second file
extern double** gv_pair_probabilities;  // 4 x 4: P[a][b] = f0[a] * f1[b]
extern double** gv_word_probabilities;  // 64 x 64 trinucleotide pair probabilities

// counts: 4 ints per file (first, second); a file whose counts sum to 0 gets 1, 1, 1, 1 in place.
// The table is also stored into gv_frequencies.
double** computeFrequencies(int counts0[4], int counts1[4]);
// The table is also stored into gv_pair_probabilities.
double** computePairProbabilities(double* const* frequencies);
// Positive root of sum P[a][b] exp(lambda M[a][b]) = 1 over the A/C/G/T block of the matrix.
// No root (expected score >= 0, or no pair with P > 0 scoring above 0): the lambda error,
// status 1.
double computeLambda(double* const* P);
// Series for integer scores; a score range too wide for the table or an exponent above 1e17
// is a K error, status 1.
double computeK(double* const* P, double lambda);
// floor((ln(K m n) - ln E) / lambda), clamped to the int range (NaN gives INT_MAX).
int computeMinScore(double K, double lambda, double m, double n, double E);
double computeEvalue(double K, double lambda, double m, double n, double S);
double computeBitScore(double K, double lambda, double S);

// Waiting time (letters) until a first run of k matches with match probability p, quantile
// 1 - alpha. A rate for which 1 - alpha is not reached within 100,000,000 letters returns -1.
int waiting_time_distrib_2(double p, int k, double alpha);
// Distribution of the sum of n steps -1/0/+1 with probabilities x/2, 1-x, x/2: 2n + 1 entries.
double* randomwalk_probability_of_pos3(double x, int n);
// Smallest shift d with P(|walk| <= d) >= 1 - alpha for n steps of indel rate x (d <= n).
int randomwalk_quantile(double x, int n, double alpha);
// Builds gv_delta_shift from gv_delta (once).
void initialise_deltashift();
// gv_word_probabilities[i][j] = c0[i] c1[j] / (S0 S1); all zeros when either total is 0.
// Returns the table (64 row pointers into one block of 64 x 64) and stores it there too.
double** computeWordMutationProbabilities(const int c0[64], const int c1[64]);
