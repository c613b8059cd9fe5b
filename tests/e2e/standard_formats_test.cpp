// The standard formats of --format (paf, maf, blast6, bed, bed2, sam): read by the tools they are
// written for (bedtools, Biopython's MafIO and SearchIO, a strict PAF checker of
// tests/formats, samtools and pysam), and record by record the same alignments as -d 2
// (coordinates, strand, score, E-value), on real pairs and on the example pair, which has an
// inverted segment; the sequence names, the first words the reader keeps, are the same from a file,
// a pipe or standard input.
#include "core/options.h"
#include "e2e_support.h"
#include "output/standard_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const PYTHON = "/usr/bin/python3";

// Runs a shell command; its standard output, and its exit status in *status.
std::string shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return out;
}

bool have_command(const std::string& command) {
    int status = 0;
    shell("command -v " + command + " >/dev/null 2>&1", &status);
    return status == 0;
}

bool have_biopython() {
    int status = 0;
    shell(std::string(PYTHON) + " -c 'import Bio' >/dev/null 2>&1", &status);
    return status == 0;
}

std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = temp_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string script(const char* name) {
    return std::string(VEDO_SOURCE_DIR) + "/tests/formats/" + name;
}

struct Pair {
    const char* label;
    std::string first, second;  // second empty: a self comparison of one file
    bool real;                  // from the real sequences
};

std::vector<Pair> pairs() {
    const std::string ex = std::string(VEDO_SOURCE_DIR) + "/examples/";
    std::vector<Pair> p  = {{"example", ex + "genome_a.fa", ex + "genome_b.fa", false}};
    if (have_data()) {
        p.push_back({"mito", data_path("MT-human.fa"), data_path("MT-chimp.fa"), true});
        p.push_back({"pylori", data_path("Hpylori_26695_Bslice.fa"),
                     data_path("Hpylori_J99_Bslice.fa"), true});
        p.push_back({"sonnei_self", data_path("Ssonnei_53G_plasmids.fa"), "", true});
        p.push_back(
            {"pig", data_path("lastz_pseudocat.fa"), data_path("lastz_pseudopig.fa"), true});
    }
    return p;
}

std::vector<std::string> files_of(const Pair& p) {
    std::vector<std::string> f = {p.first};
    if (!p.second.empty()) f.push_back(p.second);
    return f;
}

std::string second_of(const Pair& p) {
    return p.second.empty() ? p.first : p.second;
}

RunResult run_with(std::vector<std::string> args, const Pair& p) {
    for (const std::string& f : files_of(p))
        args.push_back(f);
    return run_vedo(args);
}

// The records of a run, one line each (the '#' header lines left out).
std::vector<std::vector<std::string>> records(const std::string& out) {
    std::vector<std::vector<std::string>> r;
    for (const std::string& line : split_lines(out))
        if (!line.empty() && line[0] != '#') r.push_back(split(line, '\t'));
    return r;
}

// The first word of a header line (after its '>'): past the leading blanks and tabs, up to the
// next one.
std::string header_word(const std::string& header) {
    const size_t from = header.find_first_not_of(" \t");
    if (from == std::string::npos) return "";
    return header.substr(from, header.find_first_of(" \t", from) - from);
}

// The name of every sequence of a file in the -d formats -> its first header word.
std::map<std::string, std::string> first_words(const std::string& path) {
    std::map<std::string, std::string> m;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || (line[0] != '>' && line[0] != '#' && line[0] != ':')) continue;
        std::string six = line.substr(1, 1024);
        for (char& c : six)
            if (c == ' ' || c == '\t') c = '_';
        m[six] = header_word(line.substr(1));
    }
    return m;
}

// -d 3's E-value (6 significant digits), without its padding.
std::string trimmed(const std::string& text) {
    const size_t a = text.find_first_not_of(' ');
    return a == std::string::npos ? "" : text.substr(a);
}

// -d 2, -d 3 and the scores of -d 1, record by record.
struct Tabular {
    std::vector<std::vector<std::string>> d2, d3;
    std::vector<long> scores;
};

Tabular tabular_of(const Pair& p) {
    Tabular t;
    t.d2 = records(run_with({"-d", "2"}, p).out);
    t.d3 = records(run_with({"-d", "3"}, p).out);
    for (const TextRecord& r : parse_text(run_with({}, p).out))
        t.scores.push_back(r.score);
    EXPECT_EQ(t.d2.size(), t.d3.size());
    EXPECT_EQ(t.d2.size(), t.scores.size());
    return t;
}

}  // namespace

// The numbers of blastn -task blastn -outfmt 6, as it printed them for these values (the
// E-values and bit scores of its XML output beside its tabular text).
TEST(StandardFormats, BlastNumbersAsBlastnPrintsThem) {
    const struct {
        double evalue;
        const char* text;
    } evalues[] = {
        {0, "0.0"},
        {9.71917e-181, "0.0"},
        {1.02951e-180, "1.03e-180"},
        {5.02145e-171, "5.02e-171"},
        {1.09437e-104, "1.09e-104"},
        {2.83e-5, "2.83e-05"},
        {0.000896897, "8.97e-04"},
        {0.000901037, "0.001"},
        {0.0071079, "0.007"},
        {0.0996552, "0.100"},
        {0.100115, "0.10"},
        {0.947327, "0.95"},
        {0.996552, "1.00"},
        {1.00115, "1.0"},
        {7.1079, "7.1"},
        {9.96552, "10.0"},
        {10.0115, "10"},
        {112.653, "113"},
        {5694.06, "5694"},
        {51246513.4, "51246513"},
    };
    for (const auto& c : evalues)
        EXPECT_EQ(blast_evalue_text(c.evalue), c.text) << c.evalue;
    const struct {
        double bits;
        const char* text;
    } bits[] = {
        {7.92481, " 7.9"},  {11.0947, "11.1"},     {41.0, "41.0"},        {99.8526, "99.9"},
        {99.9734, " 99"},   {100.472, "100"},      {106.783, "106"},      {1747.85, "1747"},
        {99943.6, "99943"}, {100016, "1.000e+05"}, {360649, "3.606e+05"},
    };
    for (const auto& c : bits)
        EXPECT_EQ(blast_bitscore_text(c.bits), c.text) << c.bits;
}

