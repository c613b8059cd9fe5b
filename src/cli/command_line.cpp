// The command line: one table of option rows drives both the reader and the help screen.
//
// Every element that does not start with '-' is a file name (at most two), and so is "-" alone,
// standard input (for one of the files); every other element must be one of the spellings of
// the table, compared as a whole. An option with a value takes the next element, whatever it is;
// a long option without a short spelling also takes it attached, as --name=value. Values are
// applied at once, left to right, so a later option overrides an earlier one and -h shows the
// values in force. The -o file is only opened once the whole line has been accepted, so that a
// mistyped option never empties an existing file.
#include "cli/cli.h"
#include "core/errors.h"
#include "merge/merge.h"
#include "run/calibrate.h"
#include "sequence/input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// What an option's value is and how it is read. The classic options (those with a short
// spelling) read their values the classic way (see "The classic reading of values" below); the long
// options without a short spelling take whole values only.
enum class Kind {
    help,      // prints the help screen, status 0
    version,   // prints the version, status 0
    flag,      // sets an int to 1
    integer,   // one integer within [min, max]
    real,      // one real within [min, max]
    sort,      // -s: an integer whose digits pick the sort keys
    output,    // -o: the results file name
    matrix,    // -M: a preset row
    costs,     // -C: 1 to 4 costs, or the 16 values of the matrix
    gaps,      // -G: gap open and extend, made negative
    windows,   // -W: grouping window minimum and maximum
    lambda,    // -L: lambda and K
    patterns,  // -p: seed patterns
    // The long options
    toggle,   // sets a bool; takes no value
    count,    // one whole decimal integer within [min, max]
    percent,  // one whole decimal number within [min, max]
    file,     // a file name, not empty, kept in the command line
    chunks,   // --chunks A-B: two whole decimal numbers, 1 <= A <= B
    format,   // --format: one of the standard format names
    seeds,    // --seeds: auto, the only value
    preset,   // --preset: genome, the only value
};

// One option: its spellings, its value, where the value goes, its help text.
struct OptionRow {
    // nullptr for a long option: such a row is left off the classic screen and listed in the
    // second part of the help screen instead.
    const char* short_name                = nullptr;
    const char* long_name                 = nullptr;
    Kind kind                             = Kind::flag;
    int options::*int_field               = nullptr;  // the first of an int pair
    int options::*int_field2              = nullptr;  // the second of an int pair
    double options::*real_field           = nullptr;  // the first of a real pair
    double options::*real_field2          = nullptr;  // the second of a real pair
    bool options::*switch_field           = nullptr;  // toggle rows; a count row turns it on
    std::string command_line::*name_field = nullptr;  // file rows
    double min = 0, max = 0;
    // A classic row: a printf format; integer rows get the value as a long, real rows a double.
    // A long row: the text after its spellings, each line ended by '\n' and written without
    // its indentation; a "%s" there stands for the value in force.
    const char* help    = "";
    bool blank_after    = false;    // a blank line follows on the classic screen
    const char* refusal = nullptr;  // count rows: what follows the quoted name when refused
    const char* unset   = nullptr;  // long rows: the value in force shown for 0, none or off
    int auto_value      = 0;        // count rows: what "auto" stores, 0 when it is refused
};

bool is_classic(const OptionRow& row) {
    return row.short_name != nullptr;
}

// --format NAME: a standard format written instead of the -d one.
struct FormatName {
    const char* name;
    standard_format format;
};

const FormatName k_format_names[] = {
    {"paf", standard_format::paf},       {"maf", standard_format::maf},
    {"blast6", standard_format::blast6}, {"bed", standard_format::bed},
    {"bed2", standard_format::bed2},     {"sam", standard_format::sam},
};

