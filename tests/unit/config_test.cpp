// Options, letter tables, the substitution matrix and the command line read in-process.
// Refused command lines and the help screen are pinned by the golden cases of tests/cli.
#include "api/api.h"
#include "cli/cli.h"
#include "core/errors.h"
#include "core/letters.h"
#include "core/options.h"
#include "order/order.h"
#include "stats/stats.h"
#include "test_util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <vedo/vedo.h>

namespace {

// The cast keeps a char above 127 from becoming a negative index where char is signed. A character
// outside the alphabet gives -1, so the result may index a table only when the argument is known
// to be a letter, as it is for the callers here.
int code_of(char letter) {
    return gv_letter_code[static_cast<unsigned char>(letter)];
}

// Row letter first, column letter second: the order matters once a matrix is not symmetric, as in
// the sixteen-value tests. Both arguments must be alphabet letters, since a code of -1 would index
// before the start of the row.
int score(const cost_matrix& m, char row_letter, char column_letter) {
    return m.cell[code_of(row_letter)][code_of(column_letter)];
}

// Everything written on the stream handed to f.
std::string capture(const std::function<void(std::FILE*)>& f) {
    char* buffer      = nullptr;
    size_t size       = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    EXPECT_NE(stream, nullptr);
    // EXPECT_NE only records the failure and lets the function go on, and the fatal ASSERT form
    // cannot be used in a function that returns a value. The explicit return therefore keeps f
    // from being handed a null stream.
    if (stream == nullptr) return "";
    f(stream);
    // A memory stream brings buffer and size up to date on a flush or a close, so the string may
    // be built only after this line. The buffer then belongs to the caller, which is why it is
    // freed once its text has been copied.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// A file that cannot be opened reads as an empty string, without a failure of its own. Comparing
// the result with a non-empty text, as expect_kept() does, therefore also catches a file that has
// disappeared.
std::string read_file(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char chunk[256];
        size_t n;
        // The loop ends when fread returns 0. A short last chunk is appended with its own length
        // n, so the 27 bytes of the tiny FASTA file, for instance, would arrive in one turn and
        // the next turn would stop.
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// Mode "w" creates the file or empties an existing one. The ASSERT is allowed because the function
// returns void, but it leaves only this helper: the calling test goes on after a failure.
void write_file(const std::string& path, const char* text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text, f);
    std::fclose(f);
}

// F_OK asks for existence alone, not for read or write permission. The output tests use it to show
// that neither parsing nor checking a name creates the file.
bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// A small FASTA file that exists for the length of one test.
class TempFile {
  public:
    TempFile() {
        // The name has to be a writable array, because mkstemp replaces the six X characters in
        // place. For the same reason path_ is assigned after the call: taken earlier, it would
        // hold the template and not the name of the created file.
        char name[]       = "/tmp/vedo_config_test_XXXXXX";
        const int fd      = mkstemp(name);
        path_             = name;
        const char text[] = ">tiny\nACGTACGTACGTACGTACGT\n";
        if (fd >= 0) {
            // The size leaves out the terminating null of the array: 6 bytes for the header line,
            // 20 letters and a newline make 27 bytes, while sizeof text is 28. Writing the null
            // too would put a stray byte at the end of the sequence.
            EXPECT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
            close(fd);
        }
    }
    // The object owns the file on disk, so the path is good only while the object lives. Tests
    // that run a search or parse a line with it keep the object in scope for the whole of that
    // work.
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Runs parse_command_line on "vedo <args> <tiny file>" into cl_, which starts from the defaults
// and keeps what earlier calls stored; the parser's warnings are kept in warnings_.
class CommandLine : public ::testing::Test {
  protected:
    // Builds an argument vector as main would get it, with the tiny file as last element. Pass
    // with_file as false when the last option lacks its value: after a lone "-X" the appended file
    // name would be taken as the value, and the refusal under test would be a different one.
    cli_action parse(std::vector<std::string> args, bool with_file = true) {
        storage_ = {"vedo"};
        for (std::string& a : args)
            storage_.push_back(a);
        if (with_file) storage_.push_back(fasta_.path());
        // The pointers are collected in a second pass, once storage_ has its final size. Taking
        // c_str() while strings are still being added would leave dangling pointers, since a
        // growing vector moves its strings and a short string keeps its characters inside itself.
        argv_.clear();
        for (const std::string& s : storage_)
            argv_.push_back(s.c_str());
        // The closing null follows the convention that argv[argc] is null. It is not counted: the
        // argument count passed below is the size of storage_, which is one less than the size of
        // argv_.
        argv_.push_back(nullptr);
        char* buffer   = nullptr;
        size_t size    = 0;
        std::FILE* log = open_memstream(&buffer, &size);
        EXPECT_NE(log, nullptr);
        cl_.log           = log;
        cli_action action = cli_action::run;
        // A refusal is held back until the log has been closed and copied. Letting it pass
        // straight through would leak the stream and leave warnings_ with the text of an earlier
        // call, while several tests look at the warnings that came before a refusal.
        std::exception_ptr failure;
        try {
            action = parse_command_line(static_cast<int>(storage_.size()), argv_.data(), cl_);
        } catch (...) {
            failure = std::current_exception();
        }
        // cl_ outlives this call, so the pointer is cleared before the stream it names is closed.
        // Closing comes before warnings_ is filled, because buffer and size are not final until
        // then; the null test covers a stream that could not be opened.
        cl_.log = nullptr;
        if (log != nullptr) std::fclose(log);
        warnings_.assign(buffer != nullptr ? buffer : "", size);
        std::free(buffer);
        if (failure) std::rethrow_exception(failure);
        return action;
    }

    // The refusal parse() throws for args (the test fails when none is thrown).
    run_error refusal(std::vector<std::string> args, bool with_file = true) {
        // Only run_error is caught, so any other exception reaches the test framework and fails
        // the test there. The error is returned as a copy, and cl_ and warnings_ stay as the
        // refused call left them, ready for the caller to inspect.
        try {
            parse(std::move(args), with_file);
        } catch (const run_error& e) {
            return e;
        }
        ADD_FAILURE() << "no refusal";
        // Reached when the line was accepted, after the failure has been recorded. The status of 0
        // and the empty text make a caller's later checks for status 1 or for a message fail as
        // well, so the placeholder cannot pass for a real refusal.
        return run_error(0, "");
    }

    // The framework builds a new fixture for each test, so these members start fresh there. Within
    // one test cl_ carries its values from one parse() to the next; a test that needs the defaults
    // again assigns command_line{} to it. The strings in storage_ own the characters argv_ points
    // to, so the two must be rebuilt together.
    TempFile fasta_;
    command_line cl_;
    std::string warnings_;
    std::vector<std::string> storage_;
    std::vector<const char*> argv_;
};

// The test framework accepts only letters, digits and underscores in the name of a parameterised
// case, hence the replacement. Names must also be unique within a suite: two that differ only in
// punctuation would become the same, as "a-b" and "a b" both give "a_b".
std::string split_name(const std::string& name) {
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Letter tables

TEST(LetterTables, EveryAlphabetLetterMapsToItsCodeAndNothingElseIsALetter) {
    for (int c = 0; c < 256; ++c) {
        // Character 0 is set apart because strchr, asked for 0, finds the terminator of the string
        // instead of returning null. Without the test the expected code of character 0 would be
        // the length of the alphabet rather than -1.
        const char* at     = c ? std::strchr(gv_alphabet, c) : nullptr;
        const int expected = at ? static_cast<int>(at - gv_alphabet) : -1;
        EXPECT_EQ(gv_letter_code[c], expected) << "character " << c;
    }
}

TEST(LetterTables, LowercaseCodesBehaveAsTheirCapitals) {
    // The alphabet is laid out as 16 capitals followed by their 16 lowercase forms, so adding 16
    // to a code changes the case alone. T has code 3 and t has 19; U has 7 and u has 23. Other
    // tests here rely on this layout by writing such codes directly.
    for (int code = 0; code < 16; ++code) {
        EXPECT_EQ(gv_alphabet[code + 16], gv_alphabet[code] - 'A' + 'a');
        EXPECT_EQ(gv_nucleotide_value[code + 16], gv_nucleotide_value[code]);
        EXPECT_EQ(gv_default_unseedable[code + 16], gv_default_unseedable[code]);
    }
}

// Lowercase masking is a property of one search: a later search without -l seeds lowercase
// letters again, and the constant table is never touched.
TEST(LetterTables, LowercaseMaskingOfOneSearchDoesNotReachTheNext) {
    // The masked search runs first and stays alive while the plain one runs. That order is what
    // makes a leak visible: had the first search written into a shared table, the plain search
    // would find lowercase letters still marked.
    TempFile fasta;
    vedo::search_ptr masked = vedo::run(vedo::parse_arguments({"-l", fasta.path()}));
    for (const char* letter = "acgtru"; *letter; ++letter)
        EXPECT_EQ(vedo::context_of(*masked).unseedable[code_of(*letter)], 1) << *letter;
    for (const char* letter = "ACGTRU"; *letter; ++letter)
        EXPECT_EQ(vedo::context_of(*masked).unseedable[code_of(*letter)], 0) << *letter;

    vedo::search_ptr plain = vedo::run(vedo::parse_arguments({fasta.path()}));
    for (const char* letter = "acgtruACGTRU"; *letter; ++letter) {
        EXPECT_EQ(vedo::context_of(*plain).unseedable[code_of(*letter)], 0) << *letter;
        EXPECT_EQ(gv_default_unseedable[code_of(*letter)], 0) << *letter;
    }
    // Ambiguity letters cannot be seeded in either case, with or without -l. The masked context is
    // read again after the second search, which also shows that the later run did not alter the
    // tables of the earlier one.
    for (const char* letter = "NnKWSMVHDBkwsmvhdb"; *letter; ++letter) {
        EXPECT_EQ(vedo::context_of(*plain).unseedable[code_of(*letter)], 1) << *letter;
        EXPECT_EQ(vedo::context_of(*masked).unseedable[code_of(*letter)], 1) << *letter;
        EXPECT_EQ(gv_default_unseedable[code_of(*letter)], 1) << *letter;
    }
}

// ---------------------------------------------------------------------------------------------
// Four-cost rule

struct PairCase {
    // The name becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores. The row letter belongs to the first index of the matrix and
    // the column letter to the second.
    const char* name;
    char row, column;
    int expected;
};
// The test framework finds this overload through the type's namespace and uses it to show the
// parameter when a case fails. Without it the parameter would be printed as raw bytes. The other
// PrintTo functions below serve the same purpose.
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name << " (" << c.row << " against " << c.column << ": " << c.expected << ")";
}

// Costs 7 match, -1 transversion, -2 transition, -3 other: every kind has its own value.
const PairCase k_four_cost_cases[] = {
    {"A_A", 'A', 'A', 7},
    {"a_A_lowercase_matches", 'a', 'A', 7},
    {"g_g", 'g', 'g', 7},
    {"A_G_transition", 'A', 'G', -2},
    {"C_T_transition", 'C', 'T', -2},
    {"t_c_transition", 't', 'c', -2},
    {"A_C_transversion", 'A', 'C', -1},
    {"G_T_transversion", 'G', 'T', -1},
    {"R_R_matches", 'R', 'R', 7},
    {"R_A_transition", 'R', 'A', -2},
    {"R_G_transition", 'R', 'G', -2},
    {"Y_C_transition", 'Y', 'C', -2},
    {"Y_t_transition", 'Y', 't', -2},
    {"R_Y_transversion", 'R', 'Y', -1},
    {"R_C_transversion", 'R', 'C', -1},
    {"N_A_other", 'N', 'A', -3},
    {"N_N_other", 'N', 'N', -3},
    {"K_K_other", 'K', 'K', -3},
    {"A_B_other", 'A', 'B', -3},
    {"U_A_as_T_A", 'U', 'A', -1},
    {"A_U_as_A_T", 'A', 'U', -1},
    {"U_C_transition", 'U', 'C', -2},
    {"C_u_transition", 'C', 'u', -2},
    {"U_T_matches", 'U', 'T', 7},
    {"u_U_matches", 'u', 'U', 7},
    {"U_u_matches", 'U', 'u', 7},
    {"U_N_as_T_N", 'U', 'N', -3},
    {"Y_U_transition", 'Y', 'U', -2},
};

class FourCostRule : public ::testing::TestWithParam<PairCase> {};

// The matrix builder and the options' rebuild agree on every pair.
TEST_P(FourCostRule, ScoresEachPairByItsKind) {
    // The four positions are match, transversion, transition and other, in that order. U against A
    // shows how the kinds combine with the letters: U counts as T, T against A is a transversion,
    // so the expected score is the second value, -1.
    const int costs[4] = {7, -1, -2, -3};
    EXPECT_EQ(score(four_cost_matrix(costs), GetParam().row, GetParam().column),
              GetParam().expected);
    // Writing into costs does not change the matrix; apply_four_costs() rebuilds it from them. The
    // copy must therefore come first, as it does in the other tests that set the costs by hand.
    options o;
    std::memcpy(o.costs, costs, sizeof costs);
    apply_four_costs(o);
    EXPECT_EQ(score(o.matrix, GetParam().row, GetParam().column), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Pairs, FourCostRule, ::testing::ValuesIn(k_four_cost_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FourCostRule, DefaultCostsGiveTheDefaultScores) {
    // Ties the defaults together: scores 5, -4, -3 and -4 with gaps -16 and -4 belong to preset 3,
    // the index recorded in the options. The last comparison covers every byte of the matrix, so a
    // change to the default costs has to be made in the preset row as well.
    const options o;
    EXPECT_EQ(score(o.matrix, 'A', 'A'), 5);
    EXPECT_EQ(score(o.matrix, 'A', 'G'), -3);
    EXPECT_EQ(score(o.matrix, 'A', 'C'), -4);
    EXPECT_EQ(score(o.matrix, 'A', 'N'), -4);
    EXPECT_EQ(score(o.matrix, 'U', 'A'), score(o.matrix, 'T', 'A'));
    EXPECT_EQ(o.max_abs_cost, 5);
    EXPECT_EQ(o.full_matrix, 0);
    EXPECT_EQ(o.matrix_index, 3);
    EXPECT_EQ(o.gap_open, -16);
    EXPECT_EQ(o.gap_extend, -4);
    const cost_matrix preset = four_cost_matrix(gp_matrix_presets[3]);
    EXPECT_EQ(std::memcmp(&preset, &o.matrix, sizeof preset), 0);
}

// U and u are indistinguishable from T in every row and column, whatever the costs.
TEST(FourCostRule, UScoresExactlyAsTEverywhere) {
    options o;
    // The values are all different, so a U taken for another letter would show. The largest
    // magnitude is 9, from the transversion cost, and it exceeds the 5 left by the default matrix,
    // so both ways of asking for it must give 9.
    const int costs[4] = {4, -9, -6, -2};
    std::memcpy(o.costs, costs, sizeof costs);
    apply_four_costs(o);
    for (int other = 0; other < 32; ++other) {
        // 7 and 23 are U and u, and 3 is T. Rows and columns are both needed to settle U against
        // itself: the row check makes cell[7][7] equal cell[3][7], and the column check makes
        // cell[3][7] equal cell[3][3], so U against U scores as T against T.
        for (int u : {7, 23}) {
            EXPECT_EQ(o.matrix.cell[u][other], o.matrix.cell[3][other]);
            EXPECT_EQ(o.matrix.cell[other][u], o.matrix.cell[other][3]);
        }
    }
    EXPECT_EQ(max_abs_entry(o.matrix), 9);
    EXPECT_EQ(o.max_abs_cost, 9);
}

// The largest magnitude is a running maximum over every matrix the options built.
TEST(FourCostRule, LargestMagnitudeNeverDecreases) {
    // Traces the maximum through three rebuilds. It starts at 5 from the default matrix, stays 5
    // when preset 0 brings entries of at most 3, rises to 12, and remains 12 after the costs fall
    // to 1. max_abs_entry(), by contrast, looks at the present matrix alone and gives 1 at the
    // end.
    options o;
    apply_matrix_preset(o, 0);
    EXPECT_EQ(max_abs_entry(o.matrix), 3);
    EXPECT_EQ(o.max_abs_cost, 5);
    const int big[4] = {12, -1, -1, -1};
    std::memcpy(o.costs, big, sizeof big);
    apply_four_costs(o);
    const int small[4] = {1, -1, -1, -1};
    std::memcpy(o.costs, small, sizeof small);
    apply_four_costs(o);
    EXPECT_EQ(max_abs_entry(o.matrix), 1);
    EXPECT_EQ(o.max_abs_cost, 12);
}

// ---------------------------------------------------------------------------------------------
// Costs and gaps from the command line

struct CostCase {
    // Expected costs are those in force after the whole line was read, in the order match,
    // transversion, transition, other, with their signs already corrected. The warning is the
    // complete log, so an additional message fails the case just as a missing one does.
    const char* name;
    std::vector<std::string> args;
    int costs[4];
    int gap_open, gap_extend;
    const char* warning;  // "" when none is expected
};
void PrintTo(const CostCase& c, std::ostream* os) {
    *os << c.name << " " << ::testing::PrintToString(c.args);
}

// These texts are compared byte for byte, including the blank between the closing quote and the
// newline. When one line causes both cost warnings, the one on the match cost comes first, as the
// case with both signs wrong expects.
const char k_match_warning[] = "* Warning : \"match costs are converted into positive value\" \n";
const char k_mismatch_warning[] = "* Warning : \"mismatch costs (transition/transversion/other) "
                                  "are converted into negative values\" \n";
const char k_gap_warning[] = "* Warning : \"gaps costs are converted into negative values\" \n";

// Missing costs are filled in from those given: "3" becomes 3, -3, -3, -3, and "6,-2,-1" gets -2
// as its fourth. The order of options counts because -M sets costs and gaps together while -C sets
// costs alone. So "-M 0 -C 4" keeps the preset's gaps -8 and -2, whereas "-G -9,-3 -M 2" loses the
// gaps given before it.
const CostCase k_cost_cases[] = {
    {"one_cost", {"-C", "3"}, {3, -3, -3, -3}, -16, -4, ""},
    {"negative_match", {"-C", "-3"}, {3, -3, -3, -3}, -16, -4, k_match_warning},
    {"positive_mismatch", {"-C", "2,3"}, {2, -3, -3, -3}, -16, -4, k_mismatch_warning},
    {"three_costs", {"-C", "6,-2,-1"}, {6, -2, -1, -2}, -16, -4, ""},
    {"four_costs", {"-C", "6,-2,-1,-5"}, {6, -2, -1, -5}, -16, -4, ""},
    {"both_signs_wrong",
     {"-C", "-6,2,1,5"},
     {6, -2, -1, -5},
     -16,
     -4,
     "* Warning : \"match costs are converted into positive value\" \n"
     "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative "
     "values\" \n"},
    {"preset_then_costs_keeps_preset_gaps", {"-M", "0", "-C", "4"}, {4, -4, -4, -4}, -8, -2, ""},
    {"costs_then_preset_takes_preset", {"-C", "9", "-M", "4"}, {5, -4, -2, -4}, -16, -4, ""},
    {"preset_one", {"-M", "1"}, {2, -3, -2, -3}, -12, -4, ""},
    {"positive_gap", {"-G", "10,-2"}, {5, -4, -3, -4}, -10, -2, k_gap_warning},
    {"negative_gaps", {"-G", "-20,-1"}, {5, -4, -3, -4}, -20, -1, ""},
    {"gaps_survive_later_costs", {"-G", "-9,-3", "-C", "2"}, {2, -2, -2, -2}, -9, -3, ""},
    {"preset_replaces_earlier_gaps", {"-G", "-9,-3", "-M", "2"}, {3, -3, -2, -3}, -16, -4, ""},
};

// The fixture already derives from the framework's Test class, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base and make the class ambiguous.
// The other parameterised command-line suites are built the same way.
class CostOptions : public CommandLine, public ::testing::WithParamInterface<CostCase> {};

TEST_P(CostOptions, StoreCostsGapsAndRebuildTheMatrix) {
    const CostCase& c = GetParam();
    EXPECT_EQ(parse(c.args), cli_action::run);
    EXPECT_EQ(warnings_, c.warning);
    const options& o = cl_.opt;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(o.costs[i], c.costs[i]) << "cost " << i;
    EXPECT_EQ(o.gap_open, c.gap_open);
    EXPECT_EQ(o.gap_extend, c.gap_extend);
    EXPECT_EQ(o.full_matrix, 0);
    // One pair stands for each kind of cost: A against a for a match, A against C for a
    // transversion, A against G for a transition and N against A for the rest. They show that the
    // matrix was rebuilt after the last option and does not lag behind the stored costs.
    EXPECT_EQ(score(o.matrix, 'A', 'a'), c.costs[0]);
    EXPECT_EQ(score(o.matrix, 'A', 'C'), c.costs[1]);
    EXPECT_EQ(score(o.matrix, 'A', 'G'), c.costs[2]);
    EXPECT_EQ(score(o.matrix, 'N', 'A'), c.costs[3]);
    EXPECT_EQ(score(o.matrix, 'U', 'C'), score(o.matrix, 'T', 'C'));
}

INSTANTIATE_TEST_SUITE_P(Lines, CostOptions, ::testing::ValuesIn(k_cost_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandLine, PresetRowIsRecordedForTheHelpScreen) {
    // The default index is 3, so reading back 0 proves that the option stored its row number. The
    // help screen prints this number as the default of -M, and costs alone would not tell which
    // preset they came from.
    parse({"-M", "0"});
    EXPECT_EQ(cl_.opt.matrix_index, 0);
}

// Warnings go to the log the caller gives, and nowhere when it gives none.
TEST_F(CommandLine, WarningsGoToTheGivenLogOnly) {
    // This test calls the parser directly, since parse() would install a log of its own. With no
    // log the warnings for the positive gaps and the negative match cost must not fall back to
    // stderr, yet the values are still corrected: -3 becomes 3 and 1 becomes -1.
    cl_.log = nullptr;
    ::testing::internal::CaptureStderr();
    storage_ = {"vedo", "-C", "-3", "-G", "1,1", fasta_.path()};
    argv_.clear();
    for (const std::string& s : storage_)
        argv_.push_back(s.c_str());
    // Here argv_ has no closing null, so its size is the argument count. In parse() the two differ
    // by one, which matters when this code is copied from one place to the other.
    EXPECT_EQ(parse_command_line(static_cast<int>(argv_.size()), argv_.data(), cl_),
              cli_action::run);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cl_.opt.costs[0], 3);
    EXPECT_EQ(cl_.opt.gap_open, -1);
}

// ---------------------------------------------------------------------------------------------
// The 16-value matrix

// Values 4i + j -> 10 * (i + 1) + j with the sign of a mismatch off the diagonal: every entry
// says which row base and column base it came from.
class FullMatrix : public CommandLine {
  protected:
    void SetUp() override {
        std::string list;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // With bases in the order A, C, G, T the rows read 10,-11,-12,-13, then
                // -20,21,-22,-23, then -30,-31,32,-33, then -40,-41,-42,43. No two entries are
                // equal, so a swapped row and column is caught: A against C is -11 but C against A
                // is -20.
                value_[i][j] = (i == j ? 1 : -1) * (10 * (i + 1) + j);
                if (!list.empty()) list += ',';
                list += std::to_string(value_[i][j]);
            }
        }
        // Sixteen values select the full matrix instead of the four-cost rule. Each test of this
        // fixture starts from this parsed state, and one that parses again works on top of it.
        parse({"-C", list});
        EXPECT_EQ(warnings_, "");  // no sign conversion, no warning
    }
    int at(char row, char column) const { return score(cl_.opt.matrix, row, column); }
    int value_[4][4];
};

TEST_F(FullMatrix, FirstFourValuesBecomeTheCosts) {
    // The stored costs are simply the A row: 10, -11, -12, -13. In this mode they no longer mean
    // match, transversion, transition and other, so code that reads them has to look at
    // full_matrix first.
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(cl_.opt.costs[j], value_[0][j]);
    EXPECT_EQ(cl_.opt.full_matrix, 1);
}

TEST_F(FullMatrix, NucleotidePairsTakeTheirValue) {
    const char* bases = "ACGT";
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(at(bases[i], bases[j]), value_[i][j]) << bases[i] << bases[j];
            // Adding 32 turns an ASCII capital into its lowercase letter. Only the row letter
            // changes case here, so the lookup goes to a different block of the matrix than the
            // check above it and still has to give the same value.
            EXPECT_EQ(at(bases[i] + 32, bases[j]), value_[i][j]) << "lowercase row";
        }
}

TEST_F(FullMatrix, RScoresAsAAndYAsCAndUAsT) {
    // Each letter is replaced by its base before the lookup. R against G reads row A, column G and
    // gives -12; G against R reads row G, column A and gives -30; U against R reads row T, column
    // A and gives -40. Under the four-cost rule R against G would be a transition instead.
    EXPECT_EQ(at('R', 'G'), value_[0][2]);
    EXPECT_EQ(at('G', 'R'), value_[2][0]);
    EXPECT_EQ(at('Y', 'T'), value_[1][3]);
    EXPECT_EQ(at('r', 'y'), value_[0][1]);
    EXPECT_EQ(at('U', 'A'), value_[3][0]);
    EXPECT_EQ(at('A', 'u'), value_[0][3]);
    EXPECT_EQ(at('U', 'u'), value_[3][3]);
    EXPECT_EQ(at('U', 'R'), value_[3][0]);
}

// Every pair involving N or another ambiguity letter pays at least the largest given magnitude.
TEST_F(FullMatrix, AmbiguousPairsPayOneUniformPenalty) {
    const int largest = 43;  // |value_[3][3]|
    for (const char* a = "NKWSMVHDBnb"; *a; ++a)
        for (const char* b = "ACGTRYUNKacgtryun"; *b; ++b) {
            EXPECT_EQ(at(*a, *b), -largest) << *a << *b;
            EXPECT_EQ(at(*b, *a), -largest) << *b << *a;
        }
    EXPECT_GE(cl_.opt.max_abs_cost, largest);
}

// The builder itself gives the same matrix as the command line.
TEST_F(FullMatrix, BuilderGivesTheMatrixOfTheCommandLine) {
    // The builder takes sixteen values in one run, row by row. The two-dimensional array lies in
    // memory in just that order, so the address of its first element will do.
    const cost_matrix m = full_cost_matrix(&value_[0][0]);
    EXPECT_EQ(std::memcmp(&m, &cl_.opt.matrix, sizeof m), 0);
    EXPECT_EQ(max_abs_entry(m), 43);
}

TEST_F(FullMatrix, LaterShortCostsRestoreTheFourCostRule) {
    // The second call works on the options left by SetUp, which held a full matrix. Three things
    // follow from a single cost: the flag is cleared, the other costs become -3, and the running
    // maximum keeps the 43 of the matrix that is gone.
    parse({"-C", "3"});
    EXPECT_EQ(cl_.opt.full_matrix, 0);
    EXPECT_EQ(at('A', 'C'), -3);
    EXPECT_EQ(at('A', 'N'), -3);
    EXPECT_EQ(cl_.opt.max_abs_cost, 43);  // running maximum
}

// ---------------------------------------------------------------------------------------------
// Composition correction

class CompositionCorrection : public ::testing::Test {
  protected:
    void SetUp() override {
        // The correction takes an array of row pointers, not a two-dimensional array, so rows_
        // points into cells_. The pointers refer to this object's own storage, and filling cells_
        // later is enough: they need no update.
        for (int j = 0; j < 4; ++j)
            rows_[j] = cells_[j];
    }
    // Builds pair frequencies as if the two sequences were independent: cell [j][k] is the share
    // of base j in the first times the share of base k in the second, in the order A, C, G, T.
    // With 0.7 for A and 0.1 for C, A against C gets 0.07.
    void set_from_frequencies(const double f1[4], const double f2[4]) {
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                cells_[j][k] = f1[j] * f2[k];
    }
    int at(char row, char column) const { return score(matrix_, row, column); }
    // Starts as the default matrix with scores 5, -4, -3 and -4, the numbers from which the
    // expected values below are worked out. The correction changes it in place, so a test that
    // needs the earlier scores copies it first.
    cost_matrix matrix_ = options{}.matrix;
    double cells_[4][4];
    double* rows_[4];
};

TEST_F(CompositionCorrection, UniformCompositionChangesNothing) {
    // Every pair has frequency 1/16, so the rescaling factors stay near 1. By the formula worked
    // out in the next test, 5 becomes trunc(5.23) = 5, -4 becomes trunc(-4.73) = -4 and -3 becomes
    // trunc(-3.67) = -3. The return value 0 says that no entry changed.
    const double uniform[4] = {0.25, 0.25, 0.25, 0.25};
    set_from_frequencies(uniform, uniform);
    const cost_matrix before = matrix_;
    EXPECT_EQ(correct_matrix_bias(matrix_, rows_), 0);
    EXPECT_EQ(std::memcmp(&before, &matrix_, sizeof before), 0);
}

// A-rich sequences: the common A/A pair loses reward, the rare C/C pair gains, and the rare
// C/T transition costs less.
TEST_F(CompositionCorrection, SkewedCompositionRescalesACGTEntriesOfEveryCaseBlock) {
    // The logarithms worked out below are taken of the pair frequency plus 0.01. A against A has
    // 0.7 * 0.7 + 0.01 = 0.50, C against C and C against T have 0.1 * 0.1 + 0.01 = 0.02, and A
    // against C has 0.7 * 0.1 + 0.01 = 0.08. Rewards are multiplied by the ratio to ln(1/16) and
    // penalties by its inverse.
    const double skewed[4] = {0.7, 0.1, 0.1, 0.1};
    set_from_frequencies(skewed, skewed);
    const cost_matrix before = matrix_;
    EXPECT_EQ(correct_matrix_bias(matrix_, rows_), 1);

    // trunc(5 * |ln 0.50 / ln(1/16)| + 0.5) = trunc(1.75)  = 1
    // trunc(5 * |ln 0.02 / ln(1/16)| + 0.5) = trunc(7.55)  = 7
    // trunc(-4 * |ln(1/16) / ln 0.08| - 0.5) = trunc(-4.89) = -4
    // trunc(-3 * |ln(1/16) / ln 0.02| - 0.5) = trunc(-2.63) = -2
    struct Expected {
        char row, column;
        int value;
    };
    // Lowercase letters and U appear beside the plain bases because a correction that touched only
    // the capital block would leave c against c at 5. U follows T throughout: U against C gets the
    // -2 of T against C, and u against U the 7 of T against T.
    const Expected expected[] = {
        {'A', 'A', 1},  {'C', 'C', 7}, {'A', 'C', -4}, {'C', 'T', -2}, {'T', 'C', -2},
        {'T', 'T', 7},  {'a', 'A', 1}, {'c', 'c', 7},  {'C', 't', -2}, {'U', 'C', -2},
        {'C', 'U', -2}, {'u', 'U', 7}, {'U', 'T', 7},  {'c', 'u', -2},
    };
    for (const Expected& e : expected)
        EXPECT_EQ(at(e.row, e.column), e.value) << e.row << e.column;

    // Pairs with R, Y or N keep the score they had before the correction, whichever side the
    // letter is on. R against A, for example, remains a transition at -3 even though the entries
    // for A itself were rescaled.
    for (const char* a = "RYNKrn"; *a; ++a)
        for (const char* b = "ACGTRYNacgt"; *b; ++b) {
            EXPECT_EQ(at(*a, *b), score(before, *a, *b)) << *a << *b;
            EXPECT_EQ(at(*b, *a), score(before, *b, *a)) << *b << *a;
        }
}

// One file all A, the other all C: the A/C pair has probability 0.99, where the off-diagonal
// factor has no finite value. The entry must stay a large finite penalty.
TEST_F(CompositionCorrection, DegenerateCompositionKeepsEntriesFinite) {
    // These frequencies meet both ends of the logarithm. A against A has frequency 0, and A
    // against C has 0.99, which becomes 1 with the 0.01 added, so its logarithm is practically
    // zero and would be a divisor. The test asks only for a penalty below -1000 and a positive
    // reward, not for exact numbers.
    const double only_a[4]   = {1.0, 0.0, 0.0, 0.0};
    const double mostly_c[4] = {0.0, 0.99, 0.005, 0.005};
    set_from_frequencies(only_a, mostly_c);
    EXPECT_EQ(correct_matrix_bias(matrix_, rows_), 1);
    EXPECT_LT(at('A', 'C'), -1000);
    EXPECT_GT(at('A', 'A'), 0);
}

// The correction acts on the matrix it is given: the options' matrix stays as built.
TEST_F(CompositionCorrection, LeavesTheOptionsMatrixAlone) {
    const double skewed[4] = {0.7, 0.1, 0.1, 0.1};
    set_from_frequencies(skewed, skewed);
    const options o;
    // The correction is given a copy because it writes into its argument. Afterwards A against A
    // is 1 in the copy, as in the skewed case above, and still 5 in the options from which it was
    // taken.
    cost_matrix copy = o.matrix;
    EXPECT_EQ(correct_matrix_bias(copy, rows_), 1);
    EXPECT_EQ(score(o.matrix, 'A', 'A'), 5);
    EXPECT_EQ(score(copy, 'A', 'A'), 1);
}

// ---------------------------------------------------------------------------------------------
// Other options read in-process

struct ValueCase {
    // The predicate receives the whole set of options, so a case can check several fields that one
    // argument sets, as -L and -W do. The tiny file is appended to args by the fixture and does
    // not belong in the table.
    const char* name;
    std::vector<std::string> args;
    std::function<bool(const options&)> holds;
};
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name << " " << ::testing::PrintToString(c.args);
}

// The sort setting a search with these options uses.
sort_setting sort_of(const options& o) {
    // The options hold just the number given to -s. The keys derived from it come from a search
    // context, so one is made for the purpose, which lets the cases compare both the stored number
    // and its meaning.
    return sort_setting_of(*test_context(o));
}

// Numbers here follow the classic reading: blanks and a plus sign may come first, and text after
// the number is left aside. So " +30" gives 30, "12abc" gives 12, and a real option given "abc"
// gives 0. When an option is repeated, the last one holds.
const ValueCase k_value_cases[] = {
    {"X_trailing_text_ignored", {"-X", "12abc"}, [](const options& o) { return o.xdrop == 12; }},
    {"X_leading_blanks_and_sign",
     {"--Xdrop", " +30"},
     [](const options& o) { return o.xdrop == 30; }},
    {"d_long", {"--display", "5"}, [](const options& o) { return o.display == 5; }},
    {"r", {"-r", "0"}, [](const options& o) { return o.reverse == 0; }},
    {"l", {"-l"}, [](const options& o) { return o.lowercase == 1; }},
    {"lowercase_long", {"--lowercase"}, [](const options& o) { return o.lowercase == 1; }},
    {"T_long", {"--Tandems", "0"}, [](const options& o) { return o.tandem == 0; }},
    {"O_max",
     {"--nbO", "2147483647"},
     [](const options& o) { return o.output_limit == 2147483647; }},
    {"S_long", {"--nbs", "3"}, [](const options& o) { return o.selected_chunk == 3; }},
    {"c", {"--hitcriterion", "1"}, [](const options& o) { return o.hitcriterion == 1; }},
    {"m", {"--mutations", "99"}, [](const options& o) { return o.mutations == 99; }},
    {"a", {"--alpha", "1"}, [](const options& o) { return o.alpha == 1; }},
    {"i", {"--indels", "100"}, [](const options& o) { return o.indels == 100; }},
    {"E_smallest",
     {"--Expectation", "1e-100"},
     [](const options& o) { return o.expectation == 1e-100; }},
    {"e", {"--entropy", "6"}, [](const options& o) { return o.entropy == 6.0; }},
    {"t_trailing_text", {"--trim", "0.5x"}, [](const options& o) { return o.trim == 0.5; }},
    {"w_no_number_reads_zero",
     {"--window", "abc"},
     [](const options& o) { return o.window_coef == 0.0; }},
    {"L_sets_both",
     {"--Lambda", "0.2,0.05"},
     [](const options& o) { return o.lambda == 0.2 && o.K == 0.05; }},
    {"W_equal_bounds",
     {"--Windows", "100,100"},
     [](const options& o) { return o.window_min == 100 && o.window_max == 100; }},
    {"G_blank_before_second",
     {"--Gaps", "-5, -1"},
     [](const options& o) { return o.gap_open == -5 && o.gap_extend == -1; }},
    {"later_option_wins", {"-X", "10", "-X", "20"}, [](const options& o) { return o.xdrop == 20; }},
    {"s_77",
     {"-s", "77"},
     [](const options& o) {
         // The units digit picks the sort criterion and the tens digit the chunk key. With 77 both
         // are 7; the single digit 5 of the next case gives criterion 5 and chunk key 0; the
         // default 70 gives criterion 0 and chunk key 7.
         const sort_setting s = sort_of(o);
         return o.sort == 77 && s.sort == 77 && s.key == sort_criterion_key(7) &&
                s.chunk_key == sort_chunk_key(7);
     }},
    {"s_long_5",
     {"--sort", "5"},
     [](const options& o) {
         const sort_setting s = sort_of(o);
         return o.sort == 5 && s.key == sort_criterion_key(5) && s.chunk_key == sort_chunk_key(0);
     }},
    // Each piece needs a symbol of its own ("##,--" is refused, see k_refusal_cases).
    {"p_symbol_in_every_piece",
     {"-p", "##,-@"},
     [](const options& o) {
         return o.seeds.count == 2 && o.seeds.span_min == 2 && o.seeds.span_max == 2;
     }},
    {"p_replaces_set",
     {"-p", "#", "--pattern", "###,##"},
     [](const options& o) {
         // A second -p replaces the first set instead of adding to it, otherwise the count would
         // be 3. The set is also put in order of span, so "##" comes before "###" although it was
         // given after it.
         return o.seeds.count == 2 && o.seeds.span[0] == 2 && o.seeds.span[1] == 3 &&
                o.seeds.pattern[0] == "##" && o.seeds.pattern[1] == "###";
     }},
    {"p_empty_pieces_skipped",
     {"-p", ",##,,#,"},
     [](const options& o) { return o.seeds.count == 2 && o.seeds.pattern[0] == "#"; }},
    {"p_normalised",
     {"-p", "#x@_#"},
     [](const options& o) {
         // Characters other than '#' and '@' become '-', here both x and the underscore. The
         // weight counts 2 for '#' and 1 for '@', so "#-@-#" weighs 2 + 1 + 2 = 5.
         return o.seeds.count == 1 && o.seeds.pattern[0] == "#-@-#" && o.seeds.weight[0] == 5;
     }},
};

class AcceptedValues : public CommandLine, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(AcceptedValues, ReachTheirField) {
    EXPECT_EQ(parse(GetParam().args), cli_action::run);
    EXPECT_TRUE(GetParam().holds(cl_.opt));
}

INSTANTIATE_TEST_SUITE_P(Lines, AcceptedValues, ::testing::ValuesIn(k_value_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The default seed set: spans and weights are computed from the patterns, the same way as for
// patterns given with -p.
TEST(Defaults, SeedSetIsDerivedFromItsPatterns) {
    // Binding a reference to a member of a temporary keeps the whole temporary options object
    // alive as long as the reference, so s stays valid to the end of the test. A function that
    // returned the reference would not have this effect.
    const seed_set& s = options{}.seeds;
    ASSERT_EQ(s.count, 2);
    EXPECT_EQ(s.pattern[0], "###-#@-##@##");
    EXPECT_EQ(s.pattern[1], "###--#-#--#-###");
    EXPECT_EQ(s.span[0], 12);
    EXPECT_EQ(s.span[1], 15);
    EXPECT_EQ(s.weight[0], 18);
    EXPECT_EQ(s.weight[1], 18);
    EXPECT_EQ(s.span_min, 12);
    EXPECT_EQ(s.span_max, 15);
    for (int k = 0; k < s.count; ++k) {
        // Recomputes each weight independently of the library. The first pattern has eight '#' and
        // two '@', giving 16 + 2 = 18 over 12 positions; the second has nine '#', giving 18 over
        // 15 positions. Jokers lengthen the span and add no weight.
        int weight = 0;
        for (char c : s.pattern[k])
            weight += c == '#' ? 2 : c == '@' ? 1 : 0;
        EXPECT_EQ(s.span[k], static_cast<int>(s.pattern[k].size())) << k;
        EXPECT_EQ(s.weight[k], weight) << k;
    }
    // Given in the other order, the set is ordered by span.
    const seed_set swapped = make_seed_set({"###--#-#--#-###", "###-#@-##@##"});
    EXPECT_EQ(swapped.pattern[0], s.pattern[0]);
    EXPECT_EQ(swapped.span[0], 12);
    EXPECT_EQ(swapped.weight[1], 18);
}

TEST_F(CommandLine, DefaultsHoldWithoutOptions) {
    EXPECT_EQ(parse({}), cli_action::run);
    EXPECT_EQ(cl_.nb_files, 1);
    EXPECT_EQ(cl_.file_name[0], fasta_.path());
    EXPECT_FALSE(cl_.has_output);
    EXPECT_EQ(cl_.output_name, "");
    EXPECT_EQ(warnings_, "");

    const options& o = cl_.opt;
    // An options object that no parser has touched serves as the reference for the matrix and its
    // largest magnitude. The other fields are compared with literal numbers, so changing a default
    // requires an edit here as well.
    const options d;
    EXPECT_EQ(o.display, 1);
    EXPECT_EQ(o.reverse, 2);
    EXPECT_EQ(o.lowercase, 0);
    EXPECT_EQ(o.sort, 70);
    const sort_setting s = sort_of(o);
    EXPECT_EQ(s.key, sort_criterion_key(0));
    EXPECT_EQ(s.chunk_key, sort_chunk_key(7));
    EXPECT_EQ(o.tandem, 16);
    EXPECT_EQ(o.output_limit, 1000000);
    EXPECT_EQ(o.selected_chunk, 0);
    EXPECT_EQ(o.xdrop, 25);
    EXPECT_EQ(o.expectation, 10.0);
    EXPECT_EQ(o.lambda, -1.0);
    EXPECT_EQ(o.K, -1.0);
    EXPECT_EQ(o.entropy, 2.8);
    EXPECT_EQ(o.hitcriterion, 2);
    EXPECT_EQ(o.trim, 0.001);
    EXPECT_EQ(o.mutations, 25);
    EXPECT_EQ(o.indels, 8);
    EXPECT_EQ(o.alpha, 5);
    EXPECT_EQ(o.window_min, 64);
    EXPECT_EQ(o.window_max, 65536);
    EXPECT_EQ(o.window_coef, 16.0);
    EXPECT_EQ(o.full_matrix, 0);
    EXPECT_EQ(o.max_abs_cost, d.max_abs_cost);
    EXPECT_EQ(std::memcmp(&o.matrix, &d.matrix, sizeof d.matrix), 0);
    EXPECT_EQ(o.seeds.count, 2);
    EXPECT_EQ(o.seeds.pattern[0], "###-#@-##@##");
    EXPECT_EQ(o.seeds.pattern[1], "###--#-#--#-###");
    EXPECT_EQ(o.seeds.span[0], 12);
    EXPECT_EQ(o.seeds.weight[1], 18);
}

TEST_F(CommandLine, TwoFilesAreFirstAndSecond) {
    TempFile second;
    // The fixture puts its own file at the end of the line, so the file called second here is the
    // first input and fasta_ is the second. Files are numbered by their position on the line.
    parse({second.path()});
    EXPECT_EQ(cl_.nb_files, 2);
    EXPECT_EQ(cl_.file_name[0], second.path());
    EXPECT_EQ(cl_.file_name[1], fasta_.path());
}

TEST_F(CommandLine, ThirtyTwoPatternsAreAccepted) {
    std::string list = "#";
    // The first pattern "#" has span 1 and the others have 2 + k % 5 positions, hence spans of 2
    // to 6. The loop makes repeated patterns, as k = 1 and k = 6 both give "#-#", and these count
    // separately towards MAX_MOTIFS.
    for (int k = 1; k < MAX_MOTIFS; ++k)
        list += ",#" + std::string(k % 5, '-') + "#";
    parse({"-p", list});
    EXPECT_EQ(cl_.opt.seeds.count, MAX_MOTIFS);
    EXPECT_EQ(cl_.opt.seeds.span_min, 1);
    EXPECT_EQ(cl_.opt.seeds.span_max, 6);
}

// ---------------------------------------------------------------------------------------------
// The -o file: the parser only records its name; opening it is the caller's business.

class OutputFile : public CommandLine {
  protected:
    // The path is valid only after SetUp() has run, because mkdtemp writes the real directory name
    // over the X characters of dir_. This is also why dir_ is a writable array and not a string
    // constant.
    std::string name(const char* leaf) { return std::string(dir_) + "/" + leaf; }
    void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
    void TearDown() override {
        // The directory can be removed only when it is empty, so each leaf name a test may create
        // has to be in this list. A name that was not created makes remove fail, which is harmless
        // and ignored.
        for (const char* leaf : {"first", "second", "kept", "input", "link"})
            std::remove(name(leaf).c_str());
        rmdir(dir_);
    }
    // The text must stay the same as the one the tests pass to write_file(). A file that was
    // emptied or deleted reads as an empty string and so fails here too.
    void expect_kept() { EXPECT_EQ(read_file(name("kept")), "earlier results\n"); }
    char dir_[64] = "/tmp/vedo_output_test_XXXXXX";
};

TEST_F(OutputFile, NameIsRecordedTheLastOneWinsAndNothingIsCreated) {
    EXPECT_EQ(parse({"-o", name("first"), "--output", name("second")}), cli_action::run);
    EXPECT_TRUE(cl_.has_output);
    EXPECT_EQ(cl_.output_name, name("second"));
    EXPECT_FALSE(exists(name("first")));
    EXPECT_FALSE(exists(name("second")));
    // The check comes between two looks at the disk. The look before it shows that parsing did not
    // create the file, and the one after it shows that the check did not either, even though the
    // name is one that could be written to.
    EXPECT_NO_THROW(check_output_file(cl_));
    EXPECT_FALSE(exists(name("second")));
}

TEST_F(OutputFile, AcceptedLineLeavesAnExistingFileUntouched) {
    write_file(name("kept"), "earlier results\n");
    EXPECT_EQ(parse({"-o", name("kept")}), cli_action::run);
    EXPECT_EQ(cl_.output_name, name("kept"));
    EXPECT_NO_THROW(check_output_file(cl_));
    expect_kept();
}

TEST_F(OutputFile, RefusedLineLeavesAnExistingFileUntouched) {
    write_file(name("kept"), "earlier results\n");
    // The output name stands before the refused value, so it has already been read when the
    // refusal is thrown. A parser that opened the output as soon as it saw the option would have
    // emptied the file by then.
    const run_error e = refusal({"-o", name("kept"), "-X", "abc"});
    EXPECT_NE(e.text.find("\"-X\" is not followed by an integer"), std::string::npos) << e.text;
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.with_usage);
    expect_kept();
}

// An output naming an input would empty it: refused, whether it is the first or the second
// file, under its own name or another path to the same file, and the file keeps its content.
TEST_F(OutputFile, OutputThatIsAnInputIsRefusedAndTheInputKept) {
    write_file(name("kept"), "earlier results\n");
    // A hard link gives the same file a second name with nothing in its text to show it, and the
    // dotted path is a third spelling. A comparison of names would miss both of them, so these
    // cases require the files themselves to be compared.
    ASSERT_EQ(link(name("kept").c_str(), name("link").c_str()), 0);
    const std::string dotted = std::string(dir_) + "/./kept";
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{name("kept")}, name("kept")},
        {{name("kept"), fasta_.path()}, name("kept")},
        {{fasta_.path(), name("kept")}, name("kept")},
        {{name("kept")}, dotted},
        {{name("kept")}, name("link")},
    };
    for (const Case& c : cases) {
        // The parser adds to what cl_ already holds, so without this reset the input files of one
        // case would still be there for the next. The fourth and fifth cases then check the same
        // input under different output names.
        cl_                           = command_line{};
        std::vector<std::string> args = {"-o", c.output};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The line itself must be accepted: the clash between output and input is found by
        // check_output_file() and not by the parser. A caller therefore has to run that check
        // before it opens the output for writing.
        ASSERT_EQ(parse(args, false), cli_action::run);
        try {
            check_output_file(cl_);
            ADD_FAILURE() << "accepted " << c.output;
        } catch (const run_error& e) {
            EXPECT_EQ(e.text, "** ERROR:\n  Output file \"" + c.output +
                                  "\" is also an input file: it would be emptied\n");
            EXPECT_EQ(e.status, 1);
            EXPECT_TRUE(e.with_usage);
        }
        expect_kept();
    }
}

