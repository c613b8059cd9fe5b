// --train: the scores it prints, given back by hand after the other options, give the very results
// of the trained run; the rounds are told on the error stream, the scores even with --quiet; a run
// without anything to train on fails with a message and leaves the results file as it was.
#include "e2e_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

struct train_case {
    const char* name;
    std::vector<std::string> files;  // names in the data directory
    std::vector<std::string> args;
};

void PrintTo(const train_case& c, std::ostream* os) {
    *os << c.name;
}

const train_case k_train_cases[] = {
    {"mitochondria_text", {"MT-human.fa", "MT-orang.fa"}, {"-d", "1"}},
    {"mitochondria_paf_threads",
     {"MT-human.fa", "MT-orang.fa"},
     {"--format", "paf", "--threads", "3"}},
    // Given scores are trained on their own scale and -X keeps a larger given value.
    {"slices_other_scale",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"-M", "1", "-X", "80", "-d", "2"}},
    {"coronaviruses_one_strand", {"cov_HCoV-OC43.fa", "cov_BCoV-ENT.fa"}, {"-r", "0", "-d", "5"}},
    {"self_comparison", {"Ssonnei_53G_plasmids.fa"}, {"-d", "3"}},
};

std::vector<std::string> paths_of(const train_case& c) {
    std::vector<std::string> args;
    for (const std::string& f : c.files)
        args.push_back(data_path(f.c_str()));
    args.insert(args.end(), c.args.begin(), c.args.end());
    return args;
}

// The options of the "trained scores: " line of err, split at blanks; empty when there is none.
std::vector<std::string> trained_options(const std::string& err) {
    static const std::regex line("(^|\n)trained scores: ([^\n]*)\n");
    std::smatch m;
    if (!std::regex_search(err, m, line)) return {};
    return split(m[2].str(), ' ');
}

class Train : public ::testing::TestWithParam<train_case> {};

// One result computed two ways: the trained run, and the run given its printed scores.
TEST_P(Train, PrintedScoresGivenBackGiveTheSameResults) {
    REQUIRE_DATA();
    std::vector<std::string> args    = paths_of(GetParam());
    std::vector<std::string> trained = args;
    trained.push_back("--train");
    const RunResult by_training = run_vedo(trained);
    ASSERT_EQ(by_training.status, 0) << by_training.err;
    const std::vector<std::string> scores = trained_options(by_training.err);
    ASSERT_EQ(scores.size(), 6u) << by_training.err;
    EXPECT_EQ(scores[0], "-C");
    EXPECT_EQ(split(scores[1], ',').size(), 16u);
    EXPECT_EQ(scores[2], "-G");
    EXPECT_EQ(scores[4], "-X");
    EXPECT_NE(by_training.err.find("training round 1: "), std::string::npos);
    ASSERT_FALSE(by_training.out.empty());

    args.insert(args.end(), scores.begin(), scores.end());
    const RunResult by_hand = run_vedo(args);
    ASSERT_EQ(by_hand.status, 0) << by_hand.err;
    EXPECT_EQ(by_hand.out, by_training.out);
    // The parameter header shows the trained scores, as that of the run given them.
    const auto header = [](const std::string& err) {
        const size_t at  = err.find("* Parameters");
        const size_t end = err.find("* Statistical parameters");
        return at == std::string::npos ? std::string() : err.substr(at, end - at);
    };
    EXPECT_FALSE(header(by_hand.err).empty());
    EXPECT_EQ(header(by_training.err), header(by_hand.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, Train, ::testing::ValuesIn(k_train_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// --quiet keeps the scores, which a split run needs, and drops the rounds.
TEST(TrainReport, QuietPrintsTheScoresOnly) {
    REQUIRE_DATA();
    const RunResult r = run_vedo(
        {data_path("MT-human.fa"), data_path("MT-orang.fa"), "--train", "--quiet", "-d", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(trained_options(r.err).size(), 6u) << r.err;
    EXPECT_EQ(r.err.find("training round"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("* Parameters"), std::string::npos) << r.err;
}

// The reverse strand of the two slices holds no alignment of E-value 1e-10 or less: the run fails
// before its results are written, and the results file keeps what it held.
TEST(TrainReport, NothingToTrainOnFailsAndKeepsTheResultsFile) {
    REQUIRE_DATA();
    const std::string results = temp_dir() + "/train_kept.txt";
    {
        std::ofstream out(results);
        out << "earlier results\n";
    }
    const RunResult r =
        run_vedo({data_path("Hpylori_26695_Bslice.fa"), data_path("Hpylori_J99_Bslice.fa"), "-r",
                  "1", "--train", "-o", results});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("* Error : --train found no alignment with an E-value of at most 1e-10"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(trained_options(r.err).empty());
    EXPECT_EQ(slurp(results), "earlier results\n");
}

}  // namespace
