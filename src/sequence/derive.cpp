// Placeholder until this file is written: every function aborts.
#include "sequence/sequence.h"

#include <cstdlib>

seq_data gv_seq[2];
uint8_t* data_rev = nullptr;
int* dots = nullptr;
const uint8_t gv_complement[32] = {0};
int CreateDataReverseComplement(const uint8_t*, int, int, const int*, const int*, uint8_t**) { std::abort(); }
int* ComputeDotsTable(int, const int*) { std::abort(); }
double Entropy(const uint8_t*, int, int, int) { std::abort(); }
