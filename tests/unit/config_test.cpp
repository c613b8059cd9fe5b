// Parameters, letter tables, the substitution matrix and the command line read in-process.
// Refused command lines and the help screen are pinned by the golden cases of tests/cli.
#include "config/config.h"
#include "order/order.h"
#include "test_util.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int code_of(char letter) {
    return gv_letter_code[static_cast<unsigned char>(letter)];
}

int score(char row_letter, char column_letter) {
    return gp_substitution_matrix[code_of(row_letter)][code_of(column_letter)];
}

// A small FASTA file that exists for the length of one test.
class TempFile {
  public:
    TempFile() {
        char name[]       = "/tmp/vedo_config_test_XXXXXX";
        const int fd      = mkstemp(name);
        path_             = name;
        const char text[] = ">tiny\nACGTACGTACGTACGTACGT\n";
        if (fd >= 0) {
            EXPECT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
            close(fd);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Runs parse_command_line on "vedo <args> <tiny file>" after the defaults are set.
class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override { set_default_parameters(); }
    void TearDown() override {
        if (gp_output_file) std::fclose(gp_output_file);
        gp_output_file = nullptr;
    }

    void parse(std::vector<std::string> args, bool with_file = true) {
        storage_ = {"vedo"};
        for (std::string& a : args)
            storage_.push_back(a);
        if (with_file) storage_.push_back(fasta_.path());
        argv_.clear();
        for (std::string& s : storage_)
            argv_.push_back(s.data());
        argv_.push_back(nullptr);
        parse_command_line(static_cast<int>(storage_.size()), argv_.data());
    }

    // parse() with the error stream captured.
    std::string parse_capturing(std::vector<std::string> args) {
        ::testing::internal::CaptureStderr();
        parse(std::move(args));
        return ::testing::internal::GetCapturedStderr();
    }

    TempFile fasta_;
    std::vector<std::string> storage_;
    std::vector<char*> argv_;
};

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
        const char* at     = c ? std::strchr(gv_alphabet, c) : nullptr;
        const int expected = at ? static_cast<int>(at - gv_alphabet) : -1;
        EXPECT_EQ(gv_letter_code[c], expected) << "character " << c;
    }
}

TEST(LetterTables, LowercaseCodesBehaveAsTheirCapitals) {
    set_default_parameters();
    for (int code = 0; code < 16; ++code) {
        EXPECT_EQ(gv_alphabet[code + 16], gv_alphabet[code] - 'A' + 'a');
        EXPECT_EQ(gv_nucleotide_value[code + 16], gv_nucleotide_value[code]);
        EXPECT_EQ(gv_unseedable[code + 16], gv_unseedable[code]);
    }
}

TEST(LetterTables, DefaultsRestoreTheUnseedableTableAfterLowercaseMasking) {
    set_default_parameters();
    for (int code = 16; code < 32; ++code)
        gv_unseedable[code] = 1;
    set_default_parameters();
    for (const char* letter = "acgtruACGTRU"; *letter; ++letter)
        EXPECT_EQ(gv_unseedable[code_of(*letter)], 0) << *letter;
    for (const char* letter = "NnKWSMVHDBkwsmvhdb"; *letter; ++letter)
        EXPECT_EQ(gv_unseedable[code_of(*letter)], 1) << *letter;
}

// ---------------------------------------------------------------------------------------------
// Four-cost rule

struct PairCase {
    const char* name;
    char row, column;
    int expected;
};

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

