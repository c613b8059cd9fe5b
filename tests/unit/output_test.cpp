// Result formats, alignment text, PSL blocks, report header and run statistics.
//
// The fixture holds a first file of two chunks (q1: 100 letters, q2: 28 letters; 128 in all) and
// a second file of one chunk (s1: 64 letters). With K = 1 and lambda = ln 2 the bit score equals
// the score and the E-value is m n 2^-S: with m = 128, n = 64, a score of 12 gives E = 2, 13 gives
// 1 and 14 gives 0.5; with -S 1 (m = 100) a score of 12 gives 1.5625.
#include "align/align.h"
#include "context/context.h"
#include "output/output.h"
#include "sequence/sequence.h"
#include "stats/stats.h"
#include "test_util.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Everything f writes to the stream it is given.
std::string capture_results(const std::function<void(FILE*)>& f) {
    char* buffer = nullptr;
    size_t size  = 0;
    FILE* stream = open_memstream(&buffer, &size);
    f(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::string complement_reversed(const std::string& s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) {
        switch (c) {
        case 'A':
            c = 'T';
            break;
        case 'C':
            c = 'G';
            break;
        case 'G':
            c = 'C';
            break;
        case 'T':
            c = 'A';
            break;
        case 'a':
            c = 't';
            break;
        case 'c':
            c = 'g';
            break;
        case 'g':
            c = 'c';
            break;
        case 't':
            c = 'a';
            break;
        default:
            break;
        }
    }
    return out;
}

// A tuple given by its query start, subject start and size.
struct run {
    int q, s, size;
};

class OutputTest : public ::testing::Test {
  protected:
    // q1 holds lowercase letters at 12 and 13 and an N at 20; q2 ends with "nN".
    std::string q1 = "ACGTACGTACGTacGTACGTNCGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT"
                     "ACGTACGTACGTACGTACGTACGT";
    std::string q2 = "GGCCAATTGGCCAATTGGCCAATTGGnN";
    std::string s1 = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";

    std::vector<uint8_t> first, reversed, second;
    std::vector<char*> names1, names2;
    std::vector<int> sizes1, starts1, sizes2, starts2;
    std::vector<MA*> owned;
    std::unique_ptr<search_context> ctx;
    int column_after = -1;  // column of the last text writer once its text was written

    void SetUp() override {
        ctx         = test_context();
        ctx->lambda = std::log(2.0);
        ctx->K      = 1.0;
        set_chaining_distances(*ctx, ctx->rho,
                               1);  // by hand: the regions are drawn for a band of 1
        first         = encode((q1 + q2).c_str());
        reversed      = encode((complement_reversed(q1) + complement_reversed(q2)).c_str());
        second        = encode(s1.c_str());
        names1        = {const_cast<char*>("q1"), const_cast<char*>("q2")};
        names2        = {const_cast<char*>("s1")};
        sizes1        = {static_cast<int>(q1.size()), static_cast<int>(q2.size())};
        starts1       = {0, static_cast<int>(q1.size())};
        sizes2        = {static_cast<int>(s1.size())};
        starts2       = {0};
        seq_data& q   = ctx->seq[0];
        q.data        = first.data();
        q.size        = static_cast<int>(first.size());
        q.nbchunks    = 2;
        q.chunkname   = names1.data();
        q.chunksize   = sizes1.data();
        q.chunkstart  = starts1.data();
        seq_data& s   = ctx->seq[1];
        s.data        = second.data();
        s.size        = static_cast<int>(second.size());
        s.nbchunks    = 1;
        s.chunkname   = names2.data();
        s.chunksize   = sizes2.data();
        s.chunkstart  = starts2.data();
        ctx->data_rev = reversed.data();
    }

    void TearDown() override {
        // The sequences and tables belong to the fixture, not to the context.
        ctx->seq[0]      = seq_data{};
        ctx->seq[1]      = seq_data{};
        ctx->data_rev    = nullptr;
        ctx->frequencies = nullptr;
        ctx.reset();
        for (MA* ma : owned) {
            for (tuple* t = ma->tuples; t != nullptr;) {
                tuple* next = t->next;
                delete t;
                t = next;
            }
            delete ma;
        }
    }

    // An MA over [qs, qe) x [ss, se) made of the given runs (one run over the whole span when
    // none is given), with statistics set to simple values.
    MA* make_MA(int qs, int qe, int ss, int se, int score, int reverse = 0, int chunk1 = 0,
                std::vector<run> runs = {}) {
        MA* ma      = new MA{};
        ma->left1   = qs;
        ma->right1  = qe;
        ma->left2   = ss;
        ma->right2  = se;
        ma->score   = score;
        ma->reverse = static_cast<uint8_t>(reverse);
        ma->chunk1  = chunk1;
        if (runs.empty()) runs.push_back({qs, ss, qe - qs});
        tuple** link = &ma->tuples;
        for (const run& r : runs) {
            *link = new tuple{nullptr, r.s + r.size, r.s - r.q, r.size};
            link  = &(*link)->next;
        }
        owned.push_back(ma);
        return ma;
    }

    static MA* chain(const std::vector<MA*>& list) {
        for (size_t i = 0; i + 1 < list.size(); ++i)
            list[i]->next = list[i + 1];
        return list.empty() ? nullptr : list[0];
    }

    std::string format(int display, MA* head) {
        ctx->opt.display = display;
        return capture_results([&](FILE* out) { display_MA_list(*ctx, head, out); });
    }

    region_setting setting() const { return region_setting{&ctx->score, ctx->log}; }

    // What f writes through a new text writer of the context.
    std::string written_text(const std::function<void(text_writer&)>& f) {
        return capture_results([&](FILE* out) {
            text_writer tw = make_text_writer(out, setting(), &ctx->seq[0]);
            f(tw);
            column_after = tw.column;
        });
    }

    // The full text of ma.
    std::string alignment_text(const uint8_t* query, const uint8_t* subject, const MA* ma) {
        return written_text([&](text_writer& tw) { display_MA_alignment(tw, query, subject, ma); });
    }

    // The four block columns of ma as "count|sizes|query starts|subject starts".
    std::string blocks(const uint8_t* query, const uint8_t* subject, const MA* ma) {
        const region_setting rs = setting();
        return capture_results([&](FILE* out) {
            write_PSL_blocks(rs, out, query, subject, ma, 4);
            std::fputc('|', out);
            write_PSL_blocks(rs, out, query, subject, ma, 3);
            std::fputc('|', out);
            write_PSL_blocks(rs, out, query, subject, ma, 1);
            std::fputc('|', out);
            write_PSL_blocks(rs, out, query, subject, ma, 2);
        });
    }
};

// With two mismatches (one transition, one transversion) over 20 x 20 columns, the identity is
// 100 - 100 * 2 * 2 / 40 = 90 and there are 18 matches.
MA* with_stats(MA* ma) {
    ma->transitions   = 1;
    ma->transversions = 1;
    ma->mutations1[0] = 2;
    ma->entropy       = 1.5f;
    return ma;
}

// ---------------------------------------------------------------------------------------------
// Records of each format

struct format_case {
    const char* name;
    int display;
    int reverse;
    const char* expected;
};
void PrintTo(const format_case& c, std::ostream* os) {
    *os << c.name << " (-d " << c.display << (c.reverse ? ", reverse)" : ", forward)");
}

// The forward MA spans query [10, 30) and subject [5, 25) of q1 / s1 with a score of 12. The
// reverse one has the same offsets on the reverse complement of q1 (length 100): forward-strand
// bases 71..90.
const format_case k_format_cases[] = {
    {"positions_forward", 0, 0, "*(11-30)(6-25) Ev: 2 s: 20/20 f\n"},
    {"positions_reverse", 0, 1, "*(90-71)(6-25) Ev: 2 s: 20/20 r\n"},
    {"blast_forward", 2, 0,
     "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
     "q. start, q. end, s. start, s. end, e-value, bit score\n"
     "q1\ts1\t90.00\t20\t2\t0\t11\t30\t6\t25\t2\t12\n"},
    {"blast_reverse", 2, 1,
     "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
     "q. start, q. end, s. start, s. end, e-value, bit score\n"
     "q1\ts1\t90.00\t20\t2\t0\t71\t90\t25\t6\t2\t12\n"},
    {"light_forward", 3, 0,
     "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n"
     "11\t30\t6\t25\t20\t20\tf\t12\t  2\n"},
    {"light_reverse", 3, 1,
     "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n"
     "71\t90\t6\t25\t20\t20\tr\t12\t  2\n"},
    {"bed_forward", 4, 0,
     "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n"
     "track name=\"q1\" description=\"empty\"\n"
     "q1\t10\t30\t+\t5\t25\t12\t2\t90.00\n"},
    {"bed_reverse", 4, 1,
     "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n"
     "track name=\"q1\" description=\"empty\"\n"
     "q1\t70\t90\t-\t5\t25\t12\t2\t90.00\n"},
    // The counts come from the letters of the pair columns: q1 [10, 30) is read against s1
    // [5, 25) out of phase, so every column but the N at 20 is a mismatch (the N's column
    // counts as an N, not as a mismatch).
    {"psl_forward", 5, 0,
     "track name=\"q1\" description=\"empty\"\n"
     "0\t19\t0\t1\t0\t0\t0\t0\t+\tq1\t100\t10\t30\ts1\t64\t5\t25\t1\t20,\t10,\t5,\n"},
    // On the reverse strand the query span is read on the reverse complement, where the
    // lowercase letters and the N sit at offsets 86-87 and 79, outside [10, 30); the blocks keep
    // reverse-strand offsets.
    {"psl_reverse", 5, 1,
     "track name=\"q1\" description=\"empty\"\n"
     "0\t20\t0\t0\t0\t0\t0\t0\t-\tq1\t100\t70\t90\ts1\t64\t5\t25\t1\t20,\t10,\t5,\n"},
};

class FormatRecord : public OutputTest, public ::testing::WithParamInterface<format_case> {};

TEST_P(FormatRecord, WholeOutput) {
    const format_case& c = GetParam();
    MA* ma               = with_stats(make_MA(10, 30, 5, 25, 12, c.reverse));
    EXPECT_EQ(format(c.display, ma), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatRecord, ::testing::ValuesIn(k_format_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(OutputTest, FullFormatShowsStatisticsAndAlignment) {
    // Query [10, 30) of q1 against subject [6, 26) of s1: the query has "ac" where the subject
    // has "AC" and an N where the subject has an A.
    MA* ma               = make_MA(10, 30, 6, 26, 13);
    ma->transitions      = 0;
    ma->transversions    = 1;
    ma->mutations1[0]    = 0;
    ma->mutations1[1]    = 0;
    ma->mutations1[2]    = 1;
    ma->entropy          = 1.75f;
    const char* expected = "*(11-30)(7-26) Ev: 1 s: 20/20 f\n"
                           "* \"q1\" (100 bp) / \"s1\" (64 bp)\n"
                           "* score = 13 : bitscore = 13.00\n"
                           "* mutations per triplet 0, 0, 1 (3.33e-01) | ts : 0 tv : 1 | "
                           "entropy : 1.75\n\n"
                           "         |20      \n"
                           "GTacGTACGTNCGTACGTAC\n"
                           "||||||||||.|||||||||\n"
                           "GTACGTACGTACGTACGTAC\n"
                           "   |10       |20    \n"
                           "\n";
    EXPECT_EQ(format(1, ma), expected);
}

TEST_F(OutputTest, EmptyListWritesOnlyTheTabularHeaders) {
    const char* headers[6] = {
        "",
        "",
        "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
        "q. start, q. end, s. start, s. end, e-value, bit score\n",
        "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit "
        "score\te-value\n",
        "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit "
        "score\te-value\t%identity\n",
        ""};
    for (int d = 0; d <= 5; ++d)
        EXPECT_EQ(format(d, nullptr), headers[d]) << "format " << d;
}

TEST_F(OutputTest, OutputLimitKeepsTheFirstRecordsOfTheList) {
    std::vector<MA*> list;
    for (int i = 0; i < 10; ++i)
        list.push_back(make_MA(i, i + 20, 0, 20, 12));
    ctx->opt.output_limit = 3;
    EXPECT_EQ(format(0, chain(list)), "*(1-20)(1-20) Ev: 2 s: 20/20 f\n"
                                      "*(2-21)(1-20) Ev: 2 s: 20/20 f\n"
                                      "*(3-22)(1-20) Ev: 2 s: 20/20 f\n");
}

TEST_F(OutputTest, SelectedChunkSetsTheSearchLengthOfTheEValue) {
    MA* ma = make_MA(0, 20, 0, 20, 12);
    EXPECT_EQ(format(0, ma), "*(1-20)(1-20) Ev: 2 s: 20/20 f\n");
    ctx->opt.selected_chunk = 1;
    EXPECT_EQ(format(0, ma), "*(1-20)(1-20) Ev: 1.5625 s: 20/20 f\n");
}

TEST_F(OutputTest, TrackLineAtEveryChangeOfQueryChunk) {
    MA* head = chain({make_MA(0, 20, 0, 20, 12, 0, 0), make_MA(0, 20, 0, 20, 13, 0, 1),
                      make_MA(0, 20, 0, 20, 14, 0, 1), make_MA(30, 50, 0, 20, 13, 0, 0)});
    const char* expected =
        "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n"
        "track name=\"q1\" description=\"empty\"\n"
        "q1\t0\t20\t+\t0\t20\t12\t2\t100.00\n"
        "track name=\"q2\" description=\"empty\"\n"
        "q2\t0\t20\t+\t0\t20\t13\t1\t100.00\n"
        "q2\t0\t20\t+\t0\t20\t14\t0.5\t100.00\n"
        "track name=\"q1\" description=\"empty\"\n"
        "q1\t30\t50\t+\t0\t20\t13\t1\t100.00\n";
    EXPECT_EQ(format(4, head), expected);

    // The PSL lines follow the same rule; the query size is that of each record's own chunk.
    // q1 [0, 20) matches s1 with "ac" as repeat matches; q2 [8, 28) matches it 4 times, ends
    // with "nN" (two N columns) and mismatches it elsewhere.
    const std::string psl =
        format(5, chain({make_MA(0, 20, 0, 20, 12, 0, 0), make_MA(8, 28, 0, 20, 12, 0, 1)}));
    EXPECT_EQ(psl, "track name=\"q1\" description=\"empty\"\n"
                   "18\t0\t2\t0\t0\t0\t0\t0\t+\tq1\t100\t0\t20\ts1\t64\t0\t20\t1\t20,\t0,\t0,\n"
                   "track name=\"q2\" description=\"empty\"\n"
                   "4\t14\t0\t2\t0\t0\t0\t0\t+\tq2\t28\t8\t28\ts1\t64\t0\t20\t1\t20,\t8,\t0,\n");
}

TEST_F(OutputTest, GapColumnsEnterIdentityLengthAndMatches) {
    // Query [0, 20) against subject [0, 23): a tuple of 10, three subject letters against gaps,
    // a tuple of 10. Length (20 + 23 + 3) / 2 = 23, identity 100 - 100 * 2 * 3 / 46.
    MA* ma            = make_MA(0, 20, 0, 23, 12, 0, 0, {{0, 0, 10}, {10, 13, 10}});
    ma->gap_columns   = 3;
    ma->insert_bases2 = 3;
    ma->insert_count2 = 1;
    EXPECT_EQ(format(2, ma).substr(format(2, nullptr).size()),
              "q1\ts1\t86.96\t23\t0\t1\t1\t20\t1\t23\t2\t12\n");
    // The PSL counts read the letters: the first tuple matches, the second is out of phase.
    EXPECT_EQ(
        format(5, ma),
        "track name=\"q1\" description=\"empty\"\n"
        "10\t10\t0\t0\t0\t0\t1\t3\t+\tq1\t100\t0\t20\ts1\t64\t0\t23\t2\t10,10,\t0,10,\t0,13,\n");
}

// ---------------------------------------------------------------------------------------------
// Helpers of the formats

TEST(TripletProbability, MultinomialOfThreeEquallyLikelyPhases) {
    struct {
        int c1, c2, c3;
        double p;
    } cases[] = {
        {0, 0, 0, 1.0},     {1, 0, 0, 1.0 / 3},  {0, 0, 1, 1.0 / 3},        {1, 1, 1, 6.0 / 27},
        {2, 0, 0, 1.0 / 9}, {2, 1, 0, 3.0 / 27}, {3, 3, 3, 1680.0 / 19683}, {10, 0, 0, 1.0 / 59049},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(triplet_probability(c.c1, c.c2, c.c3), c.p, 1e-12 * c.p)
            << c.c1 << "," << c.c2 << "," << c.c3;
}

// Hundreds of mutations: a probability, never infinity (600!/3^600 alone overflows a double).
// 200 in each phase: ln p = ln 600! - 600 ln 3 - 3 ln 200! = -6.588.
TEST(TripletProbability, ManyMutationsStayAProbability) {
    const double p = triplet_probability(200, 200, 200);
    EXPECT_NEAR(std::log(p), -6.5880, 1e-3);
    const double skewed = triplet_probability(600, 0, 0);
    EXPECT_TRUE(std::isfinite(skewed));
    EXPECT_GE(skewed, 0.0);
    EXPECT_LT(skewed, 1e-200);
}

// ---------------------------------------------------------------------------------------------
// Marks and rulers of the alignment text

TEST(PairMark, ComparesBasesAfterFoldingCaseAndU) {
    struct {
        char a, b, mark;
    } cases[] = {
        {'A', 'A', '|'}, {'a', 'A', '|'}, {'U', 'T', '|'}, {'u', 'T', '|'}, {'N', 'N', '|'},
        {'n', 'N', '|'}, {'A', 'G', ':'}, {'C', 'T', ':'}, {'C', 'U', ':'}, {'g', 'a', ':'},
        {'A', 'C', '.'}, {'A', 'T', '.'}, {'G', 'T', '.'}, {'N', 'A', '.'}, {'R', 'Y', '.'},
    };
    for (const auto& c : cases) {
        const char pair[3] = {c.a, c.b, 0};
        const auto codes   = encode(pair);
        EXPECT_EQ(pair_mark(codes[0], codes[1]), c.mark) << c.a << c.b;
    }
}

class RulerTest : public OutputTest {
  protected:
    // Prints n identical pair columns whose positions come from qpos(i) and spos(i).
    std::string columns(int n, const std::function<long(int)>& qpos,
                        const std::function<long(int)>& spos) {
        return written_text([&](text_writer& tw) {
            for (int i = 0; i < n; ++i)
                display_column(tw, 'A', qpos(i), '|', 'C', spos(i));
            display_flush(tw);
        });
    }
    static std::string block(const std::string& top, int n, const std::string& bottom) {
        return top + "\n" + std::string(n, 'A') + "\n" + std::string(n, '|') + "\n" +
               std::string(n, 'C') + "\n" + bottom + "\n\n";
    }
};

TEST_F(RulerTest, EightyColumnsMakeOneFullBlock) {
    // Positions 1..80: "|80" would end past column 79, so it is not written.
    const std::string ruler = "         |10       |20       |30       |40       |50       |60"
                              "       |70        ";
    ASSERT_EQ(ruler.size(), 80u);
    auto pos = [](int i) { return i + 1L; };
    EXPECT_EQ(columns(80, pos, pos), block(ruler, 80, ruler));
    EXPECT_EQ(columns(81, pos, pos), block(ruler, 80, ruler) + block(" ", 1, " "));
    EXPECT_EQ(column_after, 0);
}

TEST_F(RulerTest, NumberIsWrittenOnlyWhenItFitsBeforeColumnEighty) {
    struct {
        int column;
        const char* tail;  // ruler from column 70 on
    } cases[] = {{75, "     |1230"}, {76, "          "}, {74, "    |1230 "}};
    for (const auto& c : cases) {
        auto qpos               = [&](int i) { return i == c.column ? 1230L : 1L; };
        const std::string lines = columns(80, qpos, [](int) { return 1L; });
        const std::string top   = lines.substr(0, lines.find('\n'));
        ASSERT_EQ(top.size(), 80u) << "column " << c.column;
        EXPECT_EQ(top.substr(70), c.tail) << "column " << c.column;
    }
}

TEST_F(RulerTest, LastBlockDropsANumberThatRunsPastItsEnd) {
    // 25 columns: "|10" at column 0 stays, "|20" at column 23 would need columns 23-25.
    auto top = [](int i) { return i == 0 ? 10L : i == 23 ? 20L : 1L; };
    // Bottom: a number at column 0 of a 2-column block leaves no space to cut at.
    EXPECT_EQ(columns(25, top, [](int) { return 1L; }),
              block("|10" + std::string(19, ' '), 25, std::string(25, ' ')));
    EXPECT_EQ(columns(
                  2, [](int) { return 1L; }, [](int i) { return i == 0 ? 100L : 1L; }),
              block("  ", 2, ""));
}

TEST_F(RulerTest, GapSideGetsNoNumber) {
    const std::string lines = written_text([](text_writer& tw) {
        display_column(tw, '-', 10, ' ', 'C', 10);
        display_column(tw, 'A', 11, ' ', '-', 20);
        display_column(tw, 'A', 12, '|', 'C', 11);
        display_flush(tw);
    });
    EXPECT_EQ(lines, "   \n-AA\n  |\nC-C\n|10\n\n");
}

TEST_F(RulerTest, ReverseStrandCountsDown) {
    // Offsets 0..11 of the reverse complement of q1 (length 100) are positions 100 down to 89;
    // "|90" at column 10 does not fit in the 12 columns and is dropped.
    const std::string written = written_text([&](text_writer& tw) {
        display_segment(tw, 0, 1, reversed.data(), 0, second.data(), 0, 12);
        display_flush(tw);
    });
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(written.substr(at, end - at));
    ASSERT_EQ(lines.size(), 6u) << written;
    EXPECT_EQ(lines[0], "|100     ");
    EXPECT_EQ(lines[1], complement_reversed(q1).substr(0, 12));
    EXPECT_EQ(lines[4], "         |10");
}

// ---------------------------------------------------------------------------------------------
// Alignment walk and PSL blocks on ungapped pieces

TEST_F(OutputTest, GaplessAlignmentIsOneBlock) {
    MA* ma = make_MA(10, 30, 5, 25, 12);
    EXPECT_EQ(blocks(first.data(), second.data(), ma), "1|20,|10,|5,");
}

struct tuple_case {
    const char* name;
    int qs, qe, ss, se;
    std::vector<run> runs;
    const char* blocks;
};
void PrintTo(const tuple_case& c, std::ostream* os) {
    *os << c.name << " ([" << c.qs << ", " << c.qe << ") x [" << c.ss << ", " << c.se << "))";
}

const tuple_case k_tuple_cases[] = {
    {"adjacent_tuples_stay_one_block", 0, 15, 0, 15, {{0, 0, 10}, {10, 10, 5}}, "1|15,|0,|0,"},
    {"subject_letters_against_gaps",
     0,
     20,
     0,
     23,
     {{0, 0, 10}, {10, 13, 10}},
     "2|10,10,|0,10,|0,13,"},
    {"query_letters_against_gaps", 2, 24, 4, 22, {{2, 4, 6}, {12, 10, 12}}, "2|6,12,|2,12,|4,10,"},
    {"two_gap_runs",
     0,
     30,
     0,
     34,
     {{0, 0, 10}, {10, 12, 10}, {20, 24, 10}},
     "3|10,10,10,|0,10,20,|0,12,24,"},
};

class TupleBlocks : public OutputTest, public ::testing::WithParamInterface<tuple_case> {};

TEST_P(TupleBlocks, EveryBlockStartsAtItsFirstPair) {
    const tuple_case& c = GetParam();
    MA* ma              = make_MA(c.qs, c.qe, c.ss, c.se, 12, 0, 0, c.runs);
    EXPECT_EQ(blocks(first.data(), second.data(), ma), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Psl, TupleBlocks, ::testing::ValuesIn(k_tuple_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(OutputTest, PureGapRegionIsShownAgainstDashes) {
    // Tuples [0, 3) and [3, 6) of the query; the subject has two extra letters between them.
    const std::vector<uint8_t> q = encode("ACGTTT");
    const std::vector<uint8_t> s = encode("ACGggTTT");
    MA* ma                       = make_MA(0, 6, 0, 8, 12, 0, 0, {{0, 0, 3}, {3, 5, 3}});
    EXPECT_EQ(alignment_text(q.data(), s.data(), ma),
              "        \nACG--TTT\n|||  |||\nACGggTTT\n        \n\n");
}

// ---------------------------------------------------------------------------------------------
// Gapped regions (rebuilt by the region dynamic programming)

class GappedTest : public OutputTest {};

TEST_F(GappedTest, RightRegionWithOneQueryGap) {
    // The region after the tuple ACGT holds rooms 6 and 5; the T at query offset 4 stands
    // against a gap and the five letters after it pair up.
    const std::vector<uint8_t> q = encode("ACGTTACGGA");
    const std::vector<uint8_t> s = encode("ACGTACGGA");
    MA* ma                       = make_MA(0, 10, 0, 9, 30, 0, 0, {{0, 0, 4}});
    EXPECT_EQ(alignment_text(q.data(), s.data(), ma),
              "        \nACGTTACGGA\n|||| |||||\nACGT-ACGGA\n          \n\n");
    EXPECT_EQ(blocks(q.data(), s.data(), ma), "2|4,5,|0,5,|0,4,");
}

TEST_F(GappedTest, LeftRegionBlockAfterTheGapStartsAtTheFirstTuple) {
    // Mirror image: AGGCA pairs, the query T at 5 stands against a gap, the tuple TGCA follows.
    const std::vector<uint8_t> q = encode("AGGCATTGCA");
    const std::vector<uint8_t> s = encode("AGGCATGCA");
    MA* ma                       = make_MA(0, 10, 0, 9, 30, 0, 0, {{6, 5, 4}});
    EXPECT_EQ(alignment_text(q.data(), s.data(), ma),
              "        \nAGGCATTGCA\n||||| ||||\nAGGCA-TGCA\n          \n\n");
    EXPECT_EQ(blocks(q.data(), s.data(), ma), "2|5,4,|0,6,|0,5,");
}

// Random alignments: the text uses up exactly the letters of both spans, its marks agree with
// the letters, and the PSL blocks are the runs of pair columns of the text.
TEST_F(GappedTest, TextAndBlocksAgreeOnRandomAlignments) {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    const char* bases = "ACGT";
    auto letter       = [&] { return bases[rng() % 4]; };
    auto below        = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int trial = 0; trial < 300; ++trial) {
        // Build the pieces: left room pair, tuples with rooms between them, right room pair.
        std::vector<run> runs;
        int q = 0, s = 0;
        const int lq = below(6), ls = (lq == 0) ? 0 : std::max(1, lq + below(5) - 2);
        q += lq;
        s += ls;
        const int ntuples = 1 + below(3);
        for (int t = 0; t < ntuples; ++t) {
            if (t > 0) {
                q += below(5);
                s += below(5);
            }
            const int size = 1 + below(8);
            runs.push_back({q, s, size});
            q += size;
            s += size;
        }
        const int rq = below(6), rs = (rq == 0) ? 0 : std::max(1, rq + below(5) - 2);
        std::string qtext, stext;
        for (int i = 0; i < q + rq; ++i)
            qtext += letter();
        for (int i = 0; i < s + rs; ++i)
            stext += letter();
        // Make the tuples real matches.
        for (const run& r : runs)
            for (int i = 0; i < r.size; ++i)
                stext[r.s + i] = qtext[r.q + i];
        const std::vector<uint8_t> qc = encode(qtext.c_str()), sc = encode(stext.c_str());
        // Both rooms of an extension are 0 or both positive.
        const int left1 = 0, left2 = 0, right1 = q + rq, right2 = s + rs;
        MA* ma = make_MA(left1, right1, left2, right2, 30, 0, 0, runs);

        const std::string text = alignment_text(qc.data(), sc.data(), ma);
        // Join the query, mark and subject lines of every block.
        std::string ql, ml, sl;
        size_t at = 0;
        while (at < text.size()) {
            std::string lines[6];
            for (auto& line : lines) {
                const size_t end = text.find('\n', at);
                ASSERT_NE(end, std::string::npos);
                line = text.substr(at, end - at);
                at   = end + 1;
            }
            ql += lines[1];
            ml += lines[2];
            sl += lines[3];
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial) + "\n" +
                     ql + "\n" + sl);
        ASSERT_EQ(ql.size(), sl.size());
        std::string q_letters, s_letters;
        for (size_t i = 0; i < ql.size(); ++i) {
            ASSERT_FALSE(ql[i] == '-' && sl[i] == '-');
            if (ql[i] != '-') q_letters += ql[i];
            if (sl[i] != '-') s_letters += sl[i];
            const char expected_mark = (ql[i] == '-' || sl[i] == '-')
                                           ? ' '
                                           : pair_mark(encode(std::string(1, ql[i]).c_str())[0],
                                                       encode(std::string(1, sl[i]).c_str())[0]);
            ASSERT_EQ(ml[i], expected_mark) << "column " << i;
        }
        ASSERT_EQ(q_letters, qtext.substr(left1, right1 - left1));
        ASSERT_EQ(s_letters, stext.substr(left2, right2 - left2));

        // Blocks from the text.
        std::string sizes, qstarts, sstarts;
        long count = 0, qo = left1, so = left2, size = 0, bq = 0, bs = 0;
        auto finish = [&] {
            if (size == 0) return;
            ++count;
            sizes += std::to_string(size) + ",";
            qstarts += std::to_string(bq) + ",";
            sstarts += std::to_string(bs) + ",";
            size = 0;
        };
        for (size_t i = 0; i < ql.size(); ++i) {
            if (ql[i] != '-' && sl[i] != '-') {
                if (size == 0) {
                    bq = qo;
                    bs = so;
                }
                ++size;
            } else {
                finish();
            }
            qo += ql[i] != '-';
            so += sl[i] != '-';
        }
        finish();
        EXPECT_EQ(blocks(qc.data(), sc.data(), ma),
                  std::to_string(count) + "|" + sizes + "|" + qstarts + "|" + sstarts);
    }
}

// ---------------------------------------------------------------------------------------------
// End of the results stream

struct close_case {
    const char* name;
    bool full;              // the stream writes to /dev/full (otherwise to a temporary file)
    bool owned;             // close_result_stream closes it
    const char* file_name;  // nullptr: standard output
    int status;
    const char* log;
};
void PrintTo(const close_case& c, std::ostream* os) {
    *os << c.name;
}

const close_case k_close_cases[] = {
    {"file_that_cannot_be_written", true, true, "/dev/full", 1,
     "* Error : cannot write results to \"/dev/full\": No space left on device\n"},
    {"written_file_closes_quietly", false, true, "results.txt", 0, ""},
    {"standard_output_that_cannot_be_written", true, false, nullptr, 1,
     "* Error : cannot write results to \"standard output\": No space left on device\n"},
    {"standard_output_is_flushed_and_left_open", false, false, nullptr, 0, ""},
};

class CloseResultStream : public ::testing::TestWithParam<close_case> {};

TEST_P(CloseResultStream, FlushesClosesWhenOwnedAndReportsFailures) {
    const close_case& c = GetParam();
    FILE* out           = c.full ? std::fopen("/dev/full", "w") : std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int fd = fileno(out);
    std::fputs("some results\n", out);
    const std::string log = capture_results([&](FILE* stream) {
        EXPECT_EQ(close_result_stream(out, c.owned, c.file_name, stream), c.status);
    });
    EXPECT_EQ(log, c.log);
    // Closed exactly when owned.
    EXPECT_EQ(fcntl(fd, F_GETFD) == -1, c.owned);
    if (!c.owned) {
        if (!c.full) {
            char back[32]   = {};
            const ssize_t n = pread(fd, back, sizeof back - 1, 0);
            EXPECT_EQ(std::string(back, n > 0 ? static_cast<size_t>(n) : 0u), "some results\n");
        }
        std::clearerr(out);
        std::fclose(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, CloseResultStream, ::testing::ValuesIn(k_close_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CloseResultStreamSilent, WithoutALogTheFailureIsOnlyReturned) {
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("some results\n", full);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = close_result_stream(full, true, "/dev/full", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, 1);
}

// ---------------------------------------------------------------------------------------------
// Parameter header and run statistics

class ReportTest : public OutputTest {
  protected:
    double frequencies[8]     = {0.3, 0.2, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25};
    double* rows[2]           = {frequencies, frequencies + 4};
    std::vector<int> sizes3   = {30, 40, 30};
    std::vector<char*> names3 = {const_cast<char*>("a"), const_cast<char*>("b"),
                                 const_cast<char*>("c")};

    void SetUp() override {
        OutputTest::SetUp();
        ctx->file_name[0]     = "first.fa";
        ctx->file_name[1]     = "second.fa";
        ctx->seq[0].size      = 100;
        ctx->seq[0].nbchunks  = 3;
        ctx->seq[0].chunksize = sizes3.data();
        ctx->seq[0].chunkname = names3.data();
        ctx->frequencies      = rows;
        options& o            = ctx->opt;
        o.seeds.count         = 1;
        o.seeds.pattern[0]    = "##@#";
        o.seeds.weight[0]     = 7;
        o.seeds.span[0]       = 4;
        const int costs[4]    = {5, -4, -3, -4};
        std::memcpy(o.costs, costs, sizeof costs);
        o.gap_open   = -16;
        o.gap_extend = -4;
        o.xdrop      = 25;
        o.mutations  = 25;
        o.indels     = 8;
        o.alpha      = 5;
        // The header shows the matrix the search uses, not the one the options built.
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                ctx->score.matrix.cell[a][b] = 4 * a + b - 5;
        ctx->lambda = 0.5;
        ctx->K      = 0.25;
        set_chaining_distances(*ctx, 23, 4);  // by hand: the header shows what the search uses
        ctx->time = 7;
        make_workers(2, 4);
    }
    // dispatchers slots and the first count worker records (the context frees them).
    void make_workers(int dispatchers, int count) {
        for (feature* f : ctx->workers)
            free_feature(f);
        ctx->workers.clear();
        ctx->dispatchers = dispatchers;
        for (int i = 0; i < count; ++i)
            ctx->workers.push_back(make_search_worker(*ctx));
    }
    feature& record(int i) { return *ctx->workers[static_cast<size_t>(i)]; }
    std::string parameters() {
        return capture_results([&](FILE* out) { print_parameters(*ctx, out); });
    }
    std::string statistics() {
        return capture_results([&](FILE* out) { print_statistics(*ctx, out); });
    }
    // Sets the ten counters of r to base, base + 1, ... in declaration order.
    static void number_counters(feature& r, long base) {
        long* counters[10] = {&r.nb_keys_removed,   &r.nb_single_hit,     &r.nb_single_hit_tests,
                              &r.nb_single_hit_ext, &r.nb_align_tested,   &r.nb_chains_built,
                              &r.nb_align_detected, &r.nb_grouping_tests, &r.nb_align_postpros,
                              &r.nb_align_linked};
        for (int i = 0; i < 10; ++i)
            *counters[i] = base + i;
    }
};

const std::string k_header_tail =
    "* Parameters\n"
    "  seed[0]: pattern = \"##@#\", weight = 7 bits, span = 4 bases\n"
    " original substitution costs (match,mismatch,transition,other) = 5,-4,-3,-4\n"
    "\t-5,-4,-3,-2\n"
    "\t-1, 0, 1, 2\n"
    "\t 3, 4, 5, 6\n"
    "\t 7, 8, 9,10\n"
    "  gap costs (open,extend) = -16,-4\n"
    "  x-drop cost = 25\n"
    "  mutation rate = 25%\n"
    "  indels rate = 8%\n"
    "  tolerance  = 5%\n";
const std::string k_rule = "\n" + std::string(79, '-') + "\n";

TEST_F(ReportTest, HeaderWithTwoFilesAndASelectedChunk) {
    ctx->nb_files           = 2;
    ctx->opt.selected_chunk = 2;
    EXPECT_EQ(parameters(),
              k_rule +
                  "  first DNA file : \"first.fa\", 3 chunk(s), selected chunk: 2 (size : 40 bp, "
                  "GC: 45.00%)\n"
                  "  second DNA file : \"second.fa\"  1 chunk(s), (overall size : 64 bp,  GC: "
                  "50.00%)\n\n" +
                  k_header_tail);
}

TEST_F(ReportTest, HeaderWithOneFile) {
    ctx->nb_files = 1;
    EXPECT_EQ(parameters(),
              k_rule +
                  "  DNA file : \"first.fa\", 3 chunk(s), (overall size : 100 bp, GC: 45.00%)\n" +
                  k_header_tail);
}

TEST_F(ReportTest, StatisticsOfBothSlots) {
    number_counters(record(0), 100);
    number_counters(record(1), 200);
    const long tick         = CLOCKS_PER_SEC / 100;  // 0.01 s
    record(0).time_preproc  = 100 * tick;
    record(0).time_chain    = 200 * tick;
    record(0).time_align    = 300 * tick;
    record(0).time_postproc = 400 * tick;
    record(1).time_chain    = 50 * tick;
    record(1).time_align    = 150 * tick;
    // Shares of 12 s in all: 1/12, 2.5/12, 4.5/12 and 4/12, truncated.
    const std::string slot0 =
        "  ----\n"
        "  # keys removed     =   f:      100   r:      200   total:      300 \n"
        "  -\n"
        "  # single hit       =   f:      101   r:      201   total:      302 \n"
        "  # chains built     =   f:      105   r:      205   total:      310 \n"
        "  # align. tested    =   f:      104   r:      204   total:      308 \n"
        "  # align. detected  =   f:      106   r:      206   total:      312 \n"
        "  -\n"
        "  # grouping tests   =   f:      107   r:      207   total:      314 \n"
        "  # align. linked    =   f:      109   r:      209   total:      318 \n"
        "  # align. postpros  =   f:      108   r:      208   total:      316 \n"
        "  ----\n"
        "  pre-proc. cpu-time =   f:    1.00s   r:    0.00s   total:    1.00s [8%]\n"
        "  chain.(+) cpu-time =   f:    2.00s   r:    0.50s   total:    2.50s [20%]\n"
        "  align.(-) cpu-time =   f:    3.00s   r:    1.50s   total:    4.50s [37%]\n"
        "  post-pro. cpu-time =   f:    4.00s   r:    0.00s   total:    4.00s [33%]\n";
    // The second slot got nothing: zeros and shares of 0%.
    const std::string slot1 =
        "  ----\n"
        "  # keys removed     =   f:        0   r:        0   total:        0 \n"
        "  -\n"
        "  # single hit       =   f:        0   r:        0   total:        0 \n"
        "  # chains built     =   f:        0   r:        0   total:        0 \n"
        "  # align. tested    =   f:        0   r:        0   total:        0 \n"
        "  # align. detected  =   f:        0   r:        0   total:        0 \n"
        "  -\n"
        "  # grouping tests   =   f:        0   r:        0   total:        0 \n"
        "  # align. linked    =   f:        0   r:        0   total:        0 \n"
        "  # align. postpros  =   f:        0   r:        0   total:        0 \n"
        "  ----\n"
        "  pre-proc. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
        "  chain.(+) cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
        "  align.(-) cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
        "  post-pro. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n";
    EXPECT_EQ(statistics(), "* Statistical parameters\n"
                            "  lambda = 0.5\n"
                            "  K      = 0.25\n"
                            "  rho    = 23\n"
                            "  delta  = 4\n" +
                                slot0 + slot1 + "     real-time spent = 7s\n");
}

TEST_F(ReportTest, SelectedChunkShowsTheSlotThatProcessedIt) {
    ctx->opt.selected_chunk = 1;
    ctx->opt.hitcriterion   = 1;
    number_counters(record(2), 10);
    record(3).nb_single_hit_tests = 5;
    record(2).query               = first.data();
    record(3).query               = reversed.data();
    const std::string text        = statistics();
    size_t blocks                 = 0;
    for (size_t at = text.find("# keys removed"); at != std::string::npos;
         at        = text.find("# keys removed", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 1u);
    EXPECT_NE(text.find("  # keys removed     =   f:       10   r:        0   total:       10 \n"),
              std::string::npos);
    EXPECT_NE(text.find("  # single hit tests =   f:       12   r:        5   total:       17 \n"),
              std::string::npos);
    EXPECT_NE(text.find("  # single hit ext.s =   f:       13   r:        0   total:       13 \n"),
              std::string::npos);
    EXPECT_NE(text.find("  ch./h.(+) cpu-time =   f:"), std::string::npos);
}

// The forward "# keys removed" counts of the blocks, in order.
std::vector<long> keys_removed_blocks(const std::string& text) {
    std::vector<long> values;
    const std::string label = "  # keys removed     =   f:";
    for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
        values.push_back(std::stol(text.substr(at + label.size())));
    return values;
}

struct slot_case {
    const char* name;
    int dispatchers;
    int records;     // worker records made (the others are missing)
    int selected;    // -S chunk, 0 = none
    int query_slot;  // slot whose records hold a query chunk, -1 = none
    std::vector<long> blocks;
};
void PrintTo(const slot_case& c, std::ostream* os) {
    *os << c.name << " (" << c.dispatchers << " dispatchers, " << c.records << " records, -S "
        << c.selected << ")";
}

const slot_case k_slot_cases[] = {
    {"one_slot", 1, 2, 0, -1, {100}},
    {"three_slots", 3, 6, 0, -1, {100, 200, 300}},
    {"missing_records_count_as_zeros", 3, 3, 0, -1, {100, 200, 0}},
    {"no_records_at_all", 2, 0, 0, -1, {0, 0}},
    {"selected_chunk_on_the_last_of_three_slots", 3, 6, 1, 2, {300}},
    {"selected_chunk_that_no_slot_took_shows_slot_0", 2, 4, 1, -1, {100}},
};

class StatisticsSlots : public ReportTest, public ::testing::WithParamInterface<slot_case> {};

TEST_P(StatisticsSlots, OneBlockPerDispatcherSlot) {
    const slot_case& c = GetParam();
    make_workers(c.dispatchers, c.records);
    ctx->opt.selected_chunk = c.selected;
    for (int i = 0; i < c.records; ++i) {
        // Forward record of slot s: 100 (s + 1); reverse records stay at zero.
        if (i % 2 == 0) number_counters(record(i), 100L * (i / 2 + 1));
        if (i / 2 == c.query_slot) record(i).query = first.data();
    }
    const std::string text = statistics();
    EXPECT_EQ(keys_removed_blocks(text), c.blocks) << text;
    EXPECT_EQ(text.substr(text.size() - 26), "     real-time spent = 7s\n");
}

INSTANTIATE_TEST_SUITE_P(Report, StatisticsSlots, ::testing::ValuesIn(k_slot_cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
