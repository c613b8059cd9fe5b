// Placeholder until this file is written: every function aborts.
#include "stats/stats.h"

#include <cstdlib>

double** gv_word_probabilities = nullptr;
int waiting_time_distrib_2(double, int, double) { std::abort(); }
double* randomwalk_probability_of_pos3(double, int) { std::abort(); }
int randomwalk_quantile(double, int, double) { std::abort(); }
void initialise_deltashift() { std::abort(); }
double** computeWordMutationProbabilities(const int*, const int*) { std::abort(); }
