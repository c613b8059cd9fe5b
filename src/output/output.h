// The parameter header and run statistics, the six result formats, the alignment text and the
// PSL block columns.
#pragma once

#include "align/align.h"
#include "config/config.h"
#include "seed/seed.h"

#include <cstdint>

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

// ---------------------------------------------------------------------------------------------
// Alignment text: five lines of 80 columns (top ruler, query, marks, subject, bottom ruler),
// printed to the results stream in blocks. Positions given to the rulers are 1-based on the
// forward strand; the query side of a reverse alignment counts down.
extern char gv_display_lines[5][81];
extern int gv_display_column;  // next free column, 0..80

// Emits count pair columns of an ungapped run starting at query offset qstart, subject offset
// sstart (offsets in the chunks as given; chunk1 and reverse give the query ruler's numbering).
void display_segment(int chunk1, int reverse, const uint8_t* query, int qstart,
                     const uint8_t* subject, int sstart, int count);
// The columns of the gapped regions: [qstart, qstart + qlen) x [sstart, sstart + slen).
void display_alignment_SG_Border_noflush(int chunk1, int reverse, const uint8_t* query, int qstart,
                                         int qlen, const uint8_t* subject, int sstart, int slen);
void display_right_alignment_SG_Border_noflush(int chunk1, int reverse, const uint8_t* query,
                                               int qstart, int qlen, const uint8_t* subject,
                                               int sstart, int slen);
void display_left_alignment_SG_Border_noflush(int chunk1, int reverse, const uint8_t* query,
                                              int qstart, int qlen, const uint8_t* subject,
                                              int sstart, int slen);
// Appends one column; a gap side has the character '-' and no ruler number. Prints the block
// once it holds 80 columns.
void display_column(char query_char, long query_pos, char mark, char subject_char,
                    long subject_pos);
// Prints the lines when they hold at least one column, then clears them.
void display_flush();

// Mark of a letter pair: '|' same base (case and U/T aside), ':' transition, '.' otherwise.
char pair_mark(uint8_t query_code, uint8_t subject_code);

// The step kinds of the region [qstart, qstart + qlen) x [sstart, sstart + slen), leftmost column
// first, in a new array (the caller frees it) of *count entries that use up both rooms exactly.
// A room of 0 gives a plain gap run without any dynamic programming. Entries of no known kind
// are dropped with the warning "<names->warning> 3"; if the traceback stopped short, the letters
// it left are appended against gaps. The array failing to allocate ends the process with the
// allocation error of "bk" in names->bk_function.
uint8_t* region_columns(region_kind kind, const uint8_t* query, int qstart, int qlen,
                        const uint8_t* subject, int sstart, int slen, const region_names* names,
                        int* count);