// The classic options in the order of the classic screen, then the long options in the order
// of the second part.
// clang-format off
const OptionRow k_options[] = {
    {.short_name = "-h", .long_name = "--help", .kind = Kind::help,
     .help = "      -h       display this Help screen\n"},
    {.short_name = "-d", .long_name = "--display", .kind = Kind::integer,
     .int_field = &options::display, .min = 0, .max = 5,
     .help = "      -d <int>    0 : Display alignment positions (kept for compatibility)\n"
             "                  1 : Display alignment positions + alignments + stats (default)\n"
             "                  2 : Display blast-like tabular output\n"
             "                  3 : Display light tabular output (better for post-processing)\n"
             "                  4 : Display BED file output\n"
             "                  5 : Display PSL file output\n"},
    {.short_name = "-r", .long_name = "--reverse", .kind = Kind::integer,
     .int_field = &options::reverse, .min = 0, .max = 2,
     .help = "      -r <int>    0 : process forward (query) strand\n"
             "                  1 : process Reverse complement strand\n"
             "                  2 : process both forward and Reverse complement strands (default)\n"},
    {.short_name = "-o", .long_name = "--output", .kind = Kind::output,
     .name_field = &command_line::output_name,
     .help = "      -o <str> Output file\n"},
    {.short_name = "-l", .long_name = "--lowercase", .kind = Kind::flag,
     .int_field = &options::lowercase,
     .help = "      -l       mask Lowercase regions (seed algorithm only)\n"},
    {.short_name = "-s", .long_name = "--sort", .kind = Kind::sort,
     .int_field = &options::sort, .min = 0, .max = 89,
     .help = "      -s <int> Sort according to\n"
             "                  0 : alignment scores\n"
             "                  1 : entropy\n"
             "                  2 : mutual information (experimental)\n"
             "                  3 : both entropy and score\n"
             "                  4 : positions on the 1st file\n"
             "                  5 : positions on the 2nd file\n"
             "                  6 : alignment % id\n"
             "                  7 : 1st file sequence % id\n"
             "                  8 : 2nd file sequence % id\n"
             "                  10-18 : (0-8) + sort by first fasta chunks first\n"
             "                  20-28 : (0-8) + sort by second fasta chunks first\n"
             "                  30-38 : (0-8) + sort by both first/second chunks first\n"
             "                  40-48 : (10-18) + sort chunk results with (0-8) criterion (first fasta file)\n"
             "                  50-58 : (20-28) + sort chunk results with (0-8) criterion (second fasta file)\n"
             "                  60-68 : (30-38) + sort chunk results with (0-8) criterion (first fasta file)\n"
             "                  70-75 : (30-38) + sort chunk results with (0-8) criterion (second fasta file)\n"
             "                  80-85 : (30-38) + sort chunk results with (0-8) criterion (both fasta files)\n"},
    {.short_name = "-v", .long_name = "--version", .kind = Kind::version,
     .help = "      -v       display the current Version\n", .blank_after = true},

    {.short_name = "-M", .long_name = "--Matrix", .kind = Kind::matrix,
     .int_field = &options::matrix_index, .min = 0, .max = 4,
     .help = "      -M <int> select a scoring Matrix (default %ld):\n"
             "               [Match,Transversion,Transition],(Gopen,Gext)\n"},
    {.short_name = "-C", .long_name = "--Costs", .kind = Kind::costs,
     .min = -100000, .max = 100000,
     .help = "      -C <int>[,<int>[,<int>[,<int>]]]\n"
             "               reset match/mismatch/transistion/other Costs (penalties)\n"
             "               you can also give the 16 values of matrix (ACGT order)\n"},
    {.short_name = "-G", .long_name = "--Gaps", .kind = Kind::gaps,
     .int_field = &options::gap_open, .int_field2 = &options::gap_extend,
     .min = -100000, .max = 100000,
     .help = "      -G <int>,<int> reset Gap opening/extension penalties\n"},
    {.short_name = "-L", .long_name = "--Lambda", .kind = Kind::lambda,
     .real_field = &options::lambda, .real_field2 = &options::K, .min = 1e-9, .max = 1e9,
     .help = "      -L <real>,<real> reset Lambda and K parameters of Gumbel law\n"},
    {.short_name = "-X", .long_name = "--Xdrop", .kind = Kind::integer,
     .int_field = &options::xdrop, .min = 0, .max = 100,
     .help = "      -X <int>  Xdrop threshold score (default %ld)\n"},
    {.short_name = "-E", .long_name = "--Expectation", .kind = Kind::real,
     .real_field = &options::expectation, .min = 1e-100, .max = 1e10,
     .help = "      -E <int>  E-value threshold (default %1.2g)\n"},
    {.short_name = "-e", .long_name = "--entropy", .kind = Kind::real,
     .real_field = &options::entropy, .min = 0, .max = 6,
     .help = "      -e <real> low complexity filter :\n"
             "                minimal allowed Entropy of trinucleotide distribution\n"
             "                ranging between 0 (no filter) and 6 (default %1.2f)\n",
     .blank_after = true},

    {.short_name = "-O", .long_name = "--nbO", .kind = Kind::integer,
     .int_field = &options::output_limit, .min = 1, .max = 2147483647,
     .help = "      -O <int> limit number of Output alignments (default %ld)\n"},
    {.short_name = "-S", .long_name = "--nbs", .kind = Kind::integer,
     .int_field = &options::selected_chunk, .min = 0, .max = 2147483647,
     .help = "      -S <int> Select sequence from the first multi-fasta file (default %ld)\n"
             "                 * use 0 to select the full first multi-fasta file\n"},
    {.short_name = "-T", .long_name = "--Tandems", .kind = Kind::integer,
     .int_field = &options::tandem, .min = 0, .max = 2147483647,
     .help = "      -T <int> forbid aligning too close regions (e.g. Tandem repeats)\n"
             "               valid for single sequence comparison only (default %ld bp)\n",
     .blank_after = true},

    {.short_name = "-p", .long_name = "--pattern", .kind = Kind::patterns,
     .min = 0, .max = MAX_MOTIFS,
     .help = "      -p <str> seed Pattern(s)\n"
             "                 * use '#' for match\n"
             "                 * use '@' for match or transition\n"
             "                 * use '-' or '_' for joker\n"
             "                 * use ',' for seed separator (max: %ld seeds)\n"
             "                 - example with one seed :\n"
             "                    vedo file.fas -p  \"#@#--##--#-##@#\"\n"
             "                 - example with two complementary seeds :\n"
             "                    vedo file.fas -p \"##-#-#@#-##@-##,##@#--@--##-#--###\"\n"},
    {.short_name = "-c", .long_name = "--hitcriterion", .kind = Kind::integer,
     .int_field = &options::hitcriterion, .min = 1, .max = 2,
     .help = "      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default %ld)\n",
     .blank_after = true},

    {.short_name = "-t", .long_name = "--trim", .kind = Kind::real,
     .real_field = &options::trim, .min = 0, .max = 1e100,
     .help = "      -t <real> Trim out over-represented seeds codes\n"
             "                ranging between 0.0 (no trim) and +inf (default %1.2g)\n"},
    {.short_name = "-a", .long_name = "--alpha", .kind = Kind::integer,
     .int_field = &options::alpha, .min = 1, .max = 99,
     .help = "      -a <int> statistical tolerance Alpha (%%) (default %ld%%)\n"},
    {.short_name = "-i", .long_name = "--indels", .kind = Kind::integer,
     .int_field = &options::indels, .min = 0, .max = 100,
     .help = "      -i <int> Indel rate (%%)                  (default %ld%%)\n"},
    {.short_name = "-m", .long_name = "--mutations", .kind = Kind::integer,
     .int_field = &options::mutations, .min = 0, .max = 99,
     .help = "      -m <int> Mutation rate (%%)               (default %ld%%)\n",
     .blank_after = true},

    {.short_name = "-W", .long_name = "--Windows", .kind = Kind::windows,
     .int_field = &options::window_min, .int_field2 = &options::window_max,
     .min = 0, .max = 2147483647,
     .help = "      -W <int>,<int> Window <min,max> range for post-processing and grouping\n"
             "                     alignments (default <%ld,%ld>)\n"},
    {.short_name = "-w", .long_name = "--window", .kind = Kind::real,
     .real_field = &options::window_coef, .min = 0, .max = 1e16,
     .help = "      -w <real> Window size coefficient for post-processing and grouping\n"
             "                alignments (default %g)\n"
             "                NOTE : -w 0 disables post-processing\n"},

    {.long_name = "--format", .kind = Kind::format,
     .help = "write a standard format instead of the -d one:\n"
             "paf, maf, blast6, bed, bed2 or sam (default %s)\n",
     .unset = "none"},
    {.long_name = "--dotplot", .kind = Kind::file, .name_field = &command_line::dotplot_name,
     .help = "also write an SVG dot plot of the alignments\n"},
    {.long_name = "--threads", .kind = Kind::count, .int_field = &options::threads,
     .min = 1, .max = MAX_THREADS,
     .help = "<int> threads in all (1 to 256) sharing the chunks\n"
             "and strands (default %s)\n",
     .refusal = "\" is not followed by a number of threads from 1 to 256",
     .unset = "none: two chunk dispatchers"},
    {.long_name = "--piece-length", .kind = Kind::count, .int_field = &options::piece_length,
     .min = 1, .max = 2147483647,
     .help = "with --threads, walk the second sequence in\n"
             "pieces of about <int> letters (default %s)\n",
     .refusal = "\" is not followed by a positive length", .unset = "chosen"},
    {.long_name = "--gapped-stats", .kind = Kind::toggle,
     .switch_field = &options::gapped_stats,
     .help = "calibrated E-values: lambda and K of gapped\n"
             "alignments, not with -L (default %s)\n",
     .unset = "off"},
    {.long_name = "--train", .kind = Kind::toggle, .switch_field = &options::train,
     .help = "search, estimate the scores from the confident\n"
             "alignments, search again with them (default %s)\n",
     .unset = "off"},
    {.long_name = "--realign", .kind = Kind::toggle, .switch_field = &options::realign,
     .help = "re-align every alignment around its own path;\n"
             "undo the joins worse than a piece (default %s)\n",
     .unset = "off"},
    {.long_name = "--cull", .kind = Kind::toggle, .switch_field = &options::cull,
     .help = "drop an alignment when half of its pairs lie\n"
             "within 100 bp of a better one's path (default %s)\n",
     .unset = "off"},
    {.long_name = "--min-length", .kind = Kind::count, .int_field = &options::min_length,
     .min = 1, .max = 2147483647,
     .help = "drop the alignments of fewer than <int>\n"
             "columns (default %s)\n",
     .refusal = "\" is not followed by a positive length", .unset = "none"},
    {.long_name = "--min-identity", .kind = Kind::percent, .real_field = &options::min_identity,
     .min = 0, .max = 100,
     .help = "drop the alignments whose identity, as -d 2\n"
             "prints it, is below <real> % (default %s)\n",
     .refusal = "\" is not followed by a percentage from 0 to 100", .unset = "none"},
    {.long_name = "--one-to-one", .kind = Kind::toggle, .switch_field = &options::one_to_one,
     .help = "keep by score the alignments overlapping no\n"
             "better kept one by over 10 % on either genome\n"
             "(default %s)\n",
     .unset = "off"},
    {.long_name = "--max-occurrences", .kind = Kind::count,
     .int_field = &options::max_occurrences, .min = 1, .max = 2147483647,
     .help = "leave out every seed code found more than\n"
             "<int> times in a chunk, per strand; auto:\n"
             "<int> = max(2, twice its expected count)\n"
             "(default %s)\n",
     .refusal = "\" is not followed by a positive count or auto", .unset = "no cap",
     .auto_value = MAX_OCCURRENCES_AUTO},
    {.long_name = "--extend-far", .kind = Kind::toggle, .switch_field = &options::extend_far,
     .help = "extensions go past the hit window for as long\n"
             "as the X-drop allows (default %s)\n",
     .unset = "off"},
    {.long_name = "--far-xdrop", .kind = Kind::count, .int_field = &options::far_xdrop,
     .switch_field = &options::extend_far, .min = 1, .max = 10000,
     .help = "--extend-far with an X-drop of <int> for the\n"
             "extensions past the hit window (default %s)\n",
     .refusal = "\" is not followed by an X-drop from 1 to 10000", .unset = "-X"},
    {.long_name = "--preset", .kind = Kind::preset,
     .help = "genome: --seeds auto --max-occurrences auto\n"
             "--far-xdrop 200 --realign --cull, where it\n"
             "stands (default %s)\n",
     .unset = "none"},
    {.long_name = "--seeds", .kind = Kind::seeds,
     .help = "auto: seed patterns of 18 to 30 bits chosen\n"
             "from the inputs' lengths and composition,\n"
             "in place of -p (default %s)\n",
     .unset = "-p"},
    {.long_name = "--quiet", .kind = Kind::toggle, .switch_field = &options::quiet,
     .help = "warnings and errors only: no parameter header,\n"
             "run statistics or progress (default %s)\n",
     .unset = "off"},
    {.long_name = "--chunks", .kind = Kind::chunks,
     .int_field = &options::chunk_first, .int_field2 = &options::chunk_last,
     .min = 1, .max = 2147483647,
     .help = "only these first-file chunks (counted from 1),\n"
             "E-values as for the whole file (default %s)\n",
     .unset = "all"},
    {.long_name = "--merge-keys", .kind = Kind::file, .name_field = &command_line::keys_name,
     .help = "also write the keys by which vedo-merge orders\n"
             "the records of a split run\n"},
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// The help screen: the classic screen, which a refusal prints too, then the long options.

constexpr int BLANK_LINE_WIDTH = 79;
constexpr int LONG_HELP_COLUMN = 28;  // where the help text of a long option starts

void print_separator(std::FILE* out) {
    std::fprintf(out, "%*s\n", BLANK_LINE_WIDTH, "");
}

// The preset rows of -M, two per line.
void print_presets(std::FILE* out) {
    for (int n = 0; n < 5; ++n) {
        const int* p = gp_matrix_presets[n];
        std::fprintf(out, "%s%2ld : [%3ld,%3ld,%3ld],(%3ld,%3ld)", n % 2 ? "  " : "               ",
                     (long)n, (long)p[0], (long)p[1], (long)p[2], (long)p[4], (long)p[5]);
        if (n % 2 || n == 4) std::fputc('\n', out);
    }
}

void print_patterns_in_force(const options& o, std::FILE* out) {
    std::fputs("                 (default  \"", out);
    for (int k = 0; k < o.seeds.count; ++k) {
        if (k) std::fputc(',', out);
        std::fputs(o.seeds.pattern[k].c_str(), out);
    }
    std::fputs("\")\n", out);
}

void print_classic_row(const OptionRow& row, const options& o, std::FILE* out) {
    switch (row.kind) {
    case Kind::integer:
    case Kind::matrix:
        std::fprintf(out, row.help, (long)(o.*row.int_field));
        break;
    case Kind::real:
        std::fprintf(out, row.help, o.*row.real_field);
        break;
    case Kind::windows:
        std::fprintf(out, row.help, (long)(o.*row.int_field), (long)(o.*row.int_field2));
        break;
    case Kind::patterns:
        std::fprintf(out, row.help, (long)MAX_MOTIFS);
        break;
    default:
        std::fputs(row.help, out);
        break;
    }
    if (row.kind == Kind::matrix) print_presets(out);
    if (row.kind == Kind::patterns) print_patterns_in_force(o, out);
    if (row.blank_after) print_separator(out);
}

// How the value of a long row is written after its name.
const char* value_spelling(Kind kind) {
    switch (kind) {
    case Kind::count:
        return " <int>";
    case Kind::percent:
        return " <real>";
    case Kind::chunks:
        return " <int>-<int>";
    case Kind::file:
    case Kind::format:
    case Kind::seeds:
    case Kind::preset:
        return " <str>";
    default:
        return "";
    }
}

// The value in force of a long row, as its help text shows it.
std::string value_in_force(const OptionRow& row, const options& o) {
    switch (row.kind) {
    case Kind::toggle:
        return o.*row.switch_field ? "on" : row.unset;
    case Kind::count:
        if (row.auto_value != 0 && o.*row.int_field == row.auto_value) return "auto";
        return o.*row.int_field ? std::to_string(o.*row.int_field) : row.unset;
    case Kind::percent: {
        if (o.*row.real_field == 0) return row.unset;
        char text[32];
        std::snprintf(text, sizeof text, "%g", o.*row.real_field);
        return text;
    }
    case Kind::chunks:
        return o.*row.int_field
                   ? std::to_string(o.*row.int_field) + "-" + std::to_string(o.*row.int_field2)
                   : row.unset;
    case Kind::format:
        for (const FormatName& f : k_format_names)
            if (o.format == f.format) return f.name;
        return row.unset;
    case Kind::seeds:
        return o.seeds_auto ? "auto" : row.unset;
    case Kind::preset:
        return o.preset_genome ? "genome" : row.unset;
    default:
        return "";
    }
}

// "      --name <value>", then the help text from LONG_HELP_COLUMN, each line of it indented so.
void print_long_row(const OptionRow& row, const options& o, std::FILE* out) {
    std::string text = row.help;
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value_in_force(row, o));
    const int head = std::fprintf(out, "      %s%s", row.long_name, value_spelling(row.kind));
    std::fprintf(out, "%*s", head < LONG_HELP_COLUMN ? LONG_HELP_COLUMN - head : 1, "");
    for (size_t line = 0; line < text.size();) {
        if (line > 0) std::fprintf(out, "%*s", LONG_HELP_COLUMN, "");
        const size_t end = std::min(text.find('\n', line), text.size());
        std::fwrite(text.data() + line, 1, end - line, out);
        std::fputc('\n', out);
        line = end + 1;
    }
}

