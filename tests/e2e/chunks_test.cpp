// --chunks A-B, --merge-keys and vedo-merge: a job for chunks A..B writes exactly the records the
// single run writes for them, and the merge of the jobs is the single run's output byte for byte.
#include "e2e_support.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs vedo and the merge program as separate processes and judges them by exit status, messages
// and written files. In the split tests a single run gives the records and a keys file; line i of
// the keys belongs to record i, and its first field says which chunk the record came from. From
// that pairing the test works out what each job has to write, then hands the jobs' outputs and
// keys to the merge and compares the result with the single run. Further tests cover the dot plot,
// the summary, the planned ranges and the refused command lines. The steps hand data on through
// files in the temporary directory, so a job has to finish before the merge that reads it.
RunResult run_merge(const std::vector<std::string>& args) {
    return run_program(VEDO_MERGE_BINARY, args);
}

// The process id keeps test processes running side by side from writing to each other's files.
// Within one process only the name tells files apart, so tests use prefixes of their own. The same
// name gives the same path again, which is how later steps find a file without storing its path.
std::string temp_file(const std::string& name) {
    return temp_dir() + "/" + std::to_string(getpid()) + "_" + name;
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement, before a program started next can read the file. Binary mode keeps the
// bytes as given.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The records of a keys file: the fields of each line after the "#" lines.
std::vector<std::vector<std::string>> key_records(const std::string& path) {
    // File order is kept because the caller matches entry i with the i-th record of the output.
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : split_lines(slurp(path)))
        if (!line.empty() && line[0] != '#') out.push_back(split(line, '\t'));
    return out;
}

// The lines of the statistics that the whole first file gives (lambda and K).
std::vector<std::string> statistics_lines(const std::string& err) {
    // Searching backwards from position 0 can only match at the start of a line, so this is a
    // prefix test. Whole lines are kept, and callers therefore compare the values as printed.
    std::vector<std::string> out;
    for (const std::string& line : split_lines(err))
        if (line.rfind("  lambda = ", 0) == 0 || line.rfind("  K      = ", 0) == 0)
            out.push_back(line);
    return out;
}

// One way of splitting a run into jobs. The order of the ranges is free: jobs run, and their files
// reach the merge, in the order listed here.
struct split_case {
    // Serves as the GoogleTest case name and as part of the temporary file names, so it has to be
    // unique and made of letters, digits and underscores.
    const char* name;
    // The chunks are the sequences of the first file; a second one, where given, is passed whole
    // to each job.
    std::vector<std::string> files;  // in the data directory
    // Must not be empty, as the test reads the first entry unconditionally. Put "-d", "2" first if
    // the check of chunk1 against the sequence names is to run.
    std::vector<std::string> args;
    std::vector<std::string> ranges;  // --chunks of the jobs, together every chunk once
    int header;                       // lines before the records
    bool interleaved;  // the single run's records are not the jobs' ones one after the other
    int limit = 0;     // -O: each job writes the first ones of its chunks' records
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct, so it has to stay in the namespace of split_case.
void PrintTo(const split_case& c, std::ostream* os) {
    *os << c.name;
}

const split_case k_split_cases[] = {
    {"genes_d2_default_sort",
     {"human_genes20.fa"},
     {"-d", "2"},
     {"1-7", "8-13", "14-20"},
     1,
     false},
    {"genes_d2_by_score",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "0"},
     {"1-7", "8-13", "14-20"},
     1,
     true},
    {"genes_d3_default_sort",
     {"human_genes20.fa"},
     {"-d", "3"},
     {"1-1", "2-19", "20-20"},
     1,
     false},
    {"genes_d3_by_score",
     {"human_genes20.fa"},
     {"-d", "3", "-s", "0"},
     {"1-1", "2-19", "20-20"},
     1,
     true},
    {"genes_paf_default_sort",
     {"human_genes20.fa"},
     {"--format", "paf"},
     {"1-10", "11-20"},
     0,
     false},
    {"genes_paf_by_score",
     {"human_genes20.fa"},
     {"--format=paf", "-s", "0"},
     {"1-10", "11-20"},
     0,
     true},
    {"genes_every_chunk_a_job",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "0"},
     {"1-1",   "2-2",   "3-3",   "4-4",   "5-5",   "6-6",   "7-7",   "8-8",   "9-9",   "10-10",
      "11-11", "12-12", "13-13", "14-14", "15-15", "16-16", "17-17", "18-18", "19-19", "20-20"},
     1,
     true},
    {"genes_limit_by_score",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "0"},
     {"1-7", "8-13", "14-20"},
     1,
     true,
     40},
    {"genes_limit_default_sort", {"human_genes20.fa"}, {"-d", "2"}, {"1-3", "4-20"}, 1, false, 40},
    {"genes_pool_by_score",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "0", "--threads", "3"},
     {"1-12", "13-20"},
     1,
     true},
    {"genes_cull_by_score",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "0", "--cull"},
     {"1-7", "8-13", "14-20"},
     1,
     true},
    // The minima act on each record alone: a job keeps the single run's records of its chunks.
    {"genes_minima_by_score",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "0", "--min-length", "200", "--min-identity", "99"},
     {"1-7", "8-13", "14-20"},
     1,
     true},
    // The cap counts the windows of each chunk's own index: a job indexes the same chunks.
    {"genes_capped_by_score",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "0", "--max-occurrences", "2"},
     {"1-7", "8-13", "14-20"},
     1,
     true},
    {"genes_by_chunk2_then_score",
     {"human_genes20.fa"},
     {"-d", "2", "-s", "22"},
     {"1-7", "8-13", "14-20"},
     1,
     true},
    {"genes_by_position_modes",
     {"human_genes20.fa"},
     {"-d", "0", "-s", "13"},
     {"1-5", "6-20"},
     0,
     false},
    {"genes_blast6_by_identity",
     {"human_genes20.fa"},
     {"--format", "blast6", "-s", "76"},
     {"1-9", "10-20"},
     0,
     false},
    {"genes_bed2_by_score",
     {"human_genes20.fa"},
     {"--format", "bed2", "-s", "0"},
     {"1-9", "10-20"},
     0,
     true},
    {"genes_against_chr17_by_score",
     {"human_genes20.fa", "human_chr17_hg19_part_softmasked.fa"},
     {"-d", "2", "-s", "0"},
     {"1-5", "6-20"},
     1,
     true},
    {"pig_against_cat",
     {"lastz_pseudopig.fa", "lastz_pseudocat.fa"},
     {"-d", "2", "-r", "1"},
     {"1-1", "2-3"},
     1,
     false},
    {"celegans_one_job_for_the_long_chunk",
     {"Celegans_ce_1Mb.fa", "cov_HCoV-OC43.fa"},
     {"-d", "2", "-s", "0", "-E", "100"},
     {"2-7", "1-1"},
     1,
     true},
};