TEST_P(FourCostRule, ScoresEachPairByItsKind) {
    set_default_parameters();
    const int costs[4] = {7, -1, -2, -3};
    std::memcpy(gp_costs, costs, sizeof costs);
    initialise_substitution_matrix();
    EXPECT_EQ(score(GetParam().row, GetParam().column), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Pairs, FourCostRule, ::testing::ValuesIn(k_four_cost_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FourCostRule, DefaultCostsGiveTheDefaultScores) {
    set_default_parameters();
    EXPECT_EQ(score('A', 'A'), 5);
    EXPECT_EQ(score('A', 'G'), -3);
    EXPECT_EQ(score('A', 'C'), -4);
    EXPECT_EQ(score('A', 'N'), -4);
    EXPECT_EQ(score('U', 'A'), score('T', 'A'));
    EXPECT_EQ(gv_max_abs_cost, 5);
    EXPECT_EQ(gp_full_matrix, 0);
}

// U and u are indistinguishable from T in every row and column, whatever the costs.
TEST(FourCostRule, UScoresExactlyAsTEverywhere) {
    set_default_parameters();
    const int costs[4] = {4, -9, -6, -2};
    std::memcpy(gp_costs, costs, sizeof costs);
    initialise_substitution_matrix();
    for (int other = 0; other < 32; ++other) {
        for (int u : {7, 23}) {
            EXPECT_EQ(gp_substitution_matrix[u][other], gp_substitution_matrix[3][other]);
            EXPECT_EQ(gp_substitution_matrix[other][u], gp_substitution_matrix[other][3]);
        }
    }
    EXPECT_EQ(gv_max_abs_cost, 9);
}

// ---------------------------------------------------------------------------------------------
// Costs and gaps from the command line

struct CostCase {
    const char* name;
    std::vector<std::string> args;
    int costs[4];
    int gap_open, gap_extend;
    const char* warning;  // "" when none is expected
};

const char k_match_warning[] = "* Warning : \"match costs are converted into positive value\" \n";
const char k_mismatch_warning[] = "* Warning : \"mismatch costs (transition/transversion/other) "
                                  "are converted into negative values\" \n";
const char k_gap_warning[] = "* Warning : \"gaps costs are converted into negative values\" \n";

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

class CostOptions : public CommandLine, public ::testing::WithParamInterface<CostCase> {};

TEST_P(CostOptions, StoreCostsGapsAndRebuildTheMatrix) {
    const CostCase& c = GetParam();
    EXPECT_EQ(parse_capturing(c.args), c.warning);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gp_costs[i], c.costs[i]) << "cost " << i;
    EXPECT_EQ(gp_gap_open, c.gap_open);
    EXPECT_EQ(gp_gap_extend, c.gap_extend);
    EXPECT_EQ(gp_full_matrix, 0);
    EXPECT_EQ(score('A', 'a'), c.costs[0]);
    EXPECT_EQ(score('A', 'C'), c.costs[1]);
    EXPECT_EQ(score('A', 'G'), c.costs[2]);
    EXPECT_EQ(score('N', 'A'), c.costs[3]);
    EXPECT_EQ(score('U', 'C'), score('T', 'C'));
}

INSTANTIATE_TEST_SUITE_P(Lines, CostOptions, ::testing::ValuesIn(k_cost_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandLine, PresetRowIsRecordedForTheHelpScreen) {
    parse({"-M", "0"});
    EXPECT_EQ(gp_matrix_index, 0);
}

// ---------------------------------------------------------------------------------------------
// The 16-value matrix

// Values 4i + j -> 10 * (i + 1) + j with the sign of a mismatch off the diagonal: every entry
// says which row base and column base it came from.
class FullMatrix : public CommandLine {
  protected:
    void SetUp() override {
        CommandLine::SetUp();
        std::string list;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                value_[i][j] = (i == j ? 1 : -1) * (10 * (i + 1) + j);
                if (!list.empty()) list += ',';
                list += std::to_string(value_[i][j]);
            }
        }
        EXPECT_EQ(parse_capturing({"-C", list}), "");  // no sign conversion, no warning
    }
    int value_[4][4];
};

TEST_F(FullMatrix, FirstFourValuesBecomeTheCosts) {
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(gp_costs[j], value_[0][j]);
    EXPECT_EQ(gp_full_matrix, 1);
}

TEST_F(FullMatrix, NucleotidePairsTakeTheirValue) {
    const char* bases = "ACGT";
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(score(bases[i], bases[j]), value_[i][j]) << bases[i] << bases[j];
            EXPECT_EQ(score(bases[i] + 32, bases[j]), value_[i][j]) << "lowercase row";
        }
}

TEST_F(FullMatrix, RScoresAsAAndYAsCAndUAsT) {
    EXPECT_EQ(score('R', 'G'), value_[0][2]);
    EXPECT_EQ(score('G', 'R'), value_[2][0]);
    EXPECT_EQ(score('Y', 'T'), value_[1][3]);
    EXPECT_EQ(score('r', 'y'), value_[0][1]);
    EXPECT_EQ(score('U', 'A'), value_[3][0]);
    EXPECT_EQ(score('A', 'u'), value_[0][3]);
    EXPECT_EQ(score('U', 'u'), value_[3][3]);
    EXPECT_EQ(score('U', 'R'), value_[3][0]);
}