// The short and the long spelling of every classic option, as a list wrapped at the width of
// the screen.
void print_long_spellings(std::FILE* out) {
    int column = 0;
    for (const OptionRow& row : k_options) {
        if (!is_classic(row)) continue;
        const int cell = static_cast<int>(std::strlen(row.short_name) + 1 +
                                          std::strlen(row.long_name) + 1);  // with its comma
        if (column > 0 && column + 1 + cell > BLANK_LINE_WIDTH) {
            std::fputs(",\n", out);
            column = 0;
        }
        column += column == 0 ? std::fprintf(out, "      ") : std::fprintf(out, ", ");
        column += std::fprintf(out, "%s %s", row.short_name, row.long_name);
    }
    std::fputc('\n', out);
}

// ---------------------------------------------------------------------------------------------
// Reading the line

// The row element names, compared as a whole; a long row also takes "=" and its value after
// its name (*attached then points after the "=", otherwise it is nullptr).
const OptionRow* find_option(const char* element, const char** attached) {
    *attached = nullptr;
    for (const OptionRow& row : k_options) {
        if (is_classic(row)) {
            if (std::strcmp(element, row.short_name) == 0 ||
                std::strcmp(element, row.long_name) == 0)
                return &row;
            continue;
        }
        const size_t n = std::strlen(row.long_name);
        if (std::strncmp(element, row.long_name, n) != 0) continue;
        if (element[n] == '=') *attached = element + n + 1;
        if (element[n] == '\0' || element[n] == '=') return &row;
    }
    return nullptr;
}

