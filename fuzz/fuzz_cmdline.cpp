// Fuzzing the command line: the input bytes, cut at each NUL, are the argument vector.
//
// The harness works in a private directory holding two small FASTA files, a.fa and b.fa, so
// that file arguments can name something that exists. An input that would let -o write outside
// that directory (a '/' in the value after -o or --output) is refused. Every exit of the program
// is thrown back here: a help screen or the version must end with status 0, every refusal with
// status 1. An accepted line must leave every parameter inside its accepted range.
#include "fuzz_support.h"
#include "seed/seed.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

VEDO_FUZZ_NO_LEAK_CHECK
VEDO_FUZZ_STREAM_WRAPPERS

namespace {

constexpr size_t MAX_ARGUMENTS = 512;
const char* const k_fasta_a    = ">a\nACGTTGCAAGGCTTACCGATGCAAGTCCGATTAGCCATGCATGCAAT\n";
const char* const k_fasta_b    = ">b one\nTTGCAAGGCTTACCGATGCAAGTCCGATTAGCC\n>c\nACGTACGTAC\n";

bool is_output_option(const std::string& a) {
    return a == "-o" || a == "--output";
}
bool ends_with_status_zero(const std::string& a) {
    return a == "-h" || a == "--help" || a == "-v" || a == "--version";
}

std::string work_dir;

void restore_directory() {
    fuzz::write_file(work_dir + "/a.fa", k_fasta_a);
    fuzz::write_file(work_dir + "/b.fa", k_fasta_b);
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

void check_parameters() {
    REQUIRE(gv_nb_files >= 1 && gv_nb_files <= 2);
    for (int f = 0; f < gv_nb_files; ++f)
        REQUIRE(strnlen(gv_file_name[f], FILE_NAME_CAPACITY) < size_t(FILE_NAME_CAPACITY));
    REQUIRE(gp_display >= 0 && gp_display <= 5);
    REQUIRE(gp_reverse >= 0 && gp_reverse <= 2);
    REQUIRE(gp_lowercase == 0 || gp_lowercase == 1);
    REQUIRE(gp_sort >= 0 && gp_sort <= 89 && gp_sort % 10 != 9);
    REQUIRE(gp_sort_chunk_mode == gp_sort / 10);
    REQUIRE(gp_sort_key != nullptr);
    REQUIRE(gp_tandem >= 0);
    REQUIRE(gp_output_limit >= 1);
    REQUIRE(gp_selected_chunk >= 0);
    REQUIRE(gp_matrix_index >= 0 && gp_matrix_index <= 4);
    REQUIRE(gp_gap_open <= 0 && gp_gap_open >= -100000);
    REQUIRE(gp_gap_extend <= 0 && gp_gap_extend >= -100000);
    REQUIRE(gp_xdrop >= 0 && gp_xdrop <= 100);
    REQUIRE(gp_expectation >= 1e-100 && gp_expectation <= 1e10);
    REQUIRE((gp_lambda < 0 && gp_K < 0) ||
            (gp_lambda >= 1e-9 && gp_lambda <= 1e9 && gp_K >= 1e-9 && gp_K <= 1e9));
    REQUIRE(gp_window_min >= 0 && gp_window_max >= 0);
    REQUIRE(gp_window_coef >= 0 && gp_window_coef <= 1e16);
    REQUIRE(gp_hitcriterion >= 1 && gp_hitcriterion <= 2);
    REQUIRE(gp_entropy >= 0 && gp_entropy <= 6);
    REQUIRE(gp_trim >= 0 && gp_trim <= 1e100);
    REQUIRE(gp_mutations >= 0 && gp_mutations <= 99);
    REQUIRE(gp_indels >= 0 && gp_indels <= 100);
    REQUIRE(gp_alpha >= 1 && gp_alpha <= 99);

    // The seed patterns: normalised, measured, ordered by span, none too heavy.
    REQUIRE(gp_nb_motifs >= 1 && gp_nb_motifs <= MAX_MOTIFS);
    int span_min = 1 << 30, span_max = 0, weight_sum = 0;
    for (int k = 0; k < MAX_MOTIFS; ++k) {
        if (k >= gp_nb_motifs) {
            REQUIRE(gp_motif[k] == nullptr);
            continue;
        }
        REQUIRE(gp_motif[k] != nullptr);
        int span = 0, weight = 0;
        for (const char* c = gp_motif[k]; *c; ++c, ++span) {
            REQUIRE(*c == '#' || *c == '@' || *c == '-');
            weight += *c == '#' ? 2 : *c == '@' ? 1 : 0;
        }
        REQUIRE(span == gp_motif_span[k]);
        REQUIRE(weight == gp_motif_weight[k]);
        REQUIRE(weight <= MAX_MOTIF_WEIGHT);
        weight_sum += weight;
        REQUIRE(k == 0 || gp_motif_span[k - 1] <= span);
        span_min = span < span_min ? span : span_min;
        span_max = span > span_max ? span : span_max;
    }
    REQUIRE(gp_motif_span_min == span_min && gp_motif_span_max == span_max);
    REQUIRE(weight_sum >= 1);  // the value of -p held a '#' or an '@' somewhere

    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c)
            REQUIRE(std::abs(gp_substitution_matrix[r][c]) <= gv_max_abs_cost);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_program_messages();
    gv_exit_hook = fuzz::throw_program_exit;
    work_dir     = fuzz::private_dir();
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
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (is_output_option(args[i]) && args[i + 1].find('/') != std::string::npos) return -1;

    std::string program = "vedo";
    std::vector<char*> argv{program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int status = -1;
    inside_work_dir here;
    {
        set_default_parameters();
        const fuzz::fd_snapshot before = fuzz::open_descriptors();
        fuzz::track_streams();
        try {
            parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
        } catch (const fuzz::program_exit& stop) {
            status = stop.status;
        }
        fuzz::close_tracked_streams();  // the -o stream and any probe an error left open
        gp_output_file = nullptr;
        gp_output_name = nullptr;
        fuzz::close_new_descriptors(before);
    }

    // Whatever -o named lives in the private directory; the two inputs are put back.
    bool touched_inputs = false;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (!is_output_option(args[i])) continue;
        const std::string& name = args[i + 1];
        if (name == "a.fa" || name == "b.fa")
            touched_inputs = true;
        else
            unlink(name.c_str());
    }
    if (touched_inputs) restore_directory();

    if (status < 0) {
        check_parameters();
        return 0;
    }
    if (status == 0) {
        for (const std::string& a : args)
            if (ends_with_status_zero(a)) return 0;
        fuzz::fail("a command line without -h or -v ended with status 0");
    }
    if (status != 1) fuzz::fail("a refused command line ended with status %d", status);
    return 0;
}