// Every pair involving N or another ambiguity letter pays at least the largest given magnitude.
TEST_F(FullMatrix, AmbiguousPairsPayOneUniformPenalty) {
    const int largest = 43;  // |value_[3][3]|
    for (const char* a = "NKWSMVHDBnb"; *a; ++a)
        for (const char* b = "ACGTRYUNKacgtryun"; *b; ++b) {
            EXPECT_EQ(score(*a, *b), -largest) << *a << *b;
            EXPECT_EQ(score(*b, *a), -largest) << *b << *a;
        }
    EXPECT_GE(gv_max_abs_cost, largest);
}

TEST_F(FullMatrix, LaterShortCostsRestoreTheFourCostRule) {
    parse({"-C", "3"});
    EXPECT_EQ(gp_full_matrix, 0);
    EXPECT_EQ(score('A', 'C'), -3);
    EXPECT_EQ(score('A', 'N'), -3);
}

// ---------------------------------------------------------------------------------------------
// Composition correction

class CompositionCorrection : public ::testing::Test {
  protected:
    void SetUp() override {
        set_default_parameters();
        for (int j = 0; j < 4; ++j)
            rows_[j] = cells_[j];
    }
    void set_from_frequencies(const double f1[4], const double f2[4]) {
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                cells_[j][k] = f1[j] * f2[k];
    }
    double cells_[4][4];
    double* rows_[4];
};

TEST_F(CompositionCorrection, UniformCompositionChangesNothing) {
    const double uniform[4] = {0.25, 0.25, 0.25, 0.25};
    set_from_frequencies(uniform, uniform);
    int before[32][32];
    std::memcpy(before, gp_substitution_matrix, sizeof before);
    EXPECT_EQ(correct_matrix_bias(rows_), 0);
    EXPECT_EQ(std::memcmp(before, gp_substitution_matrix, sizeof before), 0);
}

// A-rich sequences: the common A/A pair loses reward, the rare C/C pair gains, and the rare
// C/T transition costs less.
TEST_F(CompositionCorrection, SkewedCompositionRescalesACGTEntriesOfEveryCaseBlock) {
    const double skewed[4] = {0.7, 0.1, 0.1, 0.1};
    set_from_frequencies(skewed, skewed);
    int before[32][32];
    std::memcpy(before, gp_substitution_matrix, sizeof before);
    EXPECT_EQ(correct_matrix_bias(rows_), 1);

    // trunc(5 * |ln 0.50 / ln(1/16)| + 0.5) = trunc(1.75)  = 1
    // trunc(5 * |ln 0.02 / ln(1/16)| + 0.5) = trunc(7.55)  = 7
    // trunc(-4 * |ln(1/16) / ln 0.08| - 0.5) = trunc(-4.89) = -4
    // trunc(-3 * |ln(1/16) / ln 0.02| - 0.5) = trunc(-2.63) = -2
    struct Expected {
        char row, column;
        int value;
    };
    const Expected expected[] = {
        {'A', 'A', 1},  {'C', 'C', 7}, {'A', 'C', -4}, {'C', 'T', -2}, {'T', 'C', -2},
        {'T', 'T', 7},  {'a', 'A', 1}, {'c', 'c', 7},  {'C', 't', -2}, {'U', 'C', -2},
        {'C', 'U', -2}, {'u', 'U', 7}, {'U', 'T', 7},  {'c', 'u', -2},
    };
    for (const Expected& e : expected)
        EXPECT_EQ(score(e.row, e.column), e.value) << e.row << e.column;

    for (const char* a = "RYNKrn"; *a; ++a)
        for (const char* b = "ACGTRYNacgt"; *b; ++b) {
            EXPECT_EQ(score(*a, *b), before[code_of(*a)][code_of(*b)]) << *a << *b;
            EXPECT_EQ(score(*b, *a), before[code_of(*b)][code_of(*a)]) << *b << *a;
        }
}

// One file all A, the other all C: the A/C pair has probability 0.99, where the off-diagonal
// factor has no finite value. The entry must stay a large finite penalty.
TEST_F(CompositionCorrection, DegenerateCompositionKeepsEntriesFinite) {
    const double only_a[4]   = {1.0, 0.0, 0.0, 0.0};
    const double mostly_c[4] = {0.0, 0.99, 0.005, 0.005};
    set_from_frequencies(only_a, mostly_c);
    EXPECT_EQ(correct_matrix_bias(rows_), 1);
    EXPECT_LT(score('A', 'C'), -1000);
    EXPECT_GT(score('A', 'A'), 0);
}