[[noreturn]] void refuse(const char* option, const char* what) {
    command_line_error("\"", option, what);
}

// What a refusal calls the value an option is found without.
const char* missing_value_refusal(Kind kind) {
    switch (kind) {
    case Kind::output:
    case Kind::file:
        return "\" found without filename";
    case Kind::patterns:
        return "\" found without motif";
    default:
        return "\" found without argument";
    }
}

// --chunks A-B: two whole decimal numbers, 1 <= A <= B (B is checked against the first file once
// it is read).
void apply_chunk_range(options& o, const char* text, const OptionRow& row) {
    const auto digits = [](const char* p) { return *p >= '0' && *p <= '9'; };
    char* stop        = nullptr;
    errno             = 0;
    const long first  = digits(text) ? std::strtol(text, &stop, 10) : -1;
    const char* rest  = stop != nullptr && *stop == '-' ? stop + 1 : nullptr;
    const long last   = rest != nullptr && digits(rest) ? std::strtol(rest, &stop, 10) : -1;
    if (first < 0 || last < 0 || *stop != '\0' || errno == ERANGE || last > row.max)
        command_line_error("\"--chunks\" is followed by \"", text,
                           "\", which is not a range A-B of first-file chunks");
    if (first < row.min || last < row.min)
        command_line_error("\"--chunks\" is followed by \"", text,
                           "\": the chunks of the first file are counted from 1");
    if (first > last)
        command_line_error("\"--chunks\" is followed by \"", text,
                           "\", whose first chunk comes after its last one");
    o.*row.int_field  = static_cast<int>(first);
    o.*row.int_field2 = static_cast<int>(last);
}

