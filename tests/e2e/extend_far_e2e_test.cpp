// --extend-far through the binary: 20 kb of random letters against a copy with 10 % of them
// substituted, letters 8000-11999 lowercase in both. With -l the masked stretch has no seed: the
// extensions stop a hit window into it and the homology comes out in two alignments; with the
// option they cross it and one alignment covers the whole, once.
//
// Then homology with frequent indels, 300 of every 1000 letters masked: the extensions must
// follow the path across the drift the indels add up to, and the alignments of neighbouring
// chains that stop at different places on it must come out as one.
#include "e2e_support.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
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
std::vector<record> long_records(const masked_pair& p, std::vector<std::string> extra) {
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

std::vector<record> long_records(std::vector<std::string> extra) {
    return long_records(pair_files(), std::move(extra));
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

// The pair above with, in the middle of the masked stretch, `run` letters of the copy that each
// pair with their original as a transversion (the lowest score), and no substitution within 100
// letters of them: an extension across the stretch falls by 4 for each of them before it
// climbs again.
masked_pair costly_pair(const std::string& name, size_t run, uint64_t seed) {
    constexpr size_t AT = (MASK_FROM + MASK_TO) / 2;
    fixed_letters g{seed};
    std::string a = g.random(LENGTH);
    std::string b = a;
    for (size_t i = 10; i + 10 < LENGTH; ++i)
        if (g.next() % 1000 < PER_MILLE && (i + 100 < AT || i >= AT + run + 100))
            b[i] = "ACGT"[(std::string("ACGT").find(b[i]) + 1 + g.next() % 3) % 4];
    for (size_t i = AT; i < AT + run; ++i)
        b[i] = "CATG"[std::string("ACGT").find(a[i])];
    for (size_t i = MASK_FROM; i < MASK_TO; ++i) {
        a[i] = static_cast<char>(std::tolower(a[i]));
        b[i] = static_cast<char>(std::tolower(b[i]));
    }
    masked_pair p{temp_dir() + "/" + name + "_a.fa", temp_dir() + "/" + name + "_b.fa"};
    write_file(p.a, fasta_text("a", a));
    write_file(p.b, fasta_text("b", b));
    return p;
}

// The X-drop of the far extensions is --far-xdrop's, not -X's: 100 transversions (a fall of 400
// along the path, and no way round them) stop the extensions of -X 25 on either side of them,
// and one of 1000 crosses them whatever -X the other extensions keep.
TEST(ExtendFar, FarXdropCrossesWhatTheXdropOfTheOthersStopsAt) {
    constexpr size_t RUN            = 100;
    const masked_pair p             = costly_pair("extend_far_costly", RUN, SEED);
    const std::vector<record> split = long_records(p, {"-l", "--extend-far"});
    ASSERT_EQ(split.size(), 2u);
    // Each stops inside the run (chance pairs off the path may take it a little way in).
    constexpr long AT = (MASK_FROM + MASK_TO) / 2;
    EXPECT_GE(split[0].q2, AT);
    EXPECT_LE(split[0].q2, AT + static_cast<long>(RUN));
    EXPECT_GT(split[1].q1, AT);
    EXPECT_LE(split[1].q1, AT + static_cast<long>(RUN) + 1);

    for (const std::vector<std::string>& far : std::vector<std::vector<std::string>>{
             {"-l", "--far-xdrop", "1000"},
             {"-l", "--extend-far", "--far-xdrop", "1000", "-X", "10"},
             {"-l", "-X", "100", "--far-xdrop=1000"}}) {
        SCOPED_TRACE(::testing::PrintToString(far));
        expect_whole(long_records(p, far));
    }
}

// A seeded pair: random letters, and a descendant with the given substitutions and one-letter
// insertions and deletions (per mille each kind of indel), letters 700-999 of every thousand
// lowercase in both (counted on each sequence).
masked_pair indel_pair(const std::string& name, size_t length, unsigned substitutions,
                       unsigned indels, uint64_t seed) {
    fixed_letters g{seed};
    const std::string a = g.random(length);
    std::string b;
    for (char c : a) {
        const uint64_t x = g.next() % 1000;
        if (x < indels) continue;                       // deleted
        if (x < 2 * indels) b += "ACGT"[g.next() % 4];  // inserted before
        if (g.next() % 1000 < substitutions)
            c = "ACGT"[(std::string("ACGT").find(c) + 1 + g.next() % 3) % 4];
        b += c;
    }
    auto masked = [](std::string s) {
        for (size_t i = 0; i < s.size(); ++i)
            if (i % 1000 >= 700) s[i] = static_cast<char>(std::tolower(s[i]));
        return s;
    };
    masked_pair p{temp_dir() + "/" + name + "_a.fa", temp_dir() + "/" + name + "_b.fa"};
    write_file(p.a, fasta_text("a", masked(a)));
    write_file(p.b, fasta_text("b", masked(b)));
    return p;
}

// The forward records of E <= 1e-10 (-d 3: the E-value is the ninth field) and the letters of
// sequence 1 they cover.
struct strong_records {
    std::vector<record> recs;
    long covered1 = 0;
};

strong_records strong_forward(const masked_pair& p, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {p.a, p.b, "-d", "3", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run_vedo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    strong_records out;
    for (const std::string& l : split_lines(r.out)) {
        if (l.empty() || l[0] == '#') continue;
        const std::vector<std::string> f = split(l, '\t');
        if (f.at(6) != "f" || std::stod(f.at(8)) > 1e-10) continue;
        out.recs.push_back({std::stol(f.at(0)), std::stol(f.at(1)), std::stol(f.at(2)),
                            std::stol(f.at(3)), f.at(6)});
    }
    std::sort(out.recs.begin(), out.recs.end(),
              [](const record& x, const record& y) { return x.q1 < y.q1; });
    long reach = 0;
    for (const record& x : out.recs) {
        if (x.q2 > reach) out.covered1 += x.q2 - std::max(reach, x.q1 - 1);
        reach = std::max(reach, x.q2);
    }
    return out;
}

struct indel_case {
    const char* name;
    unsigned substitutions;  // per mille
    unsigned indels;         // per mille, of insertions and of deletions each
};

// With a band that kept its width and no joins these cases came out in 25 to 90 overlapping
// pieces: each is now one alignment over the whole homology.
TEST(ExtendFar, FrequentIndelsAcrossMaskedStretchesGiveOneAlignment) {
    constexpr size_t PAIR_LENGTH = 200000;
    for (const indel_case& c :
         {indel_case{"sub5_indel1", 50, 5}, indel_case{"sub10_indel2", 100, 10},
          indel_case{"sub5_indel3", 50, 15}, indel_case{"sub20_indel2", 200, 10}}) {
        SCOPED_TRACE(c.name);
        const masked_pair p      = indel_pair(std::string("extend_far_") + c.name, PAIR_LENGTH,
                                              c.substitutions, c.indels, SEED);
        const strong_records far = strong_forward(p, {"-l", "--extend-far"});
        ASSERT_EQ(far.recs.size(), 1u);
        EXPECT_LE(far.recs[0].q1, 10);
        EXPECT_GE(far.recs[0].q2, static_cast<long>(PAIR_LENGTH) - 10);
        EXPECT_LE(far.recs[0].s1, 10);
        // Never less than -l alone covers.
        EXPECT_GE(far.covered1, strong_forward(p, {"-l"}).covered1);
    }
}

// The joins and the moving band give the same bytes for any number of threads and pieces.
TEST(ExtendFar, FrequentIndelsSameBytesForEveryLayout) {
    const masked_pair p = indel_pair("extend_far_layout", 100000, 150, 10, SEED + 1);
    const std::vector<std::string> base = {p.a, p.b, "-l", "--extend-far", "--quiet"};
    const RunResult one                 = run_vedo(base);
    ASSERT_EQ(one.status, 0) << one.err;
    for (const std::vector<std::string>& layout : std::vector<std::vector<std::string>>{
             {"--threads", "3"}, {"--threads", "4", "--piece-length", "20000"}}) {
        std::vector<std::string> args = base;
        args.insert(args.end(), layout.begin(), layout.end());
        const RunResult many = run_vedo(args);
        ASSERT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.out, one.out) << ::testing::PrintToString(layout);
    }
}

}  // namespace
