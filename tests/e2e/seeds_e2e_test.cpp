// --seeds auto on the real sequences: the patterns it prints are those it searches with, the same
// for every job of a split run, and the cost forecast of a run whose chance hits would take hours.
#include "e2e_support.h"

#include <string>
#include <vector>

namespace {

// The seed lines of the parameter header.
std::vector<std::string> seed_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(err))
        if (line.rfind("  seed", 0) == 0) lines.push_back(line);
    return lines;
}

struct AutoCase {
    const char* name;
    std::vector<std::string> files;
    const char* patterns;  // what --seeds auto picks for them
    const char* per_base;  // its expected chance hits per base, as the header prints them
    std::vector<std::string> options = {};  // given to both runs
};
void PrintTo(const AutoCase& c, std::ostream* os) {
    *os << c.name;
}

const AutoCase k_auto_cases[] = {
    // Small files keep the default pair.
    {"mito_pair", {"MT-human.fa", "MT-orang.fa"}, "###-#@-##@##,###--#-#--#-###", "0.53"},
    {"lambda_self", {"lambda_virus.fa"}, "###-#@-##@##,###--#-#--#-###", "0.56"},
    // 275 kb at 39 % GC: the default pair would meet about 6 chance hits per base.
    {"pylori_pair",
     {"Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"},
     "###-#@-##@##-#,###--#-#--#-###-#",
     "1.6"},
    // Only its first chunk searched (the choice is made from the whole file all the same).
    {"celegans_self",
     {"Celegans_ce_1Mb.fa"},
     "###-#@-##@##-##,###--#-##-##-###",
     "1.5",
     {"--chunks", "1-1"}},
};

class AutoSeeds : public ::testing::TestWithParam<AutoCase> {};

// The header shows the chosen pair and why, and the results are those of -p with that pair.
TEST_P(AutoSeeds, SearchesWithThePairItShows) {
    REQUIRE_DATA();
    const AutoCase& c = GetParam();
    std::vector<std::string> files;
    for (const std::string& f : c.files)
        files.push_back(data_path(f.c_str()));
    std::vector<std::string> with_auto = files, with_p = files;
    with_auto.insert(with_auto.end(), {"--seeds", "auto", "-d", "3"});
    with_p.insert(with_p.end(), {"-p", c.patterns, "-d", "3"});
    with_auto.insert(with_auto.end(), c.options.begin(), c.options.end());
    with_p.insert(with_p.end(), c.options.begin(), c.options.end());
    const RunResult a = run_vedo(with_auto);
    const RunResult p = run_vedo(with_p);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(a.out, p.out);
    const std::vector<std::string> shown = seed_lines(a.err);
    std::vector<std::string> expected    = seed_lines(p.err);
    expected.push_back(std::string("  seeds of --seeds auto: ") + c.per_base +
                       " chance hits expected per base of the second file, the lightest pair "
                       "of 18 to 30 bits with at most 2");
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, AutoSeeds, ::testing::ValuesIn(k_auto_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// Every job of a split run chooses from the whole files, whatever chunks it searches: the pair
// of the whole of C. elegans (22 bits), which a chunk alone would not pick.
TEST(AutoSeedsSplit, EveryJobChoosesTheSamePair) {
    REQUIRE_DATA();
    const std::string file = data_path("Celegans_ce_1Mb.fa");
    std::vector<std::string> first;
    for (const char* range : {"1-1", "4-4", "7-7"}) {
        SCOPED_TRACE(range);
        const RunResult job = run_vedo({file, "--seeds", "auto", "--chunks", range, "-d", "3"});
        ASSERT_EQ(job.status, 0) << job.err;
        const std::vector<std::string> lines = seed_lines(job.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("\"###-#@-##@##-##\""), std::string::npos) << lines[0];
        if (first.empty()) first = lines;
        EXPECT_EQ(lines, first);
    }
}

// --preset genome is the options it names, where it stands: the same bytes as those options, and
// an option after it takes its own value back.
TEST(GenomePreset, IsTheOptionsItNames) {
    REQUIRE_DATA();
    const std::vector<std::string> files = {data_path("Hpylori_26695_Bslice.fa"),
                                            data_path("Hpylori_J99_Bslice.fa")};
    auto run                             = [&](std::vector<std::string> options) {
        options.insert(options.begin(), files.begin(), files.end());
        const RunResult r = run_vedo(options);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    };
    const RunResult preset = run({"--preset", "genome", "-d", "2"});
    const RunResult named  = run({"--seeds", "auto", "--max-occurrences", "auto", "--far-xdrop",
                                  "200", "--realign", "--cull", "-d", "2"});
    EXPECT_EQ(preset.out, named.out);
    EXPECT_EQ(seed_lines(preset.err), seed_lines(named.err));
    EXPECT_EQ(
        run({"--preset=genome", "-p", "###-#@-##@##,###--#-#--#-###", "--max-occurrences", "5",
             "-d", "2"})
            .out,
        run({"--max-occurrences", "5", "--far-xdrop", "200", "--realign", "--cull", "-d", "2"})
            .out);
    const RunResult refused = run_vedo({files[0], files[1], "--preset", "bacteria"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("which is not genome, the only preset"), std::string::npos)
        << refused.err;
}

// A run whose chance hits would take hours is told so before its scan, also with --quiet; the
// trim of every code (-t) then makes the run itself quick.
TEST(CostForecast, WarnsOfHoursAndTellsWhatAutoWouldCost) {
    REQUIRE_DATA();
    const RunResult r = run_vedo({data_path("lambda_virus.fa"), data_path("Ecoli_536.fa"), "-p",
                                  "#", "-t", "1e100", "-d", "3", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("* Warning : \"about 1.2e+11 chance seed hits are expected, about 4 "
                         "processor hours; --seeds auto would take 18-bit seeds: 3.7e+06 hits, "
                         "under a processor second\" \n"),
              std::string::npos)
        << r.err;
    // The default seeds on the same files stay far below an hour: no forecast.
    const RunResult d =
        run_vedo({data_path("lambda_virus.fa"), data_path("Ecoli_536.fa"), "-d", "3", "--quiet"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err.find("chance seed hits"), std::string::npos) << d.err;
}

}  // namespace