standard_format format_value(const char* text) {
    for (const FormatName& f : k_format_names)
        if (std::strcmp(text, f.name) == 0) return f.format;
    command_line_error("\"--format\" is followed by \"", text,
                       "\", which is none of paf, maf, blast6, bed, bed2, sam");
}

// A count: the whole value is a number within [min, max].
int count_value(const char* text, const OptionRow& row) {
    char* stop   = nullptr;
    errno        = 0;
    const long v = std::strtol(text, &stop, 10);
    if (stop == text || *stop != '\0' || errno == ERANGE || v < row.min || v > row.max)
        refuse(row.long_name, row.refusal);
    return static_cast<int>(v);
}

// A percentage: the whole value is a decimal number within [min, max].
double percent_value(const char* text, const OptionRow& row) {
    char* stop         = nullptr;
    errno              = 0;
    const double v     = std::strtod(text, &stop);
    const bool decimal = std::strspn(text, "0123456789.") == std::strlen(text) &&
                         std::strchr(text, '.') == std::strrchr(text, '.');
    if (stop == text || *stop != '\0' || !decimal || errno == ERANGE || v < row.min || v > row.max)
        refuse(row.long_name, row.refusal);
    return v;
}

// The value of a long row, attached or the next element.
void apply_long_option(command_line& cl, const OptionRow& row, const char* value) {
    options& o = cl.opt;
    switch (row.kind) {
    case Kind::toggle:
        o.*row.switch_field = true;
        break;
    case Kind::count:
        if (row.auto_value != 0 && std::strcmp(value, "auto") == 0)
            o.*row.int_field = row.auto_value;
        else
            o.*row.int_field = count_value(value, row);
        // A count may turn on the option it tunes.
        if (row.switch_field != nullptr) o.*row.switch_field = true;
        break;
    case Kind::percent:
        o.*row.real_field = percent_value(value, row);
        break;
    case Kind::file:
        if (*value == '\0') refuse(row.long_name, missing_value_refusal(row.kind));
        cl.*row.name_field = value;
        break;
    case Kind::chunks:
        apply_chunk_range(o, value, row);
        break;
    case Kind::format:
        o.format = format_value(value);
        break;
    case Kind::seeds:
        if (std::strcmp(value, "auto") != 0)
            command_line_error("\"--seeds\" is followed by \"", value,
                               "\", which is not auto (give the patterns themselves with -p)");
        o.seeds_auto = true;
        break;
    case Kind::preset:
        if (std::strcmp(value, "genome") != 0)
            command_line_error("\"--preset\" is followed by \"", value,
                               "\", which is not genome, the only preset");
        apply_genome_preset(o);
        break;
    default:
        break;
    }
}

// The classic reading of values: a number is read from the start of its text and whatever
// follows it is ignored, a pair reads its first two numbers, a pattern takes any other character
// as a joker. What it ignores or changes is told in one warning per value, once the value is
// accepted:
//   <option> <value> is read as <what was used>: '<text>' ignored
//   <option> <value> is read as <what was used>: '<c>' taken as a joker
// Blanks left over after a number carry nothing and are not told.

// A warning of the reader: printed on the caller's log at once, and kept in order.
void warn(command_line& cl, const std::string& text) {
    print_warning(cl.log, text.c_str());
    cl.warnings.push_back(text);
}

