// The library surface of include/vedo/vedo.h, on top of the command line's reader and driver.
#include "cli/cli.h"
#include "core/errors.h"
#include "output/output.h"

#include <string>
#include <vector>
#include <vedo/vedo.h>

namespace vedo {

namespace {

[[noreturn]] void not_here(const char* option) {
    command_line_error("\"", option, "\" is not available in a library search");
}

}  // namespace

search_request parse_arguments(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    argv.push_back("vedo");
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    command_line cl;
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
    r.opt      = cl.opt;
    r.warnings = cl.warnings;
    r.first    = cl.file_name[0];
    if (cl.nb_files == 2) r.second = cl.file_name[1];
    return r;
}

void search_deleter::operator()(search_context* s) const {
    delete s;
}

search_ptr run(const search_request& request, std::FILE* log) {
    command_line cl;
    cl.opt          = request.opt;
    cl.file_name[0] = request.first;
    cl.nb_files     = 1;
    if (!request.second.empty()) {
        cl.file_name[1] = request.second;
        cl.nb_files     = 2;
    }
    for (const std::string& w : request.warnings)
        print_warning(log, w.c_str());
    std::unique_ptr<search_context> ctx = make_search(search_input_of(cl), log);
    run_search(*ctx);
    return search_ptr(ctx.release());
}

std::vector<alignment> alignments(const search_context& s) {
    std::vector<alignment> out;
    long written = 0;
    for (const MA* ma = s.result_head; ma != nullptr && written < s.opt.output_limit;
         ma           = ma->next, ++written) {
        const tabular_record t = tabular_values(s, ma);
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
        out.push_back(std::move(a));
    }
    return out;
}

void write_results(const search_context& s, std::FILE* out) {
    display_MA_list(s, s.result_head, out);
}

void write_report(const search_context& s, std::FILE* out) {
    print_parameters(s, out);
    print_statistics(s, out);
}

}  // namespace vedo
