// End-to-end checks of the result order: every accepted -s code on a file of several chunks
// compared with itself, and the joining of alignments that the extension split.
#include "e2e_support.h"

#include <climits>
#include <gtest/gtest.h>
#include <set>

namespace {

struct Ordered {
    int chunk1, chunk2;
    long key;        // the criterion key, recomputed from the printed record
    long tolerance;  // keys derived from a rounded printed value may be off by this much
};

// Recomputes the key of criterion c from a record of the default format.
Ordered ordered_of(const TextRecord& t, const Fasta& f, int criterion) {
    Ordered o{f.index_of(t.qname), f.index_of(t.sname), 0, 0};
    long score     = 0;
    double entropy = 0;
    (void)score;
    long ib1 = 0, ib2 = 0;
    for (const std::string& s : t.subject)
        ib1 += std::count(s.begin(), s.end(), '-');
    for (const std::string& q : t.query)
        ib2 += std::count(q.begin(), q.end(), '-');
    const long gaps        = ib1 + ib2;
    const long diffs       = t.ts + t.tv;
    const long C           = t.qlen;
    const bool rev         = t.pos.strand == 'r';
    const long forward_end = rev ? t.pos.q1 : t.pos.q2;
    const long left2 = t.pos.s1 - 1, right2 = t.pos.s2;
    const long left1  = rev ? C - t.pos.q1 : t.pos.q1 - 1;
    const long right1 = rev ? C + 1 - t.pos.q2 : t.pos.q2;
    auto ratio_key    = [](long num, long den) -> long {
        if (den == 0) return 0;
        const long k = 1000 - num * 1000 / den;
        return k < 0 ? 0 : k;
    };
    score   = t.score;
    entropy = t.entropy;
    switch (criterion) {
    case 0:
        o.key = t.score;
        break;
    case 1:
        o.key       = static_cast<long>(static_cast<float>(entropy) * 1000.0f);
        o.tolerance = 1;
        break;
    case 2:
        o.key       = 0;
        o.tolerance = LONG_MAX / 4;
        break;  // mutual information is not printed
    case 3:
        o.key       = static_cast<long>(static_cast<float>(t.score) * static_cast<float>(entropy));
        o.tolerance = 1 + t.score / 10000;
        break;
    case 4:
        o.key = C - forward_end;
        break;
    case 5:
        o.key = INT_MAX - left2;
        break;
    case 6:
        o.key = ratio_key(diffs + gaps, right2 + ib1 - left2);
        break;
    case 7:
        o.key = ratio_key(diffs + ib1, std::labs(right1 - left1));
        break;
    case 8:
        o.key = ratio_key(diffs + ib2, right2 - left2);
        break;
    }
    return o;
}

// Keys do not increase along v[from, to).
void expect_descending(const std::vector<Ordered>& v, size_t from, size_t to,
                       const std::string& what) {
    for (size_t i = from + 1; i < to; ++i)
        EXPECT_GE(v[i - 1].key + v[i - 1].tolerance + v[i].tolerance, v[i].key)
            << what << " at record " << i;
}

// Maximal runs of equal key(x) along v, as [begin, end) pairs.
template <class F>
std::vector<std::pair<size_t, size_t>> runs(const std::vector<Ordered>& v, F key) {
    std::vector<std::pair<size_t, size_t>> r;
    for (size_t i = 0; i < v.size();) {
        size_t j = i + 1;
        while (j < v.size() && key(v[j]) == key(v[i]))
            ++j;
        r.emplace_back(i, j);
        i = j;
    }
    return r;
}

// Runs are groups: each value appears in one run only.
template <class F>
void expect_contiguous(const std::vector<Ordered>& v, F key, const std::string& what) {
    std::set<long> seen;
    for (auto [b, e] : runs(v, key))
        EXPECT_TRUE(seen.insert(key(v[b])).second) << what << " split at " << b;
}

template <class F>
void expect_nondecreasing(const std::vector<Ordered>& v, F key, const std::string& what) {
    for (size_t i = 1; i < v.size(); ++i)
        EXPECT_LE(key(v[i - 1]), key(v[i])) << what << " at " << i;
}

// Groups (runs of key) ordered by their first element's criterion key; inside, keys descending.
template <class F>
void expect_groups_by_best(const std::vector<Ordered>& v, F key, const std::string& what) {
    expect_contiguous(v, key, what);
    const auto r = runs(v, key);
    for (size_t g = 0; g < r.size(); ++g) {
        expect_descending(v, r[g].first, r[g].second, what + " inside a group");
        if (g > 0) {
            const Ordered& a = v[r[g - 1].first];
            const Ordered& b = v[r[g].first];
            EXPECT_GE(a.key + a.tolerance + b.tolerance, b.key) << what << " group " << g;
        }
    }
}

}  // namespace