// The bytes [begin, end) as a warning shows them: control bytes written as \xNN.
std::string shown(const char* begin, const char* end) {
    std::string out;
    for (const char* p = begin; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string shown(const char* text) {
    return shown(text, text + std::strlen(text));
}

// A value as typed, in single quotes when it is empty or holds a blank (as a shell needs it).
std::string shown_value(const char* text) {
    bool quoted = *text == '\0';
    for (const char* p = text; *p && !quoted; ++p)
        quoted = std::isspace(static_cast<unsigned char>(*p)) != 0;
    return quoted ? "'" + shown(text) + "'" : shown(text);
}

bool only_blanks(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    return true;
}

bool only_blanks(const char* text) {
    return only_blanks(text, text + std::strlen(text));
}

// "<option> <value> is read as <read>: <what>".
void warn_reading(command_line& cl, const char* option, const char* text, const std::string& read,
                  const std::string& what) {
    warn(cl, std::string(option) + " " + shown_value(text) + " is read as " + read + ": " + what);
}

// The text left over after the numbers of a value: warned unless it is made of blanks only.
void warn_ignored(command_line& cl, const char* option, const char* text, const std::string& read,
                  const char* rest) {
    if (!only_blanks(rest)) warn_reading(cl, option, text, read, "'" + shown(rest) + "' ignored");
}

// The shortest text that reads back as value.
std::string real_text(double value) {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

// A base-10 long at the start of text (blanks and a sign allowed); *rest points after it.
// Returns false when there is no digit or the value is beyond a long.
bool read_long(const char* text, long* value, const char** rest) {
    char* stop = nullptr;
    errno      = 0;
    *value     = std::strtol(text, &stop, 10);
    *rest      = stop;
    return stop != text && errno != ERANGE;
}

bool in_range(double value, const OptionRow& row) {
    return value >= row.min && value <= row.max;
}

// An integer within the row's range; *rest points after its digits.
long integer_value(const char* option, const char* text, const OptionRow& row, const char** rest) {
    long value;
    if (!read_long(text, &value, rest))
        refuse(option, "\" is not followed by an integer or by an integer outside the range");
    if (!in_range(static_cast<double>(value), row))
        refuse(option, "\" is followed by an integer outside the range");
    return value;
}

long integer_value(command_line& cl, const char* option, const char* text, const OptionRow& row) {
    const char* rest = nullptr;
    const long value = integer_value(option, text, row, &rest);
    warn_ignored(cl, option, text, std::to_string(value), rest);
    return value;
}

// A real within the row's range; a text without a number reads as 0.
double real_value(command_line& cl, const char* option, const char* text, const OptionRow& row) {
    char* stop         = nullptr;
    errno              = 0;
    const double value = std::strtod(text, &stop);
    if (errno == ERANGE) refuse(option, "\" is not followed by a double");
    if (!in_range(value, row)) refuse(option, "\" is followed by a double outside the range");
    if (stop == text && only_blanks(text))
        warn_reading(cl, option, text, real_text(value), "no number given");
    else
        warn_ignored(cl, option, text, real_text(value), stop);
    return value;
}

// "<long>,<long>": blanks may precede each number, the comma must follow the first at once;
// *rest points after the second. A value beyond a long reads as the nearest long.
bool read_long_pair(const char* text, long* first, long* second, const char** rest) {
    char* stop;
    *first = std::strtol(text, &stop, 10);
    if (stop == text || *stop != ',') return false;
    const char* after_comma = stop + 1;
    *second                 = std::strtol(after_comma, &stop, 10);
    *rest                   = stop;
    return stop != after_comma;
}

// "<real>,<real>", read the same way.
bool read_real_pair(const char* text, double* first, double* second, const char** rest) {
    char* stop;
    *first = std::strtod(text, &stop);
    if (stop == text || *stop != ',') return false;
    const char* after_comma = stop + 1;
    *second                 = std::strtod(after_comma, &stop);
    *rest                   = stop;
    return stop != after_comma;
}

// One to four costs: match made positive, the three mismatch kinds made negative (judged on the
// costs in force once the given ones are stored), then the missing ones filled in.
void apply_short_costs(options& o, command_line& cl, const int* values, int n) {
    for (int i = 0; i < n; ++i)
        o.costs[i] = values[i];
    if (o.costs[0] < 0) {
        warn(cl, "match costs are converted into positive value");
        o.costs[0] = -o.costs[0];
    }
    if (o.costs[1] > 0 || o.costs[2] > 0 || o.costs[3] > 0) {
        warn(cl, "mismatch costs (transition/transversion/other) are converted into negative "
                 "values");
        for (int i = 1; i < 4; ++i)
            o.costs[i] = -std::abs(o.costs[i]);
    }
    switch (n) {
    case 1:
        o.costs[1] = o.costs[2] = o.costs[3] = -o.costs[0];
        break;
    case 2:
        o.costs[2] = o.costs[3] = o.costs[1];
        break;
    case 3:
        o.costs[3] = o.costs[1];
        break;
    default:
        break;
    }
    apply_four_costs(o);
}

// Comma-separated costs; each piece must start with an integer within the row's range, and
// what follows that integer up to the next comma is ignored.
void apply_costs(options& o, command_line& cl, const char* option, const char* text,
                 const OptionRow& row) {
    int values[16];
    int n         = 0;
    const char* p = text;
    std::string read, ignored;  // the values used, the pieces of text left over
    for (;;) {
        if (n == 16) command_line_error(" -\"", option, "\" has too many arguments");
        long value;
        const char* rest = nullptr;
        if (!read_long(p, &value, &rest) || !in_range(static_cast<double>(value), row))
            refuse(option, "\" is not followed by a list of integers");
        values[n++]       = static_cast<int>(value);
        const char* comma = std::strchr(p, ',');  // the number never reaches past its comma
        const char* end   = comma ? comma : rest + std::strlen(rest);
        if (n > 1) read += ',';
        read += std::to_string(value);
        if (!only_blanks(rest, end)) {
            if (!ignored.empty()) ignored += ", ";
            ignored += "'" + shown(rest, end) + "'";
        }
        if (!comma) break;
        p = comma + 1;
    }
    if (n != 16 && n > 4)
        command_line_error(" -\"", option, "\" has an incorrect number of arguments");
    if (!ignored.empty()) warn_reading(cl, option, text, read, ignored + " ignored");
    if (n == 16)
        apply_full_matrix(o, values);
    else
        apply_short_costs(o, cl, values, n);
}

void apply_gaps(options& o, command_line& cl, const char* option, const char* text,
                const OptionRow& row) {
    long open, extend;
    const char* rest = nullptr;
    if (!read_long_pair(text, &open, &extend, &rest))
        refuse(option, "\" is not followed by an <int>,<int>");
    if (!in_range(static_cast<double>(open), row) || !in_range(static_cast<double>(extend), row))
        refuse(option, "\" is followed by integers  outside the range");
    warn_ignored(cl, option, text, std::to_string(open) + "," + std::to_string(extend), rest);
    o.gap_open   = static_cast<int>(open);
    o.gap_extend = static_cast<int>(extend);
    if (o.gap_open > 0 || o.gap_extend > 0) {
        warn(cl, "gaps costs are converted into negative values");
        o.gap_open   = -std::abs(o.gap_open);
        o.gap_extend = -std::abs(o.gap_extend);
    }
}

void apply_windows(options& o, command_line& cl, const char* option, const char* text,
                   const OptionRow& row) {
    long low, high;
    const char* rest = nullptr;
    if (!read_long_pair(text, &low, &high, &rest))
        refuse(option, "\" is not followed by an <int>,<int>");
    if (!in_range(static_cast<double>(low), row) || !in_range(static_cast<double>(high), row))
        refuse(option, "\" is followed by integers  outside the range");
    if (low > high) refuse(option, "\" is followed by a minimum above the maximum");
    warn_ignored(cl, option, text, std::to_string(low) + "," + std::to_string(high), rest);
    o.window_min = static_cast<int>(low);
    o.window_max = static_cast<int>(high);
}

void apply_lambda(options& o, command_line& cl, const char* option, const char* text,
                  const OptionRow& row) {
    double lambda, K;
    const char* rest = nullptr;
    if (!read_real_pair(text, &lambda, &K, &rest))
        refuse(option, "\" is not followed by an <real>,<real>");
    if (!in_range(lambda, row) || !in_range(K, row))
        refuse(option, "\" is followed by integers outside the range");
    warn_ignored(cl, option, text, real_text(lambda) + "," + real_text(K), rest);
    o.lambda = lambda;
    o.K      = K;
}

// The whole value must hold a '#' or an '@'; its comma-separated pieces replace the pattern set.
// Empty pieces (two commas in a row, a comma at either end) are skipped. '-' and '_' are the
// jokers; any other character is taken as one, which is told.
void apply_patterns(options& o, command_line& cl, const char* option, const char* text) {
    if (!std::strpbrk(text, "#@"))
        command_line_error(" pattern \"", text, "\"  doesn't have any \"#\" or \"@\" symbol");
    int pieces = 0;
    for (const char* p = text;; ++p) {
        if ((*p == ',' || *p == '\0') && p > text && p[-1] != ',') ++pieces;
        if (*p == '\0') break;
    }
    if (pieces > MAX_MOTIFS) command_line_error(" pattern \"", option, "\" has too many seeds");

    o.seeds      = seed_set{};
    o.seeds_auto = false;  // the patterns given win over an earlier --seeds auto
    for (const char* p = text; *p;) {
        const size_t length = std::strcspn(p, ",");
        if (length > 0) o.seeds.pattern[o.seeds.count++].assign(p, length);
        p += length;
        if (*p == ',') ++p;
    }
    // The characters taken as jokers, each once, in the order met.
    std::string others;
    for (const char* p = text; *p; ++p)
        if (!std::strchr("#@-_,", *p) && others.find(*p) == std::string::npos) others += *p;
    normalise_seeds(o.seeds);
    // A piece of jokers only would match at every position.
    for (int k = 0; k < o.seeds.count; ++k)
        if (o.seeds.weight[k] == 0)
            command_line_error(" pattern \"", o.seeds.pattern[k].c_str(),
                               "\" has a weight of 0 bits");
    if (others.empty()) return;
    std::string read, what;
    for (const char* p = text; *p; ++p) {
        if (*p == ',' && (read.empty() || read.back() == ',')) continue;  // an empty piece
        read += *p == '#' || *p == '@' || *p == ',' ? *p : '-';
    }
    if (!read.empty() && read.back() == ',') read.pop_back();
    for (size_t k = 0; k < others.size(); ++k) {
        if (k) what += ", ";
        // Each byte is a joker: one of a character of several bytes is shown by its code.
        const unsigned char c = static_cast<unsigned char>(others[k]);
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        what += "'" + (c >= 0x80 ? std::string(escape) : shown(&others[k], &others[k] + 1)) + "'";
    }
    what += others.size() == 1 ? " taken as a joker" : " taken as jokers";
    warn_reading(cl, option, text, read, what);
}

void apply_sort(options& o, command_line& cl, const char* option, const char* text,
                const OptionRow& row) {
    const char* rest = nullptr;
    const long code  = integer_value(option, text, row, &rest);
    if (code % 10 == 9) refuse(option, "\" is followed by integers outside the range");
    warn_ignored(cl, option, text, std::to_string(code), rest);
    o.sort = static_cast<int>(code);
}

// A name that fits its buffer, naming an existing file, or "-" for standard input (which can
// give one file only).
void add_file(command_line& cl, const char* name) {
    if (cl.nb_files == 2)
        command_line_error("Too many files : \"", name, "\" is the third one ...");
    if (is_standard_input(name)) {
        if (cl.nb_files == 1 && is_standard_input(cl.file_name[0].c_str()))
            command_line_error("\"", name,
                               "\" (standard input) is given for both files : it can be read for "
                               "one file only");
        cl.file_name[cl.nb_files++] = name;
        return;
    }
    const size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(FILE_NAME_CAPACITY)) {
        char shown[64 + 4];
        std::memcpy(shown, name, 64);
        std::memcpy(shown + 64, "...", 4);
        command_line_error("File name too long : \"", shown, "\" (at most 16383 characters)");
    }
    cl.file_name[cl.nb_files] = name;
    // A FIFO is not opened here: that would wait for its writer, and a second opening could
    // miss what it wrote in between (the reader says so when it cannot be opened).
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        FILE* probe = std::fopen(name, "r");
        if (!probe) command_line_error("Can't open file \"", name, "\"");
        std::fclose(probe);
    }
    ++cl.nb_files;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void print_usage(const options& o, std::FILE* out) {
    std::fputs("*  usage:\n"
               "  vedo [options] { file.mfas | file1.mfas file2.mfas }\n",
               out);
    for (const OptionRow& row : k_options)
        if (is_classic(row)) print_classic_row(row, o, out);
}

void print_help(const options& o, std::FILE* out) {
    print_usage(o, out);
    print_separator(out);
    std::fputs("*  long options (--name <value> or --name=<value>):\n", out);
    for (const OptionRow& row : k_options)
        if (!is_classic(row)) print_long_row(row, o, out);
    print_separator(out);
    std::fputs("*  long spellings of the options above (the value as the next element):\n", out);
    print_long_spellings(out);
}

void print_version(std::FILE* out) {
    std::fprintf(out, "version %s\n", VEDO_VERSION);
}

cli_action parse_command_line(int argc, const char* const* argv, command_line& cl) {
    options& o         = cl.opt;
    cl.nb_files        = 0;
    bool display_given = false;  // -d, which --format excludes
    cl.warnings.clear();
    o.command_text.clear();
    for (int i = 0; i < argc; ++i) {
        if (i > 0) o.command_text += ' ';
        o.command_text += argv[i];
    }
    for (int i = 1; i < argc; ++i) {
        const char* element = argv[i];
        if (element[0] != '-' || is_standard_input(element)) {
            add_file(cl, element);
            continue;
        }
        const char* attached = nullptr;
        const OptionRow* row = find_option(element, &attached);
        if (!row) refuse(element, "\" is not a valid argument");

        if (!is_classic(*row)) {
            if (row->kind == Kind::toggle) {
                if (attached) refuse(row->long_name, "\" takes no value");
            } else if (!attached) {
                if (i + 1 >= argc) refuse(row->long_name, missing_value_refusal(row->kind));
                attached = argv[++i];
            }
            apply_long_option(cl, *row, attached);
            continue;
        }

        if (row->int_field == &options::display) display_given = true;
        switch (row->kind) {
        case Kind::help:
            return cli_action::help;
        case Kind::version:
            return cli_action::version;
        case Kind::flag:
            o.*row->int_field = 1;
            continue;
        default:
            break;
        }

        if (i + 1 >= argc) refuse(element, missing_value_refusal(row->kind));
        const char* value = argv[++i];
        switch (row->kind) {
        case Kind::integer:
            o.*row->int_field = static_cast<int>(integer_value(cl, element, value, *row));
            break;
        case Kind::real:
            o.*row->real_field = real_value(cl, element, value, *row);
            break;
        case Kind::sort:
            apply_sort(o, cl, element, value, *row);
            break;
        case Kind::matrix:
            apply_matrix_preset(o, static_cast<int>(integer_value(cl, element, value, *row)));
            break;
        case Kind::output:
            cl.has_output       = true;
            cl.*row->name_field = value;
            break;
        case Kind::costs:
            apply_costs(o, cl, element, value, *row);
            break;
        case Kind::gaps:
            apply_gaps(o, cl, element, value, *row);
            break;
        case Kind::windows:
            apply_windows(o, cl, element, value, *row);
            break;
        case Kind::lambda:
            apply_lambda(o, cl, element, value, *row);
            break;
        case Kind::patterns:
            apply_patterns(o, cl, element, value);
            break;
        default:
            break;
        }
    }

    if (o.gapped_stats && (o.lambda >= 0 || o.K >= 0)) refuse_gapped_stats_with_lambda();
    if (o.train) refuse_train_options(o);
    if (display_given && o.format != standard_format::none)
        command_line_error("\"-d\" and \"--format\"",
                           " both choose the output format: ", "give only one of them");
    if (o.chunk_first > 0 && o.selected_chunk != 0)
        command_line_error("\"--chunks\" and \"-S\"",
                           " both choose the chunks of the first file: ", "give only one of them");
    if (!cl.keys_name.empty()) check_merge_keys_options(o);
    // A job of a split run leaves --one-to-one, and the -O cut after it, to vedo-merge: it
    // writes every alignment that passes the other filters.
    if (!cl.keys_name.empty() && o.one_to_one) {
        o.deferred_limit = o.output_limit;
        o.output_limit   = 2147483647;
    }
    if (cl.nb_files == 0)
        command_line_error("No file found", " ... ", "give at least one file ...");
    return cli_action::run;
}

void check_output_file(const command_line& cl) {
    if (!cl.has_output) return;
    // Opening the results file empties it: never do that to an input file.
    struct stat out_stat;
    if (stat(cl.output_name.c_str(), &out_stat) != 0) return;
    for (int i = 0; i < cl.nb_files; ++i) {
        struct stat in_stat;
        const char* name = cl.file_name[i].c_str();
        const int probed = is_standard_input(name) ? fstat(0, &in_stat) : stat(name, &in_stat);
        if (probed == 0 && in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino)
            command_line_error("Output file \"", cl.output_name.c_str(),
                               "\" is also an input file: it would be emptied");
    }
}

void check_dotplot_file(const command_line& cl) {
    if (cl.dotplot_name.empty()) return;
    const char* plot = cl.dotplot_name.c_str();
    if (cl.has_output && cl.output_name == cl.dotplot_name)
        command_line_error("Dot plot file \"", plot, "\" is also the -o file");
    struct stat plot_stat;
    if (stat(plot, &plot_stat) != 0) return;
    struct stat out_stat;
    if (cl.has_output && stat(cl.output_name.c_str(), &out_stat) == 0 &&
        out_stat.st_dev == plot_stat.st_dev && out_stat.st_ino == plot_stat.st_ino)
        command_line_error("Dot plot file \"", plot, "\" is also the -o file");
    for (int i = 0; i < cl.nb_files; ++i) {
        struct stat in_stat;
        const char* name = cl.file_name[i].c_str();
        const int probed = is_standard_input(name) ? fstat(0, &in_stat) : stat(name, &in_stat);
        if (probed == 0 && in_stat.st_dev == plot_stat.st_dev && in_stat.st_ino == plot_stat.st_ino)
            command_line_error("Dot plot file \"", plot,
                               "\" is also an input file: it would be replaced");
    }
}

void check_keys_file(const command_line& cl) {
    if (cl.keys_name.empty()) return;
    const char* keys = cl.keys_name.c_str();
    for (int i = 0; i < cl.nb_files; ++i)
        if (cl.file_name[i].find_first_of("\t\n") != std::string::npos)
            command_line_error("\"--merge-keys\" cannot name the file \"", cl.file_name[i].c_str(),
                               "\", which holds a tab or a line end");
    if ((cl.has_output && cl.output_name == cl.keys_name) || cl.dotplot_name == cl.keys_name)
        command_line_error("Keys file \"", keys, "\" is also the -o or the --dotplot file");
    struct stat keys_stat;
    if (stat(keys, &keys_stat) != 0) return;
    struct stat other;
    if ((cl.has_output && stat(cl.output_name.c_str(), &other) == 0 &&
         same_file(other, keys_stat)) ||
        (!cl.dotplot_name.empty() && stat(cl.dotplot_name.c_str(), &other) == 0 &&
         same_file(other, keys_stat)))
        command_line_error("Keys file \"", keys, "\" is also the -o or the --dotplot file");
    for (int i = 0; i < cl.nb_files; ++i) {
        const char* name = cl.file_name[i].c_str();
        const int probed = is_standard_input(name) ? fstat(0, &other) : stat(name, &other);
        if (probed == 0 && same_file(other, keys_stat))
            command_line_error("Keys file \"", keys,
                               "\" is also an input file: it would be replaced");
    }
}

std::vector<long_option_name> long_option_names() {
    std::vector<long_option_name> names;
    for (const OptionRow& row : k_options) {
        const bool bare = row.kind == Kind::help || row.kind == Kind::version ||
                          row.kind == Kind::flag || row.kind == Kind::toggle;
        names.push_back(long_option_name{row.long_name, !bare});
    }
    return names;
}
