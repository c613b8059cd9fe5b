// --min-length, --min-identity and --one-to-one through the binary: the minima keep exactly the
// records of -d 2 whose printed length and identity reach them; --one-to-one leaves no two
// records sharing more than the share of a genome and drops only records that share with a kept
// one; -O counts what the filters leave; a split run put together by vedo-merge (which chooses
// one-to-one across the jobs) is the single run byte for byte, dot plot included.
#include "e2e_support.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

RunResult run_merge(const std::vector<std::string>& args) {
    return run_program(VEDO_MERGE_BINARY, args);
}

std::string temp_file(const std::string& name) {
    return temp_dir() + "/" + std::to_string(getpid()) + "_filters_" + name;
}

// A -d 2 record: its line and what the filters read of it.
struct tab_record {
    std::string line, qname, sname;
    double identity;  // as printed
    long length;
    long s1, e1, s2, e2;  // 1-based inclusive, s2 <= e2
};

std::vector<tab_record> tab_records(const std::string& out) {
    std::vector<tab_record> recs;
    for (const std::string& l : split_lines(out)) {
        if (l.empty() || l[0] == '#') continue;
        const std::vector<std::string> f = split(l, '\t');
        const long a = std::stol(f.at(8)), b = std::stol(f.at(9));
        recs.push_back({l, f.at(0), f.at(1), std::strtod(f.at(2).c_str(), nullptr),
                        std::stol(f.at(3)), std::stol(f.at(6)), std::stol(f.at(7)), std::min(a, b),
                        std::max(a, b)});
    }
    return recs;
}

std::vector<std::string> lines_of(const std::vector<tab_record>& recs) {
    std::vector<std::string> out;
    for (const tab_record& r : recs)
        out.push_back(r.line);
    return out;
}

std::vector<tab_record> run_tab(std::vector<std::string> args) {
    args.insert(args.end(), {"-d", "2", "--quiet"});
    const RunResult r = run_vedo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return tab_records(r.out);
}

// Inclusive 1-based spans sharing more than a tenth of the shorter.
bool share_too_much(long s, long e, long t, long f) {
    const long shared = std::min(e, f) - std::max(s, t) + 1;
    return shared > 0 && shared * 10 > std::min(e - s + 1, f - t + 1);
}
bool conflict(const tab_record& a, const tab_record& b) {
    return (a.qname == b.qname && share_too_much(a.s1, a.e1, b.s1, b.e1)) ||
           (a.sname == b.sname && share_too_much(a.s2, a.e2, b.s2, b.e2));
}

struct minima_case {
    const char* label;
    bool by_length, by_identity;
    std::vector<std::string> extra;
    int limit;  // -O, 0 for none
};

// The minima are lengths and identities that records have, so that records at them stay and
// the next ones below go.
TEST(Minima, KeepTheRecordsReachingThemAsMinusD2PrintsThem) {
    REQUIRE_DATA();
    const std::vector<std::string> files = {data_path("Hpylori_26695_Bslice.fa"),
                                            data_path("Hpylori_J99_Bslice.fa")};
    const minima_case cases[]            = {
                   {"length", true, false, {}, 0},
                   {"identity", false, true, {}, 0},
                   {"both", true, true, {}, 0},
                   {"both, by score, -O 5", true, true, {"-s", "0"}, 5},
                   {"identity, one strand, -O 3", false, true, {"-r", "1", "-s", "0"}, 3},
    };
    for (const minima_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> base = files;
        base.insert(base.end(), c.extra.begin(), c.extra.end());
        const std::vector<tab_record> all = run_tab(base);
        ASSERT_GT(all.size(), 20u);
        std::vector<long> lengths;
        std::vector<double> identities;
        for (const tab_record& r : all) {
            lengths.push_back(r.length);
            identities.push_back(r.identity);
        }
        std::sort(lengths.begin(), lengths.end());
        std::sort(identities.begin(), identities.end());
        const long L   = lengths[lengths.size() / 2];
        const double P = identities[identities.size() / 3];
        char P_text[32];
        std::snprintf(P_text, sizeof P_text, "%.2f", P);

        std::vector<std::string> args = base;
        if (c.by_length) args.insert(args.end(), {"--min-length", std::to_string(L)});
        if (c.by_identity) args.insert(args.end(), {"--min-identity", P_text});
        if (c.limit > 0) args.insert(args.end(), {"-O", std::to_string(c.limit)});
        std::vector<tab_record> expected;
        for (const tab_record& r : all)
            if ((!c.by_length || r.length >= L) && (!c.by_identity || r.identity >= P))
                expected.push_back(r);
        ASSERT_LT(expected.size(), all.size());
        if (c.limit > 0 && expected.size() > static_cast<size_t>(c.limit))
            expected.resize(static_cast<size_t>(c.limit));
        const std::vector<tab_record> got = run_tab(args);
        EXPECT_EQ(lines_of(got), lines_of(expected));
        // A record at the minimum itself is there.
        const bool at_minimum = std::any_of(got.begin(), got.end(), [&](const tab_record& r) {
            return (c.by_length && r.length == L) || (c.by_identity && r.identity == P);
        });
        if (c.limit == 0) {
            EXPECT_TRUE(at_minimum);
        }
    }
}

struct choice_case {
    const char* label;
    std::vector<std::string> files;
    std::vector<std::string> extra;
};