// ---------------------------------------------------------------------------------------------
// Help screen with the values in force

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    // The trailing newline matters in the comparison. Without it "default 1" would also be found
    // within "default 12", and a wrong value could pass.
    const char* line;  // a whole line the help screen must contain
};
void PrintTo(const HelpCase& c, std::ostream* os) {
    *os << c.name << " " << ::testing::PrintToString(c.args);
}

// The expected lines also fix how values are rounded for display. The E-value is shown with two
// significant digits, so 123 appears as 1.2e+02, and the entropy with two decimals, so 3 appears
// as 3.00. Patterns are shown as normalised and ordered by span: "##_#,#x#" appears as "#-#,##-#".
const HelpCase k_help_cases[] = {
    {"X", {"-X", "40"}, "      -X <int>  Xdrop threshold score (default 40)\n"},
    {"E_as_short_real", {"-E", "0.00001"}, "      -E <int>  E-value threshold (default 1e-05)\n"},
    {"E_rounded", {"-E", "123"}, "      -E <int>  E-value threshold (default 1.2e+02)\n"},
    {"e_two_decimals",
     {"-e", "3"},
     "                ranging between 0 (no filter) and 6 (default 3.00)\n"},
    {"t",
     {"-t", "0.25"},
     "                ranging between 0.0 (no trim) and +inf (default 0.25)\n"},
    {"w", {"-w", "2.5"}, "                alignments (default 2.5)\n"},
    {"W", {"-W", "1,2"}, "                     alignments (default <1,2>)\n"},
    {"M", {"-M", "1"}, "      -M <int> select a scoring Matrix (default 1):\n"},
    {"O", {"-O", "7"}, "      -O <int> limit number of Output alignments (default 7)\n"},
    {"S",
     {"-S", "2"},
     "      -S <int> Select sequence from the first multi-fasta file (default 2)\n"},
    {"T", {"-T", "0"}, "               valid for single sequence comparison only (default 0 bp)\n"},
    {"c",
     {"-c", "1"},
     "      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default 1)\n"},
    {"a", {"-a", "50"}, "      -a <int> statistical tolerance Alpha (%) (default 50%)\n"},
    {"i", {"-i", "0"}, "      -i <int> Indel rate (%)                  (default 0%)\n"},
    {"m", {"-m", "10"}, "      -m <int> Mutation rate (%)               (default 10%)\n"},
    {"p", {"-p", "##_#,#x#"}, "                 (default  \"#-#,##-#\")\n"},
    // The long options show theirs the same way.
    {"format",
     {"--format=bed"},
     "                            paf, maf, blast6, bed, bed2 or sam (default bed)\n"},
    {"threads", {"--threads", "12"}, "                            and strands (default 12)\n"},
    {"piece_length",
     {"--piece-length=65536"},
     "                            pieces of about <int> letters (default 65536)\n"},
    {"gapped_stats",
     {"--gapped-stats"},
     "                            alignments, not with -L (default on)\n"},
    {"quiet", {"--quiet"}, "                            run statistics or progress (default on)\n"},
    {"cull",
     {"--cull"},
     "                            within 100 bp of a better one's path (default on)\n"},
    {"extend_far",
     {"--extend-far"},
     "                            as the X-drop allows (default on)\n"},
    {"far_xdrop",
     {"--far-xdrop=150"},
     "                            extensions past the hit window (default 150)\n"},
    {"chunks",
     {"--chunks", "3-12"},
     "                            E-values as for the whole file (default 3-12)\n"},
    {"max_occurrences", {"--max-occurrences=250"}, "                            (default 250)\n"},
    {"max_occurrences_auto",
     {"--max-occurrences", "auto"},
     "                            (default auto)\n"},
    // The preset's cap is auto; a count after it takes its place.
    {"max_occurrences_of_the_preset",
     {"--preset", "genome"},
     "                            (default auto)\n"},
    {"max_occurrences_after_the_preset",
     {"--preset", "genome", "--max-occurrences=7"},
     "                            (default 7)\n"},
    {"seeds", {"--seeds=auto"}, "                            in place of -p (default auto)\n"},
    {"min_length", {"--min-length", "250"}, "                            columns (default 250)\n"},
    {"min_identity",
     {"--min-identity=92.5"},
     "                            prints it, is below <real> % (default 92.5)\n"},
    {"one_to_one", {"--one-to-one"}, "                            (default on)\n"},
    // A later -p takes the patterns back.
    {"seeds_then_p",
     {"--seeds", "auto", "-p", "##-#"},
     "                            in place of -p (default -p)\n"},
};

