// --extend-far through the binary: 20 kb of random letters against a copy with 10 % of them
// substituted, letters 8000-11999 lowercase in both. With -l the masked stretch has no seed: the
// extensions stop a hit window into it and the homology comes out in two alignments; with the
// option they cross it and one alignment covers the whole, once.
#include "e2e_support.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr size_t LENGTH      = 20000;
constexpr size_t MASK_FROM   = 8000;  // 0-based, the first lowercase letter
constexpr size_t MASK_TO     = 12000;
constexpr long HIT_WINDOW    = 142;  // rho + delta + 1 of the default distances
constexpr long LONG_ENOUGH   = 1000;
constexpr uint64_t SEED      = 0xD1B54A32D192ED03u;
constexpr unsigned PER_MILLE = 100;  // substitutions

struct masked_pair {
    std::string a, b;
};

std::string fasta_text(const std::string& name, const std::string& seq) {
    std::string text = ">" + name + "\n";
    for (size_t i = 0; i < seq.size(); i += 60)
        text += seq.substr(i, 60) + "\n";
    return text;
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

const masked_pair& pair_files() {
    static const masked_pair files = [] {
        fixed_letters g{SEED};
        std::string a(LENGTH, 'A');
        for (char& c : a)
            c = "ACGT"[g.next() % 4];
        std::string b = a;
        // The ten letters at either end stay, so that the whole is one alignment end to end.
        for (size_t i = 10; i + 10 < LENGTH; ++i)
            if (g.next() % 1000 < PER_MILLE)
                b[i] = "ACGT"[(std::string("ACGT").find(b[i]) + 1 + g.next() % 3) % 4];
        for (size_t i = MASK_FROM; i < MASK_TO; ++i) {
            a[i] = static_cast<char>(std::tolower(a[i]));
            b[i] = static_cast<char>(std::tolower(b[i]));
        }
        masked_pair p{temp_dir() + "/extend_far_a.fa", temp_dir() + "/extend_far_b.fa"};
        write_file(p.a, fasta_text("a", a));
        write_file(p.b, fasta_text("b", b));
        return p;
    }();
    return files;
}

struct record {
    long q1, q2, s1, s2;  // -d 3 positions, 1-based
    std::string strand;
};

// The records of the run longer than LONG_ENOUGH on the first sequence, by first position.
std::vector<record> long_records(std::vector<std::string> extra) {
    const masked_pair& p          = pair_files();
    std::vector<std::string> args = {p.a, p.b, "-d", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run_vedo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<record> recs;
    for (const std::string& l : split_lines(r.out)) {
        if (l.empty() || l[0] == '#') continue;
        const std::vector<std::string> f = split(l, '\t');
        const record x{std::stol(f.at(0)), std::stol(f.at(1)), std::stol(f.at(2)),
                       std::stol(f.at(3)), f.at(6)};
        if (x.q2 - x.q1 + 1 > LONG_ENOUGH) recs.push_back(x);
    }
    std::sort(recs.begin(), recs.end(),
              [](const record& x, const record& y) { return x.q1 < y.q1; });
    return recs;
}

void expect_whole(const std::vector<record>& recs) {
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].strand, "f");
    EXPECT_EQ(recs[0].q1, 1);
    EXPECT_EQ(recs[0].s1, 1);
    EXPECT_EQ(recs[0].q2, static_cast<long>(LENGTH));
    EXPECT_EQ(recs[0].s2, static_cast<long>(LENGTH));
}

// Today's split, which the option mends: each piece reaches at most a hit window into the
// masked stretch.
TEST(ExtendFar, WithoutItTheMaskedStretchSplitsTheAlignment) {
    const std::vector<record> recs = long_records({"-l"});
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].q1, 1);
    EXPECT_GE(recs[0].q2, static_cast<long>(MASK_FROM));
    EXPECT_LE(recs[0].q2, static_cast<long>(MASK_FROM) + HIT_WINDOW);
    EXPECT_GE(recs[1].q1, static_cast<long>(MASK_TO) + 1 - HIT_WINDOW);
    EXPECT_LE(recs[1].q1, static_cast<long>(MASK_TO) + 1);
    EXPECT_EQ(recs[1].q2, static_cast<long>(LENGTH));
}

// With the option the two chains' extensions cross the stretch; the one that each makes of the
// whole is reported once. Without -l, where seeds reach everywhere, it is the same record as the
// default's; and the same bytes for any number of threads and pieces.
TEST(ExtendFar, CrossesTheMaskedStretchOnce) {
    expect_whole(long_records({"-l", "--extend-far"}));
    expect_whole(long_records({"--extend-far"}));
    expect_whole(long_records({}));

    const masked_pair& p = pair_files();
    const RunResult one  = run_vedo({p.a, p.b, "-l", "--extend-far", "--quiet"});
    ASSERT_EQ(one.status, 0) << one.err;
    for (const std::vector<std::string>& threads : std::vector<std::vector<std::string>>{
             {"--threads", "3"}, {"--threads", "4", "--piece-length", "3000"}}) {
        std::vector<std::string> args = {p.a, p.b, "-l", "--extend-far", "--quiet"};
        args.insert(args.end(), threads.begin(), threads.end());
        const RunResult many = run_vedo(args);
        ASSERT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.out, one.out) << ::testing::PrintToString(threads);
    }
}

}  // namespace
