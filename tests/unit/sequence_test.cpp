// Multi-FASTA reader and the values derived from the letters.
#include "core/errors.h"
#include "sequence/sequence.h"
#include "test_util.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Turns stored codes back into text through gv_alphabet, so that a failed comparison prints
// letters instead of numbers. The caller must keep start + length within the buffer, since nothing
// here checks it; the tests pass a chunk's own start and size.
std::string letters_of(const uint8_t* codes, int start, int length) {
    std::string s;
    for (int i = 0; i < length; ++i)
        s += gv_alphabet[codes[start + i]];
    return s;
}

// The text goes through a C string, so a NUL byte in it would end the sequence early. The tests
// pass plain letters only.
std::vector<uint8_t> codes_of(const std::string& letters) {
    return encode(letters.c_str());
}

// Writes the text into a fresh temporary file; the file is removed with the object.
struct temp_fasta {
    // Holds the name mkstemp made and is what the destructor removes. Hand the object around by
    // pointer or reference: a copy would remove the file when it dies, while the original still
    // needs it.
    std::string path;
    explicit temp_fasta(const std::string& text) {
        // A writable array and not a string literal, because mkstemp overwrites the six X's in
        // place. The path can therefore be taken only after the call.
        char name[]  = "/tmp/vedo_reader_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path    = name;
        // The stream takes over the descriptor, so the one fclose releases both and flushes the
        // text before a test opens the file by name. Binary mode and the explicit size keep CR,
        // NUL and other odd bytes as the case wrote them.
        FILE* f = fdopen(fd, "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ~temp_fasta() { std::remove(path.c_str()); }
};

// The gzip form of text, one member.
std::string gzip_of(const std::string& text) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper; 15 is the largest window.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The output has room for the worst case before compression starts. That is what lets a single
    // deflate call with Z_FINISH reach Z_STREAM_END; with a smaller buffer it would return early
    // and need a loop.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
    z.next_in   = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in  = static_cast<uInt>(text.size());
    z.next_out  = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer to the bytes really written. The leftover zeros would otherwise follow the
    // gzip member in the file and count as trailing data.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// "@F" in an expected message stands for the file name.
std::string with_file(std::string text, const std::string& file) {
    // The search resumes after the inserted name, not at its start, so a file name that itself
    // held "@F" would neither be replaced again nor keep the loop going for ever.
    for (size_t at = text.find("@F"); at != std::string::npos; at = text.find("@F", at))
        text.replace(at, 2, file), at += file.size();
    return text;
}

// A record read by CreateData, released at the end of the test.
struct loaded {
    // The braces zero the record, and this matters: CreateData adds to the nucleotide and
    // trinucleotide counts it finds, so an uninitialized record would give random totals. It also
    // lets the destructor run on a record that was never filled, which free_seq_data accepts.
    seq_data rec{};
    ~loaded() { free_seq_data(&rec); }
};

// A log stream whose text can be read back.
struct log_file {
    FILE* f = std::tmpfile();
    log_file() { EXPECT_NE(f, nullptr); }
    ~log_file() { std::fclose(f); }
    // Flushes before rewinding so that what was just written is read back. It reads to the end of
    // the file and so leaves the position there. The method can be const because it changes the
    // stream and not the pointer.
    std::string text() const {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c = std::getc(f); c != EOF; c = std::getc(f))
            s += char(c);
        return s;
    }
};

// Reads path into out with a log of its own; *log_text receives what the reader logged. The
// reader must write nothing to stderr itself.
void read_logged(const std::string& path, loaded* out, std::string* log_text) {
    // The order matters: the capture starts before the reading and is collected right after it,
    // since gtest allows one stderr capture at a time. The log is a separate stream, so a warning
    // sent to the wrong place shows up in one check or the other.
    log_file log;
    testing::internal::CaptureStderr();
    CreateData(path.c_str(), &out->rec, log.f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    *log_text = log.text();
}

// Whether two records hold the same letters, chunks, names, words and counts.
void expect_same_record(const seq_data& got, const seq_data& want) {
    // The sizes and chunk numbers are asserted first because the memcmp and the loop below take
    // their bounds from want. An ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(got.size, want.size);
    ASSERT_EQ(got.nbchunks, want.nbchunks);
    EXPECT_EQ(std::memcmp(got.data, want.data, size_t(want.size)), 0) << "the letters differ";
    for (int i = 0; i < want.nbchunks; ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(got.chunksize[i], want.chunksize[i]);
        EXPECT_EQ(got.chunkstart[i], want.chunkstart[i]);
        EXPECT_STREQ(got.chunkname[i], want.chunkname[i]);
        // A chunk's word may be null, but then it must be null in both records. The assertion
        // stops here on a mismatch, so the text comparison below gets two real strings.
        ASSERT_EQ(got.chunkword[i] == nullptr, want.chunkword[i] == nullptr);
        if (want.chunkword[i] != nullptr) {
            EXPECT_STREQ(got.chunkword[i], want.chunkword[i]);
        }
    }
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(got.nucleotide_count[b], want.nucleotide_count[b]) << "base " << b;
    for (int t = 0; t < 64; ++t)
        EXPECT_EQ(got.trinucleotide_count[t], want.trinucleotide_count[t]) << "index " << t;
}

// A gzip budget that no text fits in: every gzip text is decompressed a second time.
reader_limits keeping_nothing_at_once() {
    reader_limits limits;
    limits.kept_at_once = 0;
    return limits;
}

// True when the record holds nothing: no table and no count.
bool is_untouched(const seq_data& rec) {
    // Compares the raw bytes, so a pointer left dangling, a size not reset or a single leftover
    // count is enough to make it false, without this helper having to know the fields.
    static const seq_data zero{};
    return std::memcmp(&rec, &zero, sizeof rec) == 0;
}

// Number of file descriptors the process holds (-1 where /proc is missing).
int open_descriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    // The total includes the entries "." and ".." and the descriptor opendir itself uses. It is
    // thus too high by a constant, which does no harm because callers compare two totals and do
    // not use the number itself.
    int n = 0;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// Reads path, which must fail; checks the failure (status 1, text), that the file was closed and
// that the record is left holding nothing. Returns what was logged.
std::string expect_read_failure(const std::string& path, const std::string& message,
                                const reader_limits& limits = reader_limits{}) {
    log_file log;
    seq_data rec{};
    testing::internal::CaptureStderr();
    // Counted after the log and the stderr capture are set up, and compared before the capture is
    // collected, because both hold descriptors of their own. Moving either count across those
    // calls would report a leak that is not there. Where /proc is missing both counts are -1 and
    // the check passes.
    const int descriptors = open_descriptors();
    try {
        CreateData(path.c_str(), &rec, log.f, limits);
        ADD_FAILURE() << "no failure; expected: " << message;
        // If the reading succeeds against expectation, the record is released here. The failure is
        // already recorded, and the checks after the try block still run on an emptied record.
        free_seq_data(&rec);
    } catch (const run_error& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.text, message);
        EXPECT_FALSE(e.with_usage);
    }
    EXPECT_EQ(open_descriptors(), descriptors) << "the file is left open";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Holds for records that started out zero, as this one did. Records with counts already in
    // them are left with those counts after a failure, which CountsGivenSurviveAFailure checks.
    EXPECT_TRUE(is_untouched(rec));
    return log.text();
}

// ---------------------------------------------------------------------------------------------
// Chunking, names, warnings

struct chunk_expect {
    const char* name;  // "@F": named after the file
    // Letters as stored, with case kept and blanks, line ends and invalid characters gone. The
    // length of this string is the chunk size the test expects.
    const char* letters;
};

// One input text and what the reader must make of it. The label also becomes part of the test's
// name, so it must be unique in the table and consist of letters, digits and underscores. The log
// text is compared whole, and an empty one means that no warning may appear.
struct reader_case {
    const char* label;
    std::string text;
    std::vector<chunk_expect> chunks;
    const char* log_text;
};
// gtest finds this overload by argument-dependent lookup and uses it to print the parameter.
// Without it a failure would show the struct's raw bytes.
void PrintTo(const reader_case& c, std::ostream* os) {
    *os << c.label;
}

const reader_case k_reader_cases[] = {
    {"no_header_is_one_chunk", "ACGT\nGG\n", {{"@F", "ACGTGG"}}, ""},
    {"empty_chunk_vanishes", ">a\nACGT\n>b\n>c\nGG\n", {{"a", "ACGT"}, {"c", "GG"}}, ""},
    {"first_empty_chunk_vanishes", ">a\n>b\nAC", {{"b", "AC"}}, ""},
    {"last_empty_chunk_vanishes", ">a\nAC\n>b", {{"a", "AC"}}, ""},
    {"blanks_and_tabs_in_name", ">my seq\tone\nAC\n", {{"my_seq_one", "AC"}}, ""},
    {"three_header_chars", "#x\nA\n:y\nC\n>z\nG\n", {{"x", "A"}, {"y", "C"}, {"z", "G"}}, ""},
    {"header_chars_inside_name",
     ">MT_orang co:Z:comment>#\nT\n",
     {{"MT_orang_co:Z:comment>#", "T"}},
     ""},
    {"empty_name", ">\nAC\n", {{"", "AC"}}, ""},
    {"blanks_between_letters", "> s\nA C\tG \n\n  T\n", {{"_s", "ACGT"}}, ""},
    {"crlf_lines", ">a\r\nAC\r\nGT\r\n>b\r\nT\r\n", {{"a", "ACGT"}, {"b", "T"}}, ""},
    {"all_sixteen_letters_both_cases",
     ">s\nABCDGHKMNRSTUVWY\nabcdghkmnrstuvwy\nNNNNNNNN\n",
     {{"s", "ABCDGHKMNRSTUVWYabcdghkmnrstuvwyNNNNNNNN"}},
     ""},
    {"invalid_character_warned_once",
     "ACGTX\nACGTX\n",
     {{"@F", "ACGTACGT"}},
     "* Warning : file \"@F\" : invalid character 'X' (\"0x58\") on line 1, column 5 (ignored and "
     "not reported anymore on this file)\n"},
    {"each_invalid_character_once",
     ">s\nAxB*x\n*\nACGTACGT\n",
     {{"s", "ABACGTACGT"}},
     "* Warning : file \"@F\" : invalid character 'x' (\"0x78\") on line 2, column 2 (ignored and "
     "not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 2, column 4 (ignored and "
     "not reported anymore on this file)\n"},
    {"crlf_is_one_line_end",
     ">a\r\nAC\r\nG*T\r\n",
     {{"a", "ACGT"}},
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 3, column 2 (ignored and "
     "not reported anymore on this file)\n"},
    {"lone_cr_is_one_line_end",
     ">a\rAC\rG*T\r",
     {{"a", "ACGT"}},
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 3, column 2 (ignored and "
     "not reported anymore on this file)\n"},
    {"lf_cr_is_two_line_ends",
     "A\n\rC\n\r*",
     {{"@F", "AC"}},
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 5, column 1 (ignored and "
     "not reported anymore on this file)\n"},
    {"invalid_character_in_header_line_not_warned", ">a*\nA\n", {{"a*", "A"}}, ""},
    {"letters_before_first_header_kept",
     "AC\nG\n>a\nTT\n",
     {{"@F", "ACG"}, {"a", "TT"}},
     "* Warning : file \"@F\" : 3 letters before the first header line are kept as a chunk named "
     "after the file\n"},
    {"letters_before_empty_headers",
     "ACG\n>a\n>b\n",
     {{"@F", "ACG"}},
     "* Warning : file \"@F\" : 3 letters before the first header line are kept as a chunk named "
     "after the file\n"},
    // Half of the letters A, C, G, T, U or N is still DNA.
    {"half_of_the_letters_dna", ">s\nAuRy\n", {{"s", "AuRy"}}, ""},
    {"half_with_invalid_characters",
     ">s\nAC**\n",
     {{"s", "AC"}},
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 2, column 3 (ignored and "
     "not reported anymore on this file)\n"},

    // FASTQ: an '@' first line and a '+' third line.
    {"fastq_records",
     "@r1 first read\nACGT\n+\nII#I\n@r2\nGGA\n+r2\n!!!\n",
     {{"r1_first_read", "ACGT"}, {"r2", "GGA"}},
     ""},
    {"fastq_without_last_line_end", "@r1\nACGT\n+\nIIII", {{"r1", "ACGT"}}, ""},
    {"fastq_blank_lines_between_records",
     "@a\nAC\n+\nII\n\n@b\nGT\n+\nII\n\n\n",
     {{"a", "AC"}, {"b", "GT"}},
     ""},
    // After the first record, sequence and quality may each span several lines; quality lines
    // may start with '@' or '+', they are counted against the sequence's length.
    {"fastq_multi_line_records",
     "@a\nACGT\n+\nII\nII\n@b\nGG\nTTA\n+\n@@\n+I\nI\n@c\nA\n+\n+\n",
     {{"a", "ACGT"}, {"b", "GGTTA"}, {"c", "A"}},
     ""},
    {"fastq_crlf", "@a\r\nAC\r\n+\r\nII\r\n@b\r\nG\r\n+\r\nI\r\n", {{"a", "AC"}, {"b", "G"}}, ""},
    {"fastq_empty_read_vanishes",
     "@a\nAC\n+\nII\n@empty\n\n+\n\n@b\nT\n+\nI\n",
     {{"a", "AC"}, {"b", "T"}},
     ""},
    // An odd character of a read is warned about and ignored, and has its quality letter; header
    // characters are not headers there.
    {"fastq_odd_characters_warned",
     "@a\nAC.GT>\n+\nIIIIII\n@b\nA.C\n+\nIII\n",
     {{"a", "ACGT"}, {"b", "AC"}},
     "* Warning : file \"@F\" : invalid character '.' (\"0x2E\") on line 2, column 3 (ignored and "
     "not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character '>' (\"0x3E\") on line 2, column 6 (ignored and "
     "not reported anymore on this file)\n"},
    // Without a '+' third line, a file that starts with '@' is read as FASTA, as it always was.
    {"at_sign_without_plus_third_line_is_fasta",
     "@r\nACGT\nACGT\n",
     {{"@F", "rACGTACGT"}},
     "* Warning : file \"@F\" : invalid character '@' (\"0x40\") on line 1, column 1 (ignored and "
     "not reported anymore on this file)\n"},
};

// Carries the parameter for the table-driven test only. The plain TEST(Reader, ...) cases further
// down derive from testing::Test and not from this class, and gtest reports the table's cases
// under "Cases/Reader", so the two groups can share the name.
class Reader : public testing::TestWithParam<reader_case> {};

// Reads one text four ways: plain with a log, plain without one, gzip with the default limits and
// gzip with nothing kept at once. The first reading is checked against the table, and the other
// three against the first.
TEST_P(Reader, ChunksNamesAndMessages) {
    const reader_case& c = GetParam();
    temp_fasta file(c.text);
    std::string log;
    loaded in;
    read_logged(file.path, &in, &log);
    const seq_data& rec = in.rec;
    EXPECT_EQ(log, with_file(c.log_text, file.path));

    // Must stop the test on a mismatch, because the loop below indexes the table's chunks by the
    // record's chunk number.
    ASSERT_EQ(rec.nbchunks, int(c.chunks.size()));
    int start = 0;
    for (int i = 0; i < rec.nbchunks; ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_STREQ(rec.chunkname[i], with_file(c.chunks[i].name, file.path).c_str());
        // The running sum demands that chunks follow one another without a gap or separator: for
        // sizes 4 and 2 the starts are 0 and 4.
        EXPECT_EQ(rec.chunkstart[i], start);
        EXPECT_EQ(rec.chunksize[i], int(std::strlen(c.chunks[i].letters)));
        EXPECT_EQ(letters_of(rec.data, rec.chunkstart[i], rec.chunksize[i]), c.chunks[i].letters);
        start += rec.chunksize[i];
    }
    EXPECT_EQ(rec.size, start);  // every stored letter belongs to a chunk

    // Without a log the warnings are dropped (nothing reaches stderr) and the record is the same.
    loaded silent;
    testing::internal::CaptureStderr();
    CreateData(file.path.c_str(), &silent.rec, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(silent.rec.size, rec.size);
    ASSERT_EQ(silent.rec.nbchunks, rec.nbchunks);
    EXPECT_EQ(std::memcmp(silent.rec.data, rec.data, size_t(rec.size)), 0);
    for (int i = 0; i < rec.nbchunks; ++i)
        EXPECT_STREQ(silent.rec.chunkname[i], rec.chunkname[i]);

    // The gzip form gives the same record and messages, kept as it is first decompressed or
    // decompressed a second time; the file's name is its own.
    temp_fasta packed(gzip_of(c.text));
    // kept_at_once is the one limit in which the two rounds differ. A difference between their
    // results therefore comes from decompressing a second time and not from the text.
    for (const reader_limits& limits : {reader_limits{}, keeping_nothing_at_once()}) {
        SCOPED_TRACE(limits.kept_at_once == 0 ? "gzip, decompressed twice" : "gzip");
        log_file packed_log;
        loaded unpacked;
        CreateData(packed.path.c_str(), &unpacked.rec, packed_log.f, limits);
        EXPECT_EQ(packed_log.text(), with_file(c.log_text, packed.path));
        // A chunk made of letters without a header is named after its file, and the gzip file has
        // a path of its own. In this table such a chunk is the first one, so looking at chunk 0 is
        // enough.
        std::string renamed(unpacked.rec.chunkname[0]);
        if (renamed == packed.path) {
            // The record owns its names as malloc memory. The old name is freed and replaced by a
            // strdup copy, which the destructor of loaded then releases with the rest; a pointer
            // into a std::string would break that.
            std::free(unpacked.rec.chunkname[0]);
            unpacked.rec.chunkname[0] = strdup(file.path.c_str());
        }
        expect_same_record(unpacked.rec, rec);
    }
}

// The lambda makes the label the test's suffix, so a failing row can be run alone by name. gtest
// rejects suffixes with characters other than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Reader, testing::ValuesIn(k_reader_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// Pins the numeric codes that the rest of the program indexes by. A lowercase letter is its
// uppercase code plus 16: 'a' is 16 against 0, 'n' 22 against 6, 'u' 23 against 7. U keeps a code
// of its own and is not folded into T (3).
TEST(Reader, StoresLetterCodes) {
    temp_fasta file(">s\nacgtnACGTNuU\n");
    std::string log;
    loaded in;
    read_logged(file.path, &in, &log);
    const seq_data& rec                 = in.rec;
    const std::vector<uint8_t> expected = {16, 17, 18, 19, 22, 0, 1, 2, 3, 6, 23, 7};
    ASSERT_EQ(rec.size, int(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(rec.data, rec.data + rec.size), expected);
}

TEST(Reader, HugeHeaderKeepsFirst1024Characters) {
    // Each seventh character runs through the alphabet and the rest are 'n'. With one repeated
    // letter, keeping some other 1024 characters of the line would look the same as keeping the
    // first ones.
    std::string name(100000, 'n');
    for (size_t i = 0; i < name.size(); i += 7)
        name[i] = char('a' + (i / 7) % 26);
    temp_fasta file(">" + name + "\nAC\n>b\nG\n");
    std::string log;
    loaded in;
    read_logged(file.path, &in, &log);
    const seq_data& rec = in.rec;
    ASSERT_EQ(rec.nbchunks, 2);
    EXPECT_EQ(std::string(rec.chunkname[0]), name.substr(0, 1024));
    EXPECT_STREQ(rec.chunkname[1], "b");
    // Two letters and no more: the dropped 98976 characters of the header must be skipped up to
    // the line end, not read as sequence. The empty log below says that cutting the name is
    // silent.
    EXPECT_EQ(rec.chunksize[0], 2);
    EXPECT_EQ(log, "");
}

// The same reads as FASTQ and as FASTA give the same record: letters, chunks, names, words and
// counts. The first read is longer than a block of text, so that the first two lines are
// gathered from several blocks before the form is known; later records wrap their lines.
TEST(Reader, FastqReadsAreTheirFasta) {
    // The fixed seed repeats the same reads on each run. The raw generator output with % is used
    // instead of a standard distribution, because the standard fixes the numbers of mt19937 but
    // leaves those of the distributions to the library.
    std::mt19937 g(22);
    // k must be the length of the alphabet string, as it bounds the index: 11 for the letters and
    // 10 for the qualities below.
    const auto random_letters = [&g](size_t n, const char* alphabet, size_t k) {
        std::string s(n, ' ');
        for (char& c : s)
            c = alphabet[g() % k];
        return s;
    };
    std::string fastq, fasta;
    for (int i = 0; i < 6; ++i) {
        // The first read has 600000 letters and the later ones 50 to 349, so with lines of 60 the
        // later records are mostly of several lines.
        const size_t n         = i == 0 ? 600000 : 50 + g() % 300;
        const std::string seq  = random_letters(n, "ACGTacgtNRY", 11);
        // The alphabet includes '@', '+' and '#', so a quality line can begin like a header or a
        // separator. Only counting qualities against the sequence length can tell where such a
        // record ends.
        const std::string qual = random_letters(n, "!#+5?@FIJ~", 10);
        const std::string name = "read" + std::to_string(i) + " length=" + std::to_string(n);
        // The form is recognized by a '+' starting the third line. Wrapping the first sequence
        // would put letters there, and the whole file would be read as FASTA; from the second
        // record on, wrapping is allowed.
        const size_t wrap      = i == 0 ? n : 60;  // the first record's sequence on one line
        // Cuts into lines of wrap characters and ends each with a line feed, the short last one
        // too: 130 letters at 60 give lines of 60, 60 and 10.
        const auto wrapped     = [wrap](const std::string& t) {
            std::string out;
            for (size_t at = 0; at < t.size(); at += wrap)
                out += t.substr(at, wrap) + "\n";
            return out;
        };
        // The FASTQ and FASTA texts are built from the same name and the same wrapped sequence.
        // They differ in the header character and in the separator and quality lines, which must
        // leave no trace in the record.
        fastq += "@" + name + "\n" + wrapped(seq) + "+\n" + wrapped(qual);
        fasta += ">" + name + "\n" + wrapped(seq);
    }
    temp_fasta as_fasta(fasta);
    loaded want;
    CreateData(as_fasta.path.c_str(), &want.rec, nullptr);
    ASSERT_EQ(want.rec.nbchunks, 6);

    temp_fasta plain(fastq);
    temp_fasta packed(gzip_of(fastq));
    // Refers to the paths without copying them, so the temp_fasta objects above have to outlive
    // the loop, which they do as locals of the test.
    struct form {
        const char* label;
        const std::string& path;
        reader_limits limits;
    };
    for (const form& f :
         {form{"plain", plain.path, {}}, form{"gzip", packed.path, {}},
          form{"gzip, decompressed twice", packed.path, keeping_nothing_at_once()}}) {
        SCOPED_TRACE(f.label);
        loaded got;
        log_file log_stream;
        CreateData(f.path.c_str(), &got.rec, log_stream.f, f.limits);
        EXPECT_EQ(log_stream.text(), "");
        expect_same_record(got.rec, want.rec);
    }
}

// A third line that does not start within the look-ahead: the text is read as FASTA, its '@'
// and '+' warned about (qualities of 'N' are letters then).
TEST(Reader, FastqThirdLineBeyondTheLookAheadIsFasta) {
    // The '+' line starts at offset 2004: three characters for "@r" and its line end, 2000 letters
    // and one more line end. A look-ahead of 1000 stops before it and one of 3000 reaches it, so
    // the same file is read in both forms.
    const std::string read(2000, 'A');
    temp_fasta file("@r\n" + read + "\n+\n" + std::string(read.size(), 'N') + "\n");
    for (const size_t look_ahead : {size_t{1000}, size_t{3000}}) {
        SCOPED_TRACE("look-ahead " + std::to_string(look_ahead));
        reader_limits limits;
        limits.look_ahead = look_ahead;
        loaded in;
        CreateData(file.path.c_str(), &in.rec, nullptr, limits);
        if (look_ahead < read.size()) {
            ASSERT_EQ(in.rec.nbchunks, 1);
            EXPECT_STREQ(in.rec.chunkname[0], file.path.c_str());
            // Read as FASTA, the '@' and '+' are dropped as invalid, while the 'r' of the header,
            // the 2000 A's and the 2000 N's of the quality line are letters: 4001 in total. With
            // no '>' header there is one chunk, named after the file.
            EXPECT_EQ(in.rec.size, 1 + 2 * int(read.size()));
        } else {
            ASSERT_EQ(in.rec.nbchunks, 1);
            EXPECT_STREQ(in.rec.chunkname[0], "r");
            EXPECT_EQ(in.rec.size, int(read.size()));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Base and trinucleotide counts

struct count_case {
    const char* label;
    std::string text;
    int nucleotides[4];                                       // A C G T
    // Trinucleotides not listed here are expected to be zero, so a row has to name each one the
    // text produces.
    std::vector<std::pair<const char*, int>> trinucleotides;  // the non-zero entries
};
void PrintTo(const count_case& c, std::ostream* os) {
    *os << c.label;
}

// The window passes over ambiguity letters and line ends but starts anew at a header. In "ACGNT"
// the N is skipped and ACG and CGT are both counted, whereas "AC", header, "GT" gives four bases
// and no trinucleotide. Windows overlap: AAAAA holds 5 - 3 + 1 = 3 times AAA.
const count_case k_count_cases[] = {
    {"ambiguity_letters_skipped_by_window", ">s\nACGNT\n", {1, 1, 1, 1}, {{"ACG", 1}, {"CGT", 1}}},
    {"window_spans_lines", ">s\nAC\nGT\n", {1, 1, 1, 1}, {{"ACG", 1}, {"CGT", 1}}},
    {"window_restarts_at_header", ">a\nAC\n>b\nGT\n", {1, 1, 1, 1}, {}},
    {"u_counts_as_t_lowercase_counted", ">s\nUuTt\n", {0, 0, 0, 4}, {{"TTT", 2}}},
    {"only_ambiguity_letters", ">s\nRYNKWSMVHDB\nNNNNNNNNNN\n", {0, 0, 0, 0}, {}},
    {"repeat", "AAAAA", {5, 0, 0, 0}, {{"AAA", 3}}},
    {"letters_before_header_counted", "AC\n>s\nG\n", {1, 1, 1, 0}, {}},
};

// Reads the three letters as a number in base 4 with A, C, G, T as 0 to 3, the first letter
// weighing most. ACG is 0 + 4 + 2 = 6, CGT is 16 + 8 + 3 = 27 and TTT is 63. The argument must be
// uppercase ACGT: strchr finds no other letter, and the subtraction would then have no meaning.
int trinucleotide_index(const char* t) {
    const auto v = [](char c) { return int(std::strchr("ACGT", c) - "ACGT"); };
    return 16 * v(t[0]) + 4 * v(t[1]) + v(t[2]);
}

class ReaderCounts : public testing::TestWithParam<count_case> {};

TEST_P(ReaderCounts, BasesAndTrinucleotides) {
    const count_case& c = GetParam();
    temp_fasta file(c.text);
    std::string log;
    loaded in;
    read_logged(file.path, &in, &log);
    const seq_data& rec = in.rec;
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(rec.nucleotide_count[b], c.nucleotides[b]) << "base " << b;
    // Starts from zeros and fills in the listed entries, so the loop over the 64 indices also
    // catches counts that should not be there.
    int expected[64] = {};
    for (const auto& [t, n] : c.trinucleotides)
        expected[trinucleotide_index(t)] = n;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(rec.trinucleotide_count[i], expected[i]) << "index " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderCounts, testing::ValuesIn(k_count_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// CreateData adds to the counts and does not reset them, so several files can be summed in one
// record. ACGT brings one A and one ACG, which turns 10 into 11 and 1 into 2. Callers who want the
// counts of one file must start from a zeroed record.
TEST(ReaderCounts, AddToTheCountsGiven) {
    temp_fasta file("ACGT");
    loaded in;
    seq_data& rec              = in.rec;
    rec.nucleotide_count[0]    = 10;
    rec.trinucleotide_count[6] = 1;  // ACG
    CreateData(file.path.c_str(), &rec, nullptr);
    EXPECT_EQ(rec.nucleotide_count[0], 11);
    EXPECT_EQ(rec.trinucleotide_count[6], 2);
}

// ---------------------------------------------------------------------------------------------
// Errors fail with status 1 and the exact message, leaving the record empty

struct error_case {
    const char* label;
    std::string text;
    // Compared whole, including the final line end. The "@F" in it is replaced by the temporary
    // file's path before the comparison.
    const char* message;
    const char* log_text = "";  // warnings logged before the failure
};
void PrintTo(const error_case& c, std::ostream* os) {
    *os << c.label;
}

// The DNA rule counts ambiguity letters and invalid characters in the total but not in favour:
// MKVLAAGIVG has two A's and two G's, 4 of 10, and fails, while exactly half would pass. A
// misplaced header character is reported as such only when the letters before it look like DNA.
// FASTQ messages give the line where the record starts and, where it helps, the line of the fault.
const error_case k_error_cases[] = {
    {"header_char_mid_line", ">a\nAC>G\n",
     "* Error : file \"@F\" : invalid header char '>' on line 2, column 3\n"},
    {"indented_header", "  >a\nAC\n",
     "* Error : file \"@F\" : invalid header char '>' on line 1, column 3\n"},
    {"colon_after_tab", ">a\nA\n\t:\n",
     "* Error : file \"@F\" : invalid header char ':' on line 3, column 2\n"},
    {"header_char_line_counted_over_crlf", ">a\r\nAC\r\nA #\r\n",
     "* Error : file \"@F\" : invalid header char '#' on line 3, column 3\n"},
    {"empty_file", "", "* Error : empty file \"@F\"\n"},
    {"headers_without_letters", ">a\n>b\n\n", "* Error : empty file \"@F\"\n"},
    {"only_invalid_characters", "xx\n", "* Error : empty file \"@F\"\n",
     "* Warning : file \"@F\" : invalid character 'x' (\"0x78\") on line 1, column 1 (ignored and "
     "not reported anymore on this file)\n"},
    {"warning_then_header_error", ">a\nA*C\nAC>G\n",
     "* Error : file \"@F\" : invalid header char '>' on line 3, column 3\n",
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 2, column 2 (ignored and "
     "not reported anymore on this file)\n"},

    // Not DNA: A, C, G, T, U and N are less than half of the letters and invalid characters.
    {"protein", ">p\nMKVLAAGIVG\n",
     "* Error : file \"@F\" : not DNA: only 4 of its 10 sequence letters are A, C, G, T, U or N "
     "(less than half)\n",
     "* Warning : file \"@F\" : invalid character 'L' (\"0x4C\") on line 2, column 4 (ignored and "
     "not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character 'I' (\"0x49\") on line 2, column 8 (ignored and "
     "not reported anymore on this file)\n"},
    {"ambiguity_letters_only", ">s\nRYKWSmvhdbACGTN\n",
     "* Error : file \"@F\" : not DNA: only 5 of its 15 sequence letters are A, C, G, T, U or N "
     "(less than half)\n"},
    // Every occurrence counts, not only the one warned about; the headers do not count.
    {"invalid_characters_each_counted", ">MKVLIEEEEEEEEEEE\nA**\nC*\n",
     "* Error : file \"@F\" : not DNA: only 2 of its 5 sequence letters are A, C, G, T, U or N "
     "(less than half)\n",
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 2, column 2 (ignored and "
     "not reported anymore on this file)\n"},
    // Binary bytes: what was read before a misplaced header character tells what the file is.
    {"binary_before_header_char",
     "\x7f"
     "ELF\x02\x01R>\x03",
     "* Error : file \"@F\" : not DNA: only 0 of the 7 sequence letters before line 1, column 8 "
     "are A, C, G, T, U or N (less than half)\n",
     "* Warning : file \"@F\" : invalid character '\\x7F' (\"0x7F\") on line 1, column 1 (ignored "
     "and not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character 'E' (\"0x45\") on line 1, column 2 (ignored and "
     "not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character 'L' (\"0x4C\") on line 1, column 3 (ignored and "
     "not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character 'F' (\"0x46\") on line 1, column 4 (ignored and "
     "not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character '\\x02' (\"0x02\") on line 1, column 5 (ignored "
     "and not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character '\\x01' (\"0x01\") on line 1, column 6 (ignored "
     "and not reported anymore on this file)\n"},
    {"fastq_of_protein", "@p\nMKVLAAGIVG\n+\nIIIIIIIIII\n",
     "* Error : file \"@F\" : not DNA: only 4 of its 10 sequence letters are A, C, G, T, U or N "
     "(less than half)\n",
     "* Warning : file \"@F\" : invalid character 'L' (\"0x4C\") on line 2, column 4 (ignored and "
     "not reported anymore on this file)\n"
     "* Warning : file \"@F\" : invalid character 'I' (\"0x49\") on line 2, column 8 (ignored and "
     "not reported anymore on this file)\n"},

    // FASTQ records cut short or out of form: the record's line, and what is wrong.
    {"fastq_ends_in_the_header", "@a\nAC\n+\nII\n@b",
     "* Error : file \"@F\" : truncated FASTQ record on line 5: the file ends before its '+' "
     "line\n"},
    {"fastq_ends_in_the_sequence", "@a\nAC\n+\nII\n@b\nACGT\n",
     "* Error : file \"@F\" : truncated FASTQ record on line 5: the file ends before its '+' "
     "line\n"},
    {"fastq_ends_after_the_plus_line", "@a\nAC\n+\nII\n@b\nACGT\n+\n",
     "* Error : file \"@F\" : truncated FASTQ record on line 5: the file ends after 0 of its 4 "
     "quality letters\n"},
    {"fastq_ends_in_the_qualities", "@a\nACGT\n+\nII\nI",
     "* Error : file \"@F\" : truncated FASTQ record on line 1: the file ends after 3 of its 4 "
     "quality letters\n"},
    {"fastq_record_without_plus_line", "@a\nAC\n+\nII\n@b\nACGT\n@c\nAC\n+\nII\n",
     "* Error : file \"@F\" : malformed FASTQ record on line 5: line 7 starts with '@' before its "
     "'+' line\n"},
    {"fastq_too_many_quality_letters", "@a\nAC\n+\nII\n@b\nACG\n+\nIIII\n",
     "* Error : file \"@F\" : malformed FASTQ record on line 5: more quality letters than its 3 "
     "sequence letters on line 8\n"},
    {"fastq_qualities_then_a_line_not_a_record", "@a\nAC\n+\nII\nI\n",
     "* Error : file \"@F\" : malformed FASTQ record on line 5: it starts with 'I', not '@'\n"},
    {"fastq_blank_in_qualities", "@a\nACGT\n+\nII I\n",
     "* Error : file \"@F\" : malformed FASTQ record on line 1: invalid quality char ' ' on line "
     "4, column 3\n"},
    {"fastq_control_byte_in_qualities", "@a\nACGT\n+\nIII\x01\n",
     "* Error : file \"@F\" : malformed FASTQ record on line 1: invalid quality char '\\x01' on "
     "line 4, column 4\n"},
    {"fastq_lines_counted_over_crlf", "@a\r\nAC\r\n+\r\nII\r\n@b\r\nA\r\nC\r\n+\r\nIII\r\n",
     "* Error : file \"@F\" : malformed FASTQ record on line 5: more quality letters than its 2 "
     "sequence letters on line 9\n"},
    {"fastq_only_empty_reads", "@a\n\n+\n\n@b\n\n+\n\n", "* Error : empty file \"@F\"\n"},
    // The warnings of the text read come first.
    {"fastq_warning_then_error", "@a\nA*C\n+\nIII\n@b\nAC\n",
     "* Error : file \"@F\" : truncated FASTQ record on line 5: the file ends before its '+' "
     "line\n",
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 2, column 2 (ignored and "
     "not reported anymore on this file)\n"},
};

class ReaderErrors : public testing::TestWithParam<error_case> {};

TEST_P(ReaderErrors, FailWithStatusOne) {
    const error_case& c = GetParam();
    temp_fasta file(c.text);
    // Checks two things at once: the helper verifies the exception and the cleanup, and its return
    // value, the log, must equal the warnings the row lists. Warnings given before the failure are
    // thus kept and not lost with it.
    EXPECT_EQ(expect_read_failure(file.path, with_file(c.message, file.path)),
              with_file(c.log_text, file.path));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderErrors, testing::ValuesIn(k_error_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// Separate from error_case because these paths are fixed and no file is written for them. The
// messages spell out the path, so they do not go through with_file.
struct open_error_case {
    const char* label;
    const char* path;
    const char* message;
};
void PrintTo(const open_error_case& c, std::ostream* os) {
    *os << c.label << " (" << c.path << ")";
}

// The errno values are those of Linux: 2 for a path that does not exist and 21 for a directory.
// Linux lets a directory be opened for reading and refuses only the read itself, yet the expected
// message is the same "unable to open".
const open_error_case k_open_errors[] = {
    {"missing_file", "/nonexistent/vedo.fa",
     "* Error : unable to open \"/nonexistent/vedo.fa\": errno = 2 \n"},
    {"directory", "/tmp", "* Error : unable to open \"/tmp\": errno = 21 \n"},
};

class ReaderOpenErrors : public testing::TestWithParam<open_error_case> {};

TEST_P(ReaderOpenErrors, FailWithStatusOne) {
    const open_error_case& c = GetParam();
    EXPECT_EQ(expect_read_failure(c.path, c.message), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderOpenErrors, testing::ValuesIn(k_open_errors),
                         [](const auto& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------------------------------------
// Limits: the reading stops with "too large" as soon as the letters, the first words or the text
// pass theirs, plain or gzip, whether the gzip text is kept as it is first decompressed or not

struct limit_case {
    const char* label;
    std::string text;
    // The rows set one limit by its name, and the members not named keep their defaults. Each row
    // therefore exercises a single limit.
    reader_limits limits;
    const char* message;        // "": accepted
    const char* log_text = "";  // warnings logged
};
void PrintTo(const limit_case& c, std::ostream* os) {
    *os << c.label;
}

// One message for the three limits, so the text does not tell which was passed; the rows keep them
// apart by setting a single limit each.
const char* const k_too_large = "* Error : file \"@F\" is too large\n";

// A limit is the last accepted value. Six letters before the header and five after it make 11, one
// too many for 10. The word is the part of a name before its first blank, and words add up over
// the chunks kept: "abcde" and "fghi" are 9 against 8. The text limit counts every byte, headers
// and line ends included: 3 + 196 + 1 = 200 passes.
const limit_case k_limit_cases[] = {
    {"letters_at_the_limit", ">a\nACGT\nACGTAC\n", {.letters = 10}, ""},
    {"one_letter_past_the_limit", ">a\nACGT\nACGTACG\n", {.letters = 10}, k_too_large},
    {"letters_before_the_first_header_count", "ACGTAC\n>a\nACGTA\n", {.letters = 10}, k_too_large},
    // Nothing after the letter that passes the limit is looked at: neither the invalid character
    // nor the misplaced header character after it.
    {"letters_stop_the_reading_at_once",
     ">a\nAC*GT\nACGTACG\x01\n  >b\n",
     {.letters = 10},
     k_too_large,
     "* Warning : file \"@F\" : invalid character '*' (\"0x2A\") on line 2, column 3 (ignored and "
     "not reported anymore on this file)\n"},
    {"header_error_before_the_limit",
     ">a\nAC>G\nACGTACGTACGT\n",
     {.letters = 10},
     "* Error : file \"@F\" : invalid header char '>' on line 2, column 3\n"},
    {"word_at_the_limit", ">abcdefgh and more\nA\n", {.words = 8}, ""},
    {"word_past_the_limit", ">abcdefghi\nA\n", {.words = 8}, k_too_large},
    {"words_of_the_chunks_add_up", ">abcde x\nA\n>fghi\nC\n", {.words = 8}, k_too_large},
    {"word_of_a_chunk_that_vanishes_not_kept", ">abcdefgh\n>ijklmnop\nAC\n", {.words = 8}, ""},
    {"text_at_the_limit", ">a\n" + std::string(196, 'A') + "\n", {.text = 200}, ""},
    // The reading fails before the text is told about: no warning, as for a file that cannot
    // be read to its end.
    {"text_past_the_limit", ">a\nX\n" + std::string(196, 'A') + "\n", {.text = 200}, k_too_large},
    {"blank_text_past_the_limit", ">a\nA" + std::string(300, '\n'), {.text = 200}, k_too_large},
};

class ReaderLimits : public testing::TestWithParam<limit_case> {};

TEST_P(ReaderLimits, TooLargeAsSoonAsOneIsPassed) {
    const limit_case& c = GetParam();
    temp_fasta plain(c.text);
    temp_fasta packed(gzip_of(c.text));
    // Keeps the row's own limits and changes only the gzip budget, so the limit under test must
    // also hold when the text is decompressed a second time.
    reader_limits twice = c.limits;
    twice.kept_at_once  = 0;
    // The tuples hold pointers to the two files. Holding the objects by value would copy them, and
    // the copies would delete the files at the end of the loop, if not before.
    for (const auto& [file, limits, label] :
         {std::tuple{&plain, c.limits, "plain"}, std::tuple{&packed, c.limits, "gzip"},
          std::tuple{&packed, twice, "gzip decompressed twice"}}) {
        SCOPED_TRACE(label);
        // An empty message marks a row that must be accepted. The other rows go through
        // expect_read_failure, which also checks that no descriptor is left open when the reading
        // stops midway.
        if (*c.message != '\0') {
            EXPECT_EQ(expect_read_failure(file->path, with_file(c.message, file->path), limits),
                      with_file(c.log_text, file->path));
            continue;
        }
        log_file log;
        loaded limited, unlimited;
        CreateData(file->path.c_str(), &limited.rec, log.f, limits);
        // The same file read with the default limits is the reference: a limit that is not passed
        // must leave no mark on the record. Because the path is the same, chunks named after the
        // file compare equal without renaming.
        CreateData(file->path.c_str(), &unlimited.rec, nullptr);
        EXPECT_EQ(log.text(), with_file(c.log_text, file->path));
        expect_same_record(limited.rec, unlimited.rec);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderLimits, testing::ValuesIn(k_limit_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// A gzip text larger than what is kept at once, read again from the compressed bytes: the same
// record as the plain file's, whichever budget it passes and wherever it passes it.
TEST(ReaderLimits, GzipReadTwiceIsThePlainRecord) {
    const std::string dir = data_dir();
    // Skips instead of failing, so the suite can run on a machine that does not have the data
    // files.
    if (dir.empty()) GTEST_SKIP() << "the DNA data directory is absent";
    for (const char* name : {"Kpneumoniae_wzi_wzc_alleles.fa", "Celegans_ce_1Mb.fa"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        loaded want;
        CreateData(path.c_str(), &want.rec, nullptr);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text;
        char block[65536];
        // Copies the file byte for byte into memory until fread returns 0, so the gzip form holds
        // exactly the text that the plain reading saw.
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
            text.append(block, n);
        std::fclose(f);
        temp_fasta packed(gzip_of(text));
        // The budgets cover the cases of interest: nothing kept, passed early, passed well inside
        // the text, and larger than either file. Both files hold more than 200000 letters, so
        // 100000 is passed in both of them.
        for (size_t budget : {size_t{0}, size_t{5000}, size_t{100000}, size_t{1} << 30}) {
            SCOPED_TRACE("kept at once: " + std::to_string(budget));
            reader_limits limits;
            limits.kept_at_once = budget;
            loaded got;
            CreateData(packed.path.c_str(), &got.rec, nullptr, limits);
            // No renaming is needed here as in the table-driven test: both files begin with a
            // header, so no chunk takes its name from the path.
            expect_same_record(got.rec, want.rec);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The invalid-character warning shows a character that is not printable ASCII as an escape, and
// never writes it

TEST(ReaderWarnings, CharactersNotPrintableAreEscaped) {
    const struct {
        // Unsigned, so that bytes from 0x80 on keep their value whatever the sign of char; the
        // conversion to char happens where the text is built.
        unsigned char c;
        const char* shown;  // the character and its code, as the warning gives them
    } cases[] = {
        {'X', "'X' (\"0x58\")"},      {'~', "'~' (\"0x7E\")"},      {'!', "'!' (\"0x21\")"},
        {'\'', "''' (\"0x27\")"},     {0x00, "'\\x00' (\"0x00\")"}, {0x01, "'\\x01' (\"0x01\")"},
        {0x1B, "'\\x1B' (\"0x1B\")"}, {0x0B, "'\\x0B' (\"0x0B\")"}, {0x7F, "'\\x7F' (\"0x7F\")"},
        {0x80, "'\\x80' (\"0x80\")"}, {0xE9, "'\\xE9' (\"0xE9\")"}, {0xFF, "'\\xFF' (\"0xFF\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        temp_fasta file(">a\nAC\nG" + std::string(1, char(c.c)) + "T\n");
        std::string log;
        loaded in;
        read_logged(file.path, &in, &log);
        EXPECT_EQ(log,
                  "* Warning : file \"" + file.path + "\" : invalid character " + c.shown +
                      " on line 3, column 2 (ignored and not reported anymore on this file)\n");
        // Checks the whole log and not just the quoted character, so a raw byte is noticed
        // wherever it was written. The two-sided range also rejects bytes from 0x80 on where char
        // is signed and they are negative.
        for (char b : log)
            EXPECT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7f))
                << "byte " << int(static_cast<unsigned char>(b)) << " written as it is";
        // A, C, G and T: the odd byte is left out and the letters on both sides of it are kept.
        EXPECT_EQ(in.rec.size, 4);
    }
}

// Nothing of a failed reading stays behind: the same bad file fails the same way (warnings
// included) every time, and a good file read next, into the same record, gets exactly its own
// counts.
TEST(ReaderErrors, FailedReadingLeavesNothingBehind) {
    // The misplaced '>' comes after seven valid letters and one warning, so the reader already has
    // letters, counts and a warned character in hand when it fails. A bad first line would not
    // test the cleanup.
    temp_fasta bad(">a\nAx\nACGT\nAC>G\n");
    temp_fasta good(">g\nACGT\n");
    const std::string message = with_file(
        "* Error : file \"@F\" : invalid header char '>' on line 4, column 3\n", bad.path);
    const std::string warning = with_file(
        "* Warning : file \"@F\" : invalid character 'x' (\"0x78\") on line 2, column 2 (ignored "
        "and not reported anymore on this file)\n",
        bad.path);
    // Run twice because a character is warned about once per file. If that memory outlived the
    // reading, the second log would be empty and this comparison would fail.
    EXPECT_EQ(expect_read_failure(bad.path, message), warning);
    EXPECT_EQ(expect_read_failure(bad.path, message), warning);

    // The same record goes through two failures and then a good file, without being cleared in
    // between. The exact counts at the end show that the failed readings added nothing.
    loaded in;
    seq_data& rec = in.rec;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            CreateData(bad.path.c_str(), &rec, nullptr);
            ADD_FAILURE() << "no failure";
        } catch (const run_error& e) {
            EXPECT_EQ(e.text, message);
        }
        EXPECT_TRUE(is_untouched(rec)) << "attempt " << attempt;
    }
    CreateData(good.path.c_str(), &rec, nullptr);
    ASSERT_EQ(rec.nbchunks, 1);
    EXPECT_STREQ(rec.chunkname[0], "g");
    EXPECT_EQ(rec.size, 4);
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(rec.nucleotide_count[b], 1) << "base " << b;
    // ACGT holds two windows, ACG and CGT. With the sum at 2 and both entries at 1, the other 62
    // entries have to be zero as long as no count is negative.
    int trinucleotides = 0;
    for (int i = 0; i < 64; ++i)
        trinucleotides += rec.trinucleotide_count[i];
    EXPECT_EQ(trinucleotides, 2);
    EXPECT_EQ(rec.trinucleotide_count[6], 1);   // ACG
    EXPECT_EQ(rec.trinucleotide_count[27], 1);  // CGT
}

// A failed reading into a record that already holds counts leaves them as they were.
TEST(ReaderErrors, CountsGivenSurviveAFailure) {
    // The four letters are valid and come before the indented header that stops the reading.
    // Without the protection tested here, the A count and the entry for ACG (index 6) would have
    // grown.
    temp_fasta bad("ACGT\n  >a\n");
    // A bare record with no owner to free it: the counts are arrays inside it, and the last two
    // checks require that the failure left no tables to release.
    seq_data rec{};
    rec.nucleotide_count[2]     = 7;
    rec.trinucleotide_count[63] = 3;
    EXPECT_THROW(CreateData(bad.path.c_str(), &rec, nullptr), run_error);
    EXPECT_EQ(rec.nucleotide_count[0], 0);
    EXPECT_EQ(rec.nucleotide_count[2], 7);
    EXPECT_EQ(rec.trinucleotide_count[6], 0);
    EXPECT_EQ(rec.trinucleotide_count[63], 3);
    EXPECT_EQ(rec.data, nullptr);
    EXPECT_EQ(rec.chunkname, nullptr);
}

// The first call must zero the record as well as free it. That is what makes the second call
// harmless: it finds null pointers instead of memory already released.
TEST(FreeSeqData, ZeroesTheRecordAndAcceptsAnEmptyOne) {
    temp_fasta file(">a\nAC\n>b\nGT\n");
    seq_data rec{};
    CreateData(file.path.c_str(), &rec, nullptr);
    ASSERT_EQ(rec.nbchunks, 2);
    free_seq_data(&rec);
    EXPECT_TRUE(is_untouched(rec));
    free_seq_data(&rec);  // nothing left to free
    EXPECT_TRUE(is_untouched(rec));
}

// ---------------------------------------------------------------------------------------------
// Real files

struct real_file_case {
    const char* file;
    int nbchunks;
    int size;
    // Null where the name is not checked, which the test skips.
    const char* first_name;
};
void PrintTo(const real_file_case& c, std::ostream* os) {
    *os << c.file << " (" << c.nbchunks << " sequences, " << c.size << " letters)";
}

// The numbers belong to these exact files: replacing a data file means updating its row. The
// second name shows that a '#' inside a name is kept.
const real_file_case k_real_files[] = {
    {"MT-human.fa", 1, 16569, "MT_human"},
    {"MT-chimp.fa", 1, 16548, "PT#NC_001643.1X"},
    {"lastz_pseudopig.fa", 3, 68787, nullptr},
    {"Kpneumoniae_wzi_wzc_alleles.fa", 604, 232144, "1__wzi__1__1"},
    {"Celegans_ce_1Mb.fa", 7, 1039800, "CHROMOSOME_I"},
};

class RealFiles : public testing::TestWithParam<real_file_case> {};

TEST_P(RealFiles, ChunkTableCoversTheLetters) {
    const std::string dir = data_dir();
    if (dir.empty()) GTEST_SKIP() << "the DNA data directory is absent";
    const real_file_case& c = GetParam();
    std::string log;
    loaded in;
    read_logged(dir + "/" + c.file, &in, &log);
    const seq_data& rec = in.rec;
    // These files must read without a single warning, so a change that starts rejecting a letter
    // they contain is noticed here even if the totals were adjusted.
    EXPECT_EQ(log, "");
    EXPECT_EQ(rec.nbchunks, c.nbchunks);
    EXPECT_EQ(rec.size, c.size);
    if (c.first_name) {
        EXPECT_STREQ(rec.chunkname[0], c.first_name);
    }
    // Sums in 64 bits, so that adding up many int counts cannot overflow before the comparison.
    int64_t start = 0, trinucleotides = 0;
    for (int i = 0; i < rec.nbchunks; ++i) {
        EXPECT_EQ(rec.chunkstart[i], start);
        EXPECT_GT(rec.chunksize[i], 0);
        start += rec.chunksize[i];
    }
    EXPECT_EQ(start, rec.size);
    for (int i = 0; i < 64; ++i)
        trinucleotides += rec.trinucleotide_count[i];
    const int64_t bases = int64_t(rec.nucleotide_count[0]) + rec.nucleotide_count[1] +
                          rec.nucleotide_count[2] + rec.nucleotide_count[3];
    // Letters other than A, C, G, T and U count towards the size but not as bases, so the two are
    // equal only in a file without ambiguity letters.
    EXPECT_LE(bases, rec.size);
    EXPECT_LE(trinucleotides, bases);
    // The window starts anew in each chunk, and a chunk with b bases has b - 2 trinucleotides, or
    // none when b is below 2. At most two are lost per chunk: with the 7 chunks of the C. elegans
    // file the total may be at most 14 below the bases.
    EXPECT_GE(trinucleotides, bases - 2 * rec.nbchunks);
    // Codes run from 0 to 31, 16 letters in two cases. ASSERT stops at the first bad one; EXPECT
    // could print a message for each of a million letters.
    for (int i = 0; i < rec.size; ++i)
        ASSERT_LT(rec.data[i], 32) << "position " << i;
}

INSTANTIATE_TEST_SUITE_P(Files, RealFiles, testing::ValuesIn(k_real_files), [](const auto& i) {
    // File names hold '-' and '.', which gtest does not accept in a test name, so they become
    // underscores: "MT-human.fa" gives "MT_human_fa". Two files whose names differ only in such
    // characters would collide.
    std::string n = i.param.file;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// ---------------------------------------------------------------------------------------------
// Reverse complement

struct revcomp_case {
    const char* label;
    std::vector<const char*> chunks;
    // One entry per chunk, in the order of the input: chunks are reversed within their own bounds
    // and do not change places.
    std::vector<const char*> expected;
};
void PrintTo(const revcomp_case& c, std::ostream* os) {
    *os << c.label << " (" << c.chunks.size() << " chunks)";
}

// AAC and GT give GTT and AC, each where its original was. Reversing the joined AACGT would give
// ACGTT instead, so this row separates the two. The ambiguity rows swap R with Y, K with M, B with
// V and D with H, and leave S, W and N alone.
const revcomp_case k_revcomp_cases[] = {
    {"n_stays_n", {"ACGTN"}, {"NACGT"}},
    {"u_complements_to_a", {"acgu"}, {"acgt"}},
    {"each_chunk_in_place", {"AAC", "GT"}, {"GTT", "AC"}},
    {"ambiguity_codes", {"RYKMSWBDHVN"}, {"NBDHVWSKMRY"}},
    {"ambiguity_codes_lowercase", {"rykmswbdhvn"}, {"nbdhvwskmry"}},
    {"single_letter_chunks", {"A", "c", "G"}, {"T", "g", "C"}},
};

class ReverseComplement : public testing::TestWithParam<revcomp_case> {};

TEST_P(ReverseComplement, ChunkByChunk) {
    const revcomp_case& c = GetParam();
    std::string all;
    std::vector<int> sizes, starts;
    for (const char* chunk : c.chunks) {
        // The start is taken before the chunk is appended: for AAC and GT the starts are 0 and 3
        // and the sizes 3 and 2. These are the same tables a record holds in chunkstart and
        // chunksize.
        starts.push_back(int(all.size()));
        sizes.push_back(int(std::strlen(chunk)));
        all += chunk;
    }
    const std::vector<uint8_t> data = codes_of(all);
    // Returns a new buffer laid out like the input, so the same starts and sizes apply to it. The
    // caller owns it and releases it with free.
    uint8_t* rev = CreateDataReverseComplement(data.data(), int(data.size()), int(sizes.size()),
                                               sizes.data(), starts.data());
    ASSERT_NE(rev, nullptr);
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(letters_of(rev, starts[i], sizes[i]), c.expected[i]) << "chunk " << i;
    std::free(rev);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReverseComplement, testing::ValuesIn(k_revcomp_cases),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(ReverseComplement, ComplementKeepsCaseAndPairsUp) {
    for (int code = 0; code < 32; ++code) {
        SCOPED_TRACE(gv_alphabet[code]);
        const int comp = gv_complement[code];
        // Codes from 16 on are lowercase, so this demands that complementing keeps the case.
        EXPECT_EQ(comp >= 16, code >= 16);
        // U is the exception to taking the complement twice. Codes 7 and 23 map to A (0 and 16),
        // whose complement is T, so U cannot come back. The low four bits select the letter in
        // both cases.
        if ((code & 15) == 7) {  // U pairs with A, whose complement is T
            EXPECT_EQ(comp, code - 7);
        } else {
            EXPECT_EQ(gv_complement[comp], code);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Progress dots

struct dots_case {
    const char* label;
    // 0 for the forward strand, 1 for the reverse one and 2 for both. The value decides the width
    // to be shared out: 80 dots for a single strand, 40 when both are searched.
    int reverse;
    std::vector<int> sizes;
    // The dots of each chunk, or empty when only the sum and the signs are to be checked.
    std::vector<int> expected;
};
void PrintTo(const dots_case& c, std::ostream* os) {
    *os << c.label << (c.reverse ? " (reverse)" : " (forward)");
}

// Shares follow the chunk sizes: 1 and 3 split 80 dots into 20 and 60. Where the division leaves a
// rest the shares must still add up, so three equal chunks get 14, 13 and 13 of 40. With 50 chunks
// and 40 dots some chunks get none. In the last row both the total size and size times 80 pass the
// range of a 32-bit int.
const dots_case k_dots_cases[] = {
    {"both_strands_one_chunk", 2, {5}, {40}},
    {"forward_one_chunk", 0, {5}, {80}},
    {"reverse_one_chunk", 1, {5}, {80}},
    {"sizes_1_and_3", 0, {1, 3}, {20, 60}},
    {"rounding_up_thirds", 2, {1, 1, 1}, {14, 13, 13}},
    {"more_chunks_than_dots", 2, std::vector<int>(50, 1), {}},
    {"products_beyond_32_bits", 0, {2000000000, 2000000000, 1}, {40, 40, 0}},
};

class DotsTable : public testing::TestWithParam<dots_case> {};

TEST_P(DotsTable, SharesAddUpToTheWidth) {
    const dots_case& c = GetParam();
    int* d             = ComputeDotsTable(int(c.sizes.size()), c.sizes.data(), c.reverse);
    int sum            = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        if (!c.expected.empty()) {
            EXPECT_EQ(d[i], c.expected[i]) << "chunk " << i;
        }
        EXPECT_GE(d[i], 0);
        sum += d[i];
    }
    // The rule that matters to whoever prints the dots: the shares fill the line exactly, whatever
    // the rounding did to single chunks.
    EXPECT_EQ(sum, c.reverse == 2 ? 40 : 80);
    // The table is allocated by the callee and handed over, one int per chunk.
    std::free(d);
}

INSTANTIATE_TEST_SUITE_P(Cases, DotsTable, testing::ValuesIn(k_dots_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------------------------------------
// Entropy

struct entropy_case {
    const char* label;
    const char* letters;
    int start;
    int length;  // -1: to the end
    // Shannon entropy in bits over the trinucleotides of the region: n equally frequent kinds give
    // log2(n).
    double bits;
};
void PrintTo(const entropy_case& c, std::ostream* os) {
    *os << c.label << " (\"" << c.letters << "\" from " << c.start << ", length " << c.length
        << ")";
}

// The first trinucleotide of a region is not counted. ACGTACGTACG has nine; without the first,
// ACG, CGT, GTA and TAC remain twice each, which is 2 bits. ACGTA leaves CGT and GTA, 1 bit, and
// ACGT leaves CGT alone, 0 bits. Ambiguity letters are read as a base and not skipped as in the
// reader's counts. The last row sets the region between T's that must not influence the result.
const entropy_case k_entropy_cases[] = {
    {"homopolymer", "AAAAAAA", 0, -1, 0.0},
    {"four_trinucleotides_twice", "ACGTACGTACG", 0, -1, 2.0},
    {"lowercase_and_u", "acguacguacg", 0, -1, 2.0},
    {"exactly_k_letters", "ACG", 0, -1, 0.0},
    {"shorter_than_k", "AC", 0, -1, 0.0},
    {"first_trinucleotide_not_counted", "ACGT", 0, -1, 0.0},
    {"two_kinds_once", "ACGTA", 0, -1, 1.0},
    {"r_as_a_and_y_as_c", "RYRYRY", 0, -1, 0.91829583405448956},  // CAC twice, ACA once
    {"n_read_as_a", "ANAAANA", 0, -1, 0.0},
    {"region_inside_buffer", "TTTTACGTACGTACGTTTT", 4, 11, 2.0},
};

class EntropyOf : public testing::TestWithParam<entropy_case> {};

TEST_P(EntropyOf, Bits) {
    const entropy_case& c           = GetParam();
    const std::vector<uint8_t> data = codes_of(c.letters);
    // A length of -1 stands for the rest of the letters from start on and is resolved here, so
    // Entropy itself is given a real length.
    const int length                = c.length < 0 ? int(data.size()) - c.start : c.length;
    // The trailing 3 is the word length. The comparison has a tolerance because the result is a
    // sum of logarithms and may differ in its last digits between math libraries.
    EXPECT_NEAR(Entropy(data.data(), c.start, length, 3), c.bits, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntropyOf, testing::ValuesIn(k_entropy_cases),
                         [](const auto& i) { return std::string(i.param.label); });

// A cyclic de Bruijn sequence of all 64 trinucleotides followed by its first three letters has
// 65 trinucleotides; the first one is not counted and comes back as the last, so each of the 64
// is counted exactly once: the maximum of 6 bits.
TEST(EntropyOf, EveryTrinucleotideOnceGivesSixBits) {
    std::string cycle;
    // Holds the word under construction at indices 1 to 3. Index 0 stays 0 and is the seed that
    // the first step copies from.
    std::vector<int> a(3 * 4 + 1, 0);
    // Standard recursive construction over the alphabet ACGT, order 3.
    auto db = [&](auto&& self, int t, int p) -> void {
        // A full word is reached once t passes 3. Only words whose period p divides 3 are kept,
        // and just one period of each is written: the 4 words of one letter and the 20 of three
        // letters give 4 + 60 = 64 letters.
        if (t > 3) {
            if (3 % p == 0)
                for (int j = 1; j <= p; ++j)
                    cycle += "ACGT"[a[j]];
            return;
        }
        // First continues the word with its present period p, then tries each larger letter, which
        // makes the whole prefix of length t the new period. Taking them in rising order is what
        // puts the pieces in the sequence that overlaps correctly.
        a[t] = a[t - p];
        self(self, t + 1, p);
        for (int j = a[t - p] + 1; j < 4; ++j) {
            a[t] = j;
            self(self, t + 1, t);
        }
    };
    db(db, 1, 1);
    // 64 letters, one for the start of each trinucleotide in the cycle. If the construction were
    // wrong, the test would stop here instead of blaming Entropy.
    ASSERT_EQ(cycle.size(), 64u);
    // The first two appended letters close the cycle, and the third repeats the opening
    // trinucleotide at the end, where it is counted.
    const std::vector<uint8_t> data = codes_of(cycle + cycle.substr(0, 3));
    EXPECT_NEAR(Entropy(data.data(), 0, int(data.size()), 3), 6.0, 1e-12);
}

}  // namespace
