// The library surface of include/vedo/vedo.h, on top of the command line's reader and driver.
// The failures of the code below, run_errors, reach the caller as vedo::errors.
#include "api/api.h"

#include "cli/cli.h"
#include "core/errors.h"
#include "core/letters.h"
#include "output/output.h"
#include "output/standard_formats.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vedo {

namespace {

// Being [[noreturn]], it lets the help and version cases of read_arguments() end here without a
// break and without falling into the next case.
[[noreturn]] void not_here(const char* option) {
    command_line_error("\"", option, "\" is not available in a library search");
}

// f(), a run_error thrown as a vedo::error.
template <typename F> auto translated(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const run_error& e) {
        throw error(e.status, e.text, e.with_usage);
    }
}

search_request read_arguments(const std::vector<std::string>& args) {
    // The pointers refer to the strings of args, which must stay unchanged while argv is in use.
    std::vector<const char*> argv;
    argv.push_back("vedo");
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    command_line cl;
    // With no log set here, the parser's warnings travel in cl.warnings to the request, and
    // run_request() prints them to the log its caller gives.
    cl.log = nullptr;
    switch (parse_command_line(static_cast<int>(argv.size()), argv.data(), cl)) {
    case cli_action::help:
        not_here("-h");
    case cli_action::version:
        not_here("-v");
    case cli_action::run:
        break;
    }
    if (cl.has_output) not_here("-o");
    if (!cl.dotplot_name.empty()) not_here("--dotplot");
    search_request r;
    // The options are held through a shared pointer to const, so copies of the request share one
    // set that none of them can alter.
    r.options  = std::make_shared<const settings>(settings{cl.opt});
    r.warnings = cl.warnings;
    r.first    = cl.file_name[0];
    // With one file, second stays empty, which run_request() takes as a search without a second
    // file.
    if (cl.nb_files == 2) r.second = cl.file_name[1];
    return r;
}

constexpr const char* FIRST_SEQUENCES  = "first sequences";
constexpr const char* SECOND_SEQUENCES = "second sequences";

// The FASTA text of sequences in memory, one header and one line of letters each.
std::string fasta_text(const std::vector<named_sequence>& sequences, const char* shown) {
    // The 3 is for '>' and the two line ends: name "a" with letters "ACGT" takes 1 + 4 + 3 = 8
    // bytes.
    size_t size = 0;
    for (const named_sequence& q : sequences)
        size += q.name.size() + q.letters.size() + 3;
    std::string text;
    text.reserve(size);
    for (const named_sequence& q : sequences) {
        // A line end would close the header early and turn the rest of the name into letters. The
        // message quotes the name up to that point, so "chr1\nx" is shown as "chr1".
        if (q.name.find_first_of("\r\n") != std::string::npos)
            fail(1, "* Error : %s : the name \"%s\" holds a line end\n", shown,
                 q.name.substr(0, q.name.find_first_of("\r\n")).c_str());
        // In FASTA text a '>' at the start of a line opens a new record, so letters holding one
        // could be split into two sequences.
        if (q.letters.find_first_of("\r\n>") != std::string::npos)
            fail(1, "* Error : %s : the letters of \"%s\" hold a line end or '>'\n", shown,
                 q.name.c_str());
        text += '>';
        text += q.name;
        text += '\n';
        text += q.letters;
        text += '\n';
    }
    return text;
}

search_ptr run_request(const search_request& request, std::FILE* log) {
    search_input in;
    in.opt          = options_of(request);
    in.file_name[0] = request.first;
    in.nb_files     = 1;
    const bool two =
        request.in_memory ? !request.second_sequences.empty() : !request.second.empty();
    if (two) {
        in.file_name[1] = request.second;
        in.nb_files     = 2;
    }
    // The texts must outlive run_search(), which gets a pointer to them. They are built before the
    // warnings are printed, so a refused name or letter fails before anything is logged here.
    std::string texts[2];
    if (request.in_memory) {
        texts[0] = fasta_text(request.first_sequences, request.first.c_str());
        if (two) texts[1] = fasta_text(request.second_sequences, request.second.c_str());
    }
    for (const std::string& w : request.warnings)
        print_warning(log, w.c_str());
    // The search is owned before it runs, so an exception from run_search() still frees it.
    search_ptr s(new search{make_search(in, log)});
    run_search(*s->ctx, request.in_memory ? texts : nullptr);
    return s;
}

