// Input from gzip files, pipes, process substitution and standard input ("-"): the real binary,
// run through bash, must give byte for byte the results of the same pair read from plain files,
// the same warnings and the same messages (line and column included); a corrupt or truncated
// gzip stream and "-" given twice end with status 1, a message naming the input, and an
// earlier -o file left as it was.
#include "e2e_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace {

void expect_no_crash(const RunResult& r) {
    EXPECT_LT(r.status, 128) << "killed by signal " << r.status - 128 << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

// "{name}" replaced by its value, for every name.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        for (size_t at = text.find(key); at != std::string::npos;
             at        = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// The reader's warnings and errors, with the input's name (which differs from one way of giving
// it to another) as FILE.
std::vector<std::string> reader_messages(const std::string& err) {
    static const std::regex named(
        R"re(^(\* (Warning|Error) : (file |empty file |unable to \w+ ))"[^"]*")re");
    std::vector<std::string> kept;
    for (const std::string& line : split_lines(err))
        if (std::regex_search(line, named))
            kept.push_back(std::regex_replace(line, named, "$1\"FILE\""));
    return kept;
}

// A directory of the test's own files, with gzip forms of a pair of inputs.
class Streams : public ::testing::Test {
  public:
    void SetUp() override {
        std::string pattern = temp_dir() + "/streams-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
        return path(name);
    }
    // gzip -c of a file, into name.
    std::string gzip(const std::string& from, const std::string& name) const {
        const RunResult r = run_bash("gzip -c " + quoted(from) + " > " + quoted(path(name)));
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name);
    }
    // The text of a file cut in two, each half a gzip member of its own, one after the other
    // (the cut falls inside a line).
    std::string two_members(const std::string& from, const std::string& name) const {
        const std::string text = slurp(from);
        const std::string a    = write(name + ".1", text.substr(0, text.size() / 2 + 3));
        const std::string b    = write(name + ".2", text.substr(text.size() / 2 + 3));
        const RunResult r      = run_bash("gzip -c " + quoted(a) + " > " + quoted(path(name)) +
                                          " && gzip -c " + quoted(b) + " >> " + quoted(path(name)));
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name);
    }

  protected:
    std::string dir_;
};

// ---------------------------------------------------------------------------------------------
// One pair, every way of handing it over: the same results, byte for byte, and the same warnings.

struct Way {
    const char* label;
    // A bash command line. {vedo} is the binary, {x} and {y} the plain files, {xgz} and {ygz}
    // their gzip forms, {xcat} the first as two gzip members, {xbgz} the first through bgzip.
    const char* script;
    bool self        = false;  // compared with "vedo {x}" rather than "vedo {x} {y}"
    bool needs_bgzip = false;
};
void PrintTo(const Way& w, std::ostream* os) {
    *os << w.label;
}

const Way k_ways[] = {
    {"both_gzip", "{vedo} {xgz} {ygz}"},
    {"first_gzip", "{vedo} {xgz} {y}"},
    {"second_gzip", "{vedo} {x} {ygz}"},
    {"first_two_gzip_members", "{vedo} {xcat} {y}"},
    {"first_bgzip", "{vedo} {xbgz} {y}", false, true},
    {"stdin_first", "{vedo} - {y} < {x}"},
    {"stdin_second", "{vedo} {x} - < {y}"},
    {"stdin_gzip_second", "{vedo} {x} - < {ygz}"},
    {"gzip_through_a_pipe", "cat {xgz} | {vedo} - {y}"},
    {"two_members_through_a_pipe", "cat {xcat} | {vedo} - {y}"},
    // The first read of a pipe may hold a single byte, even of the two magic bytes.
    {"pipe_delivering_one_byte_first",
     "{ head -c 1 {xgz}; sleep 0.2; tail -c +2 {xgz}; } | {vedo} - {y}"},
    {"pipe_delivering_plain_text_in_pieces",
     "{ head -c 1 {y}; sleep 0.1; head -c 700 {y} | tail -c +2; sleep 0.1; tail -c +701 {y}; } | "
     "{vedo} {x} -"},
    {"dev_stdin_pipe", "cat {y} | {vedo} {x} /dev/stdin"},
    {"process_substitution", "{vedo} <(gzip -dc {xgz}) <(cat {y})"},
    {"self_comparison_of_stdin", "{vedo} - < {x}", true},
    {"self_comparison_of_a_gzip_pipe", "gzip -c {x} | {vedo} -", true},
};

