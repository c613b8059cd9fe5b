// The library surface of include/vedo/vedo.h, on top of the command line's reader and driver.
// The failures of the code below, run_errors, reach the caller as vedo::errors.
#include "api/api.h"

#include "cli/cli.h"
#include "core/errors.h"
#include "output/output.h"

#include <string>
#include <utility>
#include <vector>

namespace vedo {

namespace {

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
    r.options  = std::make_shared<const settings>(settings{cl.opt});
    r.warnings = cl.warnings;
    r.first    = cl.file_name[0];
    if (cl.nb_files == 2) r.second = cl.file_name[1];
    return r;
}

search_ptr run_request(const search_request& request, std::FILE* log) {
    search_input in;
    in.opt          = options_of(request);
    in.file_name[0] = request.first;
    in.nb_files     = 1;
    if (!request.second.empty()) {
        in.file_name[1] = request.second;
        in.nb_files     = 2;
    }
    for (const std::string& w : request.warnings)
        print_warning(log, w.c_str());
    search_ptr s(new search{make_search(in, log)});
    run_search(*s->ctx);
    return s;
}

}  // namespace

const ::options& options_of(const search_request& r) {
    static const ::options defaults;
    return r.options != nullptr ? r.options->opt : defaults;
}

search_request parse_arguments(const std::vector<std::string>& args) {
    return translated([&] { return read_arguments(args); });
}

void search_deleter::operator()(search* s) const {
    delete s;
}

search_ptr run(const search_request& request, std::FILE* log) {
    return translated([&] { return run_request(request, log); });
}

std::vector<alignment> alignments(const search& s) {
    return translated([&] {
        const search_context& ctx = *s.ctx;
        std::vector<alignment> out;
        long written = 0;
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
            out.push_back(std::move(a));
        }
        return out;
    });
}

void write_results(const search& s, std::FILE* out) {
    translated([&] { display_MA_list(*s.ctx, s.ctx->result_head, out); });
}

void write_report(const search& s, std::FILE* out) {
    translated([&] {
        print_parameters(*s.ctx, out);
        print_statistics(*s.ctx, out);
    });
}

}  // namespace vedo
