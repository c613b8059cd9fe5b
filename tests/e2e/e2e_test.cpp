// End-to-end runs of the vedo binary on real sequences and small fixtures, checked against
// properties that any correct result has.
#include "e2e_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

std::vector<PositionLine> position_lines(const std::string& out) {
    std::vector<PositionLine> lines;
    for (const std::string& l : split_lines(out)) {
        PositionLine p;
        if (parse_position_line(l, &p)) lines.push_back(p);
    }
    return lines;
}

// Fraction of [0, length) covered by the union of the half-open intervals.
double covered_fraction(std::vector<std::pair<long, long>> iv, long length) {
    std::sort(iv.begin(), iv.end());
    long covered = 0, reach = 0;
    for (auto [a, b] : iv) {
        a = std::max(a, reach);
        if (b > a) covered += b - a;
        reach = std::max(reach, b);
    }
    return static_cast<double>(covered) / static_cast<double>(length);
}

std::string fixture(const char* name) {
    return std::string(VEDO_SOURCE_DIR) + "/tests/fixtures/" + name;
}

}  // namespace

// Two related mitochondrial genomes: forward alignments cover most of both, the best is far
// beyond chance.
TEST(Search, RelatedMitochondrialGenomesAlignAlmostEntirely) {
    REQUIRE_DATA();
    const RunResult r = run_vedo({data_path("MT-human.fa"), data_path("MT-chimp.fa"), "-d", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Fasta human = read_fasta(data_path("MT-human.fa"));
    const Fasta chimp = read_fasta(data_path("MT-chimp.fa"));
    std::vector<std::pair<long, long>> q, s;
    double best = 1.0;
    for (const PositionLine& p : position_lines(r.out)) {
        if (p.strand != 'f') continue;
        q.emplace_back(p.q1 - 1, p.q2);
        s.emplace_back(p.s1 - 1, p.s2);
        best = std::min(best, p.evalue);
    }
    ASSERT_FALSE(q.empty()) << r.out;
    EXPECT_GT(covered_fraction(q, static_cast<long>(human.total())), 0.8);
    EXPECT_GT(covered_fraction(s, static_cast<long>(chimp.total())), 0.8);
    EXPECT_LT(best, 1e-100);
}

// A single sequence against itself: repeats are found, the trivial self match never is.
TEST(Search, SelfComparisonFindsRepeatsButNeverItself) {
    REQUIRE_DATA();
    const RunResult r =
        run_vedo({data_path("human_chr17_hg19_part_softmasked.fa"), "-d", "0", "-r", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = position_lines(r.out);
    EXPECT_FALSE(lines.empty());
    for (const PositionLine& p : lines) {
        EXPECT_EQ(p.strand, 'f');
        EXPECT_FALSE(p.q1 == p.s1 && p.q2 == p.s2) << "trivial self match " << p.q1 << "-" << p.q2;
    }
}

// Strand selection: -r 0 reports and counts only the forward strand, -r 1 only the reverse one.
TEST(Search, StrandOptionSelectsTheWorkers) {
    REQUIRE_DATA();
    struct Case {
        const char* r;
        char strand;
        const char* idle;  // the counter column that must stay 0
    };
    for (const Case c : {Case{"0", 'f', "r:"}, Case{"1", 'r', "f:"}}) {
        const RunResult r =
            run_vedo({data_path("MT-human.fa"), data_path("MT-orang.fa"), "-d", "0", "-r", c.r});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = position_lines(r.out);
        EXPECT_FALSE(lines.empty()) << "-r " << c.r;
        for (const PositionLine& p : lines)
            EXPECT_EQ(p.strand, c.strand) << "-r " << c.r;
        for (const std::string& l : split_lines(r.err)) {
            if (l.find("# single hit") == std::string::npos) continue;
            const size_t at = l.find(c.idle);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(std::stol(l.substr(at + 2)), 0) << l;
        }
    }
}

// One file of several chunks is scanned chunk against whole file. A chunk met again is scanned
// as a one-sequence self comparison: no chunk is aligned with itself letter for letter, each
// forward repeat pair is reported once (first copy as the query), and the chunk's alignments
// are those of the same sequence in a file of its own. Pairs of different chunks come in both
// orders. -S k restricts the search to chunk k.
TEST(Search, SeveralChunksAreComparedWithTheWholeFile) {
    REQUIRE_DATA();
    const std::string file = data_path("Ssonnei_53G_plasmids.fa");
    const Fasta f          = read_fasta(file);
    ASSERT_GE(f.names.size(), 2u);
    const RunResult all = run_vedo({file, "-d", "2", "-r", "0"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::set<std::pair<std::string, std::string>> pairs;
    int own = 0;
    for (const std::string& l : split_lines(all.out)) {
        const auto v = split(l, '\t');
        if (v.size() != 12) continue;
        pairs.insert({v[0], v[1]});
        if (v[0] != v[1]) continue;
        ++own;
        EXPECT_LT(std::stol(v[6]), std::stol(v[8])) << l;
    }
    EXPECT_GT(own, 0);
    for (const auto& [a, b] : pairs)
        EXPECT_TRUE(pairs.count({b, a})) << a << " against " << b << " in one order only";

    // The first chunk alone, both strands: its alignments that are significant in both runs
    // (E-value 0, as thresholds and E-values depend on the lengths) are the same.
    const std::string alone = temp_dir() + "/first_chunk.fa";
    {
        std::ofstream o(alone);
        o << ">" << f.names[0] << "\n" << f.seqs[0] << "\n";
    }
    auto significant = [](const std::string& out, const std::string& name) {
        std::multiset<std::string> rows;
        for (const std::string& l : split_lines(out)) {
            const auto v = split(l, '\t');
            if (v.size() != 12 || v[10] != "0" || v[0] != name || v[1] != name) continue;
            rows.insert(l.substr(2 * name.size() + 2, l.rfind('\t') - 2 * name.size() - 2));
        }
        return rows;
    };
    const RunResult whole     = run_vedo({file, "-d", "2"});
    const RunResult one_chunk = run_vedo({alone, "-d", "2"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(one_chunk.status, 0) << one_chunk.err;
    const auto expected = significant(one_chunk.out, f.names[0]);
    EXPECT_GT(expected.size(), 10u);
    EXPECT_EQ(significant(whole.out, f.names[0]), expected);

    const RunResult one = run_vedo({file, "-d", "2", "-r", "0", "-S", "2"});
    ASSERT_EQ(one.status, 0) << one.err;
    int lines = 0;
    for (const std::string& l : split_lines(one.out)) {
        const auto v = split(l, '\t');
        if (v.size() != 12) continue;
        ++lines;
        EXPECT_EQ(v[0], f.names[1]);
    }
    EXPECT_GT(lines, 0);
    EXPECT_NE(one.err.find("selected chunk: 2"), std::string::npos);
    EXPECT_NE(one.err.find(" grouping   ....  finished\n filtering   ...  finished\n"
                           " sorting   .....  finished\n"),
              std::string::npos)
        << one.err;
}

// Two files: the second file's chunks are scanned one after the other and no alignment spans
// two of them.
TEST(Search, AlignmentsStayInsideOneChunkOfTheSecondFile) {
    REQUIRE_DATA();
    const Fasta pig = read_fasta(data_path("lastz_pseudopig.fa"));
    const RunResult r =
        run_vedo({data_path("lastz_pseudocat.fa"), data_path("lastz_pseudopig.fa"), "-d", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    int n = 0;
    for (const std::string& l : split_lines(r.out)) {
        const auto v = split(l, '\t');
        if (v.size() != 12) continue;
        ++n;
        const int chunk = pig.index_of(v[1]);
        ASSERT_GE(chunk, 0) << v[1];
        const long s1 = std::stol(v[8]), s2 = std::stol(v[9]);
        EXPECT_LE(std::max(s1, s2), static_cast<long>(pig.seqs[chunk].size()));
        EXPECT_GE(std::min(s1, s2), 1);
    }
    EXPECT_GT(n, 0);
}

TEST(Search, ChunkSelectionBeyondTheFileIsRefused) {
    const RunResult r = run_vedo({fixture("two_chunks.fa"), "-S", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("** ERROR:\n  selected fastachunk does not exist in\""), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\" file , please check your -S parameter\n*  usage:"), std::string::npos);
    EXPECT_TRUE(r.out.empty());
}

TEST(Search, ChunkShorterThanEverySeedIsRefused) {
    const RunResult r = run_vedo({fixture("short_chunk.fa"), "-S", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("** ERROR:\n  selected query chunk \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\" is too small to be indexed, please change the seed with the -p ##-# "
                         "parameter\n"),
              std::string::npos);
}

// The same command gives the same results, whichever dispatcher finishes first.
TEST(Search, SeveralChunksGiveTheSameOutputOnEveryRun) {
    REQUIRE_DATA();
    for (const char* sort : {"70", "0", "20", "50", "80"}) {
        const std::vector<std::string> args = {data_path("human_genes20.fa"), "-d", "3", "-s",
                                               sort};
        const RunResult first               = run_vedo(args);
        ASSERT_EQ(first.status, 0) << first.err;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(run_vedo(args).out, first.out) << "-s " << sort;
    }
}

// Two files, the first of several chunks, both strands: both dispatchers, four strand workers
// and their sweepers at once. Every run gives the same results, on both strands.
TEST(Search, FourWorkersGiveTheSameResultsOnEveryRun) {
    REQUIRE_DATA();
    const std::vector<std::string> args = {data_path("lastz_pseudopig.fa"),
                                           data_path("lastz_pseudocat.fa"), "-d", "0"};
    const RunResult first               = run_vedo(args);
    ASSERT_EQ(first.status, 0) << first.err;
    std::set<char> strands;
    for (const PositionLine& p : position_lines(first.out))
        strands.insert(p.strand);
    EXPECT_EQ(strands, (std::set<char>{'f', 'r'}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run_vedo(args).out, first.out);
}
