// The library surface (include/vedo/vedo.h) on real sequences: searches in one process, one after
// the other or at once, never see each other, and a failure leaves the process able to search.
#include "api/api.h"
#include "run/run.h"
#include "test_util.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <vedo/vedo.h>

namespace {

// What write_results prints for a finished search.
std::string results_text(const vedo::search& s) {
    char* buffer      = nullptr;
    size_t size       = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return "";
    vedo::write_results(s, stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::string report_text(const vedo::search& s) {
    char* buffer      = nullptr;
    size_t size       = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return "";
    vedo::write_report(s, stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The results text of one search of the given command-line arguments.
std::string search_text(const std::vector<std::string>& args) {
    const vedo::search_ptr s = vedo::run(vedo::parse_arguments(args));
    return results_text(*s);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

auto key_of(const vedo::alignment& a) {
    return std::tie(a.query, a.subject, a.qstart, a.qend, a.sstart, a.send, a.strand, a.score,
                    a.length, a.mismatches, a.gap_openings);
}

class Searches : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = data_dir();
        if (dir_.empty()) GTEST_SKIP() << "no sequence data";
    }
    std::string file(const char* leaf) const { return dir_ + "/" + leaf; }
    std::vector<std::string> mt_pair(const char* display = "2") const {
        return {"-d", display, file("MT-human.fa"), file("MT-chimp.fa")};
    }
    std::string dir_;
};

}  // namespace

// A search after another one (still alive) gives what it gives alone.
TEST_F(Searches, SecondSearchGivesWhatItGivesAlone) {
    const std::string alone = search_text(mt_pair());
    ASSERT_FALSE(alone.empty());

    const vedo::search_ptr first = vedo::run(vedo::parse_arguments(
        {"-d", "2", file("Hpylori_26695_Eslice.fa"), file("Hpylori_J99_Eslice.fa")}));
    const std::string first_text = results_text(*first);
    EXPECT_FALSE(first_text.empty());

    const vedo::search_ptr second = vedo::run(vedo::parse_arguments(mt_pair()));
    EXPECT_EQ(results_text(*second), alone);
    // The earlier search still holds its own results.
    EXPECT_EQ(results_text(*first), first_text);
    EXPECT_NE(first_text, alone);
}

// The same pair twice: identical text, and no alignment is given twice.
TEST_F(Searches, SamePairTwiceGivesIdenticalResults) {
    const vedo::search_ptr once  = vedo::run(vedo::parse_arguments(mt_pair()));
    const vedo::search_ptr twice = vedo::run(vedo::parse_arguments(mt_pair()));
    const std::string text       = results_text(*once);
    EXPECT_EQ(results_text(*twice), text);

    const std::vector<vedo::alignment> a = vedo::alignments(*once);
    const std::vector<vedo::alignment> b = vedo::alignments(*twice);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(key_of(a[i]) == key_of(b[i])) << "alignment " << i;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = i + 1; j < a.size(); ++j)
            EXPECT_FALSE(key_of(a[i]) == key_of(a[j])) << "alignments " << i << " and " << j;

    // One tabular line per alignment, in the same order.
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(text))
        if (!line.empty() && line[0] != '#') rows.push_back(line);
    ASSERT_EQ(rows.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        std::ostringstream start;
        start << a[i].query << '\t' << a[i].subject << '\t';
        EXPECT_EQ(rows[i].rfind(start.str(), 0), 0u) << rows[i];
        std::ostringstream coordinates;
        coordinates << '\t' << a[i].qstart << '\t' << a[i].qend << '\t' << a[i].sstart << '\t'
                    << a[i].send << '\t';
        EXPECT_NE(rows[i].find(coordinates.str()), std::string::npos) << rows[i];
    }
    EXPECT_FALSE(report_text(*once).empty());
}

// Failures are thrown with the text the command line prints, and the next search is unaffected.
TEST_F(Searches, FailuresLeaveTheProcessUsable) {
    const std::string before = search_text(mt_pair());
    ASSERT_FALSE(before.empty());

    struct Refusal {
        std::vector<std::string> args;
        std::string text;
    };
    const std::string human   = file("MT-human.fa");
    const std::string missing = dir_ + "/no-such-file.fa";
    const Refusal refusals[]  = {
         {{"-X", "abc", human},
          "** ERROR:\n  \"-X\" is not followed by an integer or by an integer outside the range\n"},
         {{"-o", "/tmp/vedo_run_test_output", human},
          "** ERROR:\n  \"-o\" is not available in a library search\n"},
         {{"-h", human}, "** ERROR:\n  \"-h\" is not available in a library search\n"},
         {{"-v", human}, "** ERROR:\n  \"-v\" is not available in a library search\n"},
         {{missing}, "** ERROR:\n  Can't open file \"" + missing + "\"\n"},
         {{}, "** ERROR:\n  No file found ... give at least one file ...\n"},
    };
    for (const Refusal& r : refusals) {
        try {
            vedo::parse_arguments(r.args);
            ADD_FAILURE() << "accepted " << r.text;
        } catch (const vedo::error& e) {
            EXPECT_EQ(e.text, r.text);
            EXPECT_EQ(e.status, 1);
            EXPECT_TRUE(e.with_usage);
        }
    }
    EXPECT_NE(access("/tmp/vedo_run_test_output", F_OK), 0);

    // An empty file, first or second.
    char empty[] = "/tmp/vedo_run_test_XXXXXX";
    const int fd = mkstemp(empty);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string empty_text = std::string("* Error : empty file \"") + empty + "\"\n";
    for (const auto& files :
         {std::vector<std::string>{empty, human}, std::vector<std::string>{human, empty},
          std::vector<std::string>{empty}}) {
        std::vector<std::string> args = {"-d", "2"};
        args.insert(args.end(), files.begin(), files.end());
        const vedo::search_request request = vedo::parse_arguments(args);
        try {
            vedo::run(request);
            ADD_FAILURE() << "searched an empty file";
        } catch (const vedo::error& e) {
            EXPECT_EQ(e.text, empty_text);
            EXPECT_EQ(e.status, 1);
            EXPECT_FALSE(e.with_usage);
        }
    }
    std::remove(empty);

    // A file that disappeared between the reading of the options and the search.
    vedo::search_request request = vedo::parse_arguments(mt_pair());
    request.second               = missing;
    try {
        vedo::run(request);
        ADD_FAILURE() << "searched a missing file";
    } catch (const vedo::error& e) {
        EXPECT_EQ(e.text, "* Error : unable to open \"" + missing + "\": errno = 2 \n");
        EXPECT_EQ(e.status, 1);
    }

    EXPECT_EQ(search_text(mt_pair()), before);
}

// Every format: two runs give the same, non-empty text; the tabular one has one line per
// alignment the search returns.
class EveryFormat : public Searches, public ::testing::WithParamInterface<int> {};

TEST_P(EveryFormat, TwoRunsGiveTheSameText) {
    const std::string display = std::to_string(GetParam());
    const vedo::search_ptr s  = vedo::run(vedo::parse_arguments(mt_pair(display.c_str())));
    const std::string text    = results_text(*s);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(search_text(mt_pair(display.c_str())), text);
    EXPECT_FALSE(vedo::alignments(*s).empty());
    // Writing twice gives the same text too: writing leaves the search as it was.
    EXPECT_EQ(results_text(*s), text);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::Range(0, 6),
                         [](const auto& p) { return "d" + std::to_string(p.param); });

// Searches at once in several threads each give what the search gives alone, beside a search of
// other files.
TEST_F(Searches, SearchesAtOnceGiveWhatEachGivesAlone) {
    const std::vector<std::string> other = {"-d", "2", file("Hpylori_26695_Bslice.fa"),
                                            file("Hpylori_J99_Bslice.fa")};
    const std::string alone              = search_text(mt_pair());
    const std::string other_alone        = search_text(other);
    ASSERT_FALSE(alone.empty());
    ASSERT_FALSE(other_alone.empty());

    constexpr int n = 5;  // the MT pair in the first four, the other pair in the last
    std::string text[n];
    std::exception_ptr failure[n];
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            try {
                text[t] = search_text(t + 1 < n ? mt_pair() : other);
            } catch (...) {
                failure[t] = std::current_exception();
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < n; ++t) {
        if (failure[t]) {
            try {
                std::rethrow_exception(failure[t]);
            } catch (const vedo::error& e) {
                ADD_FAILURE() << "thread " << t << ": " << e.text;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "thread " << t << ": " << e.what();
            }
            continue;
        }
        EXPECT_EQ(text[t], t + 1 < n ? alone : other_alone) << "thread " << t;
    }
}

namespace {

// The records of a FASTA file as sequences in memory: each header's text, its letters joined.
std::vector<vedo::named_sequence> read_records(const std::string& path) {
    std::vector<vedo::named_sequence> records;
    std::FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return records;
    char line[1 << 16];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty() && text[0] == '>')
            records.push_back({text.substr(1), ""});
        else if (!records.empty())
            records.back().letters += text;
    }
    std::fclose(f);
    return records;
}

