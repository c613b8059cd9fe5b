// The parameter header and run statistics, the six result formats, the alignment text and the
// PSL block columns.
#pragma once

#include "align/align.h"
#include "context/context.h"
#include "core/records.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The parameter header and the run statistics of a finished search. The statistics print one
// counter block per dispatcher slot that exists (one block when a single chunk was selected).
void print_parameters(const search_context& ctx, std::FILE* out);
void print_statistics(const search_context& ctx, std::FILE* out);

// Writes the list in the context's -d format to out, or in its --format (standard_formats.cpp).
void display_MA_list(const search_context& ctx, MA* head, std::FILE* out);
void write_standard_format(const search_context& ctx, const MA* head, std::FILE* out);
// One record of the tabular format (-d 2): names, percent identity, alignment columns,
// mismatches, gap openings, 1-based inclusive coordinates (the subject's run downwards on the
// reverse strand), E-value and bit score.
struct tabular_record {
    const char* qname;
    const char* sname;
    double identity;
    long length, mismatches, gap_openings;
    long qstart, qend, sstart, send;
    double evalue, bitscore;
};
tabular_record tabular_values(const search_context& ctx, const MA* ma);

// --dotplot: an SVG dot plot of the records display_MA_list writes (the first -O of the list),
// the first file's sequences along x, the second file's along y, one segment per alignment
// coloured by strand (see dotplot.cpp for how very many alignments are thinned).
void write_dotplot(const search_context& ctx, const MA* head, std::FILE* out);
// --dotplot FILE.html (or .htm, any case): the same records on an interactive page of its own
// (dotplot_html.cpp); any other name gets the SVG.
// The page shows each record's ends as -d 2 gives them, its identity, E-value and columns.
bool is_html_dotplot(const std::string& name);
struct plot_record {
    int chunk1, chunk2;
    bool reverse;
    long qstart, qend, sstart, send, length;
    double identity, evalue;
};
std::vector<plot_record> plot_records(const search_context& ctx, const MA* head);
void write_dotplot_html(const search_context& ctx, const std::vector<plot_record>& records,
                        std::FILE* out);

// kind: 1 query block starts, 2 subject block starts, 3 block sizes, 4 block count.
void write_PSL_blocks(const region_setting& rs, std::FILE* out, const uint8_t* query,
                      const uint8_t* subject, const MA* ma, int kind);
// The count columns of a PSL line over the pair columns of those blocks (see psl.cpp), which add
// up to the block sizes, and the block count.
struct psl_counts {
    long matches, mismatches, repeat_matches, n_count;
    long blocks;
};
psl_counts count_PSL_columns(const region_setting& rs, const uint8_t* query, const uint8_t* subject,
                             const MA* ma);
// The same columns as runs (column_run, align/path.h), leftmost first, on the strand the
// alignment was found on. Consecutive columns of one kind form one run.
std::vector<column_run> alignment_column_runs(const region_setting& rs, const uint8_t* query,
                                              const uint8_t* subject, const MA* ma);

double triplet_probability(int c1, int c2, int c3);

// Ends the results: flushes out, and closes it when owned; on a write error says so on log,
// naming the file (nullptr: "standard output"), and returns 1.
int close_result_stream(std::FILE* out, bool owned, const char* name, std::FILE* log);

// ---------------------------------------------------------------------------------------------
// Alignment text: five lines of 80 columns (top ruler, query, marks, subject, bottom ruler),
// printed to the results stream in blocks. Positions given to the rulers are 1-based on the
// forward strand; the query side of a reverse alignment counts down.
struct text_writer {
    std::FILE* out;
    region_setting rs;      // what the gapped regions are rebuilt with
    const seq_data* first;  // the first file: a reverse query's ruler counts down from its chunk
    char lines[5][81];
    int column;  // next free column, 0..80
};
// A writer with empty lines.
text_writer make_text_writer(std::FILE* out, const region_setting& rs, const seq_data* first);

// Writes the full text of ma (query codes of its chunk on its strand, subject codes of its chunk).
void display_MA_alignment(text_writer& tw, const uint8_t* query, const uint8_t* subject,
                          const MA* ma);

// Emits count pair columns of an ungapped run starting at query offset qstart, subject offset
// sstart (offsets in the chunks as given; chunk1 and reverse give the query ruler's numbering).
void display_segment(text_writer& tw, int chunk1, int reverse, const uint8_t* query, int qstart,
                     const uint8_t* subject, int sstart, int count);
// Appends one column; a gap side has the character '-' and no ruler number. Prints the block
// once it holds 80 columns.
void display_column(text_writer& tw, char query_char, long query_pos, char mark, char subject_char,
                    long subject_pos);
// Prints the lines when they hold at least one column, then clears them.
void display_flush(text_writer& tw);

// Mark of a letter pair: '|' same base (case and U/T aside), ':' transition, '.' otherwise.
char pair_mark(uint8_t query_code, uint8_t subject_code);
