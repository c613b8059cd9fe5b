// --cull through the binary: on a made pair of sequences, the short alignments beside the main
// one's path go and both copies of a tandem duplication stay; on the real sequences, it only
// ever takes records away, and -O counts what it leaves.
#include "e2e_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The pair: a holds a 70-letter piece twice, 80 letters apart (which aligns each copy with the
// other, 80 diagonals beside the main path); b is a with 3 % substitutions and its letters
// 4000-5999 twice in tandem, so that the second copy's alignment shares 2000 of its 3000 letters
// of a with the first one's, 2000 diagonals away.
struct made_pair {
    std::string a, b;
};
const made_pair& pair_files() {
    static const made_pair files = [] {
        fixed_letters g{0x9E3779B97F4A7C15u};
        const std::string piece = g.random(70);
        const std::string a     = g.random(2000) + piece + g.random(10) + piece + g.random(4850);
        const std::string b     = g.mutated(a.substr(0, 6000) + a.substr(4000), 0.03);
        made_pair p{temp_dir() + "/cull_a.fa", temp_dir() + "/cull_b.fa"};
        write_fasta(p.a, "a", a);
        write_fasta(p.b, "b", b);
        return p;
    }();
    return files;
}

struct record {
    long q1, q2, s1, s2;  // -d 3 positions, 1-based
    std::string strand;   // f or r
    std::string line;
    long diagonal() const { return s1 - q1; }
    long length() const { return q2 - q1 + 1; }
};

std::vector<record> records(const std::string& out) {
    std::vector<record> recs;
    for (const std::string& l : split_lines(out)) {
        if (l.empty() || l[0] == '#') continue;
        const std::vector<std::string> f = split(l, '\t');
        recs.push_back({std::stol(f.at(0)), std::stol(f.at(1)), std::stol(f.at(2)),
                        std::stol(f.at(3)), f.at(6), l});
    }
    return recs;
}

std::vector<record> run_records(const std::vector<std::string>& args) {
    const RunResult r = run_vedo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return records(r.out);
}

// Whether each of part is in whole, in whole's order.
bool in_order_within(const std::vector<record>& part, const std::vector<record>& whole) {
    size_t at = 0;
    for (const record& p : part) {
        while (at < whole.size() && whole[at].line != p.line)
            ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

// The records lying beside a longer one of their strand: within 100 diagonals, within its
// range of a.
std::vector<record> shadows(const std::vector<record>& recs) {
    std::vector<record> out;
    for (const record& r : recs)
        for (const record& big : recs)
            if (big.strand == r.strand && big.length() > 10 * r.length() &&
                std::labs(big.diagonal() - r.diagonal()) <= 100 && r.q1 >= big.q1 &&
                r.q2 <= big.q2) {
                out.push_back(r);
                break;
            }
    return out;
}

TEST(Cull, DropsTheShadowsOfTheMainAlignment) {
    const made_pair& p = pair_files();
    const std::vector<std::string> args{p.a, p.b, "-d", "3", "-r", "0"};
    std::vector<std::string> culled_args = args;
    culled_args.push_back("--cull");
    const std::vector<record> all    = run_records(args);
    const std::vector<record> culled = run_records(culled_args);
    // The two copies of the piece aligned with each other, on both sides of the main path.
    EXPECT_EQ(shadows(all).size(), 2u) << "the fixture no longer makes its shadows";
    EXPECT_TRUE(shadows(culled).empty());
    EXPECT_TRUE(in_order_within(culled, all));
    EXPECT_EQ(culled.size(), all.size() - shadows(all).size());
}

// The two copies are two alignments over the same letters of a, 2000 diagonals apart: not one
// beside the other, so both stay (with the grouping and without it).
TEST(Cull, KeepsBothCopiesOfATandemDuplication) {
    const made_pair& p = pair_files();
    for (bool cull : {false, true})
        for (bool grouping : {true, false}) {
            SCOPED_TRACE(std::string(cull ? "--cull" : "without --cull") +
                         (grouping ? "" : ", -w 1"));
            std::vector<std::string> args{p.a, p.b, "-d", "3", "-r", "0"};
            if (!grouping) args.insert(args.end(), {"-w", "1"});
            if (cull) args.push_back("--cull");
            const std::vector<record> recs = run_records(args);
            int copies                     = 0;
            for (const record& r : recs) {
                const bool first  = r.diagonal() == 0 && r.q1 < 100 && r.q2 > 5900;
                const bool second = r.diagonal() == 2000 && r.q1 < 4100 && r.q2 > 6900;
                copies += first || second;
            }
            EXPECT_EQ(copies, 2);
            EXPECT_EQ(shadows(recs).size(), cull ? 0u : 2u);
        }
}

// The cut of -O comes after: it keeps the first records of what the culling left, where the
// first three by score would otherwise hold a shadow.
TEST(Cull, OutputLimitCountsTheKeptOnes) {
    const made_pair& p = pair_files();
    const std::vector<std::string> args{p.a, p.b, "-d", "3", "-s", "0"};
    const std::vector<std::string> culled_args{p.a, p.b, "-d", "3", "-s", "0", "--cull"};
    const std::vector<record> culled = run_records(culled_args);
    ASSERT_GE(culled.size(), 4u);
    for (const std::vector<std::string>& a : {args, culled_args}) {
        std::vector<std::string> limited_args = a;
        limited_args.insert(limited_args.end(), {"-O", "3"});
        const std::vector<record> limited = run_records(limited_args);
        ASSERT_EQ(limited.size(), 3u);
        EXPECT_EQ(shadows(limited).size(), a == args ? 1u : 0u);
        if (a == args) continue;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(limited[i].line, culled[i].line);
    }
}

// On the real sequences: every record of a culled run is one of the run without --cull, in its
// order, and some are gone.
TEST(Cull, TakesRecordsAwayOnly) {
    REQUIRE_DATA();
    const struct {
        std::vector<std::string> files;
        std::vector<std::string> args;
    } cases[] = {
        {{"Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"}, {"-d", "2"}},
        {{"Ssonnei_53G_plasmids.fa"}, {"-d", "3", "-s", "0"}},
        {{"human_genes20.fa"}, {"--format", "paf", "-s", "22"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.front());
        std::vector<std::string> args;
        for (const std::string& f : c.files)
            args.push_back(data_path(f.c_str()));
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult all = run_vedo(args);
        args.push_back("--cull");
        const RunResult culled = run_vedo(args);
        ASSERT_EQ(all.status, 0) << all.err;
        ASSERT_EQ(culled.status, 0) << culled.err;
        const std::vector<std::string> a = split_lines(all.out), k = split_lines(culled.out);
        size_t at = 0;
        for (const std::string& line : k) {
            while (at < a.size() && a[at] != line)
                ++at;
            ASSERT_LT(at, a.size()) << "not a record of the run without --cull: " << line;
            ++at;
        }
        EXPECT_LT(k.size(), a.size());
    }
}

}  // namespace