// ---------------------------------------------------------------------------------------------
// Other options read in-process

struct ValueCase {
    const char* name;
    std::vector<std::string> args;
    std::function<bool()> holds;
};

const ValueCase k_value_cases[] = {
    {"X_trailing_text_ignored", {"-X", "12abc"}, [] { return gp_xdrop == 12; }},
    {"X_leading_blanks_and_sign", {"--Xdrop", " +30"}, [] { return gp_xdrop == 30; }},
    {"d_long", {"--display", "5"}, [] { return gp_display == 5; }},
    {"r", {"-r", "0"}, [] { return gp_reverse == 0; }},
    {"l", {"-l"}, [] { return gp_lowercase == 1; }},
    {"lowercase_long", {"--lowercase"}, [] { return gp_lowercase == 1; }},
    {"T_long", {"--Tandems", "0"}, [] { return gp_tandem == 0; }},
    {"O_max", {"--nbO", "2147483647"}, [] { return gp_output_limit == 2147483647; }},
    {"S_long", {"--nbs", "3"}, [] { return gp_selected_chunk == 3; }},
    {"c", {"--hitcriterion", "1"}, [] { return gp_hitcriterion == 1; }},
    {"m", {"--mutations", "99"}, [] { return gp_mutations == 99; }},
    {"a", {"--alpha", "1"}, [] { return gp_alpha == 1; }},
    {"i", {"--indels", "100"}, [] { return gp_indels == 100; }},
    {"E_smallest", {"--Expectation", "1e-100"}, [] { return gp_expectation == 1e-100; }},
    {"e", {"--entropy", "6"}, [] { return gp_entropy == 6.0; }},
    {"t_trailing_text", {"--trim", "0.5x"}, [] { return gp_trim == 0.5; }},
    {"w_no_number_reads_zero", {"--window", "abc"}, [] { return gp_window_coef == 0.0; }},
    {"L_sets_both", {"--Lambda", "0.2,0.05"}, [] { return gp_lambda == 0.2 && gp_K == 0.05; }},
    {"W_equal_bounds",
     {"--Windows", "100,100"},
     [] { return gp_window_min == 100 && gp_window_max == 100; }},
    {"G_blank_before_second",
     {"--Gaps", "-5, -1"},
     [] { return gp_gap_open == -5 && gp_gap_extend == -1; }},
    {"later_option_wins", {"-X", "10", "-X", "20"}, [] { return gp_xdrop == 20; }},
    {"s_77",
     {"-s", "77"},
     [] {
         return gp_sort == 77 && gp_sort_chunk_mode == 7 && gp_sort_key == sort_criterion_key(7) &&
                gp_sort_chunk_key == sort_chunk_key(7);
     }},
    {"s_long_5",
     {"--sort", "5"},
     [] {
         return gp_sort == 5 && gp_sort_chunk_mode == 0 && gp_sort_key == sort_criterion_key(5) &&
                gp_sort_chunk_key == sort_chunk_key(0);
     }},
    {"p_symbol_anywhere",
     {"-p", "##,--"},
     [] { return gp_nb_motifs == 2 && gp_motif_span_min == 2 && gp_motif_span_max == 2; }},
    {"p_replaces_set",
     {"-p", "#", "--pattern", "###,##"},
     [] { return gp_nb_motifs == 2 && gp_motif_span[0] == 2 && gp_motif_span[1] == 3; }},
    {"p_empty_pieces_skipped",
     {"-p", ",##,,#,"},
     [] { return gp_nb_motifs == 2 && std::strcmp(gp_motif[0], "#") == 0; }},
};

class AcceptedValues : public CommandLine, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(AcceptedValues, ReachTheirParameter) {
    parse(GetParam().args);
    EXPECT_TRUE(GetParam().holds());
}

