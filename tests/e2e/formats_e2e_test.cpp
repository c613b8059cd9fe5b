// End-to-end checks of the result formats: what any correct output must satisfy, on real pairs
// and on the example pair (which has an inverted segment, so both strands appear).
#include "e2e_support.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

struct Pair {
    const char* name;
    std::string first, second;
};

std::vector<Pair> pairs() {
    std::vector<Pair> p = {{"example", std::string(VEDO_SOURCE_DIR) + "/examples/genome_a.fa",
                            std::string(VEDO_SOURCE_DIR) + "/examples/genome_b.fa"}};
    if (have_data()) {
        p.push_back({"mito", data_path("MT-human.fa"), data_path("MT-orang.fa")});
        p.push_back(
            {"softmasked", data_path("lastz_pseudocat.fa"), data_path("lastz_pseudopig.fa")});
    }
    return p;
}

// The query letters of an alignment on the strand it was found on, from forward coordinates.
std::string query_region(const Fasta& f, int chunk, long fwd_start, long fwd_end, bool reverse) {
    const std::string region = f.seqs[chunk].substr(fwd_start, fwd_end - fwd_start);
    return reverse ? reverse_complement(region) : region;
}

char expected_mark(char q, char s) {
    if (q == '-' || s == '-') return ' ';
    if (fold(q) == fold(s)) return '|';
    // Codes whose exclusive-or is 2: A/G, C/T, and among ambiguity letters R/N, Y/U-less pairs.
    static const char* codes = "ACGTRYNUKWSMVHDB";
    const char* a            = std::strchr(codes, fold(q));
    const char* b            = std::strchr(codes, fold(s));
    return (a && b && (((a - codes) ^ (b - codes)) == 2)) ? ':' : '.';
}

// Checks every "|N" of a ruler against the positions of its columns.
void check_ruler(const std::string& ruler, const std::vector<long>& positions, size_t first) {
    for (size_t c = 0; c < ruler.size(); ++c) {
        if (ruler[c] != '|') continue;
        size_t e = c + 1;
        while (e < ruler.size() && std::isdigit(static_cast<unsigned char>(ruler[e])))
            ++e;
        ASSERT_GT(e, c + 1) << "bar without number in " << ruler;
        ASSERT_LT(first + c, positions.size());
        EXPECT_EQ(std::stol(ruler.substr(c + 1, e - c - 1)), positions[first + c]) << ruler;
        EXPECT_EQ(positions[first + c] % 10, 0);
    }
}

}  // namespace

// Format 1: the two letter lines, without '-', spell the input regions that the positions give
// (the reverse complement on the reverse strand); marks and rulers agree with the letters.
TEST(Formats, TextSpellsBothInputRegions) {
    for (const Pair& p : pairs()) {
        const RunResult r = run_vedo({p.first, p.second});
        ASSERT_EQ(r.status, 0) << p.name << r.err;
        const Fasta qf = read_fasta(p.first), sf = read_fasta(p.second);
        const auto recs = parse_text(r.out);
        EXPECT_FALSE(recs.empty()) << p.name;
        for (const TextRecord& t : recs) {
            SCOPED_TRACE(std::string(p.name) + " alignment " + t.qname + " " +
                         std::to_string(t.pos.q1) + "-" + std::to_string(t.pos.q2));
            const int qc = qf.index_of(t.qname), sc = sf.index_of(t.sname);
            ASSERT_GE(qc, 0);
            ASSERT_GE(sc, 0);
            const bool rev = t.pos.strand == 'r';
            const long C   = t.qlen;
            ASSERT_EQ(C, static_cast<long>(qf.seqs[qc].size()));
            // Forward-strand query interval [a, b).
            const long a = rev ? t.pos.q2 - 1 : t.pos.q1 - 1;
            const long b = rev ? t.pos.q1 : t.pos.q2;
            std::string ql, sl, ml;
            for (size_t k = 0; k < t.query.size(); ++k) {
                EXPECT_LE(t.query[k].size(), 80u);
                EXPECT_EQ(t.query[k].size(), t.subject[k].size());
                EXPECT_EQ(t.query[k].size(), t.marks[k].size());
                ql += t.query[k];
                sl += t.subject[k];
                ml += t.marks[k];
            }
            std::string q_letters, s_letters;
            std::vector<long> qpos(ql.size(), 0), spos(sl.size(), 0);
            long qnext = rev ? b : a + 1, snext = t.pos.s1;
            long ts = 0, tv = 0;
            for (size_t c = 0; c < ql.size(); ++c) {
                if (ql[c] != '-') {
                    q_letters += ql[c];
                    qpos[c] = rev ? qnext-- : qnext++;
                }
                if (sl[c] != '-') {
                    s_letters += sl[c];
                    spos[c] = snext++;
                }
                EXPECT_EQ(ml[c], expected_mark(ql[c], sl[c])) << "column " << c;
                ts += ml[c] == ':';
                tv += ml[c] == '.';
            }
            EXPECT_EQ(q_letters, query_region(qf, qc, a, b, rev));
            EXPECT_EQ(s_letters, sf.seqs[sc].substr(t.pos.s1 - 1, t.pos.s2 - t.pos.s1 + 1));
            EXPECT_EQ(ts, t.ts);
            EXPECT_EQ(tv, t.tv);
            size_t first = 0;
            for (size_t k = 0; k < t.top.size(); ++k) {
                std::vector<long> qp(qpos), sp(spos);
                for (size_t c = 0; c < t.query[k].size(); ++c) {
                    if (t.query[k][c] == '-') qp[first + c] = -1;
                    if (t.subject[k][c] == '-') sp[first + c] = -1;
                }
                check_ruler(t.top[k], qp, first);
                check_ruler(t.bottom[k], sp, first);
                first += t.query[k].size();
            }
        }
    }
}

