// Fuzzing the multi-FASTA and FASTQ reader: arbitrary bytes are written to a file and read by
// CreateData. By the input's length (n % 3) the file holds the bytes themselves (which may start
// with the gzip magic bytes), their gzip form in one member, or in two members cut at a place the
// bytes choose: a gzip file must read as the text it holds.
//
// A refused file throws a run_error ("* Error : ...", status 1) and must leave the record as it
// was given, no stream open and nothing allocated (leaks are looked for). An accepted file must
// give a record that holds together, and that agrees with a plain reading of the same bytes done
// here:
//   - a header line starts with '>', '#' or ':' in column 1 and names the chunk that follows
//     (blanks and tabs become '_', 1024 characters kept) and gives it its first word (after any
//     leading blanks and tabs, up to the next one, whole); a header character elsewhere is an
//     error;
//   - the sixteen IUPAC letters, in either case, are stored as codes; everything else is skipped;
//   - letters before the first header form a chunk named after the file, without a word; chunks
//     without letters vanish; a file without any letter is an error;
//   - A, C, G, T/U are counted, and so are the trinucleotides of counted bases within a chunk;
//   - a text whose first line starts with '@' and whose third line starts with '+' is FASTQ:
//     records of an '@' header line (named as above), sequence lines up to a line that starts
//     with '+' ('>', '#' and ':' are no headers there; '@' in column 1 is an error), quality
//     lines of '!' to '~' until they hold as many characters as the sequence lines (letters and
//     other characters that are not blanks); blank lines between records; anything else, or a
//     record cut short, is an error;
//   - in either form, a text in which A, C, G, T, U and N make up less than half of the letters
//     and the other characters that are not blanks nor line ends (outside the header lines) is
//     refused.
// The record read into already holds counts, which the reading adds to. Warnings go to
// /dev/null, or to no stream at all for inputs of odd length. free_seq_data must leave the record
// zeroed. Bytes that start with the gzip magic are decompressed here too, through zlib's file
// functions: an accepted reading must hold what they give.
//
// The reading's limits vary with the input: a gzip text is kept at once only up to a small
// budget that the input chooses (0 included), past which it is decompressed a second time, and
// must read the same; and by the input's length (n % 4) a readable file is read with a letter
// limit of exactly its letters (accepted) or one less (refused as too large).
#include "core/errors.h"
#include "fuzz_support.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr const char* ALPHABET = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
constexpr size_t NAME_KEPT     = 1024;

struct expected_chunk {
    std::string name;
    std::string codes;
    bool has_word = false;
    std::string word;
};

struct expected_file {
    bool refused = false;
    std::vector<expected_chunk> chunks;
    int nucleotides[4]     = {};
    int trinucleotides[64] = {};
};

int code_of(unsigned char c) {
    if (c == 0) return -1;
    const char* at = std::strchr(ALPHABET, c);
    return at ? static_cast<int>(at - ALPHABET) : -1;
}

// A, C, G, T, U or N in either case.
bool is_dna_letter(unsigned char c) {
    return c != 0 && std::strchr("ACGTUNacgtun", c) != nullptr;
}

