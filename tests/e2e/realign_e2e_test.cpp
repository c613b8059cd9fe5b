// --realign on sequences evolved here from a random ancestor with a known truth: the alignment
// across a deletion takes the true junction, and a join across a tandem duplication keeps both
// copies recovered.
#include "e2e_support.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The generator's draws are the raw 32-bit outputs of mt19937, reduced by %, so the fixtures are
// the same with every standard library.
std::string random_dna(std::mt19937& g, size_t n) {
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[g() % 4];
    return s;
}

char substitute(std::mt19937& g, char c) {
    const char* other = c == 'A' ? "CGT" : c == 'C' ? "AGT" : c == 'G' ? "ACT" : "ACG";
    return other[g() % 3];
}

// Each letter of s changed with probability rate(i) (in 1/10,000).
template <typename Rate> std::string substituted(std::mt19937& g, std::string s, Rate rate) {
    for (size_t i = 0; i < s.size(); ++i)
        if (g() % 10000 < rate(i)) s[i] = substitute(g, s[i]);
    return s;
}

std::string write_fasta(const std::string& name, const std::string& letters) {
    const std::string path = temp_dir() + "/" + name + ".fa";
    std::string text       = ">" + name + "\n";
    for (size_t i = 0; i < letters.size(); i += 60)
        text += letters.substr(i, 60) + "\n";
    FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

// A column of a PAF record: a pair (q, t), or a gap of one sequence (q or t is -1).
struct paf_column {
    long q, t;
};
struct paf_record {
    long qstart = 0, qend = 0, tstart = 0, tend = 0;
    char strand = '+';
    std::string cigar;
    std::vector<paf_column> columns;  // in order, from the CIGAR
};

std::vector<paf_record> parse_paf(const std::string& out) {
    std::vector<paf_record> recs;
    for (const std::string& line : split_lines(out)) {
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() < 12) {
            ADD_FAILURE() << "not a PAF line: " << line;
            continue;
        }
        paf_record r;
        r.qstart = std::stol(f[2]);
        r.qend   = std::stol(f[3]);
        r.strand = f[4][0];
        r.tstart = std::stol(f[7]);
        r.tend   = std::stol(f[8]);
        for (const std::string& tag : f)
            if (tag.rfind("cg:Z:", 0) == 0) r.cigar = tag.substr(5);
        EXPECT_FALSE(r.cigar.empty()) << line;
        long q = r.qstart, t = r.tstart;
        for (size_t i = 0; i < r.cigar.size();) {
            size_t used   = 0;
            const long n  = std::stol(r.cigar.substr(i), &used);
            const char op = r.cigar[i + used];
            i += used + 1;
            for (long k = 0; k < n; ++k) {
                if (op == 'M' || op == '=' || op == 'X')
                    r.columns.push_back({q++, t++});
                else if (op == 'I')
                    r.columns.push_back({q++, -1});
                else if (op == 'D')
                    r.columns.push_back({-1, t++});
                else
                    ADD_FAILURE() << "CIGAR operation " << op << " in " << r.cigar;
            }
        }
        EXPECT_EQ(q, r.qend) << line;
        EXPECT_EQ(t, r.tend) << line;
        recs.push_back(r);
    }
    return recs;
}

// The gap runs of a record that begin at a sequence-2 (query) position in [from, to), as their
// length and kind: "9D" for nine letters of A against a gap, "2I" for two of B.
std::vector<std::string> gaps_between(const paf_record& r, long from, long to) {
    std::vector<std::string> gaps;
    long q = r.qstart;  // the next letter of B
    for (size_t i = 0; i < r.columns.size();) {
        if (r.columns[i].q >= 0 && r.columns[i].t >= 0) {
            q = r.columns[i++].q + 1;
            continue;
        }
        const bool deletion = r.columns[i].q < 0;
        size_t j            = i;
        while (j < r.columns.size() && (r.columns[j].q < 0) == deletion &&
               (r.columns[j].t < 0) == !deletion)
            ++j;
        if (q >= from && q < to) gaps.push_back(std::to_string(j - i) + (deletion ? "D" : "I"));
        if (!deletion) q = r.columns[j - 1].q + 1;
        i = j;
    }
    return gaps;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts)
        s += (s.empty() ? "" : ",") + p;
    return s;
}