// blastn itself on a real pair: every E-value and bit score of its XML output, written by the
// functions above, gives the text of its tabular output.
TEST(StandardFormats, BlastNumbersAgainstBlastnOnARealPair) {
    REQUIRE_DATA();
    if (!have_command("blastn")) GTEST_SKIP() << "blastn not found (Debian ncbi-blast+)";
    const std::string q      = data_path("Hpylori_26695_Bslice.fa"),
                      s      = data_path("Hpylori_J99_Bslice.fa");
    const std::string common = "blastn -task blastn -evalue 1000 -query " + q + " -subject " + s;
    const auto tab           = records(shell(common + " -outfmt '6 evalue bitscore'"));
    const std::string xml    = shell(common + " -outfmt 5");
    std::vector<double> e, b;
    const std::regex ev("<Hsp_evalue>([^<]*)</Hsp_evalue>"), bs("<Hsp_bit-score>([^<]*)<");
    for (std::sregex_iterator i(xml.begin(), xml.end(), ev), end; i != end; ++i)
        e.push_back(std::strtod((*i)[1].str().c_str(), nullptr));
    for (std::sregex_iterator i(xml.begin(), xml.end(), bs), end; i != end; ++i)
        b.push_back(std::strtod((*i)[1].str().c_str(), nullptr));
    ASSERT_GT(tab.size(), 100u);
    ASSERT_EQ(tab.size(), e.size());
    ASSERT_EQ(tab.size(), b.size());
    for (size_t i = 0; i < tab.size(); ++i) {
        EXPECT_EQ(blast_evalue_text(e[i]), tab[i][0]) << e[i];
        EXPECT_EQ(blast_bitscore_text(b[i]), tab[i][1]) << b[i];
    }
}

