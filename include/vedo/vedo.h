// vedo as a library: the options of a search, a search run on two FASTA files (or one against
// itself) or on sequences in memory, and its results.
//
//     vedo::search_request r = vedo::parse_arguments({"-E", "1e-10", "a.fa", "b.fa"});
//     vedo::search_ptr s      = vedo::run(r);
//     for (const vedo::alignment& a : vedo::alignments(*s)) ...
//
// Every search has a context of its own, so searches may run one after the other or at once in
// several threads. A failure (a refused option, a bad input) throws vedo::error, whose text is
// what the command line prints for it; the process is never ended. Only names of namespace vedo
// are declared here.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vedo {

// A failure: the text the command line prints for it (line ends included) and its exit status.
struct error : std::exception {
    int status = 1;
    std::string text;
    bool with_usage = false;  // the command line follows text with the help screen

    error(int status_, std::string text_, bool with_usage_ = false)
        : status(status_), text(std::move(text_)), with_usage(with_usage_) {}
    const char* what() const noexcept override { return text.c_str(); }
};

// The options of a search as parse_arguments read them (opaque).
struct settings;

// One sequence given in memory: its name (a FASTA header's text, without the '>') and its
// letters, read as a FASTA file's.
struct named_sequence {
    std::string name;
    std::string letters;
};

// One search to run: its options and its one or two files, or its sequences in memory.
struct search_request {
    std::shared_ptr<const settings> options;  // nullptr: every option at its default
    std::string first;
    std::string second;  // empty: the first file against itself
    // Sequences in memory in place of the files (in_memory set): first and second are then the
    // names the messages give them, and second_sequences empty compares the first with itself.
    bool in_memory = false;
    std::vector<named_sequence> first_sequences;
    std::vector<named_sequence> second_sequences;
    // What reading the options warned of (a value read only in part, a cost whose sign was
    // changed, ...), each text as the command line shows it between the quotes of
    // "* Warning : \"...\""; run prints them on its log first.
    std::vector<std::string> warnings;
};

// Reads command-line options and file names (as the command line does, without the program
// name). Options that choose an output or end the run (-o, -h, -v) are refused with an error;
// -d (or --format, for paf, maf, blast6, bed, bed2, sam) is read and selects the format
// write_results uses. Warnings are kept in the request, not printed.
search_request parse_arguments(const std::vector<std::string>& args);

// A search of sequences in memory with the given command-line options (no file names among
// them): the first sequences against the second, or against themselves when second is empty.
// The messages name them "first sequences" and "second sequences". A name holding a line end,
// or letters holding a line end or '>', is refused with an error; everything else is read as
// the same sequences in a FASTA file would be (letters, warnings and errors alike).
search_request parse_sequence_search(const std::vector<std::string>& options,
                                     std::vector<named_sequence> first,
                                     std::vector<named_sequence> second = {});

// The long spellings of the command line's options ("--threads", ...), in the order of its help
// screen, each with whether it takes a value.
struct option_spelling {
    std::string name;
    bool takes_value;
};
std::vector<option_spelling> long_options();

// A finished search (opaque).
struct search;
struct search_deleter {
    void operator()(search* s) const;
};
// Destroying it frees everything the search holds.
using search_ptr = std::unique_ptr<search, search_deleter>;

// Runs the search. The request's warnings, then the search's warnings and progress, go to log
// (nullptr: none).
search_ptr run(const search_request& request, std::FILE* log = nullptr);

// One alignment as the tabular format (-d 2) prints it: query is the first file's sequence,
// subject the second file's; identity in percent, length in columns, 1-based inclusive
// coordinates (on the reverse strand the subject's run downwards: sstart > send), the E-value and
// the bit score at full precision.
struct alignment {
    std::string query, subject;
    double identity;
    long length, mismatches, gap_openings;
    long qstart, qend, sstart, send;
    double evalue, bitscore;
    char strand;  // '+' or '-'
    int score;    // the integer score
    // The columns along the first sequence's forward strand, from qstart to qend: '=' a pair of
    // identical letters (case aside, U as T, N against N too), 'X' a pair of others, 'D' a
    // letter of the first sequence against a gap, 'I' a letter of the second against a gap. On
    // the reverse strand the second sequence is read reverse-complemented, from sstart down to
    // send.
    std::string cigar;
    // On request only (else empty): the two rows of aligned text, '-' for a gap, letters in
    // their case; the second row complemented on the reverse strand, in the CIGAR's order.
    std::string first_text, second_text;
};

// The results in the order the tabular format prints them (at most -O of them), with their
// aligned texts when texts is set.
std::vector<alignment> alignments(const search& s, bool texts);
std::vector<alignment> alignments(const search& s);
// Writes the results in the request's -d format, or its --format.
void write_results(const search& s, std::FILE* out);
// The parameter header and the run statistics the command line prints after the results.
void write_report(const search& s, std::FILE* out);

}  // namespace vedo
