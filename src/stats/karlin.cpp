// Placeholder until this file is written: every function aborts.
#include "stats/stats.h"

#include <cstdlib>

double** gv_frequencies = nullptr; double** gv_pair_probabilities = nullptr;
int** int_directtable(int, int) { std::abort(); }
double** double_directtable(int, int) { std::abort(); }
double** computeFrequencies(int*, int*) { std::abort(); }
double** computePairProbabilities(double* const*) { std::abort(); }
double computeLambda(double* const*) { std::abort(); }
double computeK(double* const*, double) { std::abort(); }
int computeMinScore(double, double, double, double, double) { std::abort(); }
double computeEvalue(double, double, double, double, double) { std::abort(); }
double computeBitScore(double, double, double) { std::abort(); }
