// --max-occurrences through the binary: on a made pair whose first sequence holds one element
// five times, the cap at 4 takes the alignments of whole copies against each other away and the
// cap at 5 keeps them; on the real repeat-rich sequences the run statistics count the codes and the
// occurrences left out and the hits fall, and a cap above every count changes no byte.
#include "e2e_support.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The three counters of a line "  # label =   f: F   r: R   total: T" of the run statistics,
// summed over the blocks; -1 when no line has the label.
long total_of(const std::string& err, const std::string& label) {
    long sum   = 0;
    bool found = false;
    for (const std::string& l : split_lines(err)) {
        if (l.rfind("  # " + label + " ", 0) != 0) continue;
        const size_t at = l.rfind("total:");
        if (at == std::string::npos) continue;
        sum += std::stol(l.substr(at + 6));
        found = true;
    }
    return found ? sum : -1;
}

// a: random letters with a 300-letter element at five places; b: a with 3 % substitutions.
struct repeat_pair {
    std::string a, b;
};
const repeat_pair& repeat_files() {
    static const repeat_pair files = [] {
        std::mt19937 rng(2024);
        const auto random = [&](size_t n) {
            std::string s;
            for (size_t i = 0; i < n; ++i)
                s += "ACGT"[rng() % 4];
            return s;
        };
        const std::string element = random(300);
        std::string a             = random(1500);
        for (int copy = 0; copy < 5; ++copy)
            a += element + random(1500);
        std::string b = a;
        for (char& c : b)
            if (rng() % 100 < 3) c = "ACGT"[(std::string("ACGT").find(c) + 1 + rng() % 3) % 4];
        repeat_pair p{temp_dir() + "/cap_a.fa", temp_dir() + "/cap_b.fa"};
        write_fasta(p.a, "a", a);
        write_fasta(p.b, "b", b);
        return p;
    }();
    return files;
}

// The -d 3 records of a forward-strand run off the main diagonal holding most of a copy (the
// copies of the element aligned with one another; chance hits near the element can still give
// short ones), and all of them.
struct diagonal_count {
    int off = 0, all = 0;
};
diagonal_count records_by_diagonal(const std::string& out) {
    diagonal_count n;
    for (const std::string& l : split_lines(out)) {
        if (l.empty() || l[0] == '#') continue;
        const std::vector<std::string> f = split(l, '\t');
        ++n.all;
        const long q1 = std::stol(f.at(0)), q2 = std::stol(f.at(1)), s1 = std::stol(f.at(2));
        if (std::labs(s1 - q1) > 100 && q2 - q1 + 1 >= 250) ++n.off;
    }
    return n;
}

TEST(OccurrenceCap, FiveCopiesStayAtFiveAndGoAtFour) {
    const repeat_pair& p = repeat_files();
    const std::vector<std::string> base{p.a, p.b, "-r", "0", "-d", "3"};
    const auto run = [&](const char* cap) {
        std::vector<std::string> args = base;
        if (cap != nullptr) args.insert(args.end(), {"--max-occurrences", cap});
        const RunResult r = run_vedo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    };
    const RunResult plain = run(nullptr), at_five = run("5"), at_four = run("4");
    const diagonal_count plain_n = records_by_diagonal(plain.out);
    EXPECT_GE(plain_n.off, 20) << plain.out;  // every copy against every other one
    EXPECT_EQ(records_by_diagonal(at_five.out).off, plain_n.off) << at_five.out;
    const diagonal_count four_n = records_by_diagonal(at_four.out);
    EXPECT_EQ(four_n.off, 0) << at_four.out;
    EXPECT_GE(four_n.all, 1) << "the pair's own alignment stays";
    // At 4 the element's codes go, each with its five windows: at least 5 occurrences a code.
    const long codes = total_of(at_four.err, "keys capped");
    EXPECT_GT(codes, 0);
    EXPECT_GE(total_of(at_four.err, "occ. capped"), 5 * codes);
    EXPECT_LT(total_of(at_four.err, "single hit"), total_of(plain.err, "single hit"));
}

