// -O N: the output is the first N records of the same run without the limit, whatever the sort,
// the format or the number of chunks.
#include "e2e_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each case first runs the binary without a limit, then once per entry of limits with "-O N"
// appended to the same arguments, and compares record lines only, so comment lines may differ
// between the runs. One file name instead of two makes the run a self comparison.
struct limit_case {
    const char* name;
    std::vector<std::string> files;  // names in the data directory
    std::vector<std::string> args;
    std::vector<int> limits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// limit_case.
void PrintTo(const limit_case& c, std::ostream* os) {
    *os << c.name;
}

const limit_case k_limit_cases[] = {
    {"pair_by_score",
     {"Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"},
     {"-d", "2"},
     {1, 2, 5, 100}},
    {"pair_score_mode0",
     {"Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"},
     {"-d", "3", "-s", "0"},
     {1, 7}},
    {"pair_by_position",
     {"Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"},
     {"-d", "2", "-s", "4"},
     {5}},
    {"mitochondria", {"MT-human.fa", "MT-orang.fa"}, {"-d", "2"}, {1, 3}},
    {"self_one_chunk", {"lambda_virus.fa"}, {"-d", "2"}, {1, 2}},
    {"self_chunks_grouped", {"Ssonnei_53G_plasmids.fa"}, {"-d", "2"}, {1, 10}},
    {"self_chunks_by_score", {"Ssonnei_53G_plasmids.fa"}, {"-d", "2", "-s", "0"}, {1, 10, 50}},
};

// Record lines of an output, its comment lines left out.
std::vector<std::string> records(const std::string& out) {
    std::vector<std::string> r;
    for (const std::string& l : split_lines(out))
        if (!l.empty() && l[0] != '#') r.push_back(l);
    return r;
}

class OutputLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(OutputLimit, KeepsTheFirstRecordsOfTheUnlimitedRun) {
    REQUIRE_DATA();
    const limit_case& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& f : c.files)
        args.push_back(data_path(f.c_str()));
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult all = run_vedo(args);
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<std::string> every = records(all.out);
    // With at least three records, limits of 1 and 2 are sure to cut something off.
    ASSERT_GT(every.size(), 2u);

    for (int n : c.limits) {
        // Several limits share one test, so the trace tells which N a failure belongs to.
        SCOPED_TRACE("-O " + std::to_string(n));
        std::vector<std::string> limited_args = args;
        limited_args.insert(limited_args.end(), {"-O", std::to_string(n)});
        const RunResult limited = run_vedo(limited_args);
        ASSERT_EQ(limited.status, 0) << limited.err;
        // A limit may exceed the record count: with 40 records, N = 100 expects all 40, and
        // without the min the end iterator would pass the vector's end.
        const std::vector<std::string> expected(
            every.begin(), every.begin() + std::min<size_t>(every.size(), static_cast<size_t>(n)));
        EXPECT_EQ(records(limited.out), expected);
    }
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OutputLimit, ::testing::ValuesIn(k_limit_cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
