// run_vedo: the command line of the program around a search. It opens every output before the
// search (each through a temporary file), writes them once the search has succeeded and puts them
// in place together; it alone prints errors and sets the exit status.
#include "cli/cli.h"
#include "core/errors.h"
#include "merge/merge.h"
#include "output/output.h"
#include "run/result_file.h"
#include "run/run.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <new>
#include <span>

namespace {

void discard_outputs(std::span<result_file* const> outputs) {
    for (result_file* rf : outputs)
        discard_result_file(*rf);
}

// Prints a failure as the command line shows it: its text, then the help screen when it is a
// refusal of the command line.
int report(const run_error& e, const options& in_force) {
    std::fputs(e.text.c_str(), stderr);
    if (e.with_usage) print_usage(in_force, stderr);
    std::fflush(stderr);
    return e.status;
}

}  // namespace

int run_vedo(int argc, char** argv) {
    // A closed pipe must surface as a write error with a message, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    command_line cl;
    result_file results;
    result_file plot;  // --dotplot
    result_file keys;  // --merge-keys
    result_file* const outputs[] = {&results, &plot, &keys};
    try {
        switch (parse_command_line(argc, argv, cl)) {
        case cli_action::help:
            print_help(cl.opt, stderr);
            return 0;
        case cli_action::version:
            print_version(stderr);
            return 0;
        case cli_action::run:
            break;
        }
        check_output_file(cl);
        check_dotplot_file(cl);
        check_keys_file(cl);
        // Every output of the run goes to a temporary file, and all are put in place only once
        // the run has succeeded; a signal meanwhile (this is the program's own command line, so
        // it may catch them) removes the temporary files. A refusal comes before the search.
        if (!cl.dotplot_name.empty())
            plot = open_result_file(cl.dotplot_name.c_str(), /*catch_signals=*/true);
        results = open_result_file(cl.has_output ? cl.output_name.c_str() : nullptr,
                                   /*catch_signals=*/true);
        if (!cl.keys_name.empty())
            keys = open_result_file(cl.keys_name.c_str(), /*catch_signals=*/true);
    } catch (const run_error& e) {
        discard_outputs(outputs);
        return report(e, cl.opt);
    } catch (const std::bad_alloc&) {
        discard_outputs(outputs);
        return report(run_error(1, out_of_memory_text("outputs", "run_vedo",
                                                      "while preparing the run or its outputs")),
                      cl.opt);
    }

    std::unique_ptr<search_context> ctx;
    try {
        ctx = make_search(search_input_of(cl), stderr);
        begin_progress_line(*ctx);
        run_search(*ctx);
        end_progress_line(*ctx);
        display_MA_list(*ctx, ctx->result_head, results.stream);
        if (!cl.dotplot_name.empty()) {
            if (is_html_dotplot(cl.dotplot_name))
                write_dotplot_html(*ctx, plot_records(*ctx, ctx->result_head), plot.stream);
            else
                write_dotplot(*ctx, ctx->result_head, plot.stream);
        }
        if (!cl.keys_name.empty()) write_merge_keys(*ctx, ctx->result_head, keys.stream);
    } catch (const run_error& e) {
        if (ctx) end_progress_line(*ctx);
        discard_outputs(outputs);
        return report(e, cl.opt);
    } catch (const std::bad_alloc&) {
        if (ctx) end_progress_line(*ctx);
        discard_outputs(outputs);
        return report(run_error(1, out_of_memory_text("search", "run_search", "during the search")),
                      cl.opt);
    }

    // An output that cannot be written fails the run: none of them is then put in place.
    result_file* in_use[std::size(outputs)] = {&results};
    size_t count                            = 1;
    if (!cl.dotplot_name.empty()) in_use[count++] = &plot;
    if (!cl.keys_name.empty()) in_use[count++] = &keys;
    const int status = commit_result_files(std::span(in_use, count), stderr);
    ctx->time        = static_cast<long>(std::time(nullptr)) - ctx->time;
    if (!ctx->opt.quiet) {
        print_parameters(*ctx, stderr);
        print_statistics(*ctx, stderr);
    }
    std::fflush(stderr);
    return status;
}