TEST(StandardFormats, CommandLine) {
    const std::string a = std::string(VEDO_SOURCE_DIR) + "/examples/genome_a.fa";
    const std::string b = std::string(VEDO_SOURCE_DIR) + "/examples/genome_b.fa";
    const struct {
        std::vector<std::string> args;
        const char* message;  // in the error stream, with status 1
    } refused[] = {
        {{"-d", "2", "--format", "paf"}, "\"-d\" and \"--format\" both choose the output format"},
        {{"--format", "bed", "-d", "1"}, "\"-d\" and \"--format\" both choose the output format"},
        {{"--format=maf", "--display", "0"}, "both choose the output format"},
        {{"--format", "sam2"},
         "\"--format\" is followed by \"sam2\", which is none of paf, maf, "
         "blast6, bed, bed2, sam"},
        {{"--format=PAF"}, "\"PAF\", which is none of"},
        {{"--format="}, "\"--format\" is followed by \"\""},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = c.args;
        args.push_back(a);
        args.push_back(b);
        const RunResult r = run_vedo(args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 300);
        EXPECT_EQ(r.out, "");
    }
    const RunResult missing = run_vedo({a, b, "--format"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("\"--format\" found without argument"), std::string::npos);

    // Both spellings, and the last --format wins.
    const RunResult spaced = run_vedo({"--format", "bed", a, b});
    EXPECT_EQ(spaced.status, 0);
    EXPECT_FALSE(spaced.out.empty());
    EXPECT_EQ(run_vedo({"--format=bed", a, b}).out, spaced.out);
    EXPECT_EQ(run_vedo({"--format=paf", "--format", "bed", a, b}).out, spaced.out);
}

// Every record of every format is the -d 2 record of the same rank: the same sequences (named
// by their first word), coordinates, strand, score and E-value (-d 3's, which has 6 digits);
// blast6's length, mismatches and gap openings are those of -d 2, counted again from the
// columns.
TEST(StandardFormats, RecordsAreThoseOfTabular) {
    for (const Pair& p : pairs()) {
        SCOPED_TRACE(p.label);
        const Tabular t = tabular_of(p);
        ASSERT_FALSE(t.d2.empty());
        auto names = first_words(p.first);
        for (const auto& [six, word] : first_words(second_of(p)))
            names[six] = word;
        const auto b6   = records(run_with({"--format", "blast6"}, p).out);
        const auto paf  = records(run_with({"--format", "paf"}, p).out);
        const auto bed  = records(run_with({"--format", "bed"}, p).out);
        const auto bed2 = records(run_with({"--format", "bed2"}, p).out);
        std::vector<std::vector<std::string>> maf;  // the "s" rows, two per block
        std::vector<long> maf_scores;
        for (const std::string& line : split_lines(run_with({"--format", "maf"}, p).out)) {
            if (line.rfind("a score=", 0) == 0) maf_scores.push_back(std::stol(line.substr(8)));
            if (line.rfind("s ", 0) == 0) {
                std::vector<std::string> f;
                for (const std::string& w : split(line, ' '))
                    if (!w.empty()) f.push_back(w);
                maf.push_back(f);
            }
        }
        const size_t n = t.d2.size();
        ASSERT_EQ(b6.size(), n);
        ASSERT_EQ(paf.size(), n);
        ASSERT_EQ(bed.size(), n);
        ASSERT_EQ(bed2.size(), n);
        ASSERT_EQ(maf_scores.size(), n);
        ASSERT_EQ(maf.size(), 2 * n);
        for (size_t i = 0; i < n; ++i) {
            const auto& d           = t.d2[i];
            const std::string where = std::string(p.label) + " record " + std::to_string(i + 1);
            ASSERT_EQ(d.size(), 12u);
            const std::string q = names.count(d[0]) ? names[d[0]] : d[0];
            const std::string s = names.count(d[1]) ? names[d[1]] : d[1];
            const long qs = std::stol(d[6]), qe = std::stol(d[7]);
            const long ss = std::stol(d[8]), se = std::stol(d[9]);
            const bool minus = t.d3[i][6] == "r";
            const long slo = std::min(ss, se), shi = std::max(ss, se);
            const double bits = std::strtod(t.d3[i][7].c_str(), nullptr);

            ASSERT_EQ(b6[i].size(), 12u) << where;
            EXPECT_EQ(b6[i][0], q) << where;
            EXPECT_EQ(b6[i][1], s) << where;
            for (int c : {3, 4, 5, 6, 7, 8, 9})
                EXPECT_EQ(b6[i][c], d[c]) << where << " column " << c + 1;
            const std::string evalue = trimmed(t.d3[i][8]);
            EXPECT_EQ(b6[i][10], blast_evalue_text(std::strtod(evalue.c_str(), nullptr))) << where;

            ASSERT_GE(paf[i].size(), 16u) << where;
            EXPECT_EQ(paf[i][0], s) << where;
            EXPECT_EQ(paf[i][5], q) << where;
            EXPECT_EQ(std::stol(paf[i][7]) + 1, qs) << where;
            EXPECT_EQ(std::stol(paf[i][8]), qe) << where;
            EXPECT_EQ(std::stol(paf[i][2]) + 1, slo) << where;
            EXPECT_EQ(std::stol(paf[i][3]), shi) << where;
            EXPECT_EQ(paf[i][4], minus ? "-" : "+") << where;
            EXPECT_EQ(paf[i][13], "AS:i:" + std::to_string(t.scores[i])) << where;
            EXPECT_EQ(paf[i][14], "ZE:f:" + evalue) << where;

            const auto& m1 = maf[2 * i];
            const auto& m2 = maf[2 * i + 1];
            ASSERT_EQ(m1.size(), 7u);
            ASSERT_EQ(m2.size(), 7u);
            EXPECT_EQ(maf_scores[i], t.scores[i]) << where;
            EXPECT_EQ(m1[1], q);
            EXPECT_EQ(std::stol(m1[2]) + 1, qs) << where;
            EXPECT_EQ(std::stol(m1[3]), qe - qs + 1) << where;
            EXPECT_EQ(m1[4], "+");
            EXPECT_EQ(m2[1], s);
            EXPECT_EQ(m2[4], minus ? "-" : "+") << where;
            const long start2 = std::stol(m2[2]), size2 = std::stol(m2[3]);
            EXPECT_EQ(size2, shi - slo + 1) << where;
            EXPECT_EQ(minus ? std::stol(m2[5]) - start2 - size2 + 1 : start2 + 1, slo) << where;

            const int score          = std::min(1000, static_cast<int>(bits));
            const std::string strand = minus ? "-" : "+";
            EXPECT_EQ(bed[i], (std::vector<std::string>{
                                  q, std::to_string(qs - 1), std::to_string(qe),
                                  s + ":" + std::to_string(slo) + "-" + std::to_string(shi),
                                  std::to_string(score), strand}))
                << where;
            EXPECT_EQ(bed2[i], (std::vector<std::string>{
                                   s, std::to_string(slo - 1), std::to_string(shi),
                                   q + ":" + std::to_string(qs) + "-" + std::to_string(qe),
                                   std::to_string(score), strand}))
                << where;
        }
    }
}

// PAF through the strict checker, MAF through Biopython's MafIO (each row spells its input
// region), blast6 through Biopython's SearchIO blast-tab (every record comes out).
TEST(StandardFormats, ReadByTheirConsumers) {
    const bool bio = have_biopython();
    for (const Pair& p : pairs()) {
        SCOPED_TRACE(p.label);
        const size_t n          = records(run_with({"-d", "2"}, p).out).size();
        const std::string files = p.first + " " + second_of(p) + " ";
        const struct {
            const char* format;
            const char* checker;
            bool biopython;
            std::string args;
        } checks[] = {
            {"paf", "check_paf.py", false, files + std::to_string(n)},
            {"maf", "check_maf.py", true, files + std::to_string(n)},
            {"blast6", "check_blast6.py", true, std::to_string(n)},
        };
        for (const auto& c : checks) {
            if (c.biopython && !bio) {
                std::printf("[  SKIPPED ] %s: Biopython not found (Debian python3-biopython)\n",
                            c.format);
                continue;
            }
            const RunResult r = run_with({"--format", c.format}, p);
            ASSERT_EQ(r.status, 0);
            const std::string path = write_file(std::string(p.label) + "." + c.format, r.out);
            int status             = 0;
            const std::string out  = shell(std::string(PYTHON) + " " + script(c.checker) + " " +
                                               path + " " + c.args + " 2>&1",
                                           &status);
            EXPECT_EQ(status, 0) << c.format << ": " << out;
            EXPECT_EQ(out, "ok " + std::to_string(n) + "\n") << c.format;
        }
    }
}

namespace {

struct Interval {
    std::string chrom;
    long start, end;
    std::string strand;
    bool operator<(const Interval& o) const {
        return std::tie(chrom, strand, start, end) < std::tie(o.chrom, o.strand, o.start, o.end);
    }
};

std::vector<Interval> intervals(const std::vector<std::vector<std::string>>& bed) {
    std::vector<Interval> v;
    for (const auto& f : bed)
        v.push_back({f[0], std::stol(f[1]), std::stol(f[2]), f[5]});
    return v;
}

// A copy of a FASTA file under the temporary folder whose headers are their first word alone,
// for bedtools, whose index takes a header's text before its first blank as the name (an empty
// one for "> pig1").
std::string first_word_copy(const std::string& path, const std::string& name) {
    const std::string copy = temp_dir() + "/" + name;
    std::remove((copy + ".fai").c_str());
    std::ifstream in(path);
    std::ofstream out(copy);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '>')
            out << '>' << header_word(line.substr(1)) << '\n';
        else
            out << line << '\n';
    return copy;
}

std::string ungapped(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        for (char c : l)
            if (c != '-') s += c;
    return s;
}

}  // namespace