bool is_blank_or_line_end(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text's lines, each without its line end ("\n", "\r" and "\r\n" each end one).
std::vector<std::string> lines_of(const uint8_t* bytes, size_t n) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += char(bytes[i]);
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// The header's name and first word as a chunk.
expected_chunk header_chunk(const std::string& header) {
    std::string name;
    for (char h : header.substr(0, NAME_KEPT))
        name += (h == ' ' || h == '\t') ? '_' : h;
    const size_t from = std::min(header.find_first_not_of(" \t"), header.size());
    std::string word  = header.substr(from, header.find_first_of(" \t", from) - from);
    // The stored name and word are C strings: an embedded NUL ends them.
    return {name.substr(0, name.find('\0')), "", true, word.substr(0, word.find('\0'))};
}

// The letters of a FASTQ sequence line into chunk, counted; returns the characters that have a
// quality letter (every one but blanks).
size_t fastq_sequence_line(const std::string& line, expected_chunk& chunk, expected_file& e,
                           int& window, int& in_window, size_t& dna, size_t& seen) {
    size_t characters = 0;
    for (unsigned char c : line) {
        if (c == ' ' || c == '\t') continue;
        ++characters;
        ++seen;
        if (is_dna_letter(c)) ++dna;
        const int code = code_of(c);
        if (code < 0) continue;
        chunk.codes += char(code);
        const int base  = code & 15;
        const int value = base < 4 ? base : (base == 7 ? 3 : -1);
        if (value < 0) continue;
        ++e.nucleotides[value];
        window = ((window << 2) | value) & 63;
        if (++in_window >= 3) ++e.trinucleotides[window];
    }
    return characters;
}

expected_file read_fastq_plainly(const std::vector<std::string>& lines) {
    expected_file e;
    size_t dna = 0, seen = 0;
    size_t at = 0;
    while (at < lines.size()) {
        if (lines[at].empty()) {
            ++at;
            continue;
        }
        if (lines[at][0] != '@') {
            e.refused = true;
            return e;
        }
        expected_chunk chunk = header_chunk(lines[at].substr(1));
        int window = 0, in_window = 0;
        size_t length = 0;
        for (++at;; ++at) {
            if (at == lines.size() || (!lines[at].empty() && lines[at][0] == '@')) {
                e.refused = true;
                return e;
            }
            if (!lines[at].empty() && lines[at][0] == '+') break;
            length += fastq_sequence_line(lines[at], chunk, e, window, in_window, dna, seen);
        }
        size_t quality = 0;
        for (++at; quality < length; ++at) {
            if (at == lines.size()) {
                e.refused = true;
                return e;
            }
            for (unsigned char c : lines[at])
                if (c < '!' || c > '~' || ++quality > length) {
                    e.refused = true;
                    return e;
                }
        }
        if (!chunk.codes.empty()) e.chunks.push_back(std::move(chunk));
    }
    if (e.chunks.empty() || 2 * dna < seen) e.refused = true;
    return e;
}

expected_file read_plainly(const uint8_t* bytes, size_t n, const std::string& file_name) {
    const std::vector<std::string> lines = lines_of(bytes, n);
    if (lines.size() >= 3 && !lines[0].empty() && lines[0][0] == '@' && !lines[2].empty() &&
        lines[2][0] == '+')
        return read_fastq_plainly(lines);
    expected_file e;
    size_t dna = 0, seen = 0;
    e.chunks.push_back({file_name, "", false, ""});
    size_t column = 1;
    int window = 0, in_window = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = bytes[i];
        if (c == '\n' || c == '\r') {
            column = 1;
            continue;
        }
        if (c == '>' || c == '#' || c == ':') {
            if (column != 1) {
                e.refused = true;
                return e;
            }
            std::string header;
            while (i + 1 < n && bytes[i + 1] != '\n' && bytes[i + 1] != '\r')
                header += char(bytes[++i]);
            e.chunks.push_back(header_chunk(header));
            in_window = 0;
            continue;
        }
        ++column;
        if (!is_blank_or_line_end(c)) ++seen;
        if (is_dna_letter(c)) ++dna;
        const int code = code_of(c);
        if (code < 0) continue;
        e.chunks.back().codes += char(code);
        const int base  = code & 15;
        const int value = base < 4 ? base : (base == 7 ? 3 : -1);  // U counts as T
        if (value < 0) continue;
        ++e.nucleotides[value];
        window = ((window << 2) | value) & 63;
        if (++in_window >= 3) ++e.trinucleotides[window];
    }
    std::vector<expected_chunk> kept;
    for (expected_chunk& chunk : e.chunks)
        if (!chunk.codes.empty()) kept.push_back(std::move(chunk));
    e.chunks = std::move(kept);
    if (e.chunks.empty() || 2 * dna < seen) e.refused = true;
    return e;
}