auto columns_of(const vedo::alignment& a) {
    return std::tie(a.cigar, a.first_text, a.second_text);
}

}  // namespace

// Sequences given in memory are searched as the same records in files: the same text of every
// format, the same alignments with their CIGARs and aligned texts, on both strands and against
// themselves.
TEST_F(Searches, SequencesInMemoryAsTheirFiles) {
    const struct {
        const char* first;
        const char* second;  // nullptr: the first against itself
        const char* display;
    } cases[] = {{"Hpylori_26695_Bslice.fa", "Hpylori_J99_Bslice.fa", "1"},
                 {"MT-human.fa", "MT-orang.fa", "5"},
                 {"Ssonnei_53G_plasmids.fa", nullptr, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<std::string> args = {"-d", c.display, file(c.first)};
        if (c.second != nullptr) args.push_back(file(c.second));
        const vedo::search_ptr on_files  = vedo::run(vedo::parse_arguments(args));
        const vedo::search_ptr in_memory = vedo::run(
            vedo::parse_sequence_search({"-d", c.display}, read_records(file(c.first)),
                                        c.second != nullptr ? read_records(file(c.second))
                                                            : std::vector<vedo::named_sequence>{}));
        const std::string text = results_text(*on_files);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(results_text(*in_memory), text);
        const std::vector<vedo::alignment> a = vedo::alignments(*on_files, true);
        const std::vector<vedo::alignment> b = vedo::alignments(*in_memory, true);
        ASSERT_EQ(a.size(), b.size());
        bool minus = false;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(key_of(a[i]), key_of(b[i]));
            EXPECT_EQ(columns_of(a[i]), columns_of(b[i]));
            EXPECT_EQ(a[i].first_text.size(), static_cast<size_t>(a[i].length));
            minus = minus || a[i].strand == '-';
        }
        EXPECT_TRUE(minus) << "no alignment on the reverse strand";
        // Without texts, the same CIGARs.
        const std::vector<vedo::alignment> bare = vedo::alignments(*in_memory);
        ASSERT_EQ(bare.size(), b.size());
        for (size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(bare[i].cigar, b[i].cigar);
            EXPECT_TRUE(bare[i].first_text.empty() && bare[i].second_text.empty());
        }
    }
}