// What any greedy choice under the rule gives: a part of the records in their order, no two of
// them sharing too much, each record left out sharing too much with one kept; and -O N keeps
// the first N of the choice (the choice comes first, so the cut of the workers must wait).
TEST(OneToOne, KeepsRecordsThatShareLittleAndDropsOnlyThoseThatShare) {
    REQUIRE_DATA();
    const choice_case cases[] = {
        {"slices", {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"}, {}},
        {"slices by score", {"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa"}, {"-s", "0"}},
        {"plasmids against themselves", {"Ssonnei_53G_plasmids.fa"}, {"-s", "0"}},
        {"pig against cat, with the minima",
         {"lastz_pseudopig.fa", "lastz_pseudocat.fa"},
         {"--min-length", "60", "--min-identity", "70"}},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> base;
        for (const std::string& f : c.files)
            base.push_back(data_path(f.c_str()));
        base.insert(base.end(), c.extra.begin(), c.extra.end());
        const std::vector<tab_record> all = run_tab(base);
        std::vector<std::string> args     = base;
        args.push_back("--one-to-one");
        const std::vector<tab_record> kept = run_tab(args);
        ASSERT_GE(kept.size(), 2u);
        ASSERT_LT(kept.size(), all.size());
        size_t at = 0;
        for (const tab_record& r : all) {
            if (at < kept.size() && kept[at].line == r.line) {
                ++at;
                continue;
            }
            EXPECT_TRUE(std::any_of(kept.begin(), kept.end(),
                                    [&](const tab_record& k) { return conflict(r, k); }))
                << "dropped without reason: " << r.line;
        }
        EXPECT_EQ(at, kept.size()) << "the choice is not a part of the records in their order";
        for (size_t i = 0; i < kept.size(); ++i)
            for (size_t j = i + 1; j < kept.size(); ++j)
                EXPECT_FALSE(conflict(kept[i], kept[j])) << kept[i].line << "\n" << kept[j].line;

        for (const int limit : {1, 3}) {
            std::vector<std::string> limited = args;
            limited.insert(limited.end(), {"-O", std::to_string(limit)});
            std::vector<std::string> expected = lines_of(kept);
            expected.resize(std::min(expected.size(), static_cast<size_t>(limit)));
            EXPECT_EQ(lines_of(run_tab(limited)), expected) << "-O " << limit;
        }
    }
}

struct split_case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> args;
    std::vector<std::string> ranges;
};

void PrintTo(const split_case& c, std::ostream* os) {
    *os << c.name;
}

const split_case k_split_cases[] = {
    {"genes_one_to_one", {"human_genes20.fa"}, {"-d", "2"}, {"1-7", "8-13", "14-20"}},
    {"genes_one_to_one_by_score_limit",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "0", "-O", "15", "--min-length", "150"},
     {"1-3", "4-20"}},
    {"genes_one_to_one_paf_identity",
     {"human_genes20.fa"},
     {"--format", "paf", "--min-identity", "97.5", "-O", "12"},
     {"1-10", "11-20"}},
    {"pig_against_cat_one_to_one",
     {"lastz_pseudopig.fa", "lastz_pseudocat.fa"},
     {"-d", "3"},
     {"1-1", "2-3"}},
};

class OneToOneSplitRun : public ::testing::TestWithParam<split_case> {};

// vedo-merge chooses across the jobs and cuts at -O after the choice: the single run's output
// and dot plot, and a summary of what is kept.
TEST_P(OneToOneSplitRun, MergeIsTheSingleRun) {
    REQUIRE_DATA();
    const split_case& c = GetParam();
    std::vector<std::string> base;
    for (const std::string& f : c.files)
        base.push_back(data_path(f.c_str()));
    base.insert(base.end(), c.args.begin(), c.args.end());
    base.insert(base.end(), {"--one-to-one", "--quiet"});
    const std::string name = c.name;

    std::vector<std::string> single_args = base;
    single_args.insert(single_args.end(), {"--dotplot", temp_file(name + "_single.svg")});
    const RunResult single = run_vedo(single_args);
    ASSERT_EQ(single.status, 0) << single.err;
    std::vector<std::string> merge_args{"-o",        temp_file(name + "_merged"),
                                        "--dotplot", temp_file(name + "_merged.svg"),
                                        "--summary", temp_file(name + "_summary")};
    for (const std::string& range : c.ranges) {
        const std::string out        = temp_file(name + "_" + range + ".out");
        const std::string keys       = temp_file(name + "_" + range + ".keys");
        std::vector<std::string> job = base;
        job.insert(job.end(), {"--chunks", range, "--merge-keys", keys, "-o", out});
        const RunResult r = run_vedo(job);
        ASSERT_EQ(r.status, 0) << r.err;
        merge_args.insert(merge_args.end(), {out, keys});
    }
    const RunResult merged = run_merge(merge_args);
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::string merged_out = slurp(temp_file(name + "_merged"));
    EXPECT_EQ(merged_out, single.out);
    EXPECT_EQ(slurp(temp_file(name + "_merged.svg")), slurp(temp_file(name + "_single.svg")));
    const std::vector<std::string> summary = split_lines(slurp(temp_file(name + "_summary")));
    ASSERT_EQ(summary.size(), 2u);
    size_t records = 0;
    for (const std::string& l : split_lines(single.out))
        records += !l.empty() && l[0] != '#' && l.rfind("Query", 0) != 0;
    EXPECT_EQ(split(summary[1], '\t').at(2), std::to_string(records));
    EXPECT_GT(records, 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneToOneSplitRun, ::testing::ValuesIn(k_split_cases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