class HelpInForce : public CommandLine, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpInForce, ShowsTheValueGiven) {
    parse(GetParam().args);
    // The screen is printed from the options just parsed, not from a fresh set, because its
    // "default" figures are the values in force. When the test fails, the whole screen is shown,
    // since the line sought may merely have been reworded.
    const std::string help = capture([&](std::FILE* out) { print_help(cl_.opt, out); });
    EXPECT_NE(help.find(GetParam().line), std::string::npos) << help;
}

// -h after options: the reading stops there with the values given so far in force.
TEST_P(HelpInForce, ShowsTheValueGivenBeforeH) {
    std::vector<std::string> args = GetParam().args;
    // The fixture still appends the file name after -h. It plays no part, because reading stops at
    // -h, and the action returned tells the caller to print the screen instead of running a
    // search.
    args.push_back("-h");
    EXPECT_EQ(parse(args), cli_action::help);
    const std::string help = capture([&](std::FILE* out) { print_help(cl_.opt, out); });
    EXPECT_NE(help.find(GetParam().line), std::string::npos) << help;
}

INSTANTIATE_TEST_SUITE_P(Values, HelpInForce, ::testing::ValuesIn(k_help_cases),
                         [](const auto& p) { return split_name(p.param.name); });

TEST(HelpScreen, DefaultsAreShownWithoutOptions) {
    const std::string help = capture([](std::FILE* out) { print_usage(options{}, out); });
    // rfind with position 0 can match only at the very start of the text, so this is a test for a
    // prefix. The same form is used for prefixes in the tests below.
    EXPECT_EQ(help.rfind("*  usage:\n  vedo [options] { file.mfas | file1.mfas file2.mfas }\n", 0),
              0u)
        << help;
    for (const char* line : {"      -X <int>  Xdrop threshold score (default 25)\n",
                             "                 (default  \"###-#@-##@##,###--#-#--#-###\")\n",
                             "                     alignments (default <64,65536>)\n",
                             "      -m <int> Mutation rate (%)               (default 25%)\n"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

// The -h screen is the classic screen, which a refusal prints alone, then the long options: each
// with its value in force, in both of its spellings, then the long spelling of every classic
// option.
TEST(HelpScreen, LongOptionsFollowTheClassicScreen) {
    const std::string usage = capture([](std::FILE* out) { print_usage(options{}, out); });
    const std::string help  = capture([](std::FILE* out) { print_help(options{}, out); });
    // The rest of the test cuts the classic part off by its length, which makes sense only if that
    // part really opens the help text. ASSERT stops the test here rather than letting it compare
    // the wrong half.
    ASSERT_EQ(help.rfind(usage, 0), 0u);
    EXPECT_EQ(usage.find(" --"), std::string::npos) << usage;
    const std::string second = help.substr(usage.size());
    EXPECT_EQ(second.rfind(std::string(79, ' ') + "\n*  long options", 0), 0u) << second;
    for (const char* line :
         {"      --threads <int>       <int> threads in all (1 to 256) sharing the chunks\n",
          "                            and strands (default none: two chunk dispatchers)\n",
          "      --quiet               warnings and errors only: no parameter header,\n",
          "      --chunks <int>-<int>  only these first-file chunks (counted from 1),\n",
          "      --merge-keys <str>    also write the keys by which vedo-merge orders\n",
          "      -X --Xdrop, -E --Expectation, -e --entropy, -O --nbO, -S --nbs,\n"})
        EXPECT_NE(second.find(line), std::string::npos) << line;
    // Nothing wider than the classic screen's separator, no blank at a line end but in it.
    size_t start = 0;
    for (size_t end; (end = second.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = second.substr(start, end - start);
        EXPECT_LE(line.size(), 79u) << line;
        // A line of blanks only is the separator and is let through. The condition also covers an
        // empty line, for which calling back() would be undefined.
        if (line.find_first_not_of(' ') != std::string::npos) {
            EXPECT_NE(line.back(), ' ') << line;
        }
    }
}

// Every spelling the -h screen lists is one the reader takes: each long option alone and with
// "=" after it, and each long spelling of a classic option as the short one it is paired with.
TEST_F(CommandLine, EverySpellingOfTheHelpScreenIsAccepted) {
    // What reading args comes to: the action or the refusal, then the warnings, with the spelling
    // replaced by NAME where they quote it.
    const auto outcome = [this](const std::string& spelling, std::vector<std::string> args) {
        // Starting from defaults each time makes the outcomes comparable: what the short spelling
        // stored must not influence the run with the long one. No file is added, so a line that
        // reads completely ends in the refusal for a missing file, and this text is part of the
        // comparison.
        cl_ = command_line{};
        std::string text;
        try {
            text = std::to_string(static_cast<int>(parse(std::move(args), false)));
        } catch (const run_error& e) {
            text                     = e.text;
            // Refusals quote the option in double quotes, while warnings begin with it and a
            // blank. Both are replaced by NAME, so -X and --Xdrop can give the same text; anything
            // else that differs between the two stays visible.
            const std::string quoted = "\"" + spelling + "\"";
            if (const size_t at = text.find(quoted); at != std::string::npos)
                text.replace(at, quoted.size(), "\"NAME\"");
        }
        for (std::string w : cl_.warnings) {
            if (w.rfind(spelling + " ", 0) == 0) w.replace(0, spelling.size(), "NAME");
            text += "\n" + w;
        }
        return text;
    };
    const std::string help = capture([](std::FILE* out) { print_help(options{}, out); });
    const size_t second    = help.find("*  long options");
    const size_t pairs     = help.find("*  long spellings");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(pairs, std::string::npos);

    std::vector<std::string> long_options;
    // The search text is a newline and six blanks before the two dashes, so at + 7 is where the
    // name begins, and it runs to the next blank. Continuation lines are indented further and do
    // not match. The bound on pairs also ends the loop when nothing is found, since npos is the
    // largest value.
    for (size_t at = help.find("\n      --", second); at < pairs;
         at        = help.find("\n      --", at + 1))
        long_options.push_back(help.substr(at + 7, help.find(' ', at + 7) - at - 7));
    // The count keeps the loop honest: if the layout of the screen changed, the loop could find
    // nothing and the checks below would pass without testing anything. It has to be raised when a
    // long option is added to the screen.
    EXPECT_EQ(long_options.size(), 19u) << ::testing::PrintToString(long_options);
    for (const std::string& name : long_options) {
        SCOPED_TRACE(name);
        // Only the refusal for an unknown name counts as a failure here. Others are expected: an
        // option that needs a value complains that it has none, and a flag complains when "="
        // follows it, but both have then recognised the name.
        for (const std::string& element : {name, name + "="})
            EXPECT_EQ(outcome(name, {element}).find("is not a valid argument"), std::string::npos);
    }

    std::string list = help.substr(pairs);
    // Skips the heading line, then turns commas into blanks so that the text splits into
    // alternating short and long names. Reading two words at a time depends on this strict
    // alternation, which the two assertions in the loop check for each pair.
    list             = list.substr(list.find('\n') + 1);
    for (char& c : list)
        if (c == ',') c = ' ';
    std::istringstream words(list);
    int paired = 0;
    for (std::string short_name, long_name; words >> short_name >> long_name; ++paired) {
        SCOPED_TRACE(short_name + " " + long_name);
        ASSERT_EQ(short_name.size(), 2u);
        ASSERT_EQ(long_name.rfind("--", 0), 0u);
        // Without its value, with a value, with a value read in part, then the help screen.
        for (const std::vector<std::string>& rest :
             std::vector<std::vector<std::string>>{{}, {"1"}, {"1x", "-h"}, {"#x,@", "-h"}}) {
            // The -h in the last two variants ends the reading without an input file, so the
            // warnings for "1x" and "#x,@" can be compared as well. Options that refuse such a
            // value are compared by their refusal text instead.
            std::vector<std::string> with_short = {short_name}, with_long = {long_name};
            with_short.insert(with_short.end(), rest.begin(), rest.end());
            with_long.insert(with_long.end(), rest.begin(), rest.end());
            EXPECT_EQ(outcome(short_name, with_short), outcome(long_name, with_long));
        }
    }
    EXPECT_EQ(paired, 25);
}

// ---------------------------------------------------------------------------------------------
// Lines that stop the reading

TEST_F(CommandLine, HelpAndVersionReturnTheirAction) {
    EXPECT_EQ(parse({"--help"}), cli_action::help);
    // No file is given here, which shows that help and version end the reading before the check
    // for an input file. With a file present, as in the line before, the action is the same.
    EXPECT_EQ(parse({"-h"}, false), cli_action::help);
    EXPECT_EQ(parse({"--version"}), cli_action::version);
    EXPECT_EQ(parse({"-v"}, false), cli_action::version);
    EXPECT_EQ(capture([](std::FILE* out) { print_version(out); }), "version 1.14\n");
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    // Must be false when the option under test is last and lacks its value, because the file name
    // would then be read as that value. It is also false for the cases about the file names
    // themselves.
    bool with_file;    // the tiny file is appended
    std::string text;  // the whole message
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name << " " << ::testing::PrintToString(c.args);
}

// The capacity includes the terminating null, so a name of FILE_NAME_CAPACITY characters is one
// too long and one of FILE_NAME_CAPACITY - 1 just fits. Both strings must stay above the table
// that uses them, since objects in a source file are initialised in the order in which they are
// defined.
const std::string k_long_name(FILE_NAME_CAPACITY, 'x');
const std::string k_fitting_name(FILE_NAME_CAPACITY - 1, 'x');

// Gives the frame common to these refusals: a heading, two blanks of indent and a newline at the
// end. Some messages begin with a blank of their own, which is passed as part of the line and must
// not be trimmed.
std::string error_text(const std::string& line) {
    return "** ERROR:\n  " + line + "\n";
}

std::string thirty_three_patterns() {
    std::string list = "#";
    // The loop includes MAX_MOTIFS itself, so with the first "#" the list has one pattern more
    // than the limit. The test of the accepted maximum stops one turn earlier.
    for (int k = 1; k <= MAX_MOTIFS; ++k)
        list += ",#";
    return list;
}

// Several values sit just past a limit: 101 for -X, units digit 9 for -s, and sixteen '#' signs,
// which weigh 32 against the 30 allowed. The last two cases form a pair: a name one character over
// the limit is refused for its length, and one that fits is refused because the file is missing.
const RefusalCase k_refusal_cases[] = {
    {"X_without_argument", {"-X"}, false, error_text("\"-X\" found without argument")},
    {"X_not_integer",
     {"-X", "abc"},
     true,
     error_text("\"-X\" is not followed by an integer or by an integer outside the range")},
    {"X_outside_range",
     {"-X", "101"},
     true,
     error_text("\"-X\" is followed by an integer outside the range")},
    {"W_minimum_above_maximum",
     {"-W", "9,3"},
     true,
     error_text("\"-W\" is followed by a minimum above the maximum")},
    {"o_without_name", {"-o"}, false, error_text("\"-o\" found without filename")},
    {"p_without_motif", {"-p"}, false, error_text("\"-p\" found without motif")},
    {"unknown_option", {"-q"}, true, error_text("\"-q\" is not a valid argument")},
    {"no_file", {}, false, error_text("No file found ... give at least one file ...")},
    {"s_units_nine",
     {"-s", "79"},
     true,
     error_text("\"-s\" is followed by integers outside the range")},
    {"p_without_symbol",
     {"-p", "----"},
     true,
     error_text(" pattern \"----\"  doesn't have any \"#\" or \"@\" symbol")},
    {"p_weight_above_30",
     {"-p", "################"},
     true,
     error_text(" pattern \"################\" has a weight above 30 bits")},
    // The symbol test looks at the whole value; each piece must have a weight of its own. The
    // message shows the piece as normalised (other characters become jokers).
    {"p_piece_of_weight_0",
     {"-p", "##,--"},
     true,
     error_text(" pattern \"--\" has a weight of 0 bits")},
    {"p_piece_of_weight_0_normalised",
     {"-p", "#@#,x-y"},
     true,
     error_text(" pattern \"---\" has a weight of 0 bits")},
    {"p_33_patterns",
     {"-p", thirty_three_patterns()},
     true,
     error_text(" pattern \"-p\" has too many seeds")},
    {"C_five_values",
     {"-C", "1,2,3,4,5"},
     true,
     error_text(" -\"-C\" has an incorrect number of arguments")},
    {"file_name_too_long",
     {k_long_name},
     false,
     error_text("File name too long : \"" + std::string(64, 'x') +
                "...\" (at most 16383 characters)")},
    // One character less fits the buffer: the name is then looked up (and not found).
    {"file_name_fits_but_is_missing",
     {k_fitting_name},
     false,
     error_text("Can't open file \"" + k_fitting_name + "\"")},
};

class Refusals : public CommandLine, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, ThrowTheirTextWithTheHelpScreenAndStatusOne) {
    const RefusalCase& c = GetParam();
    // The whole message is compared, not a part of it, and what() has to carry the same text for
    // code that catches the error as a standard exception. Status 1 and the request for the usage
    // screen apply to every row of both tables that use this suite.
    const run_error e    = refusal(c.args, c.with_file);
    EXPECT_EQ(e.text, c.text);
    EXPECT_STREQ(e.what(), c.text.c_str());
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.with_usage);
}

INSTANTIATE_TEST_SUITE_P(Lines, Refusals, ::testing::ValuesIn(k_refusal_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandLine, ThirdFileIsRefused) {
    // The fixture adds the same path once more, making three. Files are counted by position, so
    // naming one file repeatedly does not help, and the message quotes the third name.
    const run_error e = refusal({fasta_.path(), fasta_.path()});
    EXPECT_EQ(e.text,
              error_text("Too many files : \"" + fasta_.path() + "\" is the third one ..."));
    EXPECT_TRUE(e.with_usage);
}

// The help screen after a refusal shows the values read before it.
TEST_F(CommandLine, RefusalKeepsTheValuesReadBeforeIt) {
    // Values are stored as they are read, so 40 is in force when -W is refused and the 50 after it
    // is not reached. The minimum of 9 is not stored either: window_min is still 64, so a refused
    // pair leaves both bounds alone.
    const run_error e = refusal({"-X", "40", "-W", "9,3", "-X", "50"});
    EXPECT_NE(e.text.find("\"-W\""), std::string::npos);
    EXPECT_EQ(cl_.opt.xdrop, 40);
    EXPECT_EQ(cl_.opt.window_min, 64);
}

// ---------------------------------------------------------------------------------------------
// Values read in part

// Every option value, as a text: two lines of options compare equal when each value in force is
// the same (the command text aside).
std::string values_in_force(const options& o) {
    std::string s;
    const auto add = [&s](const char* name, double v) {
        char buffer[64];
        // Seventeen significant digits are enough to tell any two different doubles apart, so
        // values that differ only by rounding do not compare equal. An option that is not added to
        // this text goes uncompared in the tests that use it.
        std::snprintf(buffer, sizeof buffer, "%s=%.17g ", name, v);
        s += buffer;
    };
    add("d", o.display), add("r", o.reverse), add("l", o.lowercase), add("s", o.sort);
    add("T", o.tandem), add("O", o.output_limit), add("S", o.selected_chunk);
    add("M", o.matrix_index), add("full", o.full_matrix), add("Gopen", o.gap_open);
    add("Gext", o.gap_extend), add("maxabs", o.max_abs_cost), add("X", o.xdrop);
    add("E", o.expectation), add("lambda", o.lambda), add("K", o.K), add("e", o.entropy);
    add("c", o.hitcriterion), add("t", o.trim), add("m", o.mutations), add("i", o.indels);
    add("a", o.alpha), add("Wmin", o.window_min), add("Wmax", o.window_max);
    add("w", o.window_coef);
    for (const int c : o.costs)
        add("C", c);
    for (const auto& row : o.matrix.cell)
        for (const int cell : row)
            add("", cell);
    for (int k = 0; k < o.seeds.count; ++k)
        s += o.seeds.pattern[k] + " ";
    return s;
}

// A value the classic reading takes in part, the same value written in full, and the warning
// that tells the difference (the text between its quotes). The warnings of the full form, if
// any (the signs of costs), follow it.
struct PartCase {
    const char* name;
    // The first list holds the value with something left over, the second the same value written
    // in full. The second must itself be read without a warning about leftovers, as its warnings
    // are taken as the ones expected to follow.
    std::vector<std::string> args;
    std::vector<std::string> whole;
    std::string warning;
};
void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name << " " << ::testing::PrintToString(c.args);
}

// The warning puts a value in single quotes when it is empty or has blanks, and writes bytes such
// as 0x01 or 0xc3 as \x and two digits. Jokers other than '-' and '_' are named once each:
// ",#x#*#,,#_#x," tells of 'x' and '*' only. A hexadecimal escape in these literals takes in any
// hexadecimal digits that follow it, so mind the next character when adding a case.
const PartCase k_part_cases[] = {
    {"integer", {"-X", "12abc"}, {"-X", "12"}, "-X 12abc is read as 12: 'abc' ignored"},
    {"strand_fraction", {"-r", "1.5"}, {"-r", "1"}, "-r 1.5 is read as 1: '.5' ignored"},
    {"long_spelling_exponent",
     {"--nbO", "1e3"},
     {"--nbO", "1"},
     "--nbO 1e3 is read as 1: 'e3' ignored"},
    {"hexadecimal", {"-T", "0x10"}, {"-T", "0"}, "-T 0x10 is read as 0: 'x10' ignored"},
    {"blanks_and_sign", {"-X", " +7 8"}, {"-X", "7"}, "-X ' +7 8' is read as 7: ' 8' ignored"},
    {"display", {"-d", "2,"}, {"-d", "2"}, "-d 2, is read as 2: ',' ignored"},
    {"sort", {"-s", "43x"}, {"-s", "43"}, "-s 43x is read as 43: 'x' ignored"},
    {"matrix", {"-M", "1.9"}, {"-M", "1"}, "-M 1.9 is read as 1: '.9' ignored"},
    {"control_byte", {"-c", "1\x01"}, {"-c", "1"}, "-c 1\\x01 is read as 1: '\\x01' ignored"},
    {"real", {"-E", "1e-5x"}, {"-E", "1e-5"}, "-E 1e-5x is read as 1e-05: 'x' ignored"},
    {"real_second_point", {"-t", "0.5.5"}, {"-t", "0.5"}, "-t 0.5.5 is read as 0.5: '.5' ignored"},
    {"real_without_number", {"-w", "abc"}, {"-w", "0"}, "-w abc is read as 0: 'abc' ignored"},
    {"real_empty", {"-e", ""}, {"-e", "0"}, "-e '' is read as 0: no number given"},
    {"real_blanks", {"-e", " \t"}, {"-e", "0"}, "-e ' \\x09' is read as 0: no number given"},
    {"gaps_third_value",
     {"-G", "-16,-4,7"},
     {"-G", "-16,-4"},
     "-G -16,-4,7 is read as -16,-4: ',7' ignored"},
    {"gaps_signs_changed", {"-G", "8,2x"}, {"-G", "8,2"}, "-G 8,2x is read as 8,2: 'x' ignored"},
    {"windows", {"-W", "10,100z"}, {"-W", "10,100"}, "-W 10,100z is read as 10,100: 'z' ignored"},
    {"lambda",
     {"-L", "0.2,0.05x"},
     {"-L", "0.2,0.05"},
     "-L 0.2,0.05x is read as 0.2,0.05: 'x' ignored"},
    {"cost_pieces",
     {"-C", "5x,-4y"},
     {"-C", "5,-4"},
     "-C 5x,-4y is read as 5,-4: 'x', 'y' ignored"},
    {"cost_middle_piece",
     {"-C", "6,-2;,-1"},
     {"-C", "6,-2,-1"},
     "-C 6,-2;,-1 is read as 6,-2,-1: ';' ignored"},
    {"cost_signs_changed",
     {"-C", "-5x,4"},
     {"-C", "-5,4"},
     "-C -5x,4 is read as -5,4: 'x' ignored"},
    {"sixteen_costs",
     {"-C", "5,-4,-3,-4,-4,5,-4,-3,-3,-4,5,-4,-4,-3,-4,5.0"},
     {"-C", "5,-4,-3,-4,-4,5,-4,-3,-3,-4,5,-4,-4,-3,-4,5"},
     "-C 5,-4,-3,-4,-4,5,-4,-3,-3,-4,5,-4,-4,-3,-4,5.0 is read as "
     "5,-4,-3,-4,-4,5,-4,-3,-3,-4,5,-4,-4,-3,-4,5: '.0' ignored"},
    {"pattern_joker",
     {"-p", "###x###"},
     {"-p", "###-###"},
     "-p ###x### is read as ###-###: 'x' taken as a joker"},
    {"pattern_blank",
     {"-p", "##, #@"},
     {"-p", "##,-#@"},
     "-p '##, #@' is read as ##,-#@: ' ' "
     "taken as a joker"},
    {"pattern_jokers_once_each_empty_pieces_skipped",
     {"-p", ",#x#*#,,#_#x,"},
     {"-p", "#-#-#,#-#-"},
     "-p ,#x#*#,,#_#x, is read as #-#-#,#-#-: 'x', '*' taken as jokers"},
    // A character of two bytes is two jokers.
    {"pattern_two_byte_character",
     {"-p", "##\xc3\xa9#"},
     {"-p", "##--#"},
     "-p ##\xc3\xa9# is read as ##--#: '\\xc3', '\\xa9' taken as jokers"},
    {"pattern_control_byte",
     {"-p", "#\x7f#"},
     {"-p", "#-#"},
     "-p #\\x7f# is read as #-#: '\\x7f' taken as a joker"},
};

class ReadInPart : public CommandLine, public ::testing::WithParamInterface<PartCase> {};

TEST_P(ReadInPart, WarnsOfWhatItLeftAndReadsAsTheWholeValue) {
    const PartCase& c = GetParam();
    // The full form is read first and its values, warnings and log are set aside as the reference.
    // No expected numbers are needed in the table, because the partial form has to come to the
    // same state.
    ASSERT_EQ(parse(c.whole), cli_action::run);
    const std::string whole_values                = values_in_force(cl_.opt);
    const std::vector<std::string> whole_warnings = cl_.warnings;
    const std::string whole_log                   = warnings_;

    // Without the reset the comparison would be spoilt by state that outlives a call: the largest
    // magnitude is a running maximum and the stored options persist. The second reading has to
    // start from the same defaults as the first.
    cl_ = command_line{};
    ASSERT_EQ(parse(c.args), cli_action::run);
    EXPECT_EQ(values_in_force(cl_.opt), whole_values);
    // The warning about leftovers comes before those on signs. For "-5x,4" the value is told as
    // read, -5,4, and the sign warnings follow exactly as they do for "-5,4". The log must contain
    // the same messages in the same order.
    std::vector<std::string> expected = {c.warning};
    expected.insert(expected.end(), whole_warnings.begin(), whole_warnings.end());
    EXPECT_EQ(cl_.warnings, expected);
    EXPECT_EQ(warnings_, "* Warning : \"" + c.warning + "\" \n" + whole_log);
}

INSTANTIATE_TEST_SUITE_P(Values, ReadInPart, ::testing::ValuesIn(k_part_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// Values read whole warn of nothing: blanks before a number or after it, a sign, the '_' joker,
// empty pattern pieces, every kind of value at its limits.
TEST_F(CommandLine, WholeValuesWarnOfNothing) {
    // cl_ is not reset between the lines, so a warning kept from one of them would still show at
    // the next. The sixteen costs 1 to 16 belong here too: their mismatches are positive, but a
    // full matrix is taken as given and brings no sign warning.
    const std::vector<std::vector<std::string>> lines = {
        {"-X", " +30", "-O", "5 ", "-r", "0", "-d", "3", "-s", "77", "-M", "4", "-S", "0"},
        {"-E", "1e-100", "-e", "6", "-t", "0.5 ", "-w", "1e16", "-c", "1", "-T", "0"},
        {"-G", "-5, -1", "-W", "0,2147483647 ", "-L", " 0.2, 5e-2", "-C", " 6, -2 ,-1 "},
        {"-C", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "-p", ",##_#,,-@#,"},
        {"--Xdrop", "0", "--nbO", "2147483647", "--Lambda", "1e-9,1e9", "-i", "100"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        ASSERT_EQ(parse(line), cli_action::run);
        EXPECT_EQ(cl_.warnings, std::vector<std::string>{});
        EXPECT_EQ(warnings_, "");
    }
}

// A refused value is refused without a warning; the warnings of the values before it are kept.
TEST_F(CommandLine, RefusedValueIsNotToldAsReadInPart) {
    // Each value has leftover text and is also refusable for another reason, which must win: 19
    // has units digit 9, 101 is out of range, 100 exceeds 10, "--" has no weight, five costs are a
    // wrong count, and 1e-400 is too small for a double. A warning as well would tell the user
    // that a refused value had been accepted.
    const std::vector<std::vector<std::string>> lines = {
        {"-s", "19x"},        {"-X", "101x"},     {"-W", "100,10x"}, {"-p", "#x,--"},
        {"-C", "1x,2,3,4,5"}, {"-L", "0.2,2e9x"}, {"-E", "1e-400x"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        refusal(line);
        EXPECT_EQ(cl_.warnings, std::vector<std::string>{});
        EXPECT_EQ(warnings_, "");
    }
    // The 30 was accepted with a warning before the unknown option was met, so that warning stays,
    // both in the list and in the log. The exact comparison with one entry also shows that the
    // refusals above left nothing behind in cl_.
    const run_error e = refusal({"-X", "30x", "-Z"});
    EXPECT_TRUE(e.with_usage);
    EXPECT_EQ(cl_.warnings, std::vector<std::string>{"-X 30x is read as 30: 'x' ignored"});
    EXPECT_EQ(warnings_, "* Warning : \"-X 30x is read as 30: 'x' ignored\" \n");
}

// Long options take whole numbers only: a value read in part is refused, not warned of.
TEST_F(CommandLine, LongOptionsStayStrict) {
    const std::vector<std::vector<std::string>> lines = {
        {"--threads", "4x"},
        {"--threads=4.0"},
        {"--piece-length", "1e6"},
        {"--chunks", "1-2x"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        refusal(line);
        EXPECT_EQ(warnings_, "");
    }
}

// ---------------------------------------------------------------------------------------------
// Long options without a short spelling: "--name value" or "--name=value", whole values only

struct LongCase {
    const char* name;
    std::vector<std::string> args;
    // The predicate takes the whole command line, not only the options, because the names given to
    // --dotplot and --merge-keys are stored beside the options.
    std::function<bool(const command_line&)> holds;
};
void PrintTo(const LongCase& c, std::ostream* os) {
    *os << c.name << " " << ::testing::PrintToString(c.args);
}

// A value may follow as the next element or after "=", and only the first "=" separates:
// "--dotplot=a=b.svg" gives the name "a=b.svg". The next element is taken whatever it looks like,
// so "--dotplot -X" names a file "-X" and leaves the X-drop at its default of 25.
const LongCase k_long_cases[] = {
    {"threads", {"--threads", "4"}, [](const command_line& c) { return c.opt.threads == 4; }},
    {"threads_attached",
     {"--threads=256"},
     [](const command_line& c) { return c.opt.threads == 256; }},
    // The number is read by strtol: blanks and a sign may come before it.
    {"threads_sign",
     {"--threads", " +3"},
     [](const command_line& c) { return c.opt.threads == 3; }},
    {"piece_length",
     {"--piece-length", "2147483647"},
     [](const command_line& c) { return c.opt.piece_length == 2147483647; }},
    {"piece_length_attached",
     {"--piece-length=1"},
     [](const command_line& c) { return c.opt.piece_length == 1; }},
    {"quiet", {"--quiet"}, [](const command_line& c) { return c.opt.quiet; }},
    {"gapped_stats", {"--gapped-stats"}, [](const command_line& c) { return c.opt.gapped_stats; }},
    {"cull", {"--cull"}, [](const command_line& c) { return c.opt.cull; }},
    {"min_length",
     {"--min-length", "1"},
     [](const command_line& c) { return c.opt.min_length == 1; }},
    {"min_identity_whole",
     {"--min-identity=100"},
     [](const command_line& c) { return c.opt.min_identity == 100.0; }},
    {"min_identity_decimals",
     {"--min-identity", "97.25"},
     [](const command_line& c) { return c.opt.min_identity == 97.25; }},
    {"min_identity_zero_is_none",
     {"--min-identity", "0"},
     [](const command_line& c) { return c.opt.min_identity == 0.0; }},
    // Without --merge-keys the run chooses and cuts at -O itself.
    {"one_to_one",
     {"--one-to-one", "-O", "7"},
     [](const command_line& c) {
         // Compare with the next case, where the same -O 7 ends up elsewhere. Here the limit is
         // applied by the run, so output_limit holds 7 and deferred_limit stays 0.
         return c.opt.one_to_one && c.opt.output_limit == 7 && c.opt.deferred_limit == 0;
     }},
    // With --merge-keys the job writes every record and its keys tell the -O given.
    {"one_to_one_job",
     {"--one-to-one", "-O", "7", "-d", "2", "--merge-keys", "job.keys"},
     [](const command_line& c) {
         // The limit moves to deferred_limit and output_limit becomes the largest int. Code that
         // wants the number the user gave must therefore look at deferred_limit in such a job,
         // because output_limit no longer tells it.
         return c.opt.one_to_one && c.opt.output_limit == 2147483647 && c.opt.deferred_limit == 7;
     }},
    {"max_occurrences",
     {"--max-occurrences", "1"},
     [](const command_line& c) { return c.opt.max_occurrences == 1; }},
    {"max_occurrences_attached",
     {"--max-occurrences=2147483647"},
     [](const command_line& c) { return c.opt.max_occurrences == 2147483647; }},
    {"max_occurrences_auto",
     {"--max-occurrences=auto"},
     [](const command_line& c) { return c.opt.max_occurrences == MAX_OCCURRENCES_AUTO; }},
    {"max_occurrences_count_after_auto",
     {"--max-occurrences", "auto", "--max-occurrences", "3"},
     [](const command_line& c) { return c.opt.max_occurrences == 3; }},
    {"max_occurrences_auto_after_count",
     {"--max-occurrences", "3", "--max-occurrences", "auto"},
     [](const command_line& c) { return c.opt.max_occurrences == MAX_OCCURRENCES_AUTO; }},
    {"extend_far", {"--extend-far"}, [](const command_line& c) { return c.opt.extend_far; }},
    // --far-xdrop turns --extend-far on, whatever -X says; -X stays the other extensions'.
    {"far_xdrop",
     {"--far-xdrop", "120", "-X", "30"},
     [](const command_line& c) {
         // Two separate thresholds result from this line: 120 for the far extensions and 30 for
         // the others. The -X after it does not overwrite the far value, and extend_far is on
         // although it was not given.
         return c.opt.extend_far && c.opt.far_xdrop == 120 && c.opt.xdrop == 30;
     }},
    {"far_xdrop_bounds",
     {"--far-xdrop=1", "--far-xdrop=10000"},
     [](const command_line& c) { return c.opt.extend_far && c.opt.far_xdrop == 10000; }},
    {"seeds", {"--seeds", "auto"}, [](const command_line& c) { return c.opt.seeds_auto; }},
    // The later of -p and --seeds auto wins.
    {"seeds_after_p",
     {"-p", "##-#", "--seeds=auto"},
     [](const command_line& c) { return c.opt.seeds_auto; }},
    {"p_after_seeds",
     {"--seeds=auto", "-p", "##-#"},
     [](const command_line& c) { return !c.opt.seeds_auto && c.opt.seeds.pattern[0] == "##-#"; }},
    {"format",
     {"--format", "maf"},
     [](const command_line& c) { return c.opt.format == standard_format::maf; }},
    {"format_attached",
     {"--format=bed2"},
     [](const command_line& c) { return c.opt.format == standard_format::bed2; }},
    {"format_later_wins",
     {"--format", "paf", "--format=blast6"},
     [](const command_line& c) { return c.opt.format == standard_format::blast6; }},
    {"dotplot",
     {"--dotplot", "p.svg"},
     [](const command_line& c) { return c.dotplot_name == "p.svg"; }},
    // The next element is the value, whatever it is.
    {"dotplot_takes_next_element",
     {"--dotplot", "-X"},
     [](const command_line& c) { return c.dotplot_name == "-X" && c.opt.xdrop == 25; }},
    {"dotplot_attached",
     {"--dotplot=a=b.svg"},
     [](const command_line& c) { return c.dotplot_name == "a=b.svg"; }},
    {"chunks",
     {"--chunks", "2-5"},
     [](const command_line& c) { return c.opt.chunk_first == 2 && c.opt.chunk_last == 5; }},
    {"chunks_attached",
     {"--chunks=3-3"},
     [](const command_line& c) { return c.opt.chunk_first == 3 && c.opt.chunk_last == 3; }},
    {"merge_keys",
     {"--merge-keys", "k.tsv", "-d", "3"},
     [](const command_line& c) { return c.keys_name == "k.tsv"; }},
    {"merge_keys_attached",
     {"--merge-keys=k.tsv", "-d", "0"},
     [](const command_line& c) { return c.keys_name == "k.tsv"; }},
};

class LongOptions : public CommandLine, public ::testing::WithParamInterface<LongCase> {};

TEST_P(LongOptions, ReachTheirFieldWithoutWarning) {
    EXPECT_EQ(parse(GetParam().args), cli_action::run);
    EXPECT_TRUE(GetParam().holds(cl_));
    // The list must stay empty because these options do not read a value in part: it is taken
    // whole or refused. The refusals are in the table below.
    EXPECT_EQ(cl_.warnings, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Lines, LongOptions, ::testing::ValuesIn(k_long_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The limits are tried from just outside: 0 and 10001 for an X-drop of 1 to 10000, 100.01 for a
// percentage, and 2147483648, one more than an int holds. The twenty-digit number exceeds even a
// 64-bit long. Forms that strtod would accept, such as 9e1 and nan, are refused as percentages.
// For a known option the message quotes the name without "=" and value, whereas an unknown element
// is quoted whole.
const RefusalCase k_long_refusal_cases[] = {
    {"threads_without_value",
     {"--threads"},
     false,
     error_text("\"--threads\" found without argument")},
    {"threads_empty",
     {"--threads="},
     true,
     error_text("\"--threads\" is not followed by a number of threads from 1 to 256")},
    {"threads_zero",
     {"--threads", "0"},
     true,
     error_text("\"--threads\" is not followed by a number of threads from 1 to 256")},
    {"threads_trailing_blank",
     {"--threads", "4 "},
     true,
     error_text("\"--threads\" is not followed by a number of threads from 1 to 256")},
    {"threads_beyond_long",
     {"--threads=99999999999999999999"},
     true,
     error_text("\"--threads\" is not followed by a number of threads from 1 to 256")},
    {"piece_length_without_value",
     {"--piece-length"},
     false,
     error_text("\"--piece-length\" found without argument")},
    {"piece_length_zero",
     {"--piece-length=0"},
     true,
     error_text("\"--piece-length\" is not followed by a positive length")},
    {"piece_length_beyond_int",
     {"--piece-length", "2147483648"},
     true,
     error_text("\"--piece-length\" is not followed by a positive length")},
    {"max_occurrences_without_value",
     {"--max-occurrences"},
     false,
     error_text("\"--max-occurrences\" found without argument")},
    {"max_occurrences_zero",
     {"--max-occurrences", "0"},
     true,
     error_text("\"--max-occurrences\" is not followed by a positive count or auto")},
    {"max_occurrences_negative",
     {"--max-occurrences=-5"},
     true,
     error_text("\"--max-occurrences\" is not followed by a positive count or auto")},
    {"max_occurrences_beyond_int",
     {"--max-occurrences", "2147483648"},
     true,
     error_text("\"--max-occurrences\" is not followed by a positive count or auto")},
    // Only the cap takes auto.
    {"threads_auto",
     {"--threads", "auto"},
     true,
     error_text("\"--threads\" is not followed by a number of threads from 1 to 256")},
    {"max_occurrences_auto_misspelt",
     {"--max-occurrences", "Auto"},
     true,
     error_text("\"--max-occurrences\" is not followed by a positive count or auto")},
    {"max_occurrences_auto_attached_text",
     {"--max-occurrences=auto2"},
     true,
     error_text("\"--max-occurrences\" is not followed by a positive count or auto")},
    {"max_occurrences_part_read",
     {"--max-occurrences", "100k"},
     true,
     error_text("\"--max-occurrences\" is not followed by a positive count or auto")},
    {"far_xdrop_without_value",
     {"--far-xdrop"},
     false,
     error_text("\"--far-xdrop\" found without argument")},
    {"far_xdrop_zero",
     {"--far-xdrop", "0"},
     true,
     error_text("\"--far-xdrop\" is not followed by an X-drop from 1 to 10000")},
    {"far_xdrop_beyond_bound",
     {"--far-xdrop=10001"},
     true,
     error_text("\"--far-xdrop\" is not followed by an X-drop from 1 to 10000")},
    {"far_xdrop_part_read",
     {"--far-xdrop", "100x"},
     true,
     error_text("\"--far-xdrop\" is not followed by an X-drop from 1 to 10000")},
    {"quiet_with_value", {"--quiet=1"}, true, error_text("\"--quiet\" takes no value")},
    {"cull_with_value", {"--cull=on"}, true, error_text("\"--cull\" takes no value")},
    {"one_to_one_with_value",
     {"--one-to-one=1"},
     true,
     error_text("\"--one-to-one\" takes no value")},
    {"min_length_zero",
     {"--min-length", "0"},
     true,
     error_text("\"--min-length\" is not followed by a positive length")},
    {"min_length_part_read",
     {"--min-length=1kb"},
     true,
     error_text("\"--min-length\" is not followed by a positive length")},
    {"min_identity_without_value",
     {"--min-identity"},
     false,
     error_text("\"--min-identity\" found without argument")},
    {"min_identity_above_100",
     {"--min-identity", "100.01"},
     true,
     error_text("\"--min-identity\" is not followed by a percentage from 0 to 100")},
    {"min_identity_negative",
     {"--min-identity=-1"},
     true,
     error_text("\"--min-identity\" is not followed by a percentage from 0 to 100")},
    {"min_identity_exponent",
     {"--min-identity", "9e1"},
     true,
     error_text("\"--min-identity\" is not followed by a percentage from 0 to 100")},
    {"min_identity_percent_sign",
     {"--min-identity", "95%"},
     true,
     error_text("\"--min-identity\" is not followed by a percentage from 0 to 100")},
    {"min_identity_two_points",
     {"--min-identity", "9.5.1"},
     true,
     error_text("\"--min-identity\" is not followed by a percentage from 0 to 100")},
    {"min_identity_not_a_number",
     {"--min-identity", "nan"},
     true,
     error_text("\"--min-identity\" is not followed by a percentage from 0 to 100")},
    {"seeds_without_value", {"--seeds"}, false, error_text("\"--seeds\" found without argument")},
    {"seeds_other_value",
     {"--seeds", "24"},
     true,
     error_text("\"--seeds\" is followed by \"24\", which is not auto (give the patterns "
                "themselves with -p)")},
    {"gapped_stats_empty_value",
     {"--gapped-stats="},
     true,
     error_text("\"--gapped-stats\" takes no value")},
    {"format_without_value",
     {"--format"},
     false,
     error_text("\"--format\" found without argument")},
    {"format_empty",
     {"--format="},
     true,
     error_text(
         "\"--format\" is followed by \"\", which is none of paf, maf, blast6, bed, bed2, sam")},
    {"format_case",
     {"--format", "PAF"},
     true,
     error_text(
         "\"--format\" is followed by \"PAF\", which is none of paf, maf, blast6, bed, bed2, sam")},
    {"dotplot_without_value",
     {"--dotplot"},
     false,
     error_text("\"--dotplot\" found without filename")},
    {"dotplot_empty", {"--dotplot="}, true, error_text("\"--dotplot\" found without filename")},
    {"dotplot_empty_element",
     {"--dotplot", ""},
     true,
     error_text("\"--dotplot\" found without filename")},
    {"merge_keys_without_value",
     {"--merge-keys"},
     false,
     error_text("\"--merge-keys\" found without filename")},
    {"merge_keys_empty",
     {"--merge-keys="},
     true,
     error_text("\"--merge-keys\" found without filename")},
    {"chunks_without_value",
     {"--chunks"},
     false,
     error_text("\"--chunks\" found without argument")},
    {"chunks_empty",
     {"--chunks="},
     true,
     error_text("\"--chunks\" is followed by \"\", which is not a range A-B of first-file chunks")},
    {"chunks_from_zero",
     {"--chunks", "0-2"},
     true,
     error_text(
         "\"--chunks\" is followed by \"0-2\": the chunks of the first file are counted from 1")},
    {"chunks_reversed",
     {"--chunks=3-2"},
     true,
     error_text("\"--chunks\" is followed by \"3-2\", whose first chunk comes after its last one")},
    // Names are whole words: no abbreviation, no suffix, no case change.
    {"abbreviated", {"--thread", "4"}, true, error_text("\"--thread\" is not a valid argument")},
    {"suffixed", {"--quietly"}, true, error_text("\"--quietly\" is not a valid argument")},
    {"capitalised", {"--Quiet"}, true, error_text("\"--Quiet\" is not a valid argument")},
    // The classic options have no attached form.
    {"classic_attached",
     {"--Xdrop=30"},
     true,
     error_text("\"--Xdrop=30\" is not a valid argument")},
    {"classic_flag_attached",
     {"--lowercase=1"},
     true,
     error_text("\"--lowercase=1\" is not a valid argument")},
    {"help_attached", {"--help="}, true, error_text("\"--help=\" is not a valid argument")},
    {"short_attached", {"-l=1"}, true, error_text("\"-l=1\" is not a valid argument")},
};

// A second table for the same suite, so the long options are held to the same status, usage flag
// and exact text. The prefix has to differ from the one used for the first table, as it is what
// keeps the two sets of test names apart.
INSTANTIATE_TEST_SUITE_P(LongLines, Refusals, ::testing::ValuesIn(k_long_refusal_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The library reads the same warnings without printing them, keeps them in the request, and a
// search prints them first on its own log; a request built by hand has none.
TEST(LibraryWarnings, ReachTheLogOfTheSearch) {
    TempFile fasta;
    // Parsing through the library stores the warnings in the request in the order in which they
    // arose. The one for -C names no option, because it concerns the sign and not leftover text,
    // and neither carries the "* Warning" frame, which is added when they are printed.
    const vedo::search_request r =
        vedo::parse_arguments({"-X", "12abc", "-C", "-5", "-r", "0", fasta.path()});
    const std::vector<std::string> expected = {"-X 12abc is read as 12: 'abc' ignored",
                                               "match costs are converted into positive value"};
    EXPECT_EQ(r.warnings, expected);
    EXPECT_EQ(vedo::options_of(r).xdrop, 12);

    std::string log;
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the search, so the test shows both that the warnings reach the
    // stream given and that they do not appear a second time elsewhere. The capture has to be
    // ended before the text is compared.
    log = capture([&](std::FILE* out) { vedo::run(r, out); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const std::string told = "* Warning : \"-X 12abc is read as 12: 'abc' ignored\" \n"
                             "* Warning : \"match costs are converted into positive value\" \n";
    // Only the start of the log is compared, since the search writes its own lines after the
    // warnings. Taking as many characters as told has makes the test one of both content and
    // position: anything printed ahead of the warnings would shift them and fail it.
    EXPECT_EQ(log.substr(0, told.size()), told) << log;

    // Without a log the search runs all the same.
    EXPECT_NE(vedo::run(r, nullptr), nullptr);
    EXPECT_EQ(vedo::parse_arguments({"-X", "12", fasta.path()}).warnings,
              std::vector<std::string>{});
}
