// The standard formats of --format (paf, maf, blast6, bed, bed2): the pieces the writer is made
// of, declared for its tests.
#pragma once

#include "context/context.h"
#include "core/records.h"
#include "sequence/sequence.h"

#include <cstdio>
#include <string>
#include <vector>

// The names of the chunks of one input file in the standard formats: the first word of each
// header after its leading blanks (seq_data::chunkword), as .fai indexes name a sequence. A chunk
// whose word is empty, or shared with another chunk of the file, keeps the name the six formats
// use (the header with blanks as '_'); one warning on log says so for the file. A chunk without
// a header line keeps its name (the file's).
std::vector<std::string> standard_sequence_names(const seq_data& seq, const char* file_name,
                                                 std::FILE* log);

// E-value and bit score as BLAST's tabular output prints them.
std::string blast_evalue_text(double evalue);
std::string blast_bitscore_text(double bitscore);

// The BED score of an alignment: its bit score truncated to an integer, at most 1000.
int bed_score(double bitscore);

// A text as a SAM header value: backslash, tab, carriage return, newline and the other control
// characters written as the escapes \\, \t, \r, \n and \xHH, so that the line stays one line of
// tab-separated fields.
std::string sam_header_value(const std::string& text);

// The two rows of aligned text of an alignment as MAF and SAM show them: the first file's letters
// on its forward strand, the second file's on the strand shown (reverse-complemented when the
// alignment was found on the reverse strand); '-' against a gap.
void alignment_rows(const search_context& ctx, const MA* ma, std::string& first_row,
                    std::string& second_row);