struct Pair {
    const char* label;
    std::function<std::string(Streams&)> first;  // makes the file, returns its path
    std::function<std::string(Streams&)> second;
    bool real_data                   = false;
    std::vector<std::string> options = {};  // added to every run
};
void PrintTo(const Pair& p, std::ostream* os) {
    *os << p.label;
}

// The first example with CRLF line ends, characters the reader warns of, and a blank line.
std::string noisy_genome_a() {
    std::string text         = slurp(source_file("examples/genome_a.fa"));
    const size_t second_line = text.find('\n', text.find('\n') + 1) + 1;
    text.insert(second_line + 7, "X*");
    text.insert(text.size() / 2, "\n\n");
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

std::string real_file(const char* name) {
    return data_path(name);
}

// The first example cut into overlapping reads of 500 letters, as FASTQ (qualities from a fixed
// sequence) or FASTA with the same names. wrap > 0: the sequence and quality lines of every
// record but the first wrapped at that width.
std::string example_reads(bool fastq, size_t wrap = 0) {
    const Fasta genome     = read_fasta(source_file("examples/genome_a.fa"));
    const std::string& seq = genome.seqs.at(0);
    const auto lines       = [wrap](const std::string& t, bool first) {
        if (wrap == 0 || first) return t + "\n";
        std::string out;
        for (size_t at = 0; at < t.size(); at += wrap)
            out += t.substr(at, wrap) + "\n";
        return out;
    };
    std::string text;
    fixed_letters g{22};
    for (size_t at = 0, i = 0; at + 100 < seq.size(); at += 400, ++i) {
        const std::string read = seq.substr(at, 500);
        const std::string name = "read" + std::to_string(i) + " at=" + std::to_string(at);
        if (!fastq) {
            text += ">" + name + "\n" + lines(read, i == 0);
            continue;
        }
        std::string quality;
        for (size_t k = 0; k < read.size(); ++k)
            quality += "!+5?@FIJ~"[g.next() % 9];
        text += "@" + name + "\n" + lines(read, i == 0) + "+\n" + lines(quality, i == 0);
    }
    return text;
}

const Pair k_pairs[] = {
    {"examples", [](Streams&) { return source_file("examples/genome_a.fa"); },
     [](Streams&) { return source_file("examples/genome_b.fa"); }},
    {"examples_with_warnings", [](Streams& t) { return t.write("noisy.fa", noisy_genome_a()); },
     [](Streams&) { return source_file("examples/genome_b.fa"); }},
    // The sequences named by the first words of their headers, which hold a '_'.
    {"examples_paf",
     [](Streams&) { return source_file("examples/genome_a.fa"); },
     [](Streams&) { return source_file("examples/genome_b.fa"); },
     false,
     {"--format", "paf"}},
    {"fastq_reads", [](Streams& t) { return t.write("reads.fq", example_reads(true, 70)); },
     [](Streams&) { return source_file("examples/genome_b.fa"); }},
    {"coronaviruses", [](Streams&) { return real_file("cov_BCoV-ENT.fa"); },
     [](Streams&) { return real_file("cov_HCoV-OC43.fa"); }, true},
    // Several sequences, soft-masked: the tabular output with -l.
    {"human_genes_chr17",
     [](Streams&) { return real_file("human_genes20.fa"); },
     [](Streams&) { return real_file("human_chr17_hg19_part_softmasked.fa"); },
     true,
     {"-d", "2", "-l"}},
};

class SameResults : public Streams, public ::testing::WithParamInterface<std::tuple<Pair, Way>> {};

TEST_P(SameResults, AsThePlainFiles) {
    const Pair& pair = std::get<0>(GetParam());
    const Way& way   = std::get<1>(GetParam());
    if (pair.real_data) REQUIRE_DATA();
    if (way.needs_bgzip && !have_tool("bgzip")) GTEST_SKIP() << "bgzip not found (tabix)";
    const std::string x = pair.first(*this), y = pair.second(*this);
    std::string options;
    for (const std::string& o : pair.options)
        options += " " + quoted(o);
    const std::string vedo = quoted(VEDO_BINARY);

    const RunResult want =
        run_bash(vedo + " " + quoted(x) + (way.self ? "" : " " + quoted(y)) + options);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_GT(want.out.size(), 200u) << "the pair gave no alignment:\n" << want.out;

    std::vector<std::pair<std::string, std::string>> values = {
        {"vedo", vedo + options},
        {"x", quoted(x)},
        {"y", quoted(y)},
        {"xgz", quoted(gzip(x, "x.fa.gz"))},
        {"ygz", quoted(gzip(y, "y.gz"))},
        {"xcat", quoted(two_members(x, "x.cat"))}};
    if (way.needs_bgzip) {
        const RunResult made = run_bash("bgzip -c " + quoted(x) + " > " + quoted(path("x.bgz")));
        ASSERT_EQ(made.status, 0) << made.err;
        values.push_back({"xbgz", quoted(path("x.bgz"))});
    }
    // The options follow the binary in every script: "{vedo}" stands for both.
    const std::string script = fill(way.script, values);
    const RunResult got      = run_bash(script);
    expect_no_crash(got);
    ASSERT_EQ(got.status, 0) << script << "\n" << got.err;
    EXPECT_TRUE(got.out == want.out) << script << ": the results differ from the plain files'";
    EXPECT_EQ(reader_messages(got.err), reader_messages(want.err)) << script;
}

INSTANTIATE_TEST_SUITE_P(Inputs, SameResults,
                         ::testing::Combine(::testing::ValuesIn(k_pairs),
                                            ::testing::ValuesIn(k_ways)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).label) + "_" +
                                    std::get<1>(p.param).label;
                         });