// rec was read into a record holding the counts of given.
void check_record(const seq_data& rec, const seq_data& given, const expected_file& e) {
    if (rec.nbchunks < 1) fuzz::fail("accepted file has %d chunks", rec.nbchunks);
    if (!rec.data || !rec.chunkname || !rec.chunkword || !rec.chunksize || !rec.chunkstart)
        fuzz::fail("accepted file has a missing table");
    long total = 0;
    for (int i = 0; i < rec.nbchunks; ++i) {
        if (rec.chunksize[i] < 1) fuzz::fail("chunk %d has size %d", i, rec.chunksize[i]);
        if (rec.chunkstart[i] != total)
            fuzz::fail("chunk %d starts at %d, after %ld letters", i, rec.chunkstart[i], total);
        total += rec.chunksize[i];
        if (!rec.chunkname[i]) fuzz::fail("chunk %d has no name", i);
        if (strnlen(rec.chunkname[i], NAME_KEPT + 1) > NAME_KEPT)
            fuzz::fail("chunk %d has a name of more than %zu characters", i, NAME_KEPT);
    }
    if (total != rec.size) fuzz::fail("size %d but the chunks hold %ld letters", rec.size, total);
    for (int p = 0; p < rec.size; ++p)
        if (rec.data[p] >= 32) fuzz::fail("letter %d has code %d", p, rec.data[p]);

    if (static_cast<size_t>(rec.nbchunks) != e.chunks.size())
        fuzz::fail("%d chunks read, %zu expected", rec.nbchunks, e.chunks.size());
    for (int i = 0; i < rec.nbchunks; ++i) {
        const expected_chunk& want = e.chunks[static_cast<size_t>(i)];
        if (want.name != rec.chunkname[i])
            fuzz::fail("chunk %d has a name of %zu characters, %zu expected (\"%.40s...\")", i,
                       std::strlen(rec.chunkname[i]), want.name.size(), want.name.c_str());
        if (want.has_word != (rec.chunkword[i] != nullptr))
            fuzz::fail("chunk %d %s a word", i, want.has_word ? "lacks" : "has");
        if (want.has_word && want.word != rec.chunkword[i])
            fuzz::fail("chunk %d has a word of %zu characters, %zu expected (\"%.40s...\")", i,
                       std::strlen(rec.chunkword[i]), want.word.size(), want.word.c_str());
        if (static_cast<size_t>(rec.chunksize[i]) != want.codes.size() ||
            std::memcmp(rec.data + rec.chunkstart[i], want.codes.data(), want.codes.size()) != 0)
            fuzz::fail("chunk %d holds other letters than the file (%d read, %zu expected)", i,
                       rec.chunksize[i], want.codes.size());
    }
    for (int b = 0; b < 4; ++b)
        if (rec.nucleotide_count[b] != given.nucleotide_count[b] + e.nucleotides[b])
            fuzz::fail("base %d counted %d times, expected %d", b,
                       rec.nucleotide_count[b] - given.nucleotide_count[b], e.nucleotides[b]);
    for (int t = 0; t < 64; ++t)
        if (rec.trinucleotide_count[t] != given.trinucleotide_count[t] + e.trinucleotides[t])
            fuzz::fail("trinucleotide %d counted %d times, expected %d", t,
                       rec.trinucleotide_count[t] - given.trinucleotide_count[t],
                       e.trinucleotides[t]);
}

bool same(const seq_data& a, const seq_data& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A record without tables but with counts already in it (of an earlier file, say): a reading
// adds its counts to them, and a refused reading leaves them as they are.
seq_data record_with_counts(size_t n) {
    seq_data rec{};
    for (int b = 0; b < 4; ++b)
        rec.nucleotide_count[b] = static_cast<int>(n % 1000) * (b + 1);
    for (int t = 0; t < 64; ++t)
        rec.trinucleotide_count[t] = t;
    return rec;
}

// The gzip form of bytes, one member.
std::string gzip_member(const uint8_t* bytes, size_t n) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fuzz::fail("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(n)) + 32, '\0');
    z.next_in   = const_cast<Bytef*>(bytes);
    z.avail_in  = static_cast<uInt>(n);
    z.next_out  = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fuzz::fail("deflate did not finish");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The text of a gzip file through zlib's file functions (which read member after member); false
// when they report an error.
bool gunzip_file(const std::string& path, std::string* text) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) fuzz::fail("gzopen failed");
    char block[4096];
    int got = 0;
    while ((got = gzread(f, block, sizeof block)) > 0)
        text->append(block, static_cast<size_t>(got));
    int error = Z_OK;
    gzerror(f, &error);
    gzclose(f);
    return got == 0 && error == Z_OK;
}