// Every -s code the command line accepts runs and gives the order that its criterion (units
// digit) and chunk mode (tens digit) promise.
TEST(Order, EverySortCodeGivesItsOrder) {
    REQUIRE_DATA();
    // The first eight transcripts: several chunks on both sides, some alignments between them.
    const std::string file = temp_dir() + "/genes8.fa";
    {
        std::ofstream out(file);
        int records = 0;
        for (const std::string& l : split_lines(slurp(data_path("human_genes20.fa")))) {
            if (!l.empty() && l[0] == '>' && ++records > 8) break;
            out << l << '\n';
        }
    }
    const Fasta f = read_fasta(file);
    for (int code = 0; code <= 88; ++code) {
        if (code % 10 == 9) continue;
        const RunResult r = run_vedo({file, "-s", std::to_string(code)});
        ASSERT_EQ(r.status, 0) << "-s " << code << "\n" << r.err;
        const auto recs = parse_text(r.out);
        ASSERT_GT(recs.size(), 10u) << "-s " << code;
        std::vector<Ordered> v;
        for (const TextRecord& t : recs)
            v.push_back(ordered_of(t, f, code % 10));
        const std::string what = "-s " + std::to_string(code);
        auto c1                = [](const Ordered& o) { return static_cast<long>(o.chunk1); };
        auto c2                = [](const Ordered& o) { return static_cast<long>(o.chunk2); };
        auto pair              = [](const Ordered& o) {
            return static_cast<long>(o.chunk1) * 100000 + o.chunk2;
        };
        switch (code / 10) {
        case 0:
            expect_descending(v, 0, v.size(), what);
            break;
        case 1:
            expect_nondecreasing(v, c1, what);
            for (auto [b, e] : runs(v, c1))
                expect_descending(v, b, e, what);
            break;
        case 2:
            expect_nondecreasing(v, c2, what);
            for (auto [b, e] : runs(v, c2))
                expect_descending(v, b, e, what);
            break;
        case 3:
            expect_nondecreasing(v, pair, what);
            for (auto [b, e] : runs(v, pair))
                expect_descending(v, b, e, what);
            break;
        case 4:
        case 6:
            expect_contiguous(v, c1, what);
            for (auto [b, e] : runs(v, c1)) {
                std::vector<Ordered> g(v.begin() + b, v.begin() + e);
                expect_nondecreasing(g, c2, what);
                for (auto [gb, ge] : runs(g, c2))
                    expect_descending(g, gb, ge, what);
            }
            {
                std::vector<Ordered> firsts;
                for (auto [b, e] : runs(v, c1))
                    firsts.push_back(v[b]);
                expect_descending(firsts, 0, firsts.size(), what + " groups");
            }
            break;
        case 5:
            for (auto [b, e] : runs(v, c2))
                expect_descending(v, b, e, what);
            break;
        case 7:
            expect_nondecreasing(v, c1, what);
            for (auto [b, e] : runs(v, c1)) {
                std::vector<Ordered> g(v.begin() + b, v.begin() + e);
                expect_groups_by_best(g, c2, what);
            }
            break;
        case 8:
            expect_groups_by_best(v, pair, what);
            break;
        }
    }
}

// Grouping joins neighbours that the X-drop extension left apart; the joined alignments still
// spell their input regions (checked for every alignment by the format tests) and the run
// statistics count the joins.
TEST(Order, GroupingJoinsSplitAlignments) {
    const std::string dir   = std::string(VEDO_SOURCE_DIR) + "/examples/";
    const RunResult grouped = run_vedo({dir + "genome_a.fa", dir + "genome_b.fa", "-d", "0"});
    const RunResult plain =
        run_vedo({dir + "genome_a.fa", dir + "genome_b.fa", "-d", "0", "-w", "0"});
    ASSERT_EQ(grouped.status, 0) << grouped.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    long linked = 0;
    for (const std::string& l : split_lines(grouped.err))
        if (l.find("# align. linked") != std::string::npos)
            linked += std::stol(l.substr(l.find("total:") + 6));
    EXPECT_GT(linked, 0);
    EXPECT_LT(split_lines(grouped.out).size(), split_lines(plain.out).size());
    for (const std::string& l : split_lines(plain.err)) {
        if (l.find("# align. linked") != std::string::npos) {
            EXPECT_EQ(std::stol(l.substr(l.find("total:") + 6)), 0) << l;
        }
    }
}