// bedtools on bed and bed2: intersect -s counts, for each record, the records of the same
// strand that overlap it, as counted here; merge -s gives the union of each strand's intervals
// as computed here; getfasta -s spells the letters of -d 1's text (the first file's side on the
// strand it was aligned on; the second file's side forward, or its reverse complement for the
// minus hits with bed2).
TEST(StandardFormats, ReadByBedtools) {
    if (!have_command("bedtools")) GTEST_SKIP() << "bedtools not found";
    for (const Pair& p : pairs()) {
        SCOPED_TRACE(p.label);
        const auto text = parse_text(run_with({}, p).out);
        int file        = 0;
        for (const char* format : {"bed", "bed2"}) {
            SCOPED_TRACE(format);
            const bool on_second  = std::string(format) == "bed2";
            const std::string out = run_with({"--format", format}, p).out;
            const auto bed        = records(out);
            ASSERT_EQ(bed.size(), text.size());
            const std::string path        = write_file(std::string(p.label) + "." + format, out);
            const std::vector<Interval> v = intervals(bed);

            const auto counted =
                records(shell("bedtools intersect -s -c -a " + path + " -b " + path + " 2>&1"));
            ASSERT_EQ(counted.size(), v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                long same = 0;
                for (const Interval& o : v)
                    same += o.chrom == v[i].chrom && o.strand == v[i].strand &&
                            o.start < v[i].end && v[i].start < o.end;
                EXPECT_EQ(std::stol(counted[i].at(6)), same) << "record " << i + 1;
            }

            std::vector<Interval> sorted = v, merged;
            std::sort(sorted.begin(), sorted.end());
            for (const Interval& x : sorted)
                if (!merged.empty() && merged.back().chrom == x.chrom &&
                    merged.back().strand == x.strand && x.start <= merged.back().end)
                    merged.back().end = std::max(merged.back().end, x.end);
                else
                    merged.push_back(x);
            std::vector<Interval> from_bedtools;
            for (const auto& f : records(shell("sort -k1,1 -k2,2n " + path +
                                               " | bedtools merge -s -c 6 -o "
                                               "distinct -i - 2>&1")))
                from_bedtools.push_back({f.at(0), std::stol(f.at(1)), std::stol(f.at(2)), f.at(3)});
            std::sort(from_bedtools.begin(), from_bedtools.end());
            ASSERT_EQ(from_bedtools.size(), merged.size());
            for (size_t i = 0; i < merged.size(); ++i) {
                EXPECT_EQ(from_bedtools[i].chrom, merged[i].chrom);
                EXPECT_EQ(from_bedtools[i].start, merged[i].start);
                EXPECT_EQ(from_bedtools[i].end, merged[i].end);
                EXPECT_EQ(from_bedtools[i].strand, merged[i].strand);
            }

            const std::string fasta =
                first_word_copy(on_second ? second_of(p) : p.first,
                                std::string(p.label) + std::to_string(file++) + ".fa");
            for (const char* strand_option : {"-s", ""}) {
                const auto fetched =
                    records(shell("bedtools getfasta " + std::string(strand_option) + " -tab -fi " +
                                  fasta + " -bed " + path + " 2>/dev/null"));
                ASSERT_EQ(fetched.size(), text.size()) << strand_option;
                for (size_t i = 0; i < text.size(); ++i) {
                    const bool minus = text[i].pos.strand == 'r';
                    // -d 1 shows the first file on the strand aligned, the second forward.
                    std::string expected = ungapped(on_second ? text[i].subject : text[i].query);
                    const bool flip =
                        on_second ? (minus && *strand_option) : (minus && !*strand_option);
                    if (flip) expected = reverse_complement(expected);
                    EXPECT_EQ(fetched[i].at(1), expected)
                        << "record " << i + 1 << " getfasta " << strand_option;
                }
            }
        }
    }
}

namespace {

size_t name_warnings(const std::string& err) {
    size_t warnings = 0;
    for (size_t at = err.find("first words"); at != std::string::npos;
         at        = err.find("first words", at + 1))
        ++warnings;
    return warnings;
}

// The sequence names of the records of a --format output (both columns where there are two).
std::set<std::string> record_names(const std::string& format, const std::string& out) {
    std::set<std::string> seen;
    for (const auto& f : records(out)) {
        seen.insert(f[0]);
        if (format == "blast6") seen.insert(f[1]);
        if (format == "paf") seen.insert(f.at(5));
    }
    return seen;
}

// The same file handed over as a pipe or as standard input, in either place.
const struct {
    const char* label;
    const char* script;  // {vedo} the binary and the format option, {f} the file
} k_handed_over[] = {
    {"stdin_first", "{vedo} - {f} < {f}"},
    {"stdin_second_from_a_pipe", "cat {f} | {vedo} {f} -"},
    {"dev_stdin_pipe_first", "cat {f} | {vedo} /dev/stdin {f}"},
    {"process_substitutions", "{vedo} <(cat {f}) <(cat {f})"},
};

std::string filled(std::string script, const std::string& vedo, const std::string& file) {
    for (size_t at = script.find("{vedo}"); at != std::string::npos; at = script.find("{vedo}"))
        script.replace(at, 6, vedo);
    for (size_t at = script.find("{f}"); at != std::string::npos; at = script.find("{f}"))
        script.replace(at, 3, file);
    return script;
}

}  // namespace