search_request read_sequence_search(const std::vector<std::string>& options,
                                    std::vector<named_sequence>& first,
                                    std::vector<named_sequence>& second) {
    // The options are read as a command line with one file, standard input, standing for the
    // sequences; it is never opened.
    std::vector<std::string> line = options;
    line.push_back("-");
    search_request r = read_arguments(line);
    // A stray "b.fa" among the options comes before the added "-", so it is first and is the one
    // named. A stray "-" leaves first as "-" but fills second, and is caught by that.
    if (!r.second.empty() || r.first != "-")
        command_line_error("\"", (r.first != "-" ? r.first : r.second).c_str(),
                           "\" is a file name: a search of sequences in memory takes none");
    r.in_memory        = true;
    r.first            = FIRST_SEQUENCES;
    // This must come before the moves below, since it asks whether second is empty. The labels
    // stand where file names would, and fasta_text() shows them in its errors.
    r.second           = second.empty() ? "" : SECOND_SEQUENCES;
    r.first_sequences  = std::move(first);
    r.second_sequences = std::move(second);
    return r;
}

// The CIGAR of ma along the first sequence's forward strand (the second sequence
// reverse-complemented on the reverse strand), from the rows the standard formats print, and
// those rows when asked. Letters equal but for case, and U against T, are '='.
void add_columns(const search_context& ctx, const MA* ma, bool texts, alignment& a) {
    std::string first_row, second_row;
    alignment_rows(ctx, ma, first_row, second_row);
    const auto base = [](char c) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return c == 'U' ? 'T' : c;
    };
    char op    = 0;
    long count = 0;
    // The loop goes one step past the last column, where k is 0 and differs from any operation, so
    // the last run is written too. Rows "AC-GT" and "ACTGA" give "2=1I1=1X"; empty rows give an
    // empty CIGAR. Both rows must have the same length.
    for (size_t i = 0; i <= first_row.size(); ++i) {
        char k = 0;
        if (i < first_row.size())
            k = first_row[i] == '-'                         ? 'I'
                : second_row[i] == '-'                      ? 'D'
                : base(first_row[i]) == base(second_row[i]) ? '='
                                                            : 'X';
        if (k != op && count > 0) {
            a.cigar += std::to_string(count);
            a.cigar += op;
            count = 0;
        }
        op = k;
        ++count;
    }
    if (texts) {
        a.first_text  = std::move(first_row);
        a.second_text = std::move(second_row);
    }
}

}  // namespace

const ::options& options_of(const search_request& r) {
    // The reference to the defaults holds for the whole program; the one to a request's options
    // holds only while something still shares them.
    static const ::options defaults;
    return r.options != nullptr ? r.options->opt : defaults;
}

search_request parse_arguments(const std::vector<std::string>& args) {
    return translated([&] { return read_arguments(args); });
}

search_request parse_sequence_search(const std::vector<std::string>& options,
                                     std::vector<named_sequence> first,
                                     std::vector<named_sequence> second) {
    return translated([&] { return read_sequence_search(options, first, second); });
}

std::vector<option_spelling> long_options() {
    std::vector<option_spelling> out;
    for (const long_option_name& o : long_option_names())
        out.push_back(option_spelling{o.name, o.takes_value});
    return out;
}

// Deleting needs the full type of search, which api.h defines; its unique_ptr then frees the
// context.
void search_deleter::operator()(search* s) const {
    delete s;
}

search_ptr run(const search_request& request, std::FILE* log) {
    return translated([&] { return run_request(request, log); });
}

std::vector<alignment> alignments(const search& s) {
    return alignments(s, false);
}

std::vector<alignment> alignments(const search& s, bool texts) {
    return translated([&] {
        const search_context& ctx = *s.ctx;
        std::vector<alignment> out;
        long written = 0;
        // The list is taken in its own order and cut at output_limit, so a limit of 0 gives an
        // empty result.
        for (const MA* ma = ctx.result_head; ma != nullptr && written < ctx.opt.output_limit;
             ma           = ma->next, ++written) {
            const tabular_record t = tabular_values(ctx, ma);
            alignment a;
            a.query        = t.qname;
            a.subject      = t.sname;
            a.identity     = t.identity;
            a.length       = t.length;
            a.mismatches   = t.mismatches;
            a.gap_openings = t.gap_openings;
            a.qstart       = t.qstart;
            a.qend         = t.qend;
            a.sstart       = t.sstart;
            a.send         = t.send;
            a.evalue       = t.evalue;
            a.bitscore     = t.bitscore;
            a.strand       = ma->reverse ? '-' : '+';
            a.score        = ma->score;
            add_columns(ctx, ma, texts, a);
            out.push_back(std::move(a));
        }
        return out;
    });
}

void write_results(const search& s, std::FILE* out) {
    // Although s is const, its unique_ptr does not pass that on, so *s.ctx is a mutable context
    // here, unlike the const reference alignments() takes.
    translated([&] { display_MA_list(*s.ctx, s.ctx->result_head, out); });
}

void write_report(const search& s, std::FILE* out) {
    translated([&] {
        print_parameters(*s.ctx, out);
        print_statistics(*s.ctx, out);
    });
}

}  // namespace vedo