// Format 5: 21 fields; blocks add up to matches + mismatches, stay inside both sequences in
// increasing order without overlap, and their letters agree with the match count.
TEST(Formats, PslBlocksAreConsistent) {
    for (const Pair& p : pairs()) {
        const RunResult r = run_vedo({p.first, p.second, "-d", "5"});
        ASSERT_EQ(r.status, 0) << p.name << r.err;
        const Fasta qf = read_fasta(p.first), sf = read_fasta(p.second);
        int records = 0;
        for (const std::string& line : split_lines(r.out)) {
            if (line.rfind("track name=", 0) == 0) continue;
            SCOPED_TRACE(std::string(p.name) + ": " + line.substr(0, 120));
            const auto f = split(line, '\t');
            ASSERT_EQ(f.size(), 21u);
            ++records;
            const long matches = std::stol(f[0]), mismatches = std::stol(f[1]);
            const long q_base_insert = std::stol(f[5]), t_base_insert = std::stol(f[7]);
            const bool rev = f[8] == "-";
            const int qc = qf.index_of(f[9]), sc = sf.index_of(f[13]);
            ASSERT_GE(qc, 0);
            ASSERT_GE(sc, 0);
            const long C = std::stol(f[10]), qstart = std::stol(f[11]), qend = std::stol(f[12]);
            const long tstart = std::stol(f[15]), tend = std::stol(f[16]);
            ASSERT_EQ(C, static_cast<long>(qf.seqs[qc].size()));
            ASSERT_EQ(std::stol(f[14]), static_cast<long>(sf.seqs[sc].size()));
            const std::string qstrand = rev ? reverse_complement(qf.seqs[qc]) : qf.seqs[qc];
            const long qs = rev ? C - qend : qstart, qe = rev ? C - qstart : qend;
            const auto sizes = split(f[18], ','), qst = split(f[19], ','), tst = split(f[20], ',');
            const long count = std::stol(f[17]);
            ASSERT_EQ(static_cast<long>(sizes.size()), count);
            ASSERT_EQ(static_cast<long>(qst.size()), count);
            ASSERT_EQ(static_cast<long>(tst.size()), count);
            EXPECT_EQ(f[18].back(), ',');
            long sum = 0, letters_matching = 0, qreach = qs, treach = tstart;
            for (long i = 0; i < count; ++i) {
                const long sz = std::stol(sizes[i]), qb = std::stol(qst[i]), tb = std::stol(tst[i]);
                EXPECT_GT(sz, 0);
                EXPECT_GE(qb, qreach);
                EXPECT_GE(tb, treach);
                EXPECT_LE(qb + sz, qe);
                EXPECT_LE(tb + sz, tend);
                for (long k = 0; k < sz && qb + k < qe && tb + k < tend; ++k)
                    letters_matching += fold(qstrand[qb + k]) == fold(sf.seqs[sc][tb + k]);
                qreach = qb + sz;
                treach = tb + sz;
                sum += sz;
            }
            EXPECT_EQ(sum, matches + mismatches);
            EXPECT_EQ(letters_matching, matches);
            EXPECT_EQ(sum + q_base_insert, qe - qs);
            EXPECT_EQ(sum + t_base_insert, tend - tstart);
        }
        EXPECT_GT(records, 0) << p.name;
    }
}