// Reads as FASTQ give the results of the same reads as FASTA, as the first file or the second,
// plain, gzip, multi-line or from standard input.
TEST_F(Streams, FastqGivesTheResultsOfItsFasta) {
    const std::string fasta   = write("reads.fa", example_reads(false));
    const std::string fastq   = write("reads.fq", example_reads(true));
    const std::string wrapped = write("wrapped.fq", example_reads(true, 60));
    const std::string packed  = gzip(fastq, "reads.fq.gz");
    const std::string vedo    = quoted(VEDO_BINARY);
    const std::string genome  = quoted(source_file("examples/genome_b.fa"));
    for (const char* options : {"", " -d 2", " --format paf"}) {
        SCOPED_TRACE(std::string("options:") + options);
        const RunResult first  = run_bash(vedo + " " + quoted(fasta) + " " + genome + options);
        const RunResult second = run_bash(vedo + " " + genome + " " + quoted(fasta) + options);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(second.status, 0) << second.err;
        ASSERT_GT(split_lines(first.out).size(), 5u) << first.out;
        ASSERT_GT(split_lines(second.out).size(), 5u) << second.out;
        struct way {
            std::string script;
            const RunResult& want;
        };
        for (const way& w : {
                 way{vedo + " " + quoted(fastq) + " " + genome + options, first},
                 way{vedo + " " + quoted(wrapped) + " " + genome + options, first},
                 way{vedo + " " + quoted(packed) + " " + genome + options, first},
                 way{vedo + " " + genome + " " + quoted(fastq) + options, second},
                 way{vedo + " " + genome + " " + quoted(packed) + options, second},
                 way{vedo + " " + genome + " -" + options + " < " + quoted(wrapped), second},
                 way{"cat " + quoted(packed) + " | " + vedo + " " + genome + " -" + options,
                     second},
             }) {
            const RunResult got = run_bash(w.script);
            expect_no_crash(got);
            ASSERT_EQ(got.status, 0) << w.script << "\n" << got.err;
            EXPECT_EQ(got.out, w.want.out) << w.script;
            EXPECT_EQ(reader_messages(got.err), reader_messages(w.want.err)) << w.script;
        }
    }
}

