// Fuzzing the command line: the input bytes, cut at each NUL, are the argument vector.
//
// The harness works in a private directory holding two small FASTA files, a.fa and b.fa, so
// that file arguments can name something that exists. parse_command_line reads the arguments
// into a command_line record:
//   - a refusal throws a run_error with status 1, the "** ERROR:" text and the help screen asked
//     for (which is then printed with the values in force, as the program does);
//   - -h and -v return help or version, and only when one of them was given;
//   - an accepted line leaves every option inside its accepted range; check_output_file refuses
//     exactly an -o that names one of the input files; a search context made from the record
//     takes its options and files over and is destroyed without having run.
// Nothing may be written: the directory must hold the two files, unchanged, afterwards. No
// descriptor may be left open and nothing may be written to stderr (warnings go to the log the
// record names: /dev/null, or no stream at all for inputs of odd length).
#include "cli/cli.h"
#include "core/errors.h"
#include "fuzz_support.h"
#include "order/order.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t MAX_ARGUMENTS = 512;
const char* const k_fasta_a    = ">a\nACGTTGCAAGGCTTACCGATGCAAGTCCGATTAGCCATGCATGCAAT\n";
const char* const k_fasta_b    = ">b one\nTTGCAAGGCTTACCGATGCAAGTCCGATTAGCC\n>c\nACGTACGTAC\n";

bool is_help(const std::string& a) {
    return a == "-h" || a == "--help";
}
bool is_version(const std::string& a) {
    return a == "-v" || a == "--version";
}

std::string work_dir;

void restore_directory() {
    fuzz::write_file(work_dir + "/a.fa", k_fasta_a);
    fuzz::write_file(work_dir + "/b.fa", k_fasta_b);
}

// The directory holds a.fa and b.fa, at their sizes, and nothing else.
void check_directory() {
    int entries = 0;
    if (DIR* d = opendir(work_dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++entries;
        closedir(d);
    }
    struct stat a, b;
    if (entries != 2 || stat((work_dir + "/a.fa").c_str(), &a) != 0 ||
        stat((work_dir + "/b.fa").c_str(), &b) != 0 ||
        a.st_size != static_cast<off_t>(std::strlen(k_fasta_a)) ||
        b.st_size != static_cast<off_t>(std::strlen(k_fasta_b)))
        fuzz::fail("reading the command line wrote into the directory");
}

// The program runs in the private directory; libFuzzer's own files stay where it was started.
struct inside_work_dir {
    int previous;
    inside_work_dir() : previous(open(".", O_RDONLY | O_DIRECTORY)) {
        if (previous < 0 || chdir(work_dir.c_str()) != 0) fuzz::fail("cannot enter the directory");
    }
    ~inside_work_dir() {
        if (fchdir(previous) != 0) fuzz::fail("cannot go back to the starting directory");
        close(previous);
    }
};

#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition)) fuzz::fail("accepted command line broke: %s", #condition);               \
    } while (0)

void check_parameters(const command_line& cl) {
    const options& o = cl.opt;
    REQUIRE(cl.nb_files >= 1 && cl.nb_files <= 2);
    for (int f = 0; f < cl.nb_files; ++f)
        REQUIRE(!cl.file_name[f].empty() &&
                cl.file_name[f].size() < static_cast<size_t>(FILE_NAME_CAPACITY));
    REQUIRE(cl.has_output || cl.output_name.empty());
    REQUIRE(o.display >= 0 && o.display <= 5);
    REQUIRE(o.reverse >= 0 && o.reverse <= 2);
    REQUIRE(o.lowercase == 0 || o.lowercase == 1);
    REQUIRE(o.sort >= 0 && o.sort <= 89 && o.sort % 10 != 9);
    REQUIRE(sort_criterion_key(o.sort % 10) != nullptr);
    REQUIRE(o.tandem >= 0);
    REQUIRE(o.output_limit >= 1);
    REQUIRE(o.selected_chunk >= 0);
    REQUIRE(o.matrix_index >= 0 && o.matrix_index <= 4);
    REQUIRE(o.full_matrix == 0 || o.full_matrix == 1);
    REQUIRE(o.gap_open <= 0 && o.gap_open >= -100000);
    REQUIRE(o.gap_extend <= 0 && o.gap_extend >= -100000);
    REQUIRE(o.xdrop >= 0 && o.xdrop <= 100);
    REQUIRE(o.expectation >= 1e-100 && o.expectation <= 1e10);
    REQUIRE((o.lambda < 0 && o.K < 0) ||
            (o.lambda >= 1e-9 && o.lambda <= 1e9 && o.K >= 1e-9 && o.K <= 1e9));
    REQUIRE(o.window_min >= 0 && o.window_max >= 0);
    REQUIRE(o.window_coef >= 0 && o.window_coef <= 1e16);
    REQUIRE(o.hitcriterion >= 1 && o.hitcriterion <= 2);
    REQUIRE(o.entropy >= 0 && o.entropy <= 6);
    REQUIRE(o.trim >= 0 && o.trim <= 1e100);
    REQUIRE(o.mutations >= 0 && o.mutations <= 99);
    REQUIRE(o.indels >= 0 && o.indels <= 100);
    REQUIRE(o.alpha >= 1 && o.alpha <= 99);

    // The seed patterns: normalised, measured, ordered by span, none too heavy.
    const seed_set& seeds = o.seeds;
    REQUIRE(seeds.count >= 1 && seeds.count <= MAX_MOTIFS);
    int span_min = 1 << 30, span_max = 0, weight_sum = 0;
    for (int k = 0; k < MAX_MOTIFS; ++k) {
        if (k >= seeds.count) {
            REQUIRE(seeds.pattern[k].empty() && seeds.span[k] == 0 && seeds.weight[k] == 0);
            continue;
        }
        int weight = 0;
        for (const char c : seeds.pattern[k]) {
            REQUIRE(c == '#' || c == '@' || c == '-');
            weight += c == '#' ? 2 : c == '@' ? 1 : 0;
        }
        const int span = static_cast<int>(seeds.pattern[k].size());
        REQUIRE(span >= 1);
        REQUIRE(span == seeds.span[k]);
        REQUIRE(weight == seeds.weight[k]);
        REQUIRE(weight <= MAX_MOTIF_WEIGHT);
        weight_sum += weight;
        REQUIRE(k == 0 || seeds.span[k - 1] <= span);
        span_min = span < span_min ? span : span_min;
        span_max = span > span_max ? span : span_max;
    }
    REQUIRE(seeds.span_min == span_min && seeds.span_max == span_max);
    REQUIRE(weight_sum >= 1);  // the value of -p held a '#' or an '@' somewhere

    // The matrix the options built, and the bound the chaining takes from it.
    REQUIRE(o.max_abs_cost >= max_abs_entry(o.matrix));
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c)
            REQUIRE(std::abs(o.matrix.cell[r][c]) <= o.max_abs_cost);
}