// Formats 0, 2, 3, 4 and 5 describe the same alignments, in the same order, each with its own
// coordinate conventions; reduced here to forward-strand, 0-based, end-exclusive intervals.
TEST(Formats, AllFormatsDescribeTheSameAlignments) {
    using Key = std::tuple<char, long, long, long, long>;  // strand, query [a, b), subject [c, d)
    for (const Pair& p : pairs()) {
        std::vector<std::vector<Key>> per_format;
        for (const char* d : {"0", "2", "3", "4", "5"}) {
            const RunResult r = run_vedo({p.first, p.second, "-d", d});
            ASSERT_EQ(r.status, 0) << p.name << " -d " << d << r.err;
            std::vector<Key> keys;
            for (const std::string& line : split_lines(r.out)) {
                if (line.empty() || line[0] == '#' || line.rfind("track ", 0) == 0) continue;
                const auto v = split(line, '\t');
                if (d[0] == '0') {
                    PositionLine pl;
                    ASSERT_TRUE(parse_position_line(line, &pl)) << line;
                    if (pl.strand == 'f')
                        keys.emplace_back('f', pl.q1 - 1, pl.q2, pl.s1 - 1, pl.s2);
                    else
                        keys.emplace_back('r', pl.q2 - 1, pl.q1, pl.s1 - 1, pl.s2);
                } else if (d[0] == '2') {
                    ASSERT_EQ(v.size(), 12u) << line;
                    const long s1 = std::stol(v[8]), s2 = std::stol(v[9]);
                    const bool rev = s1 > s2;
                    keys.emplace_back(rev ? 'r' : 'f', std::stol(v[6]) - 1, std::stol(v[7]),
                                      (rev ? s2 : s1) - 1, rev ? s1 : s2);
                } else if (d[0] == '3') {
                    ASSERT_EQ(v.size(), 9u) << line;
                    keys.emplace_back(v[6][0], std::stol(v[0]) - 1, std::stol(v[1]),
                                      std::stol(v[2]) - 1, std::stol(v[3]));
                } else if (d[0] == '4') {
                    ASSERT_EQ(v.size(), 9u) << line;
                    keys.emplace_back(v[3] == "+" ? 'f' : 'r', std::stol(v[1]), std::stol(v[2]),
                                      std::stol(v[4]), std::stol(v[5]));
                } else {
                    ASSERT_EQ(v.size(), 21u) << line;
                    keys.emplace_back(v[8] == "+" ? 'f' : 'r', std::stol(v[11]), std::stol(v[12]),
                                      std::stol(v[15]), std::stol(v[16]));
                }
            }
            per_format.push_back(keys);
        }
        ASSERT_FALSE(per_format[0].empty()) << p.name;
        for (size_t k = 1; k < per_format.size(); ++k)
            EXPECT_EQ(per_format[k], per_format[0]) << p.name << " format index " << k;
    }
}

// Format 4 is a BED file that the usual interval tools read.
TEST(Formats, BedIsAcceptedByBedtools) {
    if (std::system("command -v bedtools >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bedtools is not installed";
    const std::string bed = temp_dir() + "/example.bed";
    const RunResult r =
        run_vedo({std::string(VEDO_SOURCE_DIR) + "/examples/genome_a.fa",
                  std::string(VEDO_SOURCE_DIR) + "/examples/genome_b.fa", "-d", "4", "-o", bed});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::system(("bedtools sort -i " + bed + " > " + bed + ".sorted").c_str()), 0);
    EXPECT_EQ(std::system(("bedtools merge -i " + bed + ".sorted > /dev/null").c_str()), 0);
}