// What the reader refuses in a file it refuses in memory, with the names the messages give the
// sequences; a file name among the options is refused.
TEST(SequencesInMemory, RefusalsNameTheSequences) {
    const std::string letters = "ACGTTGCAACGGTACCATGGACTTAGCATCGATCGGATCCATGCAAGTCGATTGCA";
    const struct {
        std::vector<vedo::named_sequence> first, second;
        std::vector<std::string> options;
        std::string text;  // the error's text, or a part of it (part set)
        bool part;
    } cases[] = {
        {{{"a", ""}}, {}, {}, "* Error : empty file \"first sequences\"\n", false},
        {{{"a", letters}},
         {{"b", "AC\nGT"}},
         {},
         "* Error : second sequences : the letters of \"b\" hold a line end or '>'\n",
         false},
        {{{"a\rb", letters}},
         {},
         {},
         "* Error : first sequences : the name \"a\" holds a line end\n",
         false},
        {{{"a", letters}}, {}, {"-S", "2"}, "\"first sequences\"", true},
        {{{"a", letters}}, {}, {"-r", "0", "/no/such/file.fa"}, "\"/no/such/file.fa\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            vedo::run(vedo::parse_sequence_search(c.options, c.first, c.second));
            ADD_FAILURE() << "searched";
        } catch (const vedo::error& e) {
            EXPECT_EQ(e.status, 1);
            if (c.part) {
                EXPECT_NE(e.text.find(c.text), std::string::npos) << e.text;
            } else {
                EXPECT_EQ(e.text, c.text);
            }
        }
    }
}
// The table of live diagonals, which the scan takes for a long first file, forced on real pairs
// (one file against itself too, split among threads, with single hits extended): the bytes of the
// direct tables.
struct live_pair {
    const char* name;
    std::vector<std::string> args;  // the files by their names in the data directory
};
void PrintTo(const live_pair& c, std::ostream* os) {
    *os << c.name;
}
const live_pair k_live_pairs[] = {
    {"mitochondria", {"-d", "2", "MT-human.fa", "MT-chimp.fa"}},
    {"mitochondria_single_hits", {"-d", "2", "-c", "1", "MT-human.fa", "MT-orang.fa"}},
    {"hpylori_threads",
     {"-d", "2", "--threads", "3", "Hpylori_26695_Eslice.fa", "Hpylori_J99_Eslice.fa"}},
    {"plasmids_self", {"-d", "2", "Ssonnei_53G_plasmids.fa"}},
    {"plasmids_self_threads", {"-d", "2", "--threads", "4", "-c", "1", "Ssonnei_53G_plasmids.fa"}},
    {"coronaviruses_preset",
     {"-d", "2", "--preset", "genome", "cov_BCoV-ENT.fa", "cov_HCoV-OC43.fa"}},
};