struct real_case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> args;
};
void PrintTo(const real_case& c, std::ostream* os) {
    *os << c.name;
}

const real_case k_real_cases[] = {
    {"chr17_self", {"human_chr17_hg19_part_softmasked.fa"}, {}},
    {"chr17_self_lowercase", {"human_chr17_hg19_part_softmasked.fa"}, {"-l"}},
    {"plasmids_self", {"Ssonnei_53G_plasmids.fa"}, {}},
    {"celegans_against_chr17",
     {"Celegans_ce_1Mb.fa", "human_chr17_hg19_part_softmasked.fa"},
     {"-S", "1"}},
};

class OccurrenceCapOnRealSequences : public ::testing::TestWithParam<real_case> {};

// Down the caps the codes and occurrences left out only grow, each code with more occurrences
// than the cap, and the hits only fall; the trim's count stays; without the option the report
// has no line of the cap, and with a cap above every count the results and every other line of
// the report are the same as without it.
TEST_P(OccurrenceCapOnRealSequences, CountsWhatItLeavesOut) {
    REQUIRE_DATA();
    const real_case& c = GetParam();
    std::vector<std::string> base;
    for (const std::string& f : c.files)
        base.push_back(data_path(f.c_str()));
    base.insert(base.end(), c.args.begin(), c.args.end());
    base.insert(base.end(), {"-d", "2"});
    const auto run = [&](int cap) {
        std::vector<std::string> args = base;
        if (cap > 0) args.insert(args.end(), {"--max-occurrences", std::to_string(cap)});
        const RunResult r = run_vedo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    };

    const RunResult plain = run(0);
    EXPECT_EQ(total_of(plain.err, "keys capped"), -1) << plain.err;
    EXPECT_EQ(plain.err.find("capped"), std::string::npos);
    const RunResult unbounded = run(2147483647);
    EXPECT_EQ(unbounded.out, plain.out);
    EXPECT_EQ(total_of(unbounded.err, "keys capped"), 0);
    EXPECT_EQ(total_of(unbounded.err, "occ. capped"), 0);
    // The two dispatchers take the chunks in any order: the blocks of the report are compared by
    // their totals.
    const auto report = [](const std::string& err) {
        std::string text;
        for (const std::string& l : split_lines(err))
            if (l.rfind("  # ", 0) != 0 && l.find("cpu-time") == std::string::npos &&
                l.find("real-time") == std::string::npos)
                text += l + "\n";
        for (const char* label :
             {"keys removed", "single hit", "chains built", "align. tested", "align. detected",
              "grouping tests", "align. linked", "align. postpros"})
            text += std::string(label) + " " + std::to_string(total_of(err, label)) + "\n";
        return text;
    };
    EXPECT_EQ(report(unbounded.err), report(plain.err));

    long codes_before = 0, occurrences_before = 0, hits_before = total_of(plain.err, "single hit");
    for (int cap : {1000, 30, 10, 3, 1}) {
        SCOPED_TRACE("--max-occurrences " + std::to_string(cap));
        const RunResult r = run(cap);
        const long codes  = total_of(r.err, "keys capped");
        const long occ    = total_of(r.err, "occ. capped");
        const long hits   = total_of(r.err, "single hit");
        EXPECT_GE(codes, codes_before);
        EXPECT_GE(occ, occurrences_before);
        EXPECT_GE(occ, (cap + 1L) * codes);
        EXPECT_LE(hits, hits_before);
        EXPECT_EQ(total_of(r.err, "keys removed"), total_of(plain.err, "keys removed"));
        if (cap <= 3) {
            EXPECT_GT(codes, 0);
            EXPECT_LT(hits, total_of(plain.err, "single hit"));
        }
        codes_before       = codes;
        occurrences_before = occ;
        hits_before        = hits;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OccurrenceCapOnRealSequences, ::testing::ValuesIn(k_real_cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
