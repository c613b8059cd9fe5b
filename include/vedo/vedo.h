// vedo as a library: the options of a search, a search run on two FASTA files (or one against
// itself), and its results.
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

// One search to run: its options and its one or two files.
struct search_request {
    std::shared_ptr<const settings> options;  // nullptr: every option at its default
    std::string first;
    std::string second;  // empty: the first file against itself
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
};

// The results in the order the tabular format prints them (at most -O of them).
std::vector<alignment> alignments(const search& s);
// Writes the results in the request's -d format, or its --format.
void write_results(const search& s, std::FILE* out);
// The parameter header and the run statistics the command line prints after the results.
void write_report(const search& s, std::FILE* out);

}  // namespace vedo
