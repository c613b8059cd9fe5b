// The parameter header and run statistics, the six result formats, the alignment text and the
// PSL block columns.
#pragma once

#include <cstdint>

#include "config/config.h"
#include "seed/seed.h"

void print_parameters();
void print_statistics();

// Writes the list in the format of gp_display to the results stream.
void display_MA_list(MA* head);
// Writes the full text of ma (query codes of its chunk on its strand, subject codes of its chunk).
void display_MA_alignment(const uint8_t* query, const uint8_t* subject, const MA* ma);
// kind: 1 query block starts, 2 subject block starts, 3 block sizes, 4 block count.
void write_PSL_blocks(const uint8_t* query, const uint8_t* subject, const MA* ma, int kind);

int count_lowercase_bases(const uint8_t* codes, int start, int length);
int count_N_bases(const uint8_t* codes, int start, int length);
double triplet_probability(int c1, int c2, int c3);

// Ends the results: flushes and closes the stream; on a write error says so, naming the file,
// and returns 1.
int close_result_stream();