INSTANTIATE_TEST_SUITE_P(Lines, AcceptedValues, ::testing::ValuesIn(k_value_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandLine, DefaultsHoldWithoutOptions) {
    parse({});
    EXPECT_EQ(gv_nb_files, 1);
    EXPECT_EQ(gv_file_name[0], fasta_.path());
    EXPECT_EQ(gp_output_file, nullptr);
    EXPECT_EQ(gp_sort, 70);
    EXPECT_EQ(gp_sort_key, sort_criterion_key(0));
    EXPECT_EQ(gp_sort_chunk_key, sort_chunk_key(7));
    EXPECT_EQ(gp_nb_motifs, 2);
    EXPECT_STREQ(gp_motif[0], "###-#@-##@##");
    EXPECT_STREQ(gp_motif[1], "###--#-#--#-###");
}

TEST_F(CommandLine, TwoFilesAreFirstAndSecond) {
    TempFile second;
    parse({second.path()});
    EXPECT_EQ(gv_nb_files, 2);
    EXPECT_EQ(gv_file_name[0], second.path());
    EXPECT_EQ(gv_file_name[1], fasta_.path());
}

TEST_F(CommandLine, ThirtyTwoPatternsAreAccepted) {
    std::string list = "#";
    for (int k = 1; k < MAX_MOTIFS; ++k)
        list += ",#" + std::string(k % 5, '-') + "#";
    parse({"-p", list});
    EXPECT_EQ(gp_nb_motifs, MAX_MOTIFS);
}

// ---------------------------------------------------------------------------------------------
// The -o file

class OutputFile : public CommandLine {
  protected:
    std::string name(const char* leaf) { return std::string(dir_) + "/" + leaf; }
    void SetUp() override {
        CommandLine::SetUp();
        ASSERT_NE(mkdtemp(dir_), nullptr);
    }
    void TearDown() override {
        CommandLine::TearDown();
        for (const char* leaf : {"first", "second", "kept"})
            std::remove(name(leaf).c_str());
        rmdir(dir_);
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    char dir_[64] = "/tmp/vedo_output_test_XXXXXX";
};

TEST_F(OutputFile, IsOpenedOnceTheLineIsAcceptedAndTheLastOneWins) {
    parse({"-o", name("first"), "--output", name("second")});
    EXPECT_FALSE(exists(name("first")));
    EXPECT_TRUE(exists(name("second")));
    ASSERT_NE(gp_output_file, nullptr);
    EXPECT_EQ(result_stream(), gp_output_file);
}

TEST_F(OutputFile, RefusedLineLeavesAnExistingFileUntouched) {
    {
        FILE* f = std::fopen(name("kept").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier results\n", f);
        std::fclose(f);
    }
    EXPECT_EXIT(parse({"-o", name("kept"), "-X", "abc"}), ::testing::ExitedWithCode(1),
                "\"-X\" is not followed by an integer");
    FILE* f = std::fopen(name("kept").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "earlier results\n");
}

// ---------------------------------------------------------------------------------------------
// Help screen with the values in force

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    const char* line;  // a whole line the help screen must contain
};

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
};

class HelpInForce : public CommandLine, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpInForce, ShowsTheValueGiven) {
    parse(GetParam().args);
    ::testing::internal::CaptureStderr();
    print_usage();
    const std::string help = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(help.find(GetParam().line), std::string::npos) << help;
}

INSTANTIATE_TEST_SUITE_P(Values, HelpInForce, ::testing::ValuesIn(k_help_cases),
                         [](const auto& p) { return split_name(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Exit statuses of the lines that stop the reading

TEST_F(CommandLine, HelpAndVersionEndWithStatusZero) {
    EXPECT_EXIT(parse({"--help"}), ::testing::ExitedWithCode(0), "\\*  usage:");
    EXPECT_EXIT(parse({"--version"}), ::testing::ExitedWithCode(0), "^version 1\\.14\n$");
}

TEST_F(CommandLine, RefusalsEndWithStatusOne) {
    EXPECT_EXIT(parse({"-X"}, false), ::testing::ExitedWithCode(1),
                "^\\*\\* ERROR:\n  \"-X\" found without argument\n\\*  usage:");
    EXPECT_EXIT(parse({"-W", "9,3"}), ::testing::ExitedWithCode(1),
                "\"-W\" is followed by a minimum above the maximum");
    EXPECT_EXIT(parse({std::string(FILE_NAME_CAPACITY, 'x')}, false), ::testing::ExitedWithCode(1),
                "File name too long : \"x{64}\\.\\.\\.\" \\(at most 16383 characters\\)\n");
    // One character less fits the buffer: the name is then looked up (and not found).
    EXPECT_EXIT(parse({std::string(FILE_NAME_CAPACITY - 1, 'x')}, false),
                ::testing::ExitedWithCode(1), "Can't open file \"x{16383}\"\n");
}