class LivePairs : public ::testing::TestWithParam<live_pair> {};

TEST_P(LivePairs, GiveTheBytesOfTheDirectTables) {
    const std::string dir = data_dir();
    if (dir.empty()) GTEST_SKIP() << "no sequence data";
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args)
        args.push_back(a.find(".fa") != std::string::npos ? dir + "/" + a : a);
    const vedo::search_request r = vedo::parse_arguments(args);
    auto search_with             = [&](size_t direct_slots) {
        search_input in;
        in.opt          = vedo::options_of(r);
        in.file_name[0] = r.first;
        in.nb_files     = 1;
        if (!r.second.empty()) {
            in.file_name[1] = r.second;
            in.nb_files     = 2;
        }
        vedo::search_ptr s(new vedo::search{make_search(in, nullptr)});
        s->ctx->direct_diagonal_slots = direct_slots;
        run_search(*s->ctx);
        return s;
    };
    const vedo::search_ptr direct = search_with(DIRECT_DIAGONAL_SLOTS);
    const vedo::search_ptr live   = search_with(0);
    const std::string text        = results_text(*direct);
    ASSERT_GT(lines_of(text).size(), 3u);
    EXPECT_EQ(results_text(*live), text);
    long hits[2] = {0, 0};
    for (const auto* s : {direct.get(), live.get()})
        for (const feature* w : s->ctx->workers)
            hits[s == live.get()] += w->nb_single_hit + w->nb_chains_built;
    EXPECT_GT(hits[0], 0);
    EXPECT_EQ(hits[1], hits[0]);
}

INSTANTIATE_TEST_SUITE_P(Data, LivePairs, ::testing::ValuesIn(k_live_pairs),
                         [](const auto& i) { return std::string(i.param.name); });