// Whether check_output_file must refuse: -o names an existing file that is one of the inputs.
bool output_is_an_input(const command_line& cl) {
    struct stat out;
    if (!cl.has_output || stat(cl.output_name.c_str(), &out) != 0) return false;
    for (int f = 0; f < cl.nb_files; ++f) {
        struct stat in;
        if (stat(cl.file_name[f].c_str(), &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino)
            return true;
    }
    return false;
}

void check_refusal(const run_error& e, const char* what) {
    if (e.status != 1) fuzz::fail("%s ended with status %d", what, e.status);
    if (!e.with_usage) fuzz::fail("%s does not ask for the help screen", what);
    if (e.text.rfind("** ERROR:\n  ", 0) != 0 || e.text.back() != '\n')
        fuzz::fail("%s says \"%.200s\"", what, e.text.c_str());
}

// What the program does with an accepted line before it searches: the -o check, then a context.
void check_accepted(const command_line& cl) {
    check_parameters(cl);

    const bool must_refuse = output_is_an_input(cl);
    bool refused           = false;
    try {
        check_output_file(cl);
    } catch (const run_error& e) {
        check_refusal(e, "the -o check");
        refused = true;
    }
    if (refused != must_refuse)
        fuzz::fail(must_refuse ? "an -o naming an input file was accepted"
                               : "an -o naming no input file was refused");

    std::unique_ptr<search_context> ctx = make_search(search_input_of(cl), nullptr);
    REQUIRE(ctx->nb_files == cl.nb_files);
    for (int f = 0; f < cl.nb_files; ++f)
        REQUIRE(ctx->file_name[f] == cl.file_name[f]);
    REQUIRE(ctx->log == nullptr);
    REQUIRE(std::memcmp(&ctx->opt.matrix, &cl.opt.matrix, sizeof cl.opt.matrix) == 0);
    REQUIRE(ctx->opt.seeds.count == cl.opt.seeds.count);
    const sort_setting s = sort_setting_of(*ctx);
    REQUIRE(s.sort == cl.opt.sort);
    REQUIRE(s.key == sort_criterion_key(cl.opt.sort % 10));
    REQUIRE(s.chunk_key == sort_chunk_key(cl.opt.sort / 10));
    REQUIRE(s.first == &ctx->seq[0]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::watch_stderr();
    work_dir = fuzz::private_dir();
    restore_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
    std::vector<std::string> args;
    std::string piece;
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0) {
            args.push_back(piece);
            piece.clear();
        } else {
            piece += char(bytes[i]);
        }
    }
    if (n == 0 || bytes[n - 1] != 0) args.push_back(piece);
    if (args.size() > MAX_ARGUMENTS) return -1;

    std::vector<const char*> argv{"vedo"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    std::FILE* messages = fuzz::program_messages();
    inside_work_dir here;
    const fuzz::process_watch watch;
    command_line cl;
    cl.log            = n % 2 ? nullptr : messages;
    cli_action action = cli_action::run;
    try {
        action = parse_command_line(static_cast<int>(argv.size()) - 1, argv.data(), cl);
    } catch (const run_error& e) {
        check_refusal(e, "a refused command line");
        print_usage(cl.opt, messages);
        watch.check("a refused command line");
        check_directory();
        return 0;
    }

    switch (action) {
    case cli_action::help:
        for (const std::string& a : args)
            if (is_help(a)) {
                print_usage(cl.opt, messages);
                watch.check("a help request");
                check_directory();
                return 0;
            }
        fuzz::fail("a command line without -h asked for the help screen");
    case cli_action::version:
        for (const std::string& a : args)
            if (is_version(a)) {
                print_version(messages);
                watch.check("a version request");
                check_directory();
                return 0;
            }
        fuzz::fail("a command line without -v asked for the version");
    case cli_action::run:
        break;
    }
    check_accepted(cl);
    watch.check("an accepted command line");
    check_directory();
    return 0;
}
