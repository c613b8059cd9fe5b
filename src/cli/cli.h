// The command line of the program: the option table, its reader and help screens, the checks of
// the files named, and run_vedo, which runs the search a command line asks for and writes its
// outputs. The top layer: it alone prints errors and chooses the exit status.
#pragma once

#include "core/options.h"
#include "run/run.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int FILE_NAME_CAPACITY = 16384;  // characters of a file name, terminator included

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

// The search cl asks for.
inline search_input search_input_of(const command_line& cl) {
    return search_input{cl.opt, {cl.file_name[0], cl.file_name[1]}, cl.nb_files};
}

// Refuses a --merge-keys file that names an input file, the -o file or the --dotplot file.
void check_keys_file(const command_line& cl);

// The long spelling of every option of the table, in its order, and whether it takes a value.
struct long_option_name {
    const char* name;
    bool takes_value;
};
std::vector<long_option_name> long_option_names();

// The command line of the program: returns the exit status. Messages go to stderr, results to
// standard output or the -o file.
int run_vedo(int argc, char** argv);