// Names: the first word of the header after its leading blanks; an empty or repeated word
// gives way to the -d name, with one warning for the file. A pipe or standard input gives the
// names of the file on disk, byte for byte, and its warnings.
TEST(StandardFormats, SequenceNames) {
    const std::string body = "ACGTTGCAAGGCTTACCGATGCAAGTCCGATTAGCCGATAGGCTAACGTTAGCATTGACCGATAGC\n";
    const struct {
        const char* label;
        std::vector<std::string> headers;
        std::vector<std::string> names;  // of the bed records' chrom column, in chunk order
        int warnings;
    } cases[] = {
        {"leading blank",
         {"> pig1", ">  pig2 second", ">\tpig3\tthird"},
         {"pig1", "pig2", "pig3"},
         0},
        {"description", {">NC_1.1 Some thing, complete", ">chr_2"}, {"NC_1.1", "chr_2"}, 0},
        {"underscores in the word",
         {">chr_1 first part", ">\t_chr_2_\tsecond", ">chr__3"},
         {"chr_1", "_chr_2_", "chr__3"},
         0},
        {"repeated word", {">dup one", ">dup two", ">other"}, {"dup_one", "dup_two", "other"}, 1},
        {"empty word", {"> ", ">named"}, {"_", "named"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text;
        for (size_t i = 0; i < c.headers.size(); ++i) {
            text += c.headers[i] + "\n";
            // Each chunk its own letters, so that it aligns with itself only in a copy.
            std::string letters = body;
            std::rotate(letters.begin(), letters.begin() + static_cast<long>(7 * i),
                        letters.end() - 1);
            text += letters;
        }
        const std::string path = write_file(std::string("names_") + c.label + ".fa", text);
        for (const std::string format : {"bed", "bed2", "blast6", "paf"}) {
            const RunResult r = run_vedo({"--format", format, path, path});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(record_names(format, r.out),
                      std::set<std::string>(c.names.begin(), c.names.end()))
                << format;
            // Once per file: the same file is given twice here.
            EXPECT_EQ(name_warnings(r.err), 2u * c.warnings) << r.err;

            const std::string vedo = quoted(VEDO_BINARY) + " --format " + format;
            for (const auto& way : k_handed_over) {
                const RunResult got = run_bash(filled(way.script, vedo, quoted(path)));
                ASSERT_EQ(got.status, 0) << way.label << "\n" << got.err;
                EXPECT_TRUE(got.out == r.out) << format << " " << way.label << ":\n"
                                              << got.out << "instead of\n"
                                              << r.out;
                EXPECT_EQ(name_warnings(got.err), 2u * c.warnings) << way.label << "\n" << got.err;
            }
        }
    }
}

// The first words as the reader keeps them, beside the names: a chunk without a header line
// has none; a header whose chunk gets no letter leaves no word behind; the word is whole where
// the name is cut at 1024 characters; only blanks and tabs end it.
TEST(StandardFormats, ReaderKeepsTheFirstWords) {
    const std::string long_word(2000, 'w');
    const struct {
        const char* label;
        std::string text;
        // name, then word ("(none)": nullptr); "{file}" is the file's path
        std::vector<std::pair<std::string, std::string>> chunks;
    } cases[] = {
        {"no header", "ACGT\n", {{"{file}", "(none)"}}},
        {"letters before the first header",
         "ACGT\n>a b\nACGT\n",
         {{"{file}", "(none)"}, {"a_b", "a"}}},
        {"empty words",
         ">\nAC\n> \nGT\n>\t\tx\tdesc\nAA\n",
         {{"", ""}, {"_", ""}, {"__x_desc", "x"}}},
        {"headers without letters",
         ">gone here\n>kept one\nACGT\n>last word\n",
         {{"kept_one", "kept"}}},
        {"a chunk without letters between two",
         "> a 1\nAC\n>b 2\n>c 3\nGT\n",
         {{"_a_1", "a"}, {"c_3", "c"}}},
        {"CRLF line ends", ">w1 d\r\nACGT\r\n>w2\r\nAC\r\n", {{"w1_d", "w1"}, {"w2", "w2"}}},
        {"other header characters", "#x y\nAC\n:z\nGT\n", {{"x_y", "x"}, {"z", "z"}}},
        {"vertical tab and form feed", ">a\vb c\fd\nAC\n", {{"a\vb_c\fd", "a\vb"}}},
        {"a word longer than the name",
         ">" + long_word + " tail\nAC\n",
         {{long_word.substr(0, 1024), long_word}}},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = write_file("words" + std::to_string(serial++) + ".fa", c.text);
        seq_data rec           = {};
        CreateData(path.c_str(), &rec, nullptr);
        ASSERT_EQ(rec.nbchunks, static_cast<int>(c.chunks.size()));
        ASSERT_NE(rec.chunkword, nullptr);
        for (int i = 0; i < rec.nbchunks; ++i) {
            const auto& [name, word] = c.chunks[static_cast<size_t>(i)];
            EXPECT_EQ(rec.chunkname[i], name == "{file}" ? path : name) << "chunk " << i;
            if (word == "(none)")
                EXPECT_EQ(rec.chunkword[i], nullptr) << "chunk " << i;
            else if (rec.chunkword[i] == nullptr)
                ADD_FAILURE() << "chunk " << i << " has no word";
            else
                EXPECT_EQ(std::string(rec.chunkword[i]), word) << "chunk " << i;
        }
        free_seq_data(&rec);
        EXPECT_EQ(rec.chunkword, nullptr);
    }
}

// The words reach every record of a one-file run and of -S, which searches one chunk of the
// first file: each record's names are the first words of the -d 2 record of the same rank, and
// standard input gives the same output.
TEST(StandardFormats, FirstWordsInOneFileRunsAndWithS) {
    // Four copies of one sequence, each with its own point changes, so that they align with
    // one another.
    std::string base;
    uint32_t state = 12345;
    for (int i = 0; i < 400; ++i) {
        state = state * 1103515245u + 12345u;
        base += "ACGT"[(state >> 16) & 3];
    }
    const std::vector<std::string> headers = {">chr_1 first copy", ">\tchr_2\tsecond", ">  chr_3",
                                              ">chr_4 fourth_copy here"};
    std::string text;
    for (size_t i = 0; i < headers.size(); ++i) {
        std::string letters = base;
        for (size_t at = 37 * (i + 1); at < letters.size(); at += 53 + 11 * i)
            letters[at] = letters[at] == 'A' ? 'C' : 'A';
        text += headers[i] + "\n" + letters + "\n";
    }
    const std::string path            = write_file("four_copies.fa", text);
    const auto names                  = first_words(path);
    const std::set<std::string> words = {"chr_1", "chr_2", "chr_3", "chr_4"};
    const std::string vedo            = quoted(VEDO_BINARY);

    const struct {
        const char* label;
        std::vector<std::string> options;
        bool one_file;
        const char* first;  // the only first-file sequence searched, or nullptr
    } runs[] = {
        {"one file", {}, true, nullptr},
        {"one file, -S 2", {"-S", "2"}, true, "chr_2"},
        {"one file, -S 4", {"-S", "4"}, true, "chr_4"},
        {"two files, -S 3", {"-S", "3"}, false, "chr_3"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.label);
        std::vector<std::string> args = run.options;
        args.push_back(path);
        if (!run.one_file) args.push_back(path);
        std::vector<std::string> tabular_args = args;
        tabular_args.insert(tabular_args.begin(), {"-d", "2"});
        const auto d2 = records(run_vedo(tabular_args).out);
        ASSERT_FALSE(d2.empty());
        std::string options;
        for (const std::string& o : run.options)
            options += " " + o;
        for (const std::string format : {"blast6", "bed2"}) {
            std::vector<std::string> format_args = args;
            format_args.insert(format_args.begin(), {"--format", format});
            const RunResult r = run_vedo(format_args);
            ASSERT_EQ(r.status, 0) << r.err;
            const auto got = records(r.out);
            ASSERT_EQ(got.size(), d2.size()) << format;
            std::set<std::string> firsts;
            for (size_t i = 0; i < got.size(); ++i) {
                const std::string q = names.at(d2[i][0]), s = names.at(d2[i][1]);
                firsts.insert(q);
                if (format == "blast6") {
                    EXPECT_EQ(got[i][0], q) << "record " << i + 1;
                    EXPECT_EQ(got[i][1], s) << "record " << i + 1;
                } else {
                    EXPECT_EQ(got[i][0], s) << "record " << i + 1;
                    EXPECT_EQ(got[i][3].substr(0, q.size() + 1), q + ":") << "record " << i + 1;
                }
            }
            if (run.first != nullptr)
                EXPECT_EQ(firsts, std::set<std::string>{run.first});
            else
                EXPECT_EQ(firsts, words);
            EXPECT_EQ(name_warnings(r.err), 0u) << r.err;

            const std::string script = "cat " + quoted(path) + " | " + vedo + " --format " +
                                       format + options + " -" +
                                       (run.one_file ? "" : " " + quoted(path));
            const RunResult piped = run_bash(script);
            ASSERT_EQ(piped.status, 0) << script << "\n" << piped.err;
            EXPECT_TRUE(piped.out == r.out) << script << ":\n" << piped.out;
        }
    }
}

namespace {

// SAM: the tools that read it. A tool missing here skips the test, but not in CI, which installs
// them (VEDO_REQUIRE_DATA=1 there).
bool sam_tool_missing(bool pysam) {
    const bool missing   = !have_command("samtools") || (pysam && [] {
        int status = 0;
        shell(std::string(PYTHON) + " -c 'import pysam' >/dev/null 2>&1", &status);
        return status != 0;
    }());
    const char* required = std::getenv("VEDO_REQUIRE_DATA");
    if (missing && required != nullptr && std::string(required) == "1")
        ADD_FAILURE() << "samtools or pysam not found (Debian samtools, python3-pysam)";
    return missing;
}

// The records of a SAM output, its header left out.
std::vector<std::vector<std::string>> sam_records(const std::string& out) {
    std::vector<std::vector<std::string>> r;
    for (const std::string& line : split_lines(out))
        if (!line.empty() && line[0] != '@') r.push_back(split(line, '\t'));
    return r;
}

// The lines of a SAM output but its @PG line, which holds the command line.
std::string without_pg(const std::string& sam) {
    std::string kept;
    for (const std::string& line : split_lines(sam))
        if (line.rfind("@PG\t", 0) != 0) kept += line + "\n";
    return kept;
}

std::string letters_from(uint32_t seed, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += "ACGT"[(seed >> 16) & 3];
    }
    return s;
}

// Two reference sequences and two queries. read1 holds 200 letters of chrA, with a change, an N
// and two letters left out, between 20 and 30 letters of its own, then 100 letters of chrB.
// read2 holds, between 15 and 25 letters of its own, the reverse complement of 160 letters of
// chrB with a lowercase stretch, a U and one letter put in.
struct SamFixture {
    std::string first, second;
};

SamFixture sam_fixture() {
    const std::string a = letters_from(11, 300), b = letters_from(23, 240);
    std::string part1 = a.substr(50, 200);
    part1[60]         = part1[60] == 'A' ? 'C' : 'A';
    part1[100]        = 'N';
    part1.erase(150, 2);
    const std::string read1 =
        letters_from(5, 20) + part1 + letters_from(7, 30) + b.substr(130, 100);
    std::string part2 = b.substr(40, 160);
    part2.insert(90, "G");
    for (int i = 20; i < 30; ++i)
        part2[i] = static_cast<char>(std::tolower(part2[i]));
    std::string read2 = letters_from(3, 15) + reverse_complement(part2) + letters_from(9, 25);
    const size_t t    = read2.find('T', 70);
    read2[t]          = 'U';
    SamFixture f;
    f.first  = write_file("sam_ref.fa", ">chrA first\n" + a + "\n>chrB\n" + b + "\n");
    f.second = write_file("sam_reads.fa", ">read1 a read\n" + read1 + "\n>read2\n" + read2 + "\n");
    return f;
}

}  // namespace

// The whole output on the fixture: the header; read1's primary record, forward, hard-clipped on
// both sides, the change and the N as X, the two letters left out as D; read2 on the reverse
// strand, its SEQ the reverse complement of its aligned part (the lowercase letters upper case,
// the U as T, the letter put in as I), its clips swapped to that strand; read1's weaker hit on
// chrB supplementary. samtools calmd, which computes NM from the reference, finds the same.
TEST(StandardFormats, SamOfASmallPair) {
    const SamFixture f = sam_fixture();
    const RunResult r  = run_vedo({"--format", "sam", f.first, f.second});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        "@HD\tVN:1.6\tSO:unsorted\n"
        "@SQ\tSN:chrA\tLN:300\n"
        "@SQ\tSN:chrB\tLN:240\n"
        "@PG\tID:vedo\tPN:vedo\tVN:" +
        std::string(VEDO_VERSION) + "\tCL:" + VEDO_BINARY + " --format sam " + f.first + " " +
        f.second +
        "\n"
        "read1\t0\tchrA\t49\t255\t18H1=1X60=1X39=1X49=2D49=129H\t*\t0\t0\t"
        "AGCTAACAACCGACGGATACACGGCGTGTGTGAAATGACCACCCGCTTGTGTTCGAAGCGCGATTTAAATTCTGTTGGCGCGCC"
        "GACACGGTACCGAAACGTNCAAATTGAGCAATAATCCTCTGATCCAAGTCGACTTCGGCTGCTGTGAAGGCATTTAAACCGGTG"
        "AGTTGGTATCCGCTACCTCTCCCGCGCTCACTA\t*\tNM:i:5\tAS:i:958\tZE:f:4.48059e-70\n"
        "read2\t16\tchrB\t34\t255\t18H1=1X1=1X2=1X90=1I70=15H\t*\t0\t0\t"
        "GCCAAATCAATACTTAGAGGATCTCTACAGTATTTTTGTGCCGAATAGTACCGATACTTGCATCGGCTGTACGTGACAGACTTT"
        "CGCTCCTTCGTGTGAGGTGAGTTACGGTGGGCACTAACAACACCTGCTTATGAATTTCTGTCTGAGTTGCATAGTGTGCTTGGG"
        "\t*\tNM:i:4\tAS:i:794\tZE:f:2.11229e-57\n"
        "read1\t2048\tchrB\t129\t255\t246H1=1X100=\t*\t0\t0\t"
        "GGAGGTGAGTTACGGTGGGCACTAACAACACCTGCTTATGAATTTCTGTCTGAGTTGCATAGTGTGCTTGGGACCACAACACATG"
        "AATCCCAAGGATCAGCG\t*\tNM:i:1\tAS:i:501\tZE:f:9.2661e-35\n";
    EXPECT_EQ(r.out, expected);
    // No record: the header alone.
    const RunResult none = run_vedo({"--format", "sam", "-E", "1e-100", f.first, f.second});
    EXPECT_EQ(without_pg(none.out), without_pg(expected.substr(0, expected.find("read1\t"))));

    if (sam_tool_missing(false)) GTEST_SKIP() << "samtools not found (Debian samtools)";
    const std::string sam = write_file("fixture.sam", r.out);
    int status            = 0;
    const std::string md =
        shell("samtools calmd " + sam + " " + f.first + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(md, "") << "calmd finds another NM";
}

// On real pairs and the example pair: samtools quickcheck, view, sort, index and depth take the
// output (depth counts, at every reference position, the '=' and 'X' letters of the records
// placed there, as computed here from their CIGAR), and pysam reads every record back against
// the two inputs (tests/formats/check_sam.py). -O keeps the first records of the list, one
// primary per query among them; neither the number of threads nor the -s order changes a
// record.
TEST(StandardFormats, SamReadBySamtoolsAndPysam) {
    if (sam_tool_missing(true)) GTEST_SKIP() << "samtools or pysam not found";
    for (const Pair& p : pairs()) {
        SCOPED_TRACE(p.label);
        const RunResult r = run_with({"--format", "sam"}, p);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto body = records(run_with({"-d", "2"}, p).out);
        std::vector<std::vector<std::string>> sam, header;
        for (const std::string& line : split_lines(r.out))
            if (!line.empty()) (line[0] == '@' ? header : sam).push_back(split(line, '\t'));
        ASSERT_EQ(sam.size(), body.size());
        const std::string path = write_file(std::string(p.label) + ".sam", r.out);
        const std::string bam  = temp_dir() + "/" + p.label + ".bam";
        int status             = 0;
        std::string out =
            shell(std::string(PYTHON) + " " + script("check_sam.py") + " " + path + " " + p.first +
                      " " + second_of(p) + " " + std::to_string(sam.size()) + " 2>&1",
                  &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "ok " + std::to_string(sam.size()) + "\n");

        shell("samtools quickcheck -u " + path, &status);
        EXPECT_EQ(status, 0) << "quickcheck";
        EXPECT_EQ(shell("samtools view -c " + path), std::to_string(sam.size()) + "\n");
        std::string header_text;
        for (const std::string& line : split_lines(r.out))
            if (!line.empty() && line[0] == '@') header_text += line + "\n";
        EXPECT_EQ(shell("samtools view -H --no-PG " + path), header_text);
        shell("samtools sort -o " + bam + " " + path + " 2>&1 && samtools index " + bam, &status);
        ASSERT_EQ(status, 0) << "sort, index";

        std::map<std::string, std::vector<long>> depth;
        for (const auto& h : header)
            if (h[0] == "@SQ") depth[h[1].substr(3)].assign(std::stoul(h[2].substr(3)), 0);
        for (const auto& f : sam) {
            long at              = std::stol(f[3]) - 1;
            std::vector<long>& d = depth.at(f[2]);
            const std::regex op("([0-9]+)([=XIDH])");
            for (std::sregex_iterator i(f[5].begin(), f[5].end(), op), end; i != end; ++i) {
                const long n = std::stol((*i)[1].str());
                const char k = (*i)[2].str()[0];
                if (k == '=' || k == 'X')
                    for (long j = 0; j < n; ++j)
                        ++d.at(static_cast<size_t>(at + j));
                if (k == '=' || k == 'X' || k == 'D') at += n;
            }
        }
        long positions = 0;
        for (const auto& f : records(shell("samtools depth -a " + bam))) {
            ++positions;
            ASSERT_EQ(std::stol(f.at(2)),
                      depth.at(f.at(0)).at(static_cast<size_t>(std::stol(f.at(1)) - 1)))
                << f[0] << ":" << f[1];
        }
        long size = 0;
        for (const auto& [name, d] : depth)
            size += static_cast<long>(d.size());
        EXPECT_EQ(positions, size) << "depth -a";

        // The first k records of the list, the primary flag chosen among them.
        const long k        = static_cast<long>(sam.size()) / 3 + 1;
        const RunResult cut = run_with({"--format", "sam", "-O", std::to_string(k)}, p);
        const auto kept     = sam_records(cut.out);
        ASSERT_EQ(static_cast<long>(kept.size()), k);
        for (long i = 0; i < k; ++i) {
            auto a = kept[static_cast<size_t>(i)], b = sam[static_cast<size_t>(i)];
            const int flag_a = std::stoi(a[1]), flag_b = std::stoi(b[1]);
            EXPECT_TRUE((flag_a & 0x800) == 0 || (flag_b & 0x800) != 0) << "record " << i + 1;
            a[1] = b[1] = "";
            EXPECT_EQ(a, b) << "record " << i + 1;
        }
        const std::string cut_path = write_file(std::string(p.label) + "_cut.sam", cut.out);
        out = shell(std::string(PYTHON) + " " + script("check_sam.py") + " " + cut_path + " " +
                        p.first + " " + second_of(p) + " " + std::to_string(k) + " 2>&1",
                    &status);
        EXPECT_EQ(status, 0) << "-O " << k << ": " << out;

        // Threads: byte for byte. Another order (by position on the second file): the same
        // records, flags included.
        EXPECT_TRUE(without_pg(run_with({"--format", "sam", "--threads", "4"}, p).out) ==
                    without_pg(r.out));
        std::vector<std::string> by_name = split_lines(without_pg(r.out));
        std::vector<std::string> other =
            split_lines(without_pg(run_with({"--format", "sam", "-s", "5"}, p).out));
        std::sort(by_name.begin(), by_name.end());
        std::sort(other.begin(), other.end());
        EXPECT_TRUE(other == by_name) << "-s 5";
    }
}

// Names SAM cannot hold are refused before anything is written, with the file and the name, and
// an existing output file is kept; the first word is the name, so that a description with
// blanks does not matter. The command line's control characters are escaped in @PG.
TEST(StandardFormats, SamNames) {
    const std::string body = letters_from(41, 150) + "\n";
    const struct {
        const char* label;
        std::string first_header, second_header;
        const char* refused;  // the name in the message, nullptr: accepted
    } cases[] = {
        {"description after blanks", ">chr1 long description", ">\tread1 x y", nullptr},
        {"every character a query may hold", ">r", ">!\"#$%&'()*+,-./09:;<=>?AZ[\\]^_`az{|}~",
         nullptr},
        {"@ in a query name", ">r", ">read@1", "read@1"},
        {"reference starting with *", ">*chr", ">q", "*chr"},
        {"comma in a reference name", ">chr,1", ">q", "chr,1"},
        {"control character", ">r", ">a\vb", "a\\x0bb"},
        {"query of 255 letters", ">r", ">" + std::string(255, 'q'), "qqqqqqqq"},
        {"reference name twice", ">a x\n" + body + ">a x", ">q", "two sequences named \"a_x\""},
        {"query name twice", ">r", ">q 1\n" + body + ">q 1", "two sequences named \"q_1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string first  = write_file("sam_names_1.fa", c.first_header + "\n" + body);
        const std::string second = write_file("sam_names_2.fa", c.second_header + "\n" + body);
        const std::string result = write_file("sam_names.out", "kept\n");
        const RunResult r        = run_vedo({"--format", "sam", "-o", result, first, second});
        std::ifstream in(result);
        const std::string written((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (c.refused == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            const auto got = sam_records(written);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0][0], header_word(c.second_header.substr(1)));
            EXPECT_EQ(got[0][2], header_word(c.first_header.substr(1)));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("which SAM cannot"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        EXPECT_EQ(written, "kept\n");
    }

    const struct {
        std::string text, value;
    } escapes[] = {
        {"vedo -o a.sam x.fa", "vedo -o a.sam x.fa"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0", 4) + "\x1f\x7f" + "\xc3\xa9", "nul\\x00\\x1f\\x7f\xc3\xa9"},
    };
    for (const auto& e : escapes)
        EXPECT_EQ(sam_header_value(e.text), e.value);

    // A file name with a tab and a newline: @PG stays one line and samtools reads the file.
    const std::string odd = write_file("tab\there\nnewline.fa", ">r1\n" + body);
    const RunResult r     = run_vedo({"--format", "sam", odd, odd});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = split_lines(r.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2].substr(0, 4), "@PG\t");
    EXPECT_EQ(split(lines[2], '\t').size(), 5u);
    EXPECT_NE(lines[2].find("tab\\there\\nnewline.fa"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].substr(0, 3), "r1\t");
    if (sam_tool_missing(false)) return;
    const std::string sam = write_file("odd_name.sam", r.out);
    int status            = 0;
    shell("samtools quickcheck -u " + sam, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shell("samtools view -c " + sam), "1\n");
}

// A split run cannot give SAM: the primary record of a query is chosen across the whole run.
TEST(StandardFormats, SamRefusedByTheMergeKeys) {
    const SamFixture f = sam_fixture();
    const RunResult r =
        run_vedo({"--format", "sam", "--merge-keys", temp_dir() + "/sam.keys", f.first, f.second});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\"--merge-keys\" takes the formats"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}
