// End-to-end runs of the vedo binary on hostile or unusual input: malformed and odd files,
// outputs that cannot be written, parameters at the ends of their ranges. Every case either
// ends with status 1 and a message that names what went wrong, or gives the right result with
// nothing lost. A run never dies of a signal or a sanitizer report.
#include "e2e_support.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace {

const std::string& genome_a_text() {
    static const std::string text = slurp(source_file("examples/genome_a.fa"));
    return text;
}
const std::string& genome_b_path() {
    static const std::string path = source_file("examples/genome_b.fa");
    return path;
}

// A fresh directory per test, under the e2e temporary directory.
class BadInput : public ::testing::Test {
  public:
    void SetUp() override {
        std::string pattern = temp_dir() + "/bad-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        return path;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

  protected:
    std::string dir_;
};

// Whatever a run says, it must not be a crash or a sanitizer report.
void expect_no_crash(const RunResult& r) {
    EXPECT_LT(r.status, 128) << "killed by signal " << r.status - 128 << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

size_t alignment_lines(const std::string& positions_output) {
    size_t n = 0;
    for (const std::string& line : split_lines(positions_output)) {
        PositionLine p;
        if (parse_position_line(line, &p)) ++n;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Input files that must be refused, or that hold nothing to align.

struct RefusedFileCase {
    const char* label;
    std::function<std::string(BadInput&)> make;  // creates the input, returns its path
    int status;
    // The message with %s for the input's path: the whole error stream when whole_stream is
    // set, else a part of it. Empty: the stream just has to name the file.
    const char* message;
    bool whole_stream;
};
void PrintTo(const RefusedFileCase& c, std::ostream* os) {
    *os << c.label << " (status " << c.status << ")";
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(g() & 0xFF);
    return s;
}

std::string format_with_path(const char* fmt, const std::string& path) {
    std::string s   = fmt;
    const size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, path);
    return s;
}

class RefusedFile : public BadInput, public ::testing::WithParamInterface<RefusedFileCase> {};

TEST_P(RefusedFile, EndsWithItsMessage) {
    const RefusedFileCase& c = GetParam();
    const std::string input  = c.make(*this);
    const RunResult r        = run_vedo({input});
    expect_no_crash(r);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    if (*c.message == '\0') {
        EXPECT_NE(r.err.find(input), std::string::npos) << "the message does not name the file:\n"
                                                        << r.err;
    } else if (c.whole_stream) {
        EXPECT_EQ(r.err, format_with_path(c.message, input));
    } else {
        EXPECT_NE(r.err.find(format_with_path(c.message, input)), std::string::npos) << r.err;
    }
}

const RefusedFileCase k_refused_files[] = {
    {"zero_bytes", [](BadInput& t) { return t.write("empty.fa", ""); }, 1,
     "* Error : empty file \"%s\"\n", true},
    {"only_header_lines", [](BadInput& t) { return t.write("h.fa", ">one\n>two\n#three\n"); }, 1,
     "* Error : empty file \"%s\"\n", true},
    // Random bytes: a header character away from column 1 stops the reader.
    {"binary_file", [](BadInput& t) { return t.write("binary.fa", random_bytes(4096, 7)); }, 1, "",
     false},
    {"directory",
     [](BadInput& t) {
         const std::string d = t.path("a_directory");
         mkdir(d.c_str(), 0755);
         return d;
     },
     1, "* Error : unable to open \"%s\": errno = 21 \n", true},
    // The line number counts a "\r\n" pair as one line end.
    {"crlf_header_char_inside_a_line",
     [](BadInput& t) { return t.write("crlf.fa", ">a\r\nACGTACGTACGTAAAA\r\nAC>GT\r\n"); }, 1,
     "* Error : file \"%s\" : invalid header char '>' on line 3, column 3\n", true},
    {"header_indented", [](BadInput& t) { return t.write("indent.fa", "  >a\nACGT\n"); }, 1,
     "* Error : file \"%s\" : invalid header char '>' on line 1, column 3\n", true},
    // Not DNA: A, C, G, T, U and N are less than half of what stands for letters.
    {"protein",
     [](BadInput& t) {
         return t.write("protein.fa",
                        ">sp|P69905|HBA_HUMAN\nMVLSPADKTNVKAAWGKVGAHAGEYGAEALERMFLSFPTTKTYFPHF\n"
                        "DLSHGSAQVKGHGKKVADALTNAVAHVDDMPNALSALSDLHAHKLRVDPVNFKLLSHCLLVTLAAHLP\n");
     },
     1,
     "* Error : file \"%s\" : not DNA: only 35 of its 115 sequence letters are A, C, G, T, U or N "
     "(less than half)\n",
     false},
    {"binary_bytes_are_not_dna",
     [](BadInput& t) { return t.write("random.bin", random_bytes(4096, 11)); }, 1,
     "* Error : file \"%s\" : not DNA: only ", false},
    {"truncated_fastq",
     [](BadInput& t) { return t.write("cut.fq", "@r1\nACGTACGT\n+\nIIIIIIII\n@r2\nACGT"); }, 1,
     "* Error : file \"%s\" : truncated FASTQ record on line 5: the file ends before its '+' "
     "line\n",
     true},
    {"shorter_than_every_seed", [](BadInput& t) { return t.write("short.fa", ">s\nACGTACGT\n"); },
     1,
     "** ERROR:\n  selected query chunk \"%s\" is too small to be indexed, please change the seed "
     "with the -p ##-# parameter\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, ::testing::ValuesIn(k_refused_files),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(BadInput, UnreadableFileIsRefusedByName) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: every file is readable";
    const std::string input = write("locked.fa", ">a\nACGTACGTACGTACGTACGT\n");
    ASSERT_EQ(chmod(input.c_str(), 0), 0);
    const RunResult r = run_vedo({input});
    expect_no_crash(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("** ERROR:\n  Can't open file \"" + input + "\"\n", 0), 0u) << r.err;
}

// Letters that can never seed: the run ends normally with no alignment.
TEST_F(BadInput, FileOfOnlyNHasNoAlignment) {
    const std::string input = write("n.fa", ">n\n" + std::string(5000, 'N') + "\n");
    const RunResult r       = run_vedo({input, "-d", "0"});
    expect_no_crash(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(alignment_lines(r.out), 0u) << r.out;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------------
// Files that differ from the example only in their text: the results must be the same lines.

struct SameResultCase {
    const char* label;
    std::function<std::string(const std::string&)> transform;  // of the first example's text
    // A part of the error stream with %s for the path (empty: nothing to look for).
    std::string warning;
    // Names as written in the transformed file and as the example writes them.
    std::vector<std::pair<std::string, std::string>> renamed;
};
void PrintTo(const SameResultCase& c, std::ostream* os) {
    *os << c.label;
}

class SameResult : public BadInput, public ::testing::WithParamInterface<SameResultCase> {};

TEST_P(SameResult, AsTheCleanFile) {
    const SameResultCase& c   = GetParam();
    const std::string clean   = write("clean.fa", genome_a_text());
    const std::string variant = write("variant.fa", c.transform(genome_a_text()));
    const RunResult want      = run_vedo({clean, genome_b_path(), "-d", "2"});
    const RunResult got       = run_vedo({variant, genome_b_path(), "-d", "2"});
    expect_no_crash(got);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(got.status, 0) << got.err;
    ASSERT_GT(split_lines(want.out).size(), 1u) << "the example pair gave no alignment";
    std::string out = got.out;
    for (const auto& [written, original] : c.renamed)
        out = replace_all(out, written, original);
    EXPECT_EQ(sorted_lines(out), sorted_lines(want.out));
    if (!c.warning.empty()) {
        EXPECT_NE(got.err.find(format_with_path(c.warning.c_str(), variant)), std::string::npos)
            << got.err;
    }
    EXPECT_EQ(got.err.find('\0'), std::string::npos) << "a NUL byte on the error stream";
}

std::string with_crlf(const std::string& text) {
    return replace_all(text, "\n", "\r\n");
}

std::string without_final_newline(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// NUL bytes in the middle of the second and the last letter line.
std::string with_nul_bytes(std::string text) {
    const size_t second_line = text.find('\n', text.find('\n') + 1) + 1;
    text.insert(second_line + 10, 1, '\0');
    text.insert(text.size() - 5, 1, '\0');
    return text;
}

const std::string k_first_header = ">genome_a ancestor with a 300 bp repeat";
const std::string k_first_name   = "genome_a_ancestor_with_a_300_bp_repeat";

std::string with_long_header(const std::string& text) {
    return ">" + std::string(100000, 'L') + text.substr(k_first_header.size());
}

// Letters that are not bases, here and there: warned about and ignored, as ever.
std::string with_odd_letters(std::string text) {
    const size_t second_line = text.find('\n', text.find('\n') + 1) + 1;
    text.insert(second_line + 3, "X");
    text.insert(text.size() / 2, ".-");
    text.insert(text.size() - 8, "x*");
    return text;
}

// The example as one FASTQ record: its header after '@', its letters on one line, qualities.
std::string as_fastq(const std::string& text) {
    const size_t body = text.find('\n') + 1;
    std::string seq;
    for (size_t i = body; i < text.size(); ++i)
        if (text[i] != '\n') seq += text[i];
    return "@" + text.substr(1, body - 1) + seq + "\n+\n" + std::string(seq.size(), 'F') + "\n";
}

// The example's single chunk cut in two chunks of the same name.
std::string split_into_duplicates(const std::string& text, const std::string& second_name) {
    const size_t body   = text.find('\n') + 1;
    const size_t middle = text.find('\n', body + text.size() / 2) + 1;
    return ">dup\n" + text.substr(body, middle - body) + ">" + second_name + "\n" +
           text.substr(middle);
}

const SameResultCase k_same_results[] = {
    {"crlf_line_ends", with_crlf, "", {}},
    {"no_final_newline", without_final_newline, "", {}},
    // Shown as an escape, never written as it is (the error stream is checked for it).
    {"nul_bytes",
     with_nul_bytes,
     "* Warning : file \"%s\" : invalid character '\\x00' (\"0x00\") on line 3, column 11 "
     "(ignored and not reported anymore on this file)\n",
     {}},
    {"odd_letters",
     with_odd_letters,
     "* Warning : file \"%s\" : invalid character 'X' (\"0x58\") on line 3, column 4 (ignored "
     "and not reported anymore on this file)\n",
     {}},
    {"fastq", as_fastq, "", {}},
    // The name keeps its first 1024 characters.
    {"header_of_100000_characters", with_long_header, "", {{std::string(1024, 'L'), k_first_name}}},
};

INSTANTIATE_TEST_SUITE_P(Files, SameResult, ::testing::ValuesIn(k_same_results),
                         [](const auto& p) { return std::string(p.param.label); });

// Two chunks of one name are both searched: the result is that of the same two chunks with
// distinct names, once the names are made equal.
TEST_F(BadInput, DuplicateChunkNamesLoseNothing) {
    const std::string same = write("same.fa", split_into_duplicates(genome_a_text(), "dup"));
    const std::string distinct =
        write("distinct.fa", split_into_duplicates(genome_a_text(), "other"));
    const RunResult want = run_vedo({distinct, genome_b_path(), "-d", "2"});
    const RunResult got  = run_vedo({same, genome_b_path(), "-d", "2"});
    expect_no_crash(got);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(got.status, 0) << got.err;
    ASSERT_NE(want.out.find("\nother\t"), std::string::npos) << "the second chunk aligned nowhere";
    EXPECT_EQ(sorted_lines(got.out), sorted_lines(replace_all(want.out, "\nother\t", "\ndup\t")));
}

// ---------------------------------------------------------------------------------------------
// Results that cannot be written.

TEST_F(BadInput, OutputNamingADirectoryIsRefused) {
    const RunResult r = run_vedo({genome_b_path(), "-o", dir_});
    expect_no_crash(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("** ERROR:\n  Can't create file \"" + dir_ + "\": Is a directory\n", 0),
              0u)
        << r.err;
}

TEST_F(BadInput, FullDeviceIsAWriteError) {
    const RunResult r = run_vedo({genome_b_path(), "-o", "/dev/full"});
    expect_no_crash(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
}

// An existing file named by -o is left as it was when the command line is refused.
TEST_F(BadInput, ExistingOutputSurvivesARefusedLine) {
    const std::string kept = write("kept.txt", "earlier results\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{genome_b_path(), "-o", kept, "-X", "101"},
          std::vector<std::string>{"-o", kept, path("missing.fa")},
          std::vector<std::string>{"-o", kept, genome_b_path(), "-p", "---"}}) {
        const RunResult r = run_vedo(args);
        expect_no_crash(r);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(slurp(kept), "earlier results\n") << args.back();
    }
}

// Standard output closed, or a pipe whose reader has gone: status 1 with a message, no signal.
enum class Stdout { closed, reader_gone, reader_takes_one_line };

RunResult run_with_stdout(const std::vector<std::string>& args, Stdout how,
                          const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (how == Stdout::closed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        if (pipe(pipe_fds) != 0) return {"", "pipe failed", -1};
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::string binary            = VEDO_BINARY;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{binary.data()};
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid    = 0;
    RunResult r  = {"", "", -1};
    const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (how == Stdout::reader_takes_one_line) {
        char c = 0;
        while (read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            r.out += c;
    }
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    if (rc == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    r.err = slurp(err_path);
    return r;
}

TEST_F(BadInput, ClosedStandardOutputIsAWriteError) {
    const RunResult r =
        run_with_stdout({genome_b_path(), "-d", "0"}, Stdout::closed, path("closed.err"));
    expect_no_crash(r);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("* Error"), std::string::npos) << r.err;
}

TEST_F(BadInput, PipeWithoutReaderIsAWriteError) {
    const RunResult r = run_with_stdout({source_file("examples/genome_a.fa"), genome_b_path()},
                                        Stdout::reader_gone, path("gone.err"));
    expect_no_crash(r);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("* Error"), std::string::npos) << r.err;
}

// As "vedo a.fa b.fa | head -1": the reader leaves after the first line of a long result.
TEST_F(BadInput, PipeClosedAfterTheFirstLineIsAWriteError) {
    REQUIRE_DATA();
    const RunResult r = run_with_stdout({data_path("MT-human.fa"), data_path("MT-chimp.fa")},
                                        Stdout::reader_takes_one_line, path("head.err"));
    expect_no_crash(r);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("* Error"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------------
// Parameters at the ends of their ranges.

struct RangeCase {
    const char* label;
    std::vector<std::string> options;
    int status;
    const char* err_part;  // status 1: a part of the message; status 0: unused
    long alignments;       // status 0: exact count, or -1 for "at least one"
};
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.label << " " << ::testing::PrintToString(c.options) << " (status " << c.status << ")";
}

std::string thirty_two_patterns() {
    std::string p = "###-#@-##@##";
    for (int k = 1; k < 32; ++k)
        p.append(1, ',').append(static_cast<size_t>(6 + k % 5), '#');
    return p;
}

class Range : public BadInput, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Range, RunsOrRefusesClearly) {
    const RangeCase& c            = GetParam();
    std::vector<std::string> args = {source_file("examples/genome_a.fa"), genome_b_path(), "-d",
                                     "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_vedo(args);
    expect_no_crash(r);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_EQ(r.err.rfind("** ERROR:\n  ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        return;
    }
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    if (c.alignments < 0) {
        EXPECT_GE(alignment_lines(r.out), 1u) << r.out;
    } else {
        EXPECT_EQ(alignment_lines(r.out), static_cast<size_t>(c.alignments)) << r.out;
    }
}

const RangeCase k_ranges[] = {
    {"xdrop_zero", {"-X", "0"}, 0, "", -1},
    {"evalue_smallest", {"-E", "1e-100"}, 0, "", -1},
    {"indels_all", {"-i", "100"}, 0, "", -1},
    {"alpha_smallest", {"-a", "1"}, 0, "", -1},
    {"one_output", {"-O", "1"}, 0, "", 1},
    {"thirty_two_patterns", {"-p", thirty_two_patterns()}, 0, "", -1},
    {"pattern_of_weight_26", {"-p", "#############"}, 0, "", -1},
    // No run of matches can be expected at 99 % mutations: a refusal, not an endless wait.
    {"mutations_99", {"-m", "99"}, 1, "\"-m\"", 0},
    {"pattern_of_weight_31", {"-p", "###############@"}, 1, "###############@", 0},
};

INSTANTIATE_TEST_SUITE_P(Options, Range, ::testing::ValuesIn(k_ranges),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