// The wrong junction at a 9 bp deletion: A random, B = A with 5 % substitutions, 35 % in a ring
// from 8 to 50 letters around a 9-letter deletion (the letters at the junction itself kept at
// 5 %). Left alone, the pieces on either side are joined through wrong diagonals and small gaps;
// re-aligned, the alignment across holds one 9-column deletion where the truth has it, or where
// equal letters make it equivalent, and only true pairs.
TEST(RealignFixture, TakesTheTrueJunctionAtANineLetterDeletion) {
    constexpr long n = 4000, at = 2000, del = 9, ring = 50, core = 8;
    std::mt19937 g(39);
    const std::string A = random_dna(g, n);
    std::string B       = substituted(g, A, [&](size_t i) {
        const long p      = static_cast<long>(i);
        const bool inside = p >= at - ring && p < at + del + ring;
        const bool centre = p >= at - core && p < at + del + core;
        return inside && !centre ? 3500u : 500u;
    });
    B.erase(at, del);
    const std::string a_path = write_fasta("junction_A", A);
    const std::string b_path = write_fasta("junction_B", B);

    // A pair (b, a) is true when a is b's own letter of A, or when b is within the deletion's
    // length of the junction and a is b's letter on the other side's diagonal holding the same
    // letter (the deletion placed elsewhere among equal letters).
    auto true_pair = [&](long b, long a) {
        const long own = b < at ? b : b + del;
        if (a == own) return true;
        return std::labs(b - at) <= del && (a == b || a == b + del) && A[a] == A[own];
    };
    struct summary {
        long wrong_near = 0, wrong = 0, pairs = 0;
        std::vector<std::string> gaps_near;
        bool found = false;
    };
    auto across_the_junction = [&](const std::vector<paf_record>& recs) {
        summary s;
        for (const paf_record& r : recs) {
            if (r.strand != '+' || r.qstart > at - 100 || r.qend < at + 100) continue;
            EXPECT_FALSE(s.found) << "two alignments across the junction";
            s.found = true;
            for (const paf_column& c : r.columns) {
                if (c.q < 0 || c.t < 0) continue;
                ++s.pairs;
                const bool ok = true_pair(c.q, c.t);
                s.wrong += !ok;
                s.wrong_near += !ok && std::labs(c.q - at) <= 100;
            }
            s.gaps_near = gaps_between(r, at - 100, at + 100);
        }
        return s;
    };

    const std::vector<std::string> base = {a_path, b_path, "--format", "paf", "-r", "0"};
    const RunResult plain               = run_vedo(base);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<std::string> args = base;
    args.push_back("--realign");
    const RunResult realigned = run_vedo(args);
    ASSERT_EQ(realigned.status, 0) << realigned.err;

    // The fault, as it is without --realign.
    const summary before = across_the_junction(parse_paf(plain.out));
    ASSERT_TRUE(before.found) << plain.out;
    EXPECT_GE(before.wrong_near, 20) << plain.out;
    EXPECT_GE(before.gaps_near.size(), 3u) << joined(before.gaps_near);

    const summary after = across_the_junction(parse_paf(realigned.out));
    ASSERT_TRUE(after.found) << realigned.out;
    EXPECT_EQ(joined(after.gaps_near), "9D") << realigned.out;
    EXPECT_EQ(after.wrong, 0) << realigned.out;
    EXPECT_GE(after.pairs, n - del - 20) << realigned.out;
}

// A join across a tandem duplication: B = A[0, x) + A[x - d, x) + A[x, n) with 3 %
// substitutions. Every base of each of B's two copies of A[x - d, x) is to be found in a true
// pair of an alignment (the copy on A's source region), at 95 % at least; a join that runs from
// the first copy onto the second on a wrong diagonal loses the second.
TEST(RealignFixture, RecoversBothCopiesOfATandemDuplication) {
    constexpr long n = 5000, x = 3000, d = 1500;
    std::mt19937 g(7);
    const std::string A      = random_dna(g, n);
    std::string B            = A.substr(0, x) + A.substr(x - d, d) + A.substr(x);
    B                        = substituted(g, B, [](size_t) { return 300u; });
    const std::string a_path = write_fasta("tandem_A", A);
    const std::string b_path = write_fasta("tandem_B", B);

    // The truth: B's letter b comes from A's letter b (before the copy) or b - d (the copy and
    // after).
    auto recovered = [&](const std::string& out, long from, long to) {
        std::vector<bool> seen(static_cast<size_t>(B.size()), false);
        for (const paf_record& r : parse_paf(out)) {
            if (r.strand != '+') continue;
            for (const paf_column& c : r.columns)
                if (c.q >= 0 && c.t >= 0 && c.t == (c.q < x ? c.q : c.q - d))
                    seen[static_cast<size_t>(c.q)] = true;
        }
        long count = 0;
        for (long b = from; b < to; ++b)
            count += seen[static_cast<size_t>(b)];
        return static_cast<double>(count) / static_cast<double>(to - from);
    };

    const std::vector<std::string> base = {a_path, b_path, "--format", "paf", "-r", "0"};
    std::vector<std::string> args       = base;
    args.push_back("--realign");
    const RunResult r = run_vedo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(recovered(r.out, x - d, x), 0.95) << r.out;
    EXPECT_GE(recovered(r.out, x, x + d), 0.95) << r.out;

    // The fault, as it is without --realign: the join keeps the first copy only.
    const RunResult plain = run_vedo(base);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_GE(recovered(plain.out, x - d, x), 0.95) << plain.out;
    EXPECT_LT(recovered(plain.out, x, x + d), 0.5) << plain.out;
}

}  // namespace