std::string input_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::watch_stderr();
    input_path = fuzz::private_dir() + "/input.fa";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
    // What the file holds, and the text the reader must find in it.
    std::string text(reinterpret_cast<const char*>(bytes), n);
    bool undecodable = false;  // gzip that zlib's file functions refuse
    if (n % 3 == 0) {
        fuzz::write_file(input_path, bytes, n);
        if (n >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
            text.clear();
            undecodable = !gunzip_file(input_path, &text);
        }
    } else if (n % 3 == 1) {
        fuzz::write_file(input_path, gzip_member(bytes, n));
    } else {
        const size_t cut = n > 0 ? bytes[0] % (n + 1) : 0;
        fuzz::write_file(input_path, gzip_member(bytes, cut) + gzip_member(bytes + cut, n - cut));
    }
    const expected_file e =
        read_plainly(reinterpret_cast<const uint8_t*>(text.data()), text.size(), input_path);
    std::FILE* log = n % 2 ? nullptr : fuzz::program_messages();

    reader_limits limits;
    if (n % 3 != 0 && n > 0) limits.kept_at_once = size_t{bytes[n - 1]} * 16;
    size_t letters = 0;
    for (const expected_chunk& chunk : e.chunks)
        letters += chunk.codes.size();
    const bool one_letter_short = !e.refused && n % 4 == 3;
    if (!e.refused && n % 4 == 2) limits.letters = static_cast<int64_t>(letters);
    if (one_letter_short) limits.letters = static_cast<int64_t>(letters) - 1;

    const seq_data given = record_with_counts(n);
    seq_data rec         = given;
    const fuzz::process_watch watch;
    try {
        CreateData(input_path.c_str(), &rec, log, limits);
    } catch (const run_error& refusal) {
        watch.check("a refused reading");
        if (refusal.status != 1) fuzz::fail("a refused file ended with status %d", refusal.status);
        if (refusal.with_usage) fuzz::fail("a refused file asks for the help screen");
        if (refusal.text.rfind("* Error : ", 0) != 0 || refusal.text.back() != '\n')
            fuzz::fail("a refused file says \"%.200s\"", refusal.text.c_str());
        if (!same(rec, given)) fuzz::fail("a refused file changed the record");
        // zlib's file functions stop quietly where a member is followed by other bytes, which the
        // reader refuses: the one refusal of a readable text that is right.
        const bool trailing =
            refusal.text.find("the data after a member is not gzip") != std::string::npos;
        if (one_letter_short) {
            const bool too_large =
                refusal.text == "* Error : file \"" + input_path + "\" is too large\n";
            if (!too_large && !undecodable && !(trailing && n % 3 == 0))
                fuzz::fail("a file of %zu letters read with a limit of one less says \"%.200s\"",
                           letters, refusal.text.c_str());
            return 0;
        }
        if (!e.refused && !undecodable && !(trailing && n % 3 == 0))
            fuzz::fail("a readable file of %zu bytes was refused: %.200s", n, refusal.text.c_str());
        return 0;
    }
    watch.check("an accepted reading");
    if (one_letter_short) fuzz::fail("a file of %zu letters was accepted with one less", letters);
    if (undecodable) fuzz::fail("gzip data that zlib refuses was accepted");
    if (e.refused) fuzz::fail("a file that must be refused was accepted");
    check_record(rec, given, e);
    free_seq_data(&rec);
    if (!same(rec, seq_data{})) fuzz::fail("free_seq_data left the record set");
    return 0;
}