// Only carries the parameter. There is no common set-up: each case makes its own single run and
// its own jobs.
class SplitRun : public ::testing::TestWithParam<split_case> {};

// Each job holds the single run's records of its chunks, in the single run's order, with the
// statistics of the whole file; the merge of all the jobs is the single run's output.
TEST_P(SplitRun, JobsHoldTheSingleRunsRecordsAndMergeIntoIt) {
    REQUIRE_DATA();
    const split_case& c = GetParam();
    // Shared by the single run and the jobs, so they differ only in the options added afterwards.
    std::vector<std::string> base;
    for (const std::string& f : c.files)
        base.push_back(data_path(f.c_str()));
    base.insert(base.end(), c.args.begin(), c.args.end());

    // The keys of the single run tell which chunk each of its records belongs to; without them the
    // expected content of a job could not be picked out of the records.
    const std::string single_keys = temp_file(std::string(c.name) + "_single.keys");
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--merge-keys", single_keys});
    const RunResult single = run_vedo(args);
    ASSERT_EQ(single.status, 0) << single.err;
    const std::vector<std::string> lines = split_lines(single.out);
    // Has to stop the test here: the iterators below would run past the end if the output were
    // shorter than the header.
    ASSERT_GE(lines.size(), static_cast<size_t>(c.header));
    const std::vector<std::string> header(lines.begin(), lines.begin() + c.header);
    const std::vector<std::string> records(lines.begin() + c.header, lines.end());
    const std::vector<std::vector<std::string>> keys = key_records(single_keys);
    // The rest of the test indexes both lists with the same i, so unequal sizes must end it.
    ASSERT_EQ(keys.size(), records.size()) << "one key line per record";
    // Guards against a case that passes because there is next to nothing to compare.
    ASSERT_GT(records.size(), 5u);

    // -d 2 names the first file's sequence of each record: the key's chunk1 must be that one.
    if (c.args[0] == "-d" && c.args[1] == "2") {
        // Chunks are counted from 1 and names from 0: a key with chunk1 = 3 must go with names[2].
        const Fasta first = read_fasta(data_path(c.files[0].c_str()));
        for (size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(split(records[i], '\t')[0],
                      first.names[static_cast<size_t>(std::stoi(keys[i][0]) - 1)])
                << "record " << i + 1;
    }

    // The path at index 1 is read back at the end. Pairs of results file and keys file are
    // appended behind it.
    std::vector<std::string> merge_args{"-o", temp_file(std::string(c.name) + "_merged")};
    std::vector<std::string> concatenated;
    std::vector<std::string> ranges(c.ranges);
    // Conversion stops at the dash, so "8-13" sorts as 8 and "14-20" as 14. As plain text "14-20"
    // would come before "8-13".
    std::sort(ranges.begin(), ranges.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a) < std::stoi(b);
    });
    // Its parity picks the spelling of the option. Each case has at least two ranges, so each one
    // exercises both.
    size_t at = 0;
    for (const std::string& range : c.ranges) {
        SCOPED_TRACE("--chunks " + range);
        // For "8-13" the first conversion stops at the dash and gives 8; the second reads the text
        // behind it and gives 13.
        const int from = std::stoi(range), to = std::stoi(range.substr(range.find('-') + 1));
        const std::string out        = temp_file(std::string(c.name) + "_" + range + ".out");
        const std::string jkey       = temp_file(std::string(c.name) + "_" + range + ".keys");
        std::vector<std::string> job = base;
        // Both spellings of the option.
        if (at++ % 2 == 0)
            job.insert(job.end(), {"--chunks", range});
        else
            job.push_back("--chunks=" + range);
        job.insert(job.end(), {"--merge-keys", jkey, "-o", out});
        if (c.limit > 0) job.insert(job.end(), {"-O", std::to_string(c.limit)});
        const RunResult r = run_vedo(job);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(statistics_lines(r.err), statistics_lines(single.err));

        // A job's file repeats the header lines. Filtering the single run's records without
        // reordering them makes this a check of the order as well as of the content.
        std::vector<std::string> expected = header;
        for (size_t i = 0; i < records.size(); ++i) {
            const int chunk1 = std::stoi(keys[i][0]);
            if (chunk1 >= from && chunk1 <= to) expected.push_back(records[i]);
        }
        // The limit counts the records of the job and not the header: with header 1 and limit 40
        // at most 41 lines remain. The size test matters, since resize would pad a shorter list
        // with empty lines.
        if (c.limit > 0 && expected.size() > static_cast<size_t>(c.header + c.limit))
            expected.resize(static_cast<size_t>(c.header + c.limit));
        const std::vector<std::string> got = split_lines(slurp(out));
        EXPECT_EQ(got, expected);
        // The merge takes its files in pairs, results first and keys second.
        merge_args.insert(merge_args.end(), {out, jkey});
    }
    // A loop of its own, because the jobs may have run in another order and the plain
    // concatenation needs them by rising chunk, each without its header.
    for (const std::string& range : ranges) {
        const std::vector<std::string> got =
            split_lines(slurp(temp_file(std::string(c.name) + "_" + range + ".out")));
        concatenated.insert(concatenated.end(), got.begin() + c.header, got.end());
    }
    // With ties of the key across chunks and records of several chunks between each other, the
    // merge has work to do; the chunk modes put the chunks one after the other.
    if (c.limit == 0) {
        // Checks both directions. An interleaved case must differ from the plain concatenation, so
        // a merge that merely appended files would fail it; the other cases must equal it. Limited
        // jobs are left out because their files may lack records that the unlimited single run
        // has.
        EXPECT_EQ(concatenated != records, c.interleaved);
    }

    // The merge, and the output of -O N the first N records of it.
    std::string wanted = single.out;
    // Cutting each job at N loses nothing: a record among the first N overall has fewer than N
    // before it, so it is also among the first N of its own job. The single run above had no -O,
    // so a limited one is made for comparison.
    if (c.limit > 0) {
        std::vector<std::string> limited = base;
        limited.insert(limited.end(), {"-O", std::to_string(c.limit)});
        const RunResult r = run_vedo(limited);
        ASSERT_EQ(r.status, 0) << r.err;
        wanted = r.out;
        // Exactly 41 lines for header 1 and limit 40, which shows that the run has enough records
        // to fill the limit.
        ASSERT_EQ(split_lines(wanted).size(), static_cast<size_t>(c.header + c.limit));
    }
    // The arguments carry no -O even for limited cases, yet the result must equal the limited run.
    const RunResult merged = run_merge(merge_args);
    ASSERT_EQ(merged.status, 0) << merged.err;
    // Compares the whole text, line ends included, where the job checks above compare lists of
    // lines.
    EXPECT_EQ(slurp(merge_args[1]), wanted);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitRun, ::testing::ValuesIn(k_split_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// The merge's dot plot is the single run's --dotplot; its summary counts what the single run's
// -d 2 records show.
TEST(SplitRunExtras, DotPlotAndSummaryAreThoseOfTheSingleRun) {
    REQUIRE_DATA();
    const std::vector<std::string> files{data_path("human_genes20.fa"),
                                         data_path("human_chr17_hg19_part_softmasked.fa")};
    const std::string plot        = temp_file("extras_single.svg");
    std::vector<std::string> args = files;
    args.insert(args.end(), {"-d", "2", "--dotplot", plot});
    const RunResult single = run_vedo(args);
    ASSERT_EQ(single.status, 0) << single.err;

    std::vector<std::string> merge_args{"--dotplot", temp_file("extras_merged.svg"),
                                        "--summary", temp_file("extras_summary.tsv"),
                                        "-o",        "/dev/null"};
    for (const char* range : {"1-4", "5-11", "12-20"}) {
        const std::string out        = temp_file(std::string("extras_") + range + ".out");
        const std::string key        = temp_file(std::string("extras_") + range + ".keys");
        std::vector<std::string> job = files;
        job.insert(job.end(), {"-d", "2", "--chunks", range, "--merge-keys", key, "-o", out});
        ASSERT_EQ(run_vedo(job).status, 0);
        merge_args.insert(merge_args.end(), {out, key});
    }
    const RunResult merged = run_merge(merge_args);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(slurp(merge_args[1]), slurp(plot));

    // The interactive page too, its E-values and identities read back from the keys.
    const std::string page = temp_file("extras_single.html");
    args.back()            = page;
    ASSERT_EQ(run_vedo(args).status, 0);
    std::vector<std::string> page_args = merge_args;
    page_args[1]                       = temp_file("extras_merged.html");
    page_args[3]                       = temp_file("extras_summary2.tsv");
    const RunResult merged_page        = run_merge(page_args);
    ASSERT_EQ(merged_page.status, 0) << merged_page.err;
    EXPECT_NE(slurp(page).find("\"alignments\":[["), std::string::npos);
    EXPECT_EQ(slurp(page_args[1]), slurp(page));

    // Covered bases and identity from the -d 2 records themselves.
    std::map<std::string, std::vector<std::pair<long, long>>> first, second;
    double identity = 0;
    long count      = 0;
    for (const std::string& line : split_lines(single.out)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line, '\t');
        const long q1 = std::stol(f[6]), q2 = std::stol(f[7]);
        const long s1 = std::stol(f[8]), s2 = std::stol(f[9]);
        first[f[0]].emplace_back(q1 - 1, q2);
        second[f[1]].emplace_back(std::min(s1, s2) - 1, std::max(s1, s2));
        identity += std::stod(f[2]);
        ++count;
    }
    const auto covered = [](std::map<std::string, std::vector<std::pair<long, long>>>& spans) {
        long total = 0;
        for (auto& [name, list] : spans) {
            std::set<long> bases;
            for (const auto& [from, to] : list)
                for (long b = from; b < to; ++b)
                    bases.insert(b);
            total += static_cast<long>(bases.size());
        }
        return total;
    };
    const std::vector<std::string> rows = split_lines(slurp(merge_args[3]));
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> f = split(rows[1], '\t');
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0], "human_genes20.fa");
    EXPECT_EQ(f[1], "human_chr17_hg19_part_softmasked.fa");
    EXPECT_EQ(std::stol(f[2]), count);
    EXPECT_EQ(std::stol(f[3]), static_cast<long>(read_fasta(files[0]).total()));
    EXPECT_EQ(std::stol(f[4]), covered(first));
    EXPECT_EQ(std::stol(f[5]), static_cast<long>(read_fasta(files[1]).total()));
    EXPECT_EQ(std::stol(f[6]), covered(second));
    // -d 2 rounds each identity to two digits: the mean moves by at most 0.005.
    EXPECT_NEAR(std::stod(f[7]), identity / static_cast<double>(count), 0.011);

    // A merge whose results cannot be written puts neither its dot plot nor its summary in
    // place: the earlier ones stay.
    std::ofstream(merge_args[1], std::ios::trunc) << "earlier plot\n";
    std::ofstream(merge_args[3], std::ios::trunc) << "earlier summary\n";
    merge_args[5]        = "/dev/full";
    const RunResult full = run_merge(merge_args);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("cannot write results to \"/dev/full\""), std::string::npos)
        << full.err;
    EXPECT_EQ(slurp(merge_args[1]), "earlier plot\n");
    EXPECT_EQ(slurp(merge_args[3]), "earlier summary\n");
}