// A bgzip file of several blocks, each a member, ending with bgzip's empty member: the second
// file's size and composition, and the results, are those of the plain file.
TEST_F(Streams, BgzipFileOfManyBlocksReadsAsThePlainFile) {
    REQUIRE_DATA();
    if (!have_tool("bgzip")) GTEST_SKIP() << "bgzip not found (tabix)";
    const std::string genome = real_file("Ecoli_K12_MG1655.fa");
    const std::string packed = path("ecoli.fa.bgz");
    ASSERT_EQ(run_bash("bgzip -c " + quoted(genome) + " > " + quoted(packed)).status, 0);
    ASSERT_GT(slurp(packed).size(), 1u << 20) << "expected many 64 KiB blocks";
    const std::string vedo  = quoted(VEDO_BINARY);
    const std::string first = quoted(source_file("tests/fixtures/two_chunks.fa"));
    const RunResult want    = run_bash(vedo + " " + first + " " + quoted(genome) + " -d 2");
    const RunResult got     = run_bash(vedo + " " + first + " " + quoted(packed) + " -d 2");
    const RunResult piped =
        run_bash("cat " + quoted(packed) + " | " + vedo + " " + first + " - -d 2");
    ASSERT_EQ(want.status, 0) << want.err;
    // The header line of the second file without its name.
    auto second_file_line = [](const std::string& err) {
        for (const std::string& line : split_lines(err))
            if (line.rfind("  second DNA file : ", 0) == 0)
                return line.substr(line.find("  1 chunk"));
        return std::string("(none)");
    };
    for (const RunResult* r : {&got, &piped}) {
        expect_no_crash(*r);
        ASSERT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(second_file_line(r->err), second_file_line(want.err));
        EXPECT_TRUE(r->out == want.out);
    }
    // Every letter of the genome, as counted here.
    const std::string size =
        "(overall size : " + std::to_string(read_fasta(genome).total()) + " bp";
    EXPECT_NE(second_file_line(want.err).find(size), std::string::npos)
        << second_file_line(want.err) << " is not " << size;
}

// Standard input without a header line: the chunk is named "stdin", as a file's is named after
// the file.
TEST_F(Streams, HeaderlessStandardInputIsNamedStdin) {
    const std::string text     = slurp(source_file("examples/genome_a.fa"));
    const std::string bare     = write("bare.fa", text.substr(text.find('\n') + 1));
    const std::string vedo     = quoted(VEDO_BINARY);
    const std::string second   = quoted(source_file("examples/genome_b.fa"));
    const RunResult from_file  = run_bash(vedo + " " + quoted(bare) + " " + second + " -d 2");
    const RunResult from_stdin = run_bash(vedo + " - " + second + " -d 2 < " + quoted(bare));
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    ASSERT_GT(split_lines(from_file.out).size(), 1u);
    std::string renamed = from_file.out;
    for (size_t at = renamed.find(bare); at != std::string::npos; at = renamed.find(bare, at))
        renamed.replace(at, bare.size(), "stdin");
    EXPECT_EQ(from_stdin.out, renamed);
}

// ---------------------------------------------------------------------------------------------
// Refused inputs: status 1, the message, nothing on standard output, the -o file kept.

struct Refusal {
    const char* label;
    // Makes the input in the directory; returns the bash command line ({vedo} the binary with
    // "-o" and the results file) and the name the message gives the input.
    std::function<std::pair<std::string, std::string>(Streams&)> make;
    const char* message;  // the start of the error stream, with %s for the name
};
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.label;
}

