// End-to-end checks of the result formats: what any correct output must satisfy, on real pairs
// and on the example pair (which has an inverted segment, so both strands appear).
#include "e2e_support.h"

#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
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

namespace {

// Format 5: 21 fields; blocks stay inside both sequences in increasing order without overlap,
// begin and end with the alignment, and leave exactly the insert letters between them. The four
// counts add up to the block sizes, and each is what the letters of the blocks give: nCount the
// columns with an N on either side, repMatches the matching columns whose query (first file)
// letter is lowercase, matches the other matching columns, misMatches the rest. Letter case is
// that of the input, with or without -l.
void check_psl(const std::string& label, const std::string& first, const std::string& second,
               const std::vector<std::string>& options) {
    SCOPED_TRACE(label);
    std::vector<std::string> args = {first, second, "-d", "5"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = run_vedo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Fasta qf = read_fasta(first), sf = read_fasta(second);
    int records = 0;
    for (const std::string& line : split_lines(r.out)) {
        if (line.rfind("track name=", 0) == 0) continue;
        SCOPED_TRACE(line.substr(0, 120));
        const auto f = split(line, '\t');
        ASSERT_EQ(f.size(), 21u);
        ++records;
        const long matches = std::stol(f[0]), mismatches = std::stol(f[1]);
        const long rep_matches = std::stol(f[2]), n_count = std::stol(f[3]);
        const long q_num_insert = std::stol(f[4]), q_base_insert = std::stol(f[5]);
        const long t_num_insert = std::stol(f[6]), t_base_insert = std::stol(f[7]);
        const bool rev = f[8] == "-";
        const int qc = qf.index_of(f[9]), sc = sf.index_of(f[13]);
        ASSERT_GE(qc, 0);
        ASSERT_GE(sc, 0);
        const long C = std::stol(f[10]), qstart = std::stol(f[11]), qend = std::stol(f[12]);
        const long tstart = std::stol(f[15]), tend = std::stol(f[16]);
        ASSERT_EQ(C, static_cast<long>(qf.seqs[qc].size()));
        ASSERT_EQ(std::stol(f[14]), static_cast<long>(sf.seqs[sc].size()));
        const std::string qstrand = rev ? reverse_complement(qf.seqs[qc]) : qf.seqs[qc];
        const std::string& tseq   = sf.seqs[sc];
        const long qs = rev ? C - qend : qstart, qe = rev ? C - qstart : qend;
        const auto sizes = split(f[18], ','), qst = split(f[19], ','), tst = split(f[20], ',');
        const long count = std::stol(f[17]);
        ASSERT_EQ(static_cast<long>(sizes.size()), count);
        ASSERT_EQ(static_cast<long>(qst.size()), count);
        ASSERT_EQ(static_cast<long>(tst.size()), count);
        ASSERT_GT(count, 0);
        EXPECT_EQ(f[18].back(), ',');
        EXPECT_EQ(std::stol(qst[0]), qs);
        EXPECT_EQ(std::stol(tst[0]), tstart);
        long sum = 0, qreach = qs, treach = tstart, q_jumps = 0, t_jumps = 0;
        long want_matches = 0, want_mismatches = 0, want_rep = 0, want_n = 0;
        for (long i = 0; i < count; ++i) {
            const long sz = std::stol(sizes[i]), qb = std::stol(qst[i]), tb = std::stol(tst[i]);
            EXPECT_GT(sz, 0);
            EXPECT_GE(qb, qreach);
            EXPECT_GE(tb, treach);
            ASSERT_LE(qb + sz, qe);
            ASSERT_LE(tb + sz, tend);
            if (i > 0) {
                // Two blocks are parted by at least one gap.
                EXPECT_TRUE(qb > qreach || tb > treach) << "block " << i;
                q_jumps += qb > qreach;
                t_jumps += tb > treach;
            }
            for (long k = 0; k < sz; ++k) {
                const char x = qstrand[qb + k], y = tseq[tb + k];
                if (fold(x) == 'N' || fold(y) == 'N')
                    ++want_n;
                else if (fold(x) != fold(y))
                    ++want_mismatches;
                else if (std::islower(static_cast<unsigned char>(x)))
                    ++want_rep;
                else
                    ++want_matches;
            }
            qreach = qb + sz;
            treach = tb + sz;
            sum += sz;
        }
        EXPECT_EQ(qreach, qe);
        EXPECT_EQ(treach, tend);
        EXPECT_EQ(matches + mismatches + rep_matches + n_count, sum);
        EXPECT_EQ(matches, want_matches);
        EXPECT_EQ(mismatches, want_mismatches);
        EXPECT_EQ(rep_matches, want_rep);
        EXPECT_EQ(n_count, want_n);
        EXPECT_EQ(sum + q_base_insert, qe - qs);
        EXPECT_EQ(sum + t_base_insert, tend - tstart);
        EXPECT_LE(q_jumps, q_num_insert);
        EXPECT_LE(t_jumps, t_num_insert);
        EXPECT_LE(q_num_insert, q_base_insert);
        EXPECT_LE(t_num_insert, t_base_insert);
        EXPECT_LE(count - 1, q_num_insert + t_num_insert);
    }
    EXPECT_GT(records, 0);
}

// A written pair whose alignments hold every kind of PSL column: lowercase query letters that
// match and that do not, lowercase subject letters facing uppercase query letters, N against N,
// N against a base and a base against N, U against T, and indels; the second sequence of the
// second file is the reverse complement of a part of the first, so both strands appear.
std::pair<std::string, std::string> psl_column_fixture() {
    std::mt19937 random(20240611u);
    std::string a(3000, 'A');
    for (char& c : a)
        c = "ACGT"[random() % 4];
    std::string b = a;
    for (size_t i = 0; i < b.size(); i += 17 + random() % 7)  // about one substitution in 20
        b[i] = "ACGT"[(std::string("ACGT").find(b[i]) + 1 + random() % 3) % 4];
    for (size_t i = 300; i < 700; ++i)  // soft-masked on the query side
        a[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    for (size_t i = 1200; i < 1400; ++i)  // soft-masked on the subject side only
        b[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
    for (size_t i : {1000, 1001, 1002, 2500})  // N against N
        a[i] = b[i] = 'N';
    a[1600] = 'n';
    b[1800] = 'N';
    for (size_t i = 2000; i < 2100; ++i)  // U for T on the subject side
        if (b[i] == 'T') b[i] = 'U';
    b.erase(2300, 3);  // a deletion and an insertion
    b.insert(1500, "GATTACA");
    std::string part        = reverse_complement(a.substr(200, 900));
    part[450]               = part[450] == 'A' ? 'C' : 'A';
    const std::string dir   = temp_dir();
    const std::string first = dir + "/psl_columns_a.fa", second = dir + "/psl_columns_b.fa";
    std::ofstream(first) << ">written_a\n" << a << "\n";
    std::ofstream(second) << ">written_b\n" << b << "\n>written_b_reverse\n" << part << "\n";
    return {first, second};
}

}  // namespace

TEST(Formats, PslBlocksAreConsistent) {
    for (const Pair& p : pairs())
        check_psl(p.name, p.first, p.second, {});
    const auto [first, second] = psl_column_fixture();
    check_psl("written pair", first, second, {});
    check_psl("written pair, -l", first, second, {"-l"});
    std::remove(first.c_str());
    std::remove(second.c_str());
    if (!have_data()) return;
    check_psl("softmasked, -l", data_path("lastz_pseudocat.fa"), data_path("lastz_pseudopig.fa"),
              {"-l"});
    check_psl("H. pylori E slices", data_path("Hpylori_26695_Eslice.fa"),
              data_path("Hpylori_J99_Eslice.fa"), {});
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
