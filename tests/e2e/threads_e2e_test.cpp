// --threads N: the same results, in every format, whatever the number of threads, and the same as
// the default layout; the counters of the run statistics are the same too. With --piece-length
// (or pieces chosen for the threads) the second sequence is walked in pieces at once.
#include "e2e_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

struct threads_case {
    const char* name;
    std::vector<std::string> files;  // names in the data directory
    std::vector<std::string> args;
    std::vector<int> formats;
    std::vector<int> threads;  // the first one is the reference
};

void PrintTo(const threads_case& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<int> k_all_formats = {0, 1, 2, 3, 4, 5};
const std::vector<int> k_threads     = {1, 2, 3, 8};

const threads_case k_threads_cases[] = {
    {"pair", {"MT-human.fa", "MT-orang.fa"}, {}, k_all_formats, k_threads},
    {"pair_of_slices",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {},
     k_all_formats,
     k_threads},
    {"second_file_of_chunks",
     {"lastz_pseudocat.fa", "lastz_pseudopig.fa"},
     {},
     k_all_formats,
     k_threads},
    {"self_one_chunk", {"lambda_virus.fa"}, {}, k_all_formats, k_threads},
    {"self_chunks", {"Ssonnei_53G_plasmids.fa"}, {}, k_all_formats, k_threads},
    {"self_20_chunks", {"human_genes20.fa"}, {}, k_all_formats, k_threads},
    {"self_20_chunks_sort_by_chunk", {"human_genes20.fa"}, {"-s", "43"}, {2, 3}, k_threads},
    {"self_20_chunks_limit", {"human_genes20.fa"}, {"-s", "0", "-O", "7"}, {2}, k_threads},
    {"one_strand", {"Ssonnei_53G_plasmids.fa"}, {"-r", "1"}, {2}, k_threads},
    {"selected_chunk", {"human_genes20.fa"}, {"-S", "3"}, {2, 5}, k_threads},
    // 604 chunks against themselves.
    {"Heavy_alleles", {"Kpneumoniae_wzi_wzc_alleles.fa"}, {}, {2}, {8, 2}},
    // The second sequence walked in pieces at once, many borders each.
    {"pieces_pair",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--piece-length", "3000"},
     k_all_formats,
     k_threads},
    {"pieces_self_one_chunk",
     {"lambda_virus.fa"},
     {"--piece-length=2500"},
     k_all_formats,
     k_threads},
    {"pieces_self_chunks",
     {"Ssonnei_53G_plasmids.fa"},
     {"--piece-length", "4000"},
     {2, 3},
     k_threads},
    {"pieces_second_file_of_chunks",
     {"lastz_pseudocat.fa", "lastz_pseudopig.fa"},
     {"--piece-length", "1500"},
     {2, 3},
     k_threads},
    {"pieces_single_hits",
     {"MT-human.fa", "MT-orang.fa"},
     {"-c", "1", "--piece-length", "1000"},
     {2},
     k_threads},
    {"pieces_one_strand_limit",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"-r", "1", "-s", "0", "-O", "7", "--piece-length", "2000"},
     {2},
     k_threads},
    // --train: its searches with the threads too.
    {"train", {"MT-human.fa", "MT-orang.fa"}, {"--train"}, {1, 2}, k_threads},
    {"train_pieces",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--train", "--piece-length", "3000"},
     {2},
     k_threads},
    // --cull on each strand's list, whoever walked it.
    {"cull_pair",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--cull"},
     {2, 5},
     k_threads},
    {"cull_self_chunks", {"Ssonnei_53G_plasmids.fa"}, {"--cull"}, {2, 3}, k_threads},
    {"cull_pair_limit",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--cull", "-s", "0", "-O", "20"},
     {2},
     k_threads},
    {"cull_pieces_pair",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--cull", "--piece-length", "3000"},
     {2, 3},
     k_threads},
    // --one-to-one on the whole result list, the minima on each strand's list; -O after them.
    {"one_to_one_pair",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--one-to-one"},
     {2, 5},
     k_threads},
    {"filters_self_chunks_limit",
     {"Ssonnei_53G_plasmids.fa"},
     {"--min-length", "300", "--min-identity", "85", "--one-to-one", "-s", "0", "-O", "9"},
     {2, 3},
     k_threads},
    {"minima_second_file_of_chunks",
     {"lastz_pseudocat.fa", "lastz_pseudopig.fa"},
     {"--min-length", "80", "--min-identity", "72.5"},
     {1, 2},
     k_threads},
    // --seeds auto: 20-bit seeds on the larger slices and on the chunks of the plasmids.
    {"seeds_auto_pair",
     {"Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"},
     {"--seeds", "auto"},
     {2, 3},
     k_threads},
    {"preset_genome_pair",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--preset", "genome"},
     {2},
     k_threads},
    {"seeds_auto_self_chunks", {"Ssonnei_53G_plasmids.fa"}, {"--seeds=auto"}, {2}, k_threads},
    // Every alignment re-aligned, joins undone or split.
    {"realign_pair",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--realign"},
     {1, 3},
     k_threads},
    {"realign_cull_pair",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--realign", "--cull"},
     {2},
     k_threads},
    {"realign_self_chunks", {"Ssonnei_53G_plasmids.fa"}, {"--realign"}, {2, 5}, k_threads},
    {"realign_pieces_second_file_of_chunks",
     {"lastz_pseudocat.fa", "lastz_pseudopig.fa"},
     {"--realign", "--piece-length", "1500"},
     {2, 3},
     k_threads},
    // --max-occurrences: each (chunk, strand) index left without its frequent codes, once,
    // whoever walks it.
    {"cap_pair",
     {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"},
     {"--max-occurrences", "3"},
     {2, 5},
     k_threads},
    {"cap_self_chunks", {"Ssonnei_53G_plasmids.fa"}, {"--max-occurrences=5"}, {2, 3}, k_threads},
    // auto: a cap of its own for each chunk's index, from its length.
    {"cap_auto_self_chunks",
     {"Ssonnei_53G_plasmids.fa"},
     {"--max-occurrences=auto"},
     {2, 3},
     k_threads},
    {"cap_pieces_self_one_chunk",
     {"human_chr17_hg19_part_softmasked.fa"},
     {"--max-occurrences", "10", "--piece-length", "3000"},
     {2, 3},
     k_threads},
    // --extend-far: extensions past the hit window across the masked repeats, the covered
    // alignments dropped, whoever walked the second file.
    {"extend_far_masked_pieces",
     {"lastz_pseudocat.fa", "lastz_pseudopig.fa"},
     {"-l", "--extend-far", "-X", "100", "--piece-length", "1500"},
     {2, 3},
     k_threads},
    {"extend_far_self_masked",
     {"human_chr17_hg19_part_softmasked.fa"},
     {"-l", "--extend-far"},
     {2, 3},
     k_threads},
    // --far-xdrop: the same with an X-drop of their own.
    {"far_xdrop_masked_pieces",
     {"lastz_pseudocat.fa", "lastz_pseudopig.fa"},
     {"-l", "--far-xdrop", "200", "--piece-length", "1500"},
     {2, 3},
     k_threads},
    // Pieces chosen from the number of threads.
    {"pieces_automatic", {"Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"}, {}, {2}, {8, 3, 16}},
};

// The progress dots of the error stream: warnings and the -O threshold lines (which a thread may
// print in the middle of the dots) taken out, then the lines of the parameters and the report
// (which hold '=' or ':').
size_t dots(const std::string& err) {
    static const std::regex warning(
        R"re(\* Warning : "[^"]*" ?\n?|the score threshold is now = -?[0-9]+\n?)re");
    size_t n = 0;
    for (const std::string& l : split_lines(std::regex_replace(err, warning, "")))
        if (l.find_first_of("=:") == std::string::npos)
            n += static_cast<size_t>(std::count(l.begin(), l.end(), '.'));
    return n;
}

// The arguments without a --piece-length.
std::vector<std::string> without_pieces(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--piece-length") {
            ++i;
            continue;
        }
        if (args[i].rfind("--piece-length=", 0) == 0) continue;
        out.push_back(args[i]);
    }
    return out;
}