std::string genome_a_gzip(Streams& t) {
    return t.gzip(source_file("examples/genome_a.fa"), "a.fa.gz");
}

// The gzip form of the first example with the byte at (from the end when negative) changed.
std::string damaged(Streams& t, long at, const std::string& name) {
    std::string bytes = slurp(genome_a_gzip(t));
    const size_t i    = at < 0 ? bytes.size() - static_cast<size_t>(-at) : static_cast<size_t>(at);
    bytes[i]          = static_cast<char>(bytes[i] ^ 0x5a);
    return t.write(name, bytes);
}

std::pair<std::string, std::string> as_file(const std::string& path) {
    return {"{vedo} " + quoted(path), path};
}
std::pair<std::string, std::string> as_stdin(const std::string& path) {
    return {"{vedo} - < " + quoted(path), "stdin"};
}

const Refusal k_refusals[] = {
    {"truncated_gzip",
     [](Streams& t) {
         const std::string bytes = slurp(genome_a_gzip(t));
         return as_file(t.write("cut.fa.gz", bytes.substr(0, bytes.size() / 2)));
     },
     "* Error : file \"%s\" : truncated gzip stream\n"},
    {"truncated_gzip_on_stdin",
     [](Streams& t) {
         const std::string bytes = slurp(genome_a_gzip(t));
         return as_stdin(t.write("cut.gz", bytes.substr(0, bytes.size() - 3)));
     },
     "* Error : file \"%s\" : truncated gzip stream\n"},
    {"gzip_without_its_trailer",
     [](Streams& t) {
         const std::string bytes = slurp(genome_a_gzip(t));
         return as_file(t.write("short.gz", bytes.substr(0, bytes.size() - 8)));
     },
     "* Error : file \"%s\" : truncated gzip stream\n"},
    {"only_the_magic_bytes", [](Streams& t) { return as_file(t.write("magic.gz", "\x1f\x8b")); },
     "* Error : file \"%s\" : truncated gzip stream\n"},
    {"bad_crc", [](Streams& t) { return as_file(damaged(t, -6, "crc.gz")); },
     "* Error : file \"%s\" : corrupt gzip stream (incorrect data check)\n"},
    {"bad_length", [](Streams& t) { return as_file(damaged(t, -2, "length.gz")); },
     "* Error : file \"%s\" : corrupt gzip stream (incorrect length check)\n"},
    {"garbage_after_the_magic",
     [](Streams& t) { return as_file(t.write("garbage.gz", "\x1f\x8bhello, this is no gzip")); },
     "* Error : file \"%s\" : corrupt gzip stream (unknown compression method)\n"},
    {"damaged_compressed_data", [](Streams& t) { return as_file(damaged(t, 40, "data.gz")); },
     "* Error : file \"%s\" : corrupt gzip stream ("},
    {"bytes_after_the_last_member",
     [](Streams& t) {
         return as_file(t.write("tail.gz", slurp(genome_a_gzip(t)) + std::string("\0\0\0", 3)));
     },
     "* Error : file \"%s\" : corrupt gzip stream (the data after a member is not gzip)\n"},
    {"plain_text_after_a_member",
     [](Streams& t) {
         return as_stdin(t.write("mixed.gz", slurp(genome_a_gzip(t)) + ">more\nACGT\n"));
     },
     "* Error : file \"%s\" : corrupt gzip stream (the data after a member is not gzip)\n"},
    // Nothing to read: as an empty plain file.
    {"empty_gzip_member",
     [](Streams& t) { return as_file(t.gzip(t.write("empty.fa", ""), "empty.fa.gz")); },
     "* Error : empty file \"%s\"\n"},
    {"empty_pipe",
     [](Streams&) { return std::make_pair(std::string("true | {vedo} -"), std::string("stdin")); },
     "* Error : empty file \"%s\"\n"},
    {"empty_gzip_through_a_pipe",
     [](Streams&) {
         return std::make_pair(std::string("gzip -c < /dev/null | {vedo} /dev/stdin"),
                               std::string("/dev/stdin"));
     },
     "* Error : empty file \"%s\"\n"},
    {"empty_process_substitution",
     [](Streams&) {
         return std::make_pair(std::string("exec 3< <(true); {vedo} /dev/fd/3"),
                               std::string("/dev/fd/3"));
     },
     "* Error : empty file \"%s\"\n"},
    {"truncated_fastq_gzip",
     [](Streams& t) {
         return as_file(t.gzip(
             t.write("cut.fq", "@r1\nACGTACGT\n+\nIIIIIIII\n@r2\nACGTACGT\n+\nII"), "cut.fq.gz"));
     },
     "* Error : file \"%s\" : truncated FASTQ record on line 5: the file ends after 2 of its 8 "
     "quality letters\n"},
    {"malformed_fastq_on_stdin",
     [](Streams& t) { return as_stdin(t.write("bad.fq", "@r1\nACGT\n+\nIIII\nACGT\n")); },
     "* Error : file \"%s\" : malformed FASTQ record on line 5: it starts with 'A', not '@'\n"},
    {"ambiguity_letters_through_a_pipe",
     [](Streams& t) {
         const std::string p = t.write("x.fa", ">x\nRYKMSWBDHV\nRYKMSWBDHVACGTN\n");
         return std::make_pair("cat " + quoted(p) + " | {vedo} -", std::string("stdin"));
     },
     "* Error : file \"%s\" : not DNA: only 5 of its 25 sequence letters are A, C, G, T, U or N "
     "(less than half)\n"},
    {"stdin_twice",
     [](Streams&) {
         return std::make_pair("{vedo} - - < " + quoted(source_file("examples/genome_a.fa")),
                               std::string("-"));
     },
     "** ERROR:\n  \"%s\" (standard input) is given for both files : it can be read for one file "
     "only\n*  usage:\n"},
};

