// The command line and the run driver: the top layer, which turns an argument vector into a
// search context, runs the search and writes its results.
#pragma once

#include "context/context.h"
#include "core/options.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int FILE_NAME_CAPACITY = 16384;    // characters of a file name, terminator included
constexpr int ALIGN_BUFFER_INTS  = 4194304;  // engine work area of a worker, at least

// What one command line asks for.
struct command_line {
    options opt;
    std::string file_name[2];
    int nb_files    = 0;
    bool has_output = false;   // -o given
    std::string output_name;   // -o: the file name as given
    std::string dotplot_name;  // --dotplot: the SVG file as given (empty: none)
    std::string keys_name;     // --merge-keys: the keys file of vedo-merge (empty: none)
    std::FILE* log = stderr;   // warnings of the parser (nullptr: none)
    // The texts of those warnings, in order, whether printed or not (a library search prints
    // them on its own log)
    std::vector<std::string> warnings;
};

enum class cli_action {
    run,      // search with the options read
    help,     // -h: print the help screen, status 0
    version,  // -v: print the version, status 0
};

// Reads argv[1 ..] left to right into cl (values are applied at once, so a later option
// overrides an earlier one and cl holds the values in force when a refusal is thrown). A refusal
// throws a run_error with with_usage set. Files are checked to exist; nothing is opened for
// writing. A value read only in part (12abc is 12) is accepted with a warning on cl.log, kept in
// cl.warnings with the other warnings of the reader.
cli_action parse_command_line(int argc, const char* const* argv, command_line& cl);
// The classic help screen with the values in force, which a refusal of the command line shows.
void print_usage(const options& o, std::FILE* out);
// The help screen of -h: the classic screen, then the long options with their values in force
// and the long spellings of the classic options.
void print_help(const options& o, std::FILE* out);
// The version line.
void print_version(std::FILE* out);
// Refuses an -o file that names one of the input files (it would be emptied).
void check_output_file(const command_line& cl);
// Refuses a --dotplot file that names an input file or the -o file.
void check_dotplot_file(const command_line& cl);

// A context ready to search the files of cl with its options (nothing read yet).
std::unique_ptr<search_context> make_search(const command_line& cl, std::FILE* log);
// The whole search: input, derived values, the chunk dispatchers, the final order. Throws a
// run_error on any failure, after every thread it started has ended.
void run_search(search_context& ctx);

// The command line of the program: returns the exit status. Messages go to stderr, results to
// standard output or the -o file.
int run_vedo(int argc, char** argv);

// Progress point p (1..6) of a strand worker: counted under its lock; prints its message when a
// chunk is selected.
void progress_point(search_context& ctx, int p, const char* message);
// The chunk dispatchers of ctx, each running strand workers; returns once all have ended.
void run_dispatchers(search_context& ctx);
// --threads: a pool of ctx.dispatchers strand workers taking the (chunk, strand) tasks in order;
// returns once all have ended.
void run_pool(search_context& ctx);