// The counter lines of the run statistics, which every layout must give alike.
std::string counters(const std::string& err) {
    std::string out;
    for (const std::string& l : split_lines(err))
        if (l.rfind("  # ", 0) == 0) out += l + "\n";
    return out;
}

class Threads : public ::testing::TestWithParam<threads_case> {};

TEST_P(Threads, GiveTheSameResultsAsOneThreadAndAsTheDefault) {
    REQUIRE_DATA();
    const threads_case& c = GetParam();
    std::vector<std::string> base;
    for (const std::string& f : c.files)
        base.push_back(data_path(f.c_str()));
    base.insert(base.end(), c.args.begin(), c.args.end());

    for (int format : c.formats) {
        SCOPED_TRACE("-d " + std::to_string(format));
        std::vector<std::string> args = base;
        args.insert(args.end(), {"-d", std::to_string(format)});
        const RunResult by_default = run_vedo(args);
        ASSERT_EQ(by_default.status, 0) << by_default.err;
        std::string reference_out, reference_counters;
        for (size_t k = 0; k < c.threads.size(); ++k) {
            SCOPED_TRACE("--threads " + std::to_string(c.threads[k]));
            std::vector<std::string> threaded = args;
            threaded.push_back("--threads=" + std::to_string(c.threads[k]));
            const RunResult r = run_vedo(threaded);
            ASSERT_EQ(r.status, 0) << r.err;
            if (k == 0) {
                reference_out      = r.out;
                reference_counters = counters(r.err);
                EXPECT_FALSE(reference_counters.empty());
                EXPECT_EQ(r.out, by_default.out);
                // One worker walking each strand whole counts alike.
                std::vector<std::string> whole = without_pieces(args);
                whole.push_back("--threads=1");
                const RunResult w = run_vedo(whole);
                ASSERT_EQ(w.status, 0) << w.err;
                EXPECT_EQ(w.out, reference_out);
                EXPECT_EQ(counters(w.err), reference_counters);
                continue;
            }
            EXPECT_EQ(r.out, reference_out);
            EXPECT_EQ(counters(r.err), reference_counters);
            EXPECT_EQ(dots(r.err), dots(by_default.err));
        }
    }
}

// A strand of thousands of alignments is filtered by several threads, in parts put back in
// order: the microsatellite fixture keeps 8,000 on its forward strand until the filter.
TEST(ThreadsFilter, InPartsGivesTheSameResults) {
    const std::vector<std::string> args = {source_file("tests/fixtures/microsat_50k.fa"), "-d",
                                           "3"};
    const RunResult alone               = run_vedo(args);
    ASSERT_EQ(alone.status, 0) << alone.err;
    std::string one_thread;
    for (const char* threads : {"--threads=1", "--threads=3", "--threads=8"}) {
        std::vector<std::string> threaded = args;
        threaded.push_back(threads);
        const RunResult r = run_vedo(threaded);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, alone.out) << threads;
        if (one_thread.empty())
            one_thread = counters(r.err);
        else
            EXPECT_EQ(counters(r.err), one_thread) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Threads, ::testing::ValuesIn(k_threads_cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