class Refused : public Streams, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, WithItsMessageAndTheResultsFileKept) {
    const Refusal& c              = GetParam();
    const auto [command, name]    = c.make(*this);
    const std::string results     = write("results.txt", "earlier results\n");
    const std::string vedo_with_o = quoted(VEDO_BINARY) + " -o " + quoted(results);
    const std::string script      = fill(command, {{"vedo", vedo_with_o}});
    const RunResult r             = run_bash(script);
    std::string message           = c.message;
    message.replace(message.find("%s"), 2, name);
    expect_no_crash(r);
    EXPECT_EQ(r.status, 1) << script << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, message.size()), message) << script;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(results), "earlier results\n") << "the -o file was changed";
}

INSTANTIATE_TEST_SUITE_P(Inputs, Refused, ::testing::ValuesIn(k_refusals),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------------------------
// Invalid FASTA: the message of a plain file, line and column included, whichever way it comes.

struct InvalidText {
    const char* label;
    const char* text;
};
void PrintTo(const InvalidText& c, std::ostream* os) {
    *os << c.label;
}

const InvalidText k_invalid_texts[] = {
    {"header_char_inside_a_line", ">a\nACGTACGTACGTACGTAAAA\nACGTACGT>GT\n"},
    {"crlf_lines", ">a\r\nACGTACGTACGTAAAA\r\n\r\nAC#GT\r\n"},
    {"cr_lines_and_a_warning", ">a\rACGTXACGTACGT\rACG:T\r"},
    {"indented_header", "ACGT\n  >a\nACGT\n"},
    {"only_headers", ">one\n>two\n#three\n"},
    {"protein", ">p\nMKVLAAGIVGLLLAQPEWLKRSSQEETLFIDDEGHPAVKR\n"},
    {"fastq_truncated", "@r1\nACGTACGTACGT\n+\nIIIIIIIIIIII\n@r2\nACGTAC\n+\nIII"},
    {"fastq_too_many_qualities_crlf", "@r1\r\nACGTACGT\r\n+\r\nIIII\r\nIIIII\r\n"},
    {"fastq_record_without_plus_line", "@r1\nACGT\n+\nIIII\n@r2\nACGT\n@r3\nACGT\n+\nIIII\n"},
};

class InvalidFasta : public Streams, public ::testing::WithParamInterface<InvalidText> {};

TEST_P(InvalidFasta, SaysWhatThePlainFileSays) {
    const std::string plain = write("bad.fa", GetParam().text);
    const std::string gz    = gzip(plain, "bad.fa.gz");
    const std::string vedo  = quoted(VEDO_BINARY);
    const RunResult want    = run_bash(vedo + " " + quoted(plain));
    ASSERT_EQ(want.status, 1) << want.err;
    const std::vector<std::string> expected = reader_messages(want.err);
    ASSERT_FALSE(expected.empty()) << want.err;
    ASSERT_NE(want.err.find("\"" + plain + "\""), std::string::npos) << want.err;
    for (const std::string& script :
         {vedo + " " + quoted(gz), vedo + " - < " + quoted(gz),
          "cat " + quoted(plain) + " | " + vedo + " -", vedo + " <(gzip -dc " + quoted(gz) + ")"}) {
        const RunResult got = run_bash(script);
        expect_no_crash(got);
        EXPECT_EQ(got.status, 1) << script;
        EXPECT_EQ(reader_messages(got.err), expected) << script << "\n" << got.err;
        EXPECT_EQ(got.out, "");
    }
    // The gzip file is named as it was given.
    EXPECT_NE(run_bash(vedo + " " + quoted(gz)).err.find("\"" + gz + "\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Inputs, InvalidFasta, ::testing::ValuesIn(k_invalid_texts),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------------------------
// Inputs without end or that expand without bound, in a bounded address space (as "ulimit -v"
// sets it): refused as too large as soon as their letters, their text or a header's word pass
// the limit, within a few hundred MB, not after gigabytes, and whatever way they come.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool k_sanitized = true;  // these reserve far more address space than the limit
#else
constexpr bool k_sanitized = false;
#endif

constexpr long k_address_space_kb = 600000;  // the ulimit -v of these runs

// A gzip file whose text is the text of before, then members times 64 MiB of c, then the text of
// after: one member each, the large one repeated (about 1000:1).
std::string gzip_bomb(Streams& t, const std::string& name, const std::string& before, char c,
                      int members, const std::string& after) {
    const std::string member = t.path(name + ".member");
    const RunResult made     = run_bash("head -c 64M /dev/zero | tr '\\0' " +
                                        quoted(std::string(1, c)) + " | gzip -9 > " + quoted(member));
    EXPECT_EQ(made.status, 0) << made.err;
    auto gzipped = [&](const std::string& text, const std::string& as) {
        return text.empty() ? std::string() : slurp(t.gzip(t.write(as, text), as + ".gz"));
    };
    std::string bytes          = gzipped(before, name + ".before");
    const std::string repeated = slurp(member);
    for (int i = 0; i < members; ++i)
        bytes += repeated;
    bytes += gzipped(after, name + ".after");
    return t.write(name, bytes);
}

struct Bomb {
    const char* label;
    // Makes the input in the directory; returns the bash command line ({vedo} the binary) and
    // the name the message gives the input.
    std::function<std::pair<std::string, std::string>(Streams&)> make;
    // The start of the error stream with %s for the name; nullptr: any message but a crash.
    const char* message = "* Error : file \"%s\" is too large\n";
};
void PrintTo(const Bomb& b, std::ostream* os) {
    *os << b.label;
}

// 33 times 64 MiB of letters: one letter more than 2147483647 at the end of the 33rd.
std::string letter_bomb(Streams& t) {
    return gzip_bomb(t, "letters.gz", "", 'A', 33, "");
}

const Bomb k_bombs[] = {
    // 4 GiB of text that is no letter.
    {"dev_zero",
     [](Streams&) {
         return std::make_pair(std::string("{vedo} /dev/zero"), std::string("/dev/zero"));
     }},
    {"dev_zero_through_a_pipe",
     [](Streams&) {
         return std::make_pair(std::string("cat /dev/zero | {vedo} -"), std::string("stdin"));
     }},
    {"gzip_bomb_of_letters", [](Streams& t) { return as_file(letter_bomb(t)); }},
    {"gzip_bomb_of_letters_through_a_pipe_as_second_file",
     [](Streams& t) {
         return std::make_pair("cat " + quoted(letter_bomb(t)) + " | {vedo} " +
                                   quoted(source_file("examples/genome_a.fa")) + " -",
                               std::string("stdin"));
     }},
    // One header whose first word is more than 2 GiB, with a few letters after it.
    {"gzip_bomb_of_one_word",
     [](Streams& t) { return as_file(gzip_bomb(t, "word.gz", ">", 'w', 33, "\nACGT\n")); }},
    // FASTQ whose second read is more than 2 GiB.
    {"gzip_bomb_of_a_fastq_read",
     [](Streams& t) {
         return as_file(gzip_bomb(t, "read.gz", "@r1\nACGT\n+\nIIII\n@r2\n", 'A', 33, "\n+\n"));
     }},
    // A first line that starts with '@' and never ends: the look for the third line gives up
    // within the address space, and the text is read as FASTA (with a warning for the '@').
    {"gzip_bomb_of_one_line_after_an_at_sign",
     [](Streams& t) { return as_file(gzip_bomb(t, "at.gz", "@", 'A', 33, "")); }, nullptr},
    // A pipe of letters keeps what it gives: memory runs out first, a clean failure all the same.
    {"pipe_of_letters",
     [](Streams&) {
         return std::make_pair(std::string("tr '\\0' A < /dev/zero | {vedo} -"),
                               std::string("stdin"));
     },
     nullptr},
};

class Bounded : public Streams, public ::testing::WithParamInterface<Bomb> {};

TEST_P(Bounded, RefusedWithinTheAddressSpace) {
    if (k_sanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit in the limit";
    const Bomb& c                 = GetParam();
    const auto [command, name]    = c.make(*this);
    const std::string results     = write("results.txt", "earlier results\n");
    const std::string limit       = "ulimit -v " + std::to_string(k_address_space_kb) + "; ";
    const std::string vedo_with_o = quoted(VEDO_BINARY) + " -o " + quoted(results);
    const std::string script      = limit + fill(command, {{"vedo", vedo_with_o}});
    const RunResult r             = run_bash(script);
    expect_no_crash(r);
    EXPECT_EQ(r.status, 1) << script << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(results), "earlier results\n") << "the -o file was changed";
    if (c.message == nullptr) {
        EXPECT_NE(r.err, "") << script;
        return;
    }
    std::string message = c.message;
    message.replace(message.find("%s"), 2, name);
    EXPECT_EQ(r.err.substr(0, message.size()), message) << script << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Bounded, ::testing::ValuesIn(k_bombs),
                         [](const auto& p) { return std::string(p.param.label); });

// The same address space is enough for a search: what refuses the inputs above is their size.
TEST_F(Streams, TheAddressSpaceIsEnoughForASearch) {
    if (k_sanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit in the limit";
    const std::string vedo = quoted(VEDO_BINARY);
    const std::string pair = quoted(source_file("examples/genome_a.fa")) + " " +
                             quoted(source_file("examples/genome_b.fa"));
    const RunResult want = run_bash(vedo + " " + pair);
    const RunResult got =
        run_bash("ulimit -v " + std::to_string(k_address_space_kb) + "; gzip -c " +
                 quoted(source_file("examples/genome_b.fa")) + " | " + vedo + " " +
                 quoted(source_file("examples/genome_a.fa")) + " -");
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(got.out == want.out);
}

}  // namespace