// --plan: the ranges cover every chunk once, in order, as many as asked for (at most one per
// chunk), and the jobs of a long chunk and many short ones split by length.
TEST(SplitRunExtras, PlanCoversEveryChunkOnce) {
    REQUIRE_DATA();
    struct plan_case {
        const char* file;
        int jobs;
        std::vector<std::string> expected;  // empty: only the cover is checked
    };
    const plan_case cases[] = {
        {"Celegans_ce_1Mb.fa", 1, {"1-7"}},
        {"Celegans_ce_1Mb.fa", 2, {"1-1", "2-7"}},
        {"Celegans_ce_1Mb.fa", 50, {"1-1", "2-2", "3-3", "4-4", "5-5", "6-6", "7-7"}},
        {"Hpylori_26695_Eslice.fa", 4, {"1-1"}},
        {"human_genes20.fa", 3, {}},
        {"Kpneumoniae_wzi_wzc_alleles.fa", 7, {}},
    };
    for (const plan_case& p : cases) {
        SCOPED_TRACE(std::string(p.file) + " in " + std::to_string(p.jobs));
        const RunResult r = run_merge({"--plan", std::to_string(p.jobs), data_path(p.file)});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> ranges = split_lines(r.out);
        if (!p.expected.empty()) {
            EXPECT_EQ(ranges, p.expected);
        }
        const size_t chunks = read_fasta(data_path(p.file)).names.size();
        EXPECT_EQ(ranges.size(), std::min(chunks, static_cast<size_t>(p.jobs)));
        // Fewer jobs than asked for are announced, with the file and the counts.
        if (chunks < static_cast<size_t>(p.jobs)) {
            EXPECT_NE(r.err.find("* Warning : vedo-merge: \"" + data_path(p.file) + "\" holds " +
                                 std::to_string(chunks) + " sequence"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("rather than " + std::to_string(p.jobs)), std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        int next = 1;
        for (const std::string& range : ranges) {
            EXPECT_EQ(std::stoi(range), next) << range;
            next = std::stoi(range.substr(range.find('-') + 1)) + 1;
        }
        EXPECT_EQ(next, static_cast<int>(chunks) + 1);
    }
}

// Refused command lines: a message, status 1, an existing -o file untouched.
TEST(SplitRunExtras, RefusalsKeepTheResultsFile) {
    REQUIRE_DATA();
    // The message is a fragment to be found in the error output, not the whole text.
    struct refusal {
        std::vector<std::string> args;
        const char* message;
    };
    // @OUT@ and @IN@ stand for paths known only at run time and are replaced in the loop. The
    // range 1-21 is well formed and fails only against the 20 sequences of the input.
    const refusal cases[] = {
        {{"--chunks", "0-3"}, "counted from 1"},
        {{"--chunks", "3-2"}, "first chunk comes after its last one"},
        {{"--chunks", "2"}, "is not a range A-B"},
        {{"--chunks", "1-x"}, "is not a range A-B"},
        {{"--chunks=-1-2"}, "is not a range A-B"},
        {{"--chunks", "1-99999999999"}, "is not a range A-B"},
        {{"--chunks"}, "found without argument"},
        {{"--chunks", "1-21"}, "holds 20 chunks: \"--chunks\" asks for 1-21"},
        {{"--chunks", "1-2", "-S", "1"}, "\"--chunks\" and \"-S\""},
        {{"-S", "2", "--chunks=1-2"}, "\"--chunks\" and \"-S\""},
        {{"--merge-keys", "K", "-d", "1"}, "takes the formats -d 0, -d 2, -d 3"},
        {{"--merge-keys", "K", "-d", "4"}, "takes the formats"},
        {{"--merge-keys", "K", "--format", "maf"}, "takes the formats"},
        {{"--merge-keys", "K", "-d", "2", "-s", "40"}, "takes the -s codes"},
        {{"--merge-keys", "K", "-d", "2", "-s", "58"}, "takes the -s codes"},
        {{"--merge-keys", "K", "-d", "2", "-S", "3"}, "\"--merge-keys\" and \"-S\""},
        {{"--merge-keys"}, "found without filename"},
        {{"-d", "2", "--merge-keys", "@OUT@"}, "is also the -o or the --dotplot file"},
        {{"-d", "2", "--merge-keys", "@IN@"}, "is also an input file"},
    };
    const std::string input = data_path("human_genes20.fa");
    const std::string out   = temp_file("refused.out");
    for (const refusal& c : cases) {
        std::string shown;
        // The case's arguments go last, so an option given without its value has nothing behind it
        // that could be taken for one.
        std::vector<std::string> args{input, "-o", out};
        for (std::string a : c.args) {
            if (a == "@OUT@") a = out;
            if (a == "@IN@") a = input;
            args.push_back(a);
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        // Written afresh for each case, so a file damaged by one case cannot affect the next.
        write_file(out, "earlier results\n");
        const RunResult r = run_vedo(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(out), "earlier results\n");
    }
}

// A merge of jobs that are not one run's is refused, naming the fault, and writes nothing.
TEST(SplitRunExtras, MergeRefusesJobsThatAreNotOneRun) {
    REQUIRE_DATA();
    const std::string genes = data_path("human_genes20.fa");
    const auto job          = [&](const std::string& name, const std::vector<std::string>& extra) {
        std::vector<std::string> args{genes, "-d", "2", "-s", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(),
                             {"--merge-keys", temp_file(name + ".keys"), "-o", temp_file(name + ".out")});
        EXPECT_EQ(run_vedo(args).status, 0) << name;
        return std::vector<std::string>{temp_file(name + ".out"), temp_file(name + ".keys")};
    };
    const auto a                = job("bad_a", {"--chunks", "1-9"});
    const auto b                = job("bad_b", {"--chunks", "10-20"});
    const auto b2               = job("bad_b2", {"--chunks", "8-20"});
    const auto b_sort           = job("bad_b_sort", {"--chunks", "10-20", "-s", "70"});
    const auto b_d3             = job("bad_b_d3", {"--chunks", "10-20", "-d", "3"});
    const std::string truncated = temp_file("bad_truncated.out");
    const std::string content   = slurp(b[0]);
    write_file(truncated, content.substr(0, content.size() - 3));
    const std::string not_keys = temp_file("bad_not_keys");
    write_file(not_keys, "chunk1\tchunk2\n");
    // Records out of order: the second and the last records exchanged in the results and in the
    // keys alike.
    std::vector<std::string> key_lines = split_lines(slurp(b[1]));
    size_t first_record                = 0;
    while (first_record < key_lines.size() && key_lines[first_record][0] == '#')
        ++first_record;
    ASSERT_LT(first_record + 1, key_lines.size());
    std::swap(key_lines[key_lines.size() - 1], key_lines[first_record + 1]);
    std::vector<std::string> result_lines = split_lines(slurp(b[0]));
    std::swap(result_lines[result_lines.size() - 1], result_lines[2]);  // after the header line
    std::string shuffled, shuffled_results;
    for (const std::string& l : key_lines)
        shuffled += l + "\n";
    for (const std::string& l : result_lines)
        shuffled_results += l + "\n";
    const std::string shuffled_keys = temp_file("bad_shuffled.keys");
    write_file(shuffled_keys, shuffled);
    const std::string shuffled_out = temp_file("bad_shuffled.out");
    write_file(shuffled_out, shuffled_results);

    struct refusal {
        std::vector<std::string> files;
        const char* message;
    };
    const refusal cases[] = {
        {{a[0], a[1]}, "no job holds the chunks 10-20"},
        {{b[0], b[1]}, "no job holds the chunks 1-9"},
        {{a[0], a[1], b2[0], b2[1]}, "are also in another job"},
        {{a[0], a[1], b_sort[0], b_sort[1]}, "-s: 70 in it, 0 in"},
        {{a[0], a[1], b_d3[0], b_d3[1]}, "the format: d3 in it, d2 in"},
        {{a[0], a[1], a[0], b[1]}, "they are not the results of one run"},
        {{a[0], a[1], truncated, b[1]}, "it is truncated"},
        {{a[0], a[1], b[0], not_keys}, "is not a keys file of vedo --merge-keys"},
        {{a[0], a[1], shuffled_out, shuffled_keys}, "comes before the one above it"},
        {{a[0], a[1], b[0]}, "in pairs"},
        {{a[0], a[1], b[0], temp_file("no_such_file")}, "cannot read"},
    };
    const std::string out = temp_file("bad_merged");
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.message);
        write_file(out, "earlier results\n");
        std::vector<std::string> args{"-o", out};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult r = run_merge(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(out), "earlier results\n");
    }
}

// The lines of a file with one of them changed.
void write_with_line(const std::string& from, const std::string& to, size_t index,
                     const std::string& line) {
    std::vector<std::string> lines = split_lines(slurp(from));
    lines.at(index)                = line;
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    write_file(to, text);
}

// Jobs of one split run, each a results file and its keys file.
struct job_files {
    std::string results, keys;
};

job_files run_job(const std::vector<std::string>& base, const std::string& name,
                  const std::vector<std::string>& extra) {
    const job_files j{temp_file(name + ".out"), temp_file(name + ".keys")};
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--quiet", "--merge-keys", j.keys, "-o", j.results});
    const RunResult r = run_vedo(args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return j;
}

// Jobs that are not of one run, or files that are not those the jobs wrote, are refused with a
// message naming the job and what differs, status 1 and nothing written; each of these merged
// with status 0 into something other than the single run's output while the keys held no more
// than the files, the format, -s and -O, and tied a results file to its keys by the line count.
TEST(SplitRunExtras, MergeRefusesJobsThatDoNotBelongTogether) {
    REQUIRE_DATA();
    const std::vector<std::string> base{data_path("human_genes20.fa"), "-d", "2", "-s", "0"};
    const char* ranges[] = {"1-7", "8-13", "14-20"};
    std::vector<job_files> good, limited;
    for (const char* range : ranges) {
        // The threads and the pieces change no byte of the results: not a difference of the run.
        std::vector<std::string> extra{"--chunks", range};
        if (good.size() == 1)
            extra.insert(extra.end(), {"--threads", "3", "--piece-length", "500"});
        good.push_back(run_job(base, std::string("fit_") + range, extra));
        // With -O 40 every job writes 40 records: its keys file has the line count of any other.
        limited.push_back(
            run_job(base, std::string("fit_O_") + range, {"--chunks", range, "-O", "40"}));
    }
    const auto drifted = [&](const std::string& name, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--chunks", "8-13"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_job(base, "fit_drift_" + name, args);
    };
    const job_files other_E = drifted("E", {"-E", "0.001"});
    const job_files other_M = drifted("M", {"-M", "2"});
    const job_files other_r = drifted("r", {"-r", "0"});
    const job_files culled  = drifted("cull", {"--cull"});
    const job_files capped  = drifted("cap", {"--max-occurrences", "3"});

    // A record of the second job with one digit of its bit score changed, the line count kept.
    const std::string edited            = temp_file("fit_edited.out");
    const std::vector<std::string> recs = split_lines(slurp(good[1].results));
    std::string line                    = recs.at(5);
    line.back()                         = line.back() == '1' ? '2' : '1';
    write_with_line(good[1].results, edited, 5, line);
    // Keys files of an older vedo (format 1) and garbled ones.
    const std::string old_keys = temp_file("fit_old.keys");
    write_with_line(good[1].keys, old_keys, 0, "#vedo-merge-keys\t1");
    const std::string newer_keys = temp_file("fit_newer.keys");
    write_with_line(good[1].keys, newer_keys, 0, "#vedo-merge-keys\t4");
    const std::vector<std::string> key_lines = split_lines(slurp(good[1].keys));
    size_t first_record                      = 0;
    while (first_record < key_lines.size() && key_lines[first_record][0] == '#')
        ++first_record;
    ASSERT_LT(first_record, key_lines.size());
    std::string no_hash = key_lines[first_record];
    no_hash.erase(no_hash.rfind('\t'));
    const std::string short_record = temp_file("fit_short_record.keys");
    write_with_line(good[1].keys, short_record, first_record, no_hash);
    const std::string bad_hash = temp_file("fit_bad_hash.keys");
    write_with_line(good[1].keys, bad_hash, first_record, no_hash + "\tnot-a-hash");

    struct mismatch {
        const char* name;
        std::vector<std::string> files;
        std::vector<const char*> messages;  // each in the message
    };
    const mismatch cases[] = {
        {"a job run with another -E",
         {good[0].results, good[0].keys, other_E.results, other_E.keys, good[2].results,
          good[2].keys},
         {"fit_drift_E.keys\" does not belong with the other jobs", "-E: 0.001 in it, 10 in"}},
        {"a job run with another -M",
         {good[0].results, good[0].keys, other_M.results, other_M.keys, good[2].results,
          good[2].keys},
         {"fit_drift_M.keys\" does not belong with the other jobs",
          "-M/-C: 3,-3,-2,-3 in it, 5,-4,-3,-4 in"}},
        {"a job run with another -r",
         {other_r.results, other_r.keys, good[0].results, good[0].keys, good[2].results,
          good[2].keys},
         {"fit_drift_r.keys\" does not belong with the other jobs", "-r: 0 in it, 2 in"}},
        {"a job run with --cull",
         {good[0].results, good[0].keys, culled.results, culled.keys, good[2].results,
          good[2].keys},
         {"fit_drift_cull.keys\" does not belong with the other jobs",
          "--cull: on in it, (not given) in"}},
        {"a job run with --max-occurrences",
         {good[0].results, good[0].keys, capped.results, capped.keys, good[2].results,
          good[2].keys},
         {"fit_drift_cap.keys\" does not belong with the other jobs",
          "--max-occurrences: 3 in it, (not given) in"}},
        {"two jobs' keys files swapped",
         {limited[0].results, limited[1].keys, limited[1].results, limited[0].keys,
          limited[2].results, limited[2].keys},
         {"fit_O_1-7.out\" is not the results file of the keys file \"", "fit_O_8-13.keys"}},
        {"a results line edited, the line count kept",
         {good[0].results, good[0].keys, edited, good[1].keys, good[2].results, good[2].keys},
         {"fit_edited.out\", line 6: not the line the keys file \"", "was changed after the run"}},
        {"a keys file of an older vedo",
         {good[0].results, good[0].keys, good[1].results, old_keys, good[2].results, good[2].keys},
         {"fit_old.keys\" is a keys file of format 1", "run the job again"}},
        {"a keys file of a newer vedo",
         {good[0].results, good[0].keys, good[1].results, newer_keys, good[2].results,
          good[2].keys},
         {"fit_newer.keys\" is a keys file of format 4"}},
        {"a keys record without its line's hash",
         {good[0].results, good[0].keys, good[1].results, short_record, good[2].results,
          good[2].keys},
         {"fit_short_record.keys\", line ", "a record of 13 fields"}},
        {"a keys record with a garbled hash",
         {good[0].results, good[0].keys, good[1].results, bad_hash, good[2].results, good[2].keys},
         {"fit_bad_hash.keys\", line ", "\"not-a-hash\" is not a hash"}},
    };
    const std::string out = temp_file("fit_merged");
    for (const mismatch& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(out, "earlier results\n");
        unlink((out + ".tsv").c_str());
        std::vector<std::string> args{"-o", out, "--summary", out + ".tsv"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult r = run_merge(args);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const char* m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << "no <" << m << "> in " << r.err;
        EXPECT_TRUE(slurp(out) == "earlier results\n") << "the -o file was replaced";
        EXPECT_NE(access((out + ".tsv").c_str(), F_OK), 0) << "a summary was written";
    }

    // The jobs that belong together still merge into the single run's output.
    const RunResult single = run_vedo({base[0], "-d", "2", "-s", "0", "--quiet"});
    ASSERT_EQ(single.status, 0) << single.err;
    std::vector<std::string> args{"-o", out};
    for (const job_files& j : good)
        args.insert(args.end(), {j.results, j.keys});
    const RunResult merged = run_merge(args);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(slurp(out), single.out);
}

// An -o, --dotplot or --summary file that is one of the merge's inputs (a results or a keys
// file, or a sequence file the dot plot reads), by its name or through a symbolic link, is
// refused before anything is written, and every input stays as it was: such a merge used to
// replace its own input with status 0.
TEST(SplitRunExtras, MergeRefusesAnOutputThatIsOneOfItsInputs) {
    // Two sequences sharing a stretch, so that the jobs find an alignment.
    std::string shared, other1, other2;
    unsigned state            = 12345;
    const auto random_letters = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            state = state * 1103515245u + 12345u;
            s += "ACGT"[(state >> 16) & 3];
        }
        return s;
    };
    shared                  = random_letters(600);
    other1                  = random_letters(400);
    other2                  = random_letters(400);
    const std::string fasta = temp_file("own_input.fa");
    write_file(fasta, ">one\n" + other1 + shared + "\n>two\n" + shared + other2 + "\n");
    const std::vector<std::string> base{fasta, "-d", "2"};
    const job_files a = run_job(base, "own_a", {"--chunks", "1-1"});
    const job_files b = run_job(base, "own_b", {"--chunks", "2-2"});
    ASSERT_GT(split_lines(slurp(a.results)).size(), 1u) << "no alignment in the fixture";
    const std::string link_results = temp_file("own_link_results");
    const std::string link_keys    = temp_file("own_link_keys");
    const std::string link_fasta   = temp_file("own_link_fasta");
    for (const auto& [link, target] :
         {std::pair{link_results, b.results}, std::pair{link_keys, a.keys},
          std::pair{link_fasta, fasta}}) {
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
    }

    struct own_input {
        const char* option;
        std::string target;
        const char* message;
    };
    const own_input cases[] = {
        {"-o", a.results, "is also the results file \""},
        {"-o", b.keys, "is also the keys file \""},
        {"-o", link_results, "is also the results file \""},
        {"-o", link_keys, "is also the keys file \""},
        {"--dotplot", b.results, "is also the results file \""},
        {"--dotplot", link_fasta, "is also the sequence file \""},
        {"--summary", a.keys, "is also the keys file \""},
        {"--summary", link_keys, "is also the keys file \""},
        {"--summary", fasta, "is also the sequence file \""},
    };
    const std::vector<std::string> inputs{a.results, a.keys, b.results, b.keys, fasta};
    std::vector<std::string> before;
    for (const std::string& f : inputs)
        before.push_back(slurp(f));
    const std::string plot = temp_file("own_plot.svg"), summary = temp_file("own_summary.tsv");
    for (const own_input& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.target);
        std::vector<std::string> args{"--dotplot", plot, "--summary", summary};
        if (std::string(c.option) == "-o")
            args.insert(args.end(), {"-o", c.target});
        else
            for (std::string& a_ : args)
                if (a_ == (std::string(c.option) == "--dotplot" ? plot : summary)) a_ = c.target;
        args.insert(args.end(), {a.results, a.keys, b.results, b.keys});
        unlink(plot.c_str());
        unlink(summary.c_str());
        const RunResult r = run_merge(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("\"") + c.option + "\" names \""), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_TRUE(slurp(inputs[i]) == before[i]) << inputs[i] << " was changed";
        EXPECT_NE(access(plot.c_str(), F_OK), 0);
        EXPECT_NE(access(summary.c_str(), F_OK), 0);
    }

    // The same merge with outputs of its own writes the single run's output.
    const RunResult single = run_vedo({fasta, "-d", "2", "--quiet"});
    ASSERT_EQ(single.status, 0) << single.err;
    const std::string out  = temp_file("own_merged");
    const RunResult merged = run_merge(
        {"-o", out, "--dotplot", plot, "--summary", summary, a.results, a.keys, b.results, b.keys});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(slurp(out), single.out);

    // A sequence file changed since the jobs ran: its dot plot is not drawn from other letters.
    write_file(fasta, ">one\n" + other2 + shared + "\n>two\n" + shared + other1 + "\n");
    const RunResult changed =
        run_merge({"-o", out, "--dotplot", plot, a.results, a.keys, b.results, b.keys});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.err.find("the input files are no longer those the jobs read"),
              std::string::npos)
        << changed.err;
}

}  // namespace
