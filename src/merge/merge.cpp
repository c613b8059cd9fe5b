// The keys file of a job (--merge-keys) and vedo-merge, which puts the jobs' results together in
// the single run's order (see merge.h for the file and the rules).
#include "merge/merge.h"

#include "chain/filters.h"
#include "core/errors.h"
#include "core/letters.h"
#include "order/order.h"
#include "output/output.h"
#include "run/result_file.h"
#include "sequence/input.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <xxhash.h>

namespace {

// The first line of a keys file: its name and the version of its layout, raised whenever the
// layout changes, so that a keys file of another layout is refused by name.
constexpr const char* KEYS_NAME = "#vedo-merge-keys";
constexpr int KEYS_FORMAT       = 3;

// How the chunk lists of the single run are put together (merge.h).
enum class merge_order { by_key, by_chunk2_key, by_chunk1, none };

merge_order order_of_sort(int sort) {
    switch (sort / 10) {
    case 0:
        return merge_order::by_key;
    case 2:
        return merge_order::by_chunk2_key;
    case 1:
    case 3:
    case 7:
        return merge_order::by_chunk1;
    default:
        return merge_order::none;
    }
}

// The format's name in the keys file, or nullptr for a format the merge does not take (several
// lines per record, or track lines or a header that differ from job to job).
const char* format_tag(const options& o) {
    switch (o.format) {
    case standard_format::paf:
        return "paf";
    case standard_format::blast6:
        return "blast6";
    case standard_format::bed:
        return "bed";
    case standard_format::bed2:
        return "bed2";
    case standard_format::maf:
    case standard_format::sam:
        return nullptr;
    case standard_format::none:
        break;
    }
    switch (o.display) {
    case 0:
        return "d0";
    case 2:
        return "d2";
    case 3:
        return "d3";
    default:
        return nullptr;
    }
}

// Lines before the first record: the "# Fields" line of -d 2, the column line of -d 3.
int header_lines(const char* tag) {
    return std::strcmp(tag, "d2") == 0 || std::strcmp(tag, "d3") == 0 ? 1 : 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void merge_error(const std::string& text) {
    throw run_error(1, "* Error : vedo-merge: " + text + "\n");
}

struct xxh3_state_deleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// What tells one input from another: the chunks' names, header words and lengths, and every
// letter code, in order.
uint64_t sequence_hash(const seq_data& seq) {
    const std::unique_ptr<XXH3_state_t, xxh3_state_deleter> state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) == XXH_ERROR) throw std::bad_alloc();
    for (int i = 0; i < seq.nbchunks; ++i) {
        const char* name = seq.chunkname[i];
        XXH3_64bits_update(state.get(), name, std::strlen(name) + 1);
        const char* word    = seq.chunkword != nullptr ? seq.chunkword[i] : nullptr;
        const char has_word = word != nullptr ? 1 : 0;
        XXH3_64bits_update(state.get(), &has_word, 1);
        if (word != nullptr) XXH3_64bits_update(state.get(), word, std::strlen(word) + 1);
        const int32_t size = seq.chunksize[i];
        XXH3_64bits_update(state.get(), &size, sizeof size);
        XXH3_64bits_update(state.get(), seq.data + seq.chunkstart[i],
                           static_cast<size_t>(seq.chunksize[i]));
    }
    return XXH3_64bits_digest(state.get());
}

std::string hex(uint64_t h) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

// The shortest text that reads back as v.
std::string shortest(double v) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::to_string(v);
}

std::string joined(const int* values, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? "," : "") + std::to_string(values[i]);
    return out;
}

// The options that change the records a job writes, beyond the format, -s and -O (their own
// lines), each by the option that sets it and its value in the job's words. The number of
// threads, the piece length, --quiet and the progress do not change a byte of the results.
// Options added since the keys took this form are listed only when given, so that the keys of
// a run without them stay as they were.
std::vector<std::pair<std::string, std::string>> result_options(const options& o) {
    std::string scores;
    if (o.full_matrix) {
        int values[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                values[r * 4 + c] =
                    o.matrix.cell[gv_letter_code[static_cast<unsigned char>("ACGT"[r])]]
                                 [gv_letter_code[static_cast<unsigned char>("ACGT"[c])]];
        scores = joined(values, 16);
    } else {
        scores = joined(o.costs, 4);
    }
    std::string patterns;
    for (int i = 0; i < o.seeds.count; ++i)
        patterns += (i > 0 ? "," : "") + o.seeds.pattern[i];
    const bool computed                                   = o.lambda < 0 && o.K < 0;
    std::vector<std::pair<std::string, std::string>> rows = {
        {"-r", std::to_string(o.reverse)},
        {"-l", std::to_string(o.lowercase)},
        {"-T", std::to_string(o.tandem)},
        {"-M/-C", scores},
        {"-G", std::to_string(o.gap_open) + "," + std::to_string(o.gap_extend)},
        {"-M/-C (largest |score| given)", std::to_string(o.max_abs_cost)},
        {"-X", std::to_string(o.xdrop)},
        {"-E", shortest(o.expectation)},
        {"-L", computed ? "computed" : shortest(o.lambda) + "," + shortest(o.K)},
        {"-e", shortest(o.entropy)},
        {"--gapped-stats", o.gapped_stats ? "on" : "off"},
        {"-p", patterns},
        {"-c", std::to_string(o.hitcriterion)},
        {"-t", shortest(o.trim)},
        {"-m", std::to_string(o.mutations)},
        {"-i", std::to_string(o.indels)},
        {"-a", std::to_string(o.alpha)},
        {"-W", std::to_string(o.window_min) + "," + std::to_string(o.window_max)},
        {"-w", shortest(o.window_coef)},
    };
    // The options added since keys were first written are listed only when given, so that the
    // keys of the other runs stay as they were. The trained scores are in -M/-C and -G by then;
    // --train is told too.
    if (o.train) rows.emplace_back("--train", "on");
    if (o.realign) rows.emplace_back("--realign", "on");
    if (o.cull) rows.emplace_back("--cull", "on");
    if (o.max_occurrences == MAX_OCCURRENCES_AUTO)
        rows.emplace_back("--max-occurrences", "auto");
    else if (o.max_occurrences > 0)
        rows.emplace_back("--max-occurrences", std::to_string(o.max_occurrences));
    if (o.extend_far) rows.emplace_back("--extend-far", "on");
    if (o.extend_far && o.far_xdrop > 0)
        rows.emplace_back("--far-xdrop", std::to_string(o.far_xdrop));
    // The patterns chosen are in -p; every job of a split run chooses the same ones.
    if (o.seeds_auto) rows.emplace_back("--seeds", "auto");
    if (o.min_length > 0) rows.emplace_back("--min-length", std::to_string(o.min_length));
    if (o.min_identity > 0) rows.emplace_back("--min-identity", shortest(o.min_identity));
    if (o.one_to_one) rows.emplace_back("--one-to-one", "on");
    return rows;
}

// A stream that keeps the hash of each line written to it (its line end left out) and nothing
// else: the results are written to it a second time, so the keys hold the hash of every line of
// the results file without the results being held in memory.
struct line_hashes {
    std::string line;  // the line being written
    std::vector<uint64_t> hash;
    bool failed = false;
};

ssize_t hash_lines(void* cookie, const char* buffer, size_t size) {
    line_hashes& h = *static_cast<line_hashes*>(cookie);
    try {
        size_t at = 0;
        while (at < size) {
            const void* found = std::memchr(buffer + at, '\n', size - at);
            if (found == nullptr) {
                h.line.append(buffer + at, size - at);
                break;
            }
            const size_t end = static_cast<size_t>(static_cast<const char*>(found) - buffer);
            h.line.append(buffer + at, end - at);
            h.hash.push_back(XXH3_64bits(h.line.data(), h.line.size()));
            h.line.clear();
            at = end + 1;
        }
    } catch (const std::bad_alloc&) {
        h.failed = true;
        return 0;
    }
    return static_cast<ssize_t>(size);
}

// The hashes of the lines display_MA_list writes for head. Warnings it gives were given when the
// results were written: the log is silenced meanwhile.
std::vector<uint64_t> results_line_hashes(search_context& ctx, MA* head) {
    line_hashes h;
    cookie_io_functions_t io{};
    io.write          = hash_lines;
    std::FILE* stream = fopencookie(&h, "w", io);
    if (stream == nullptr) throw std::bad_alloc();
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    std::FILE* const log = ctx.log;
    ctx.log              = nullptr;
    try {
        display_MA_list(ctx, head, stream);
    } catch (...) {
        ctx.log = log;
        std::fclose(stream);
        throw;
    }
    ctx.log            = log;
    const bool written = std::fclose(stream) == 0;
    if (!written || h.failed) throw std::bad_alloc();
    if (!h.line.empty()) h.hash.push_back(XXH3_64bits(h.line.data(), h.line.size()));
    return std::move(h.hash);
}

}  // namespace

void check_merge_keys_options(const options& o) {
    if (o.selected_chunk != 0)
        command_line_error("\"--merge-keys\" and \"-S\"",
                           " do not go together: -S computes the E-values of its chunk alone, ",
                           "--chunks A-B those of the whole run");
    if (format_tag(o) == nullptr)
        command_line_error("\"--merge-keys\"", " takes the formats -d 0, -d 2, -d 3 and --format ",
                           "paf, blast6, bed, bed2 (one line per record)");
    if (order_of_sort(o.sort) == merge_order::none)
        command_line_error("\"--merge-keys\"", " takes the -s codes 0-8, 10-18, 20-28, 30-38 ",
                           "and 70-78 (the other chunk modes sort across the chunks again)");
}

void write_merge_keys(search_context& ctx, MA* head, std::FILE* out) {
    const options& o     = ctx.opt;
    const seq_data& s1   = ctx.seq[0];
    const seq_data& s2   = ctx.seq[1];
    const sort_setting s = sort_setting_of(ctx);
    // With --one-to-one the job writes every record (its output_limit is the largest) and the
    // keys tell the -O given, which vedo-merge applies after its choice.
    const long limit = o.output_limit;
    long records     = 0;
    for (const MA* ma = head; ma != nullptr && records < limit; ma = ma->next)
        ++records;
    const char* tag                    = format_tag(o);
    const int header                   = header_lines(tag);
    const std::vector<uint64_t> hashes = results_line_hashes(ctx, head);
    if (hashes.size() != static_cast<size_t>(header + records))
        throw run_error(1, "* Error : --merge-keys: the results hold " +
                               std::to_string(hashes.size()) + " lines, not " +
                               std::to_string(header + records) + "\n");
    std::fprintf(out, "%s\t%d\n#version\t%s\n#files\t%d", KEYS_NAME, KEYS_FORMAT, VEDO_VERSION,
                 ctx.nb_files);
    for (int i = 0; i < ctx.nb_files; ++i)
        std::fprintf(out, "\t%s", ctx.file_name[i].c_str());
    const uint64_t hash1 = sequence_hash(s1);
    const uint64_t hash2 = ctx.nb_files == 2 ? sequence_hash(s2) : hash1;
    std::fprintf(out, "\n#first\t%d\t%d\t%s\n#second\t%d\t%d\t%s\n", s1.nbchunks, s1.size,
                 hex(hash1).c_str(), s2.nbchunks, s2.size, hex(hash2).c_str());
    const bool range = o.chunk_first > 0;
    std::fprintf(out, "#chunks\t%d\t%d\n", range ? o.chunk_first : 1,
                 range ? o.chunk_last : s1.nbchunks);
    std::fprintf(out, "#format\t%s\n#sort\t%d\n#limit\t%ld\n", tag, o.sort,
                 o.deferred_limit > 0 ? static_cast<long>(o.deferred_limit) : limit);
    for (const auto& [name, value] : result_options(o))
        std::fprintf(out, "#option\t%s\t%s\n", name.c_str(), value.c_str());
    std::fprintf(out, "#header\t%d", header);
    for (int i = 0; i < header; ++i)
        std::fprintf(out, "\t%s", hex(hashes[static_cast<size_t>(i)]).c_str());
    std::fprintf(out, "\n#records\t%ld\n", records);
    long written = 0;
    for (const MA* ma = head; ma != nullptr && written < limit; ma = ma->next, ++written) {
        const tabular_record t = tabular_values(ctx, ma);
        const long start2      = std::min(t.sstart, t.send) - 1;
        const long end2        = std::max(t.sstart, t.send);
        std::fprintf(out,
                     "%d\t%d\t%c\t%d\t%d\t%ld\t%ld\t%ld\t%ld\t%ld\t%.17g\t%.17g\t%016" PRIx64 "\n",
                     ma->chunk1 + 1, ma->chunk2 + 1, ma->reverse ? '-' : '+', ma->score,
                     s.key(ma, s.first) & 0x7FFFFFFF, t.qstart - 1, t.qend, start2, end2, t.length,
                     t.identity, t.evalue, hashes[static_cast<size_t>(header + written)]);
    }
}

// ---------------------------------------------------------------------------------------------
// vedo-merge

namespace {

struct key_record {
    int chunk1, chunk2;
    bool reverse;
    int score, key;
    long start1, end1, start2, end2, length;
    double identity, evalue;
    uint64_t line_hash;  // of the results line, its line end left out
};

struct job {
    std::string results_name, keys_name;
    std::vector<std::string> files;
    int nbchunks1 = 0, size1 = 0, nbchunks2 = 0, size2 = 0;
    uint64_t hash1 = 0, hash2 = 0;  // sequence_hash of the first and the second file
    int first = 0, last = 0;
    std::string format;
    int sort   = 0;
    long limit = 0;
    int header = 0;
    std::vector<uint64_t> header_hash;
    // What the jobs of one run share, each as (what, its value): the version, the input files,
    // the format, -s, -O and the options that change results; not the chunk range.
    std::vector<std::pair<std::string, std::string>> run;
    std::vector<std::string> header_text;  // the results' header lines, line ends included
    std::vector<std::string> lines;        // the records' lines, line ends included
    std::vector<key_record> keys;
};

std::string read_whole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) merge_error("cannot read \"" + name + "\"");
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) merge_error("cannot read \"" + name + "\"");
    return s.str();
}

// The lines of a file, each with its line end; a last line without one is refused.
std::vector<std::string> lines_of(const std::string& name) {
    const std::string text = read_whole(name);
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            merge_error("\"" + name + "\" ends in the middle of a line: it is truncated");
        out.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    return out;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out;
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t at = 0;
    for (;;) {
        const size_t tab = text.find('\t', at);
        out.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return out;
}

[[noreturn]] void bad_keys(const job& j, size_t line, const std::string& what) {
    merge_error("\"" + j.keys_name + "\", line " + std::to_string(line + 1) + ": " + what);
}

long number(const job& j, size_t line, const std::string& text, long min, long max) {
    char* stop   = nullptr;
    errno        = 0;
    const long v = std::strtol(text.c_str(), &stop, 10);
    if (text.empty() || *stop != '\0' || errno == ERANGE || v < min || v > max)
        bad_keys(j, line,
                 "\"" + text + "\" is not a number from " + std::to_string(min) + " to " +
                     std::to_string(max));
    return v;
}

// The "#name" line at index line: its fields after the name, at least count of them.
std::vector<std::string> header_field(const job& j, const std::vector<std::string>& lines,
                                      size_t line, const char* name, size_t count) {
    if (line >= lines.size()) bad_keys(j, line, std::string("no \"#") + name + "\" line");
    std::vector<std::string> f = fields_of(lines[line]);
    if (f[0] != std::string("#") + name || f.size() < count + 1)
        bad_keys(j, line, std::string("the \"#") + name + "\" line was expected");
    f.erase(f.begin());
    return f;
}

uint64_t hash_field(const job& j, size_t line, const std::string& text) {
    char* stop       = nullptr;
    errno            = 0;
    const uint64_t v = std::strtoull(text.c_str(), &stop, 16);
    if (text.size() != 16 || *stop != '\0' || errno == ERANGE ||
        text.find_first_not_of("0123456789abcdef") != std::string::npos)
        bad_keys(j, line, "\"" + text + "\" is not a hash (16 hexadecimal digits)");
    return v;
}

std::string describe_input(int nbchunks, int size, uint64_t hash) {
    return std::to_string(nbchunks) + " sequences, " + std::to_string(size) + " letters, hash " +
           hex(hash);
}

// Whether the job's run has --one-to-one, which the merge applies.
bool one_to_one_run(const job& j) {
    for (const auto& [name, value] : j.run)
        if (name == "--one-to-one") return true;
    return false;
}

void read_keys(job& j) {
    const std::vector<std::string> lines = lines_of(j.keys_name);
    const std::vector<std::string> magic =
        lines.empty() ? std::vector<std::string>{} : fields_of(lines[0]);
    if (magic.size() != 2 || magic[0] != KEYS_NAME || magic[1].empty() ||
        magic[1].find_first_not_of("0123456789") != std::string::npos || magic[1].size() > 6)
        merge_error("\"" + j.keys_name + "\" is not a keys file of vedo --merge-keys");
    if (std::stoi(magic[1]) != KEYS_FORMAT)
        merge_error("\"" + j.keys_name + "\" is a keys file of format " + magic[1] +
                    ", written by " + (std::stoi(magic[1]) < KEYS_FORMAT ? "an older" : "a newer") +
                    " vedo; this vedo-merge reads format " + std::to_string(KEYS_FORMAT) +
                    ": run the job again with the vedo of this vedo-merge");
    size_t at                  = 1;
    const std::string version  = header_field(j, lines, at++, "version", 1)[0];
    std::vector<std::string> f = header_field(j, lines, at, "files", 2);
    const long nb_files        = number(j, at, f[0], 1, 2);
    if (f.size() != static_cast<size_t>(nb_files) + 1)
        bad_keys(j, at, "the number of file names is not the one given");
    ++at;
    j.files.assign(f.begin() + 1, f.end());
    f           = header_field(j, lines, at, "first", 3);
    j.nbchunks1 = static_cast<int>(number(j, at, f[0], 1, 2147483647L));
    j.size1     = static_cast<int>(number(j, at, f[1], 1, 2147483647L));
    j.hash1     = hash_field(j, at++, f[2]);
    f           = header_field(j, lines, at, "second", 3);
    j.nbchunks2 = static_cast<int>(number(j, at, f[0], 1, 2147483647L));
    j.size2     = static_cast<int>(number(j, at, f[1], 1, 2147483647L));
    j.hash2     = hash_field(j, at++, f[2]);
    f           = header_field(j, lines, at, "chunks", 2);
    j.first     = static_cast<int>(number(j, at, f[0], 1, j.nbchunks1));
    j.last      = static_cast<int>(number(j, at, f[1], j.first, j.nbchunks1));
    ++at;
    j.format = header_field(j, lines, at++, "format", 1)[0];
    j.sort   = static_cast<int>(number(j, at, header_field(j, lines, at, "sort", 1)[0], 0, 89));
    if (order_of_sort(j.sort) == merge_order::none)
        bad_keys(j, at, "the merge does not take -s " + std::to_string(j.sort));
    ++at;
    j.limit = number(j, at, header_field(j, lines, at, "limit", 1)[0], 1, 2147483647L);
    ++at;
    std::string files;
    for (const std::string& name : j.files)
        files += (files.empty() ? "\"" : ", \"") + name + "\"";
    j.run = {{"the vedo version", version},
             {"the input files", files},
             {"the first file", describe_input(j.nbchunks1, j.size1, j.hash1)},
             {"the second file", describe_input(j.nbchunks2, j.size2, j.hash2)},
             {"the format", j.format},
             {"-s", std::to_string(j.sort)},
             {"-O", std::to_string(j.limit)}};
    while (at < lines.size() && lines[at].rfind("#option\t", 0) == 0) {
        f = fields_of(lines[at]);
        if (f.size() != 3)
            bad_keys(j, at, "an \"#option\" line of a name and a value was expected");
        j.run.emplace_back(f[1], f[2]);
        ++at;
    }
    f        = header_field(j, lines, at, "header", 1);
    j.header = static_cast<int>(number(j, at, f[0], 0, 1));
    if (f.size() != static_cast<size_t>(j.header) + 1)
        bad_keys(j, at, "the number of header hashes is not the one given");
    for (int i = 0; i < j.header; ++i)
        j.header_hash.push_back(hash_field(j, at, f[static_cast<size_t>(i) + 1]));
    ++at;
    // A job of a run with --one-to-one holds every record: the merge chooses, then cuts.
    const long records = number(j, at, header_field(j, lines, at, "records", 1)[0], 0,
                                one_to_one_run(j) ? 2147483647L : j.limit);
    ++at;
    if (lines.size() != at + static_cast<size_t>(records))
        merge_error("\"" + j.keys_name + "\" holds " + std::to_string(lines.size() - at) +
                    " records where its header announces " + std::to_string(records));
    for (size_t i = at; i < lines.size(); ++i) {
        f = fields_of(lines[i]);
        if (f.size() != 13 || (f[2] != "+" && f[2] != "-"))
            bad_keys(j, i,
                     "a record of 13 fields (chunk1, chunk2, strand, ..., the line's hash) was "
                     "expected");
        key_record k;
        k.chunk1   = static_cast<int>(number(j, i, f[0], j.first, j.last));
        k.chunk2   = static_cast<int>(number(j, i, f[1], 1, j.nbchunks2));
        k.reverse  = f[2] == "-";
        k.score    = static_cast<int>(number(j, i, f[3], -2147483647L - 1, 2147483647L));
        k.key      = static_cast<int>(number(j, i, f[4], 0, 2147483647L));
        k.start1   = number(j, i, f[5], 0, j.size1);
        k.end1     = number(j, i, f[6], k.start1, j.size1);
        k.start2   = number(j, i, f[7], 0, j.size2);
        k.end2     = number(j, i, f[8], k.start2, j.size2);
        k.length   = number(j, i, f[9], 0, 2147483647L);
        char* stop = nullptr;
        k.identity = std::strtod(f[10].c_str(), &stop);
        if (f[10].empty() || *stop != '\0') bad_keys(j, i, "the identity is not a number");
        k.evalue = std::strtod(f[11].c_str(), &stop);
        if (f[11].empty() || *stop != '\0' || !(k.evalue >= 0.0))
            bad_keys(j, i, "the E-value is not a number");
        k.line_hash = hash_field(j, i, f[12]);
        j.keys.push_back(k);
    }
}

uint64_t line_hash(const std::string& line) {
    const size_t length = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    return XXH3_64bits(line.data(), length);
}

// The results file of a job: as many lines as its keys file describes, each the line whose hash
// the keys file holds. A file none of whose records is one the keys describe is another job's
// (keys files exchanged, or the results of another run); a few lines that differ were edited.
void read_results(job& j) {
    std::vector<std::string> lines = lines_of(j.results_name);
    const size_t expected          = static_cast<size_t>(j.header) + j.keys.size();
    if (lines.size() != expected)
        merge_error("\"" + j.results_name + "\" holds " + std::to_string(lines.size()) +
                    " lines where its keys file \"" + j.keys_name + "\" announces " +
                    std::to_string(expected) + ": they are not the results of one run");
    size_t differing = 0, first_differing = expected, records_differing = 0;
    for (size_t i = 0; i < expected; ++i) {
        const bool is_header = i < static_cast<size_t>(j.header);
        const uint64_t wanted =
            is_header ? j.header_hash[i] : j.keys[i - static_cast<size_t>(j.header)].line_hash;
        if (line_hash(lines[i]) == wanted) continue;
        if (differing++ == 0) first_differing = i;
        if (!is_header) ++records_differing;
    }
    if (!j.keys.empty() && records_differing == j.keys.size())
        merge_error("\"" + j.results_name + "\" is not the results file of the keys file \"" +
                    j.keys_name + "\": none of its records is one the keys file describes");
    if (differing > 0)
        merge_error("\"" + j.results_name + "\", line " + std::to_string(first_differing + 1) +
                    ": not the line the keys file \"" + j.keys_name + "\" describes (" +
                    std::to_string(differing) + " of its " + std::to_string(expected) +
                    " lines differ): the file was changed after the run");
    j.header_text.assign(lines.begin(), lines.begin() + j.header);
    j.lines.assign(lines.begin() + j.header, lines.end());
}

// Whether a goes before b in the single run's output (records of different chunks; within a
// chunk the job's order stands).
bool goes_before(merge_order order, const key_record& a, const key_record& b) {
    switch (order) {
    case merge_order::by_chunk2_key:
        if (a.chunk2 != b.chunk2) return a.chunk2 < b.chunk2;
        [[fallthrough]];
    case merge_order::by_key:
        if (a.key != b.key) return a.key > b.key;
        return a.chunk1 < b.chunk1;
    case merge_order::by_chunk1:
    case merge_order::none:
        break;
    }
    return a.chunk1 < b.chunk1;
}

// The jobs must be of one run: the same version, input files and options. The run most jobs
// share is taken as the run (the first job's on a tie), and the first job of another is named
// with every value in which it differs.
void check_fingerprints(const std::vector<job>& jobs) {
    size_t reference = 0, most = 0;
    for (size_t k = 0; k < jobs.size(); ++k) {
        const size_t same = static_cast<size_t>(std::count_if(
            jobs.begin(), jobs.end(), [&](const job& j) { return j.run == jobs[k].run; }));
        if (same > most) {
            most      = same;
            reference = k;
        }
    }
    const job& r = jobs[reference];
    for (const job& j : jobs) {
        if (j.run == r.run) continue;
        std::string what;
        const auto value_in = [](const job& in, const std::string& name) {
            for (const auto& entry : in.run)
                if (entry.first == name) return entry.second;
            return std::string("(not given)");
        };
        const auto add = [&](const std::string& name, const std::string& here,
                             const std::string& there) {
            what += (what.empty() ? "" : "; ") + name + ": " + here + " in it, " + there +
                    " in \"" + r.keys_name + "\"";
        };
        for (const auto& entry : j.run)
            if (value_in(r, entry.first) != entry.second)
                add(entry.first, entry.second, value_in(r, entry.first));
        for (const auto& entry : r.run)
            if (value_in(j, entry.first) == "(not given)")
                add(entry.first, "(not given)", entry.second);
        merge_error("\"" + j.keys_name + "\" does not belong with the other jobs: " + what);
    }
}

// The jobs must be of one run (check_fingerprints) with the same header, their chunk ranges one
// after the other from the first chunk to the last.
void check_jobs(std::vector<job>& jobs) {
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const job& a, const job& b) { return a.first < b.first; });
    check_fingerprints(jobs);
    const job& j0 = jobs.front();
    for (const job& j : jobs) {
        if (j.header_text != j0.header_text)
            merge_error("\"" + j.results_name + "\" and \"" + j0.results_name +
                        "\" start with different header lines");
    }
    int next = 1;
    for (const job& j : jobs) {
        if (j.first != next)
            merge_error(j.first < next ? "the chunks " + std::to_string(j.first) + "-" +
                                             std::to_string(j.last) + " of \"" + j.keys_name +
                                             "\" are also in another job"
                                       : "no job holds the chunks " + std::to_string(next) + "-" +
                                             std::to_string(j.first - 1));
        next = j.last + 1;
    }
    if (next != j0.nbchunks1 + 1)
        merge_error("no job holds the chunks " + std::to_string(next) + "-" +
                    std::to_string(j0.nbchunks1));
    const merge_order order = order_of_sort(j0.sort);
    for (const job& j : jobs)
        for (size_t i = 1; i < j.keys.size(); ++i)
            if (goes_before(order, j.keys[i], j.keys[i - 1]))
                merge_error("\"" + j.keys_name + "\": record " + std::to_string(i + 1) +
                            " comes before the one above it in the order of -s " +
                            std::to_string(j.sort));
}

// The records of the single run: (job, index) pairs in output order, at most the limit. With
// --one-to-one, the choice among all of them in that order first (src/chain/filters.h).
std::vector<std::pair<size_t, size_t>> merged_order(const std::vector<job>& jobs) {
    const merge_order order = order_of_sort(jobs.front().sort);
    const bool one_to_one   = one_to_one_run(jobs.front());
    const size_t limit =
        one_to_one ? std::numeric_limits<size_t>::max() : static_cast<size_t>(jobs.front().limit);
    std::vector<size_t> at(jobs.size(), 0);
    std::vector<std::pair<size_t, size_t>> out;
    while (out.size() < limit) {
        size_t best = jobs.size();
        for (size_t k = 0; k < jobs.size(); ++k) {
            if (at[k] >= jobs[k].keys.size()) continue;
            if (best == jobs.size() ||
                goes_before(order, jobs[k].keys[at[k]], jobs[best].keys[at[best]]))
                best = k;
        }
        if (best == jobs.size()) break;
        out.emplace_back(best, at[best]++);
    }
    if (!one_to_one) return out;
    std::vector<filter_record> records;
    records.reserve(out.size());
    for (const auto& [k, i] : out) {
        const key_record& r = jobs[k].keys[i];
        records.push_back({.chunk1   = r.chunk1 - 1,
                           .chunk2   = r.chunk2 - 1,
                           .reverse  = r.reverse,
                           .score    = r.score,
                           .start1   = r.start1,
                           .end1     = r.end1,
                           .start2   = r.start2,
                           .end2     = r.end2,
                           .length   = r.length,
                           .identity = r.identity});
    }
    const std::vector<char> keep = one_to_one_keep(records);
    std::vector<std::pair<size_t, size_t>> chosen;
    for (size_t n = 0; n < out.size() && chosen.size() < static_cast<size_t>(jobs.front().limit);
         ++n)
        if (keep[n]) chosen.push_back(out[n]);
    return chosen;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bases covered by the intervals of each chunk (0-based, end-exclusive).
long covered_bases(std::map<int, std::vector<std::pair<long, long>>>& by_chunk) {
    long total = 0;
    for (auto& [chunk, spans] : by_chunk) {
        std::sort(spans.begin(), spans.end());
        long end = -1;
        for (const auto& [from, to] : spans) {
            if (from >= end) {
                total += to - from;
                end = to;
            } else if (to > end) {
                total += to - end;
                end = to;
            }
        }
    }
    return total;
}

void write_summary(const std::vector<job>& jobs,
                   const std::vector<std::pair<size_t, size_t>>& order, std::FILE* out) {
    const job& j0 = jobs.front();
    std::map<int, std::vector<std::pair<long, long>>> first, second;
    double identity_sum = 0, weighted_sum = 0, length_sum = 0;
    for (const auto& [k, i] : order) {
        const key_record& r = jobs[k].keys[i];
        first[r.chunk1].emplace_back(r.start1, r.end1);
        second[r.chunk2].emplace_back(r.start2, r.end2);
        identity_sum += r.identity;
        weighted_sum += r.identity * static_cast<double>(r.length);
        length_sum += static_cast<double>(r.length);
    }
    const std::string name1 = base_name(j0.files[0]);
    const std::string name2 = base_name(j0.files.size() == 2 ? j0.files[1] : j0.files[0]);
    std::fprintf(out, "# first\tsecond\talignments\tfirst length\tfirst covered\tsecond "
                      "length\tsecond covered\tmean identity\tidentity weighted by length\n");
    const double n = static_cast<double>(order.size());
    std::fprintf(out, "%s\t%s\t%zu\t%d\t%ld\t%d\t%ld\t%.2f\t%.2f\n", name1.c_str(), name2.c_str(),
                 order.size(), j0.size1, covered_bases(first), j0.size2, covered_bases(second),
                 n > 0 ? identity_sum / n : 0.0, length_sum > 0 ? weighted_sum / length_sum : 0.0);
}

// The dot plot of the merged records, drawn as the single run's --dotplot draws it: the input
// files are read again for their sequences' names and lengths.
void write_merged_dotplot(const std::vector<job>& jobs,
                          const std::vector<std::pair<size_t, size_t>>& order, bool html,
                          std::FILE* out) {
    const job& j0 = jobs.front();
    search_context ctx;
    ctx.log      = stderr;
    ctx.nb_files = static_cast<int>(j0.files.size());
    for (int i = 0; i < ctx.nb_files; ++i) {
        ctx.file_name[i] = j0.files[static_cast<size_t>(i)];
        if (is_standard_input(ctx.file_name[i].c_str()))
            merge_error("the jobs read standard input: there is no file to draw the dot plot of");
    }
    CreateData(ctx.file_name[0].c_str(), &ctx.seq[0], nullptr);
    if (ctx.nb_files == 2)
        CreateData(ctx.file_name[1].c_str(), &ctx.seq[1], nullptr);
    else
        ctx.seq[1] = ctx.seq[0];
    for (int i = 0; i < 2; ++i) {
        const seq_data& seq = ctx.seq[i];
        if (seq.nbchunks != (i == 0 ? j0.nbchunks1 : j0.nbchunks2) ||
            seq.size != (i == 0 ? j0.size1 : j0.size2) ||
            sequence_hash(seq) != (i == 0 ? j0.hash1 : j0.hash2))
            merge_error("the input files are no longer those the jobs read: \"" +
                        ctx.file_name[ctx.nb_files == 2 ? i : 0] +
                        "\" has other sequences or letters");
    }
    ctx.opt.output_limit = static_cast<int>(j0.limit);
    std::vector<MA> records(order.size());
    for (size_t n = 0; n < order.size(); ++n) {
        const key_record& r = jobs[order[n].first].keys[order[n].second];
        MA& ma              = records[n];
        ma                  = MA{};
        ma.chunk1           = r.chunk1 - 1;
        ma.chunk2           = r.chunk2 - 1;
        ma.reverse          = r.reverse ? 1 : 0;
        const long C        = ctx.seq[0].chunksize[ma.chunk1];
        ma.left1            = static_cast<int>(r.reverse ? C - r.end1 : r.start1);
        ma.right1           = static_cast<int>(r.reverse ? C - r.start1 : r.end1);
        ma.left2            = static_cast<int>(r.start2);
        ma.right2           = static_cast<int>(r.end2);
        ma.next             = n + 1 < order.size() ? &records[n + 1] : nullptr;
    }
    if (!html) {
        write_dotplot(ctx, records.empty() ? nullptr : &records[0], out);
        return;
    }
    std::vector<plot_record> shown;
    for (const auto& [j, k] : order) {
        if (shown.size() >= static_cast<size_t>(j0.limit)) break;
        const key_record& r = jobs[j].keys[k];
        shown.push_back(plot_record{r.chunk1 - 1, r.chunk2 - 1, r.reverse, r.start1 + 1, r.end1,
                                    r.reverse ? r.end2 : r.start2 + 1,
                                    r.reverse ? r.start2 + 1 : r.end2, r.length, r.identity,
                                    r.evalue});
    }
    write_dotplot_html(ctx, shown, out);
}

constexpr const char* MERGE_USAGE =
    "usage: vedo-merge [-o FILE] [--dotplot FILE.svg|FILE.html] [--summary FILE] RESULTS KEYS "
    "[RESULTS KEYS ...]\n"
    "  puts the results of vedo jobs run with --chunks A-B and --merge-keys KEYS together into\n"
    "  the output of the single run (every chunk range once, in any order)\n"
    "       vedo-merge --plan N FILE\n"
    "  prints the --chunks ranges of at most N jobs of about equal length over the sequences of\n"
    "  FILE, one per line\n";

// --plan N FILE: min(N, chunks) ranges of consecutive chunks, each ending where the running
// length comes closest to its share of the whole, every range holding at least one chunk.
void write_plan(const std::string& count, const std::string& file, std::FILE* out) {
    char* stop   = nullptr;
    errno        = 0;
    const long n = std::strtol(count.c_str(), &stop, 10);
    if (count.empty() || *stop != '\0' || errno == ERANGE || n < 1 || n > 1000000)
        merge_error("\"--plan\" is followed by \"" + count +
                    "\", which is not a number of jobs from 1 to 1000000");
    seq_data seq{};
    CreateData(file.c_str(), &seq, nullptr);
    std::vector<long long> prefix(static_cast<size_t>(seq.nbchunks) + 1, 0);
    for (int i = 0; i < seq.nbchunks; ++i)
        prefix[static_cast<size_t>(i) + 1] = prefix[static_cast<size_t>(i)] + seq.chunksize[i];
    const int chunks = seq.nbchunks;
    free_seq_data(&seq);
    const int jobs = static_cast<int>(std::min<long>(n, chunks));
    // A job takes whole sequences of the first file: say so when there are fewer than asked for,
    // or a genome of one sequence would quietly become one job.
    if (jobs < n)
        std::fprintf(stderr,
                     "* Warning : vedo-merge: \"%s\" holds %d sequence%s, so the plan has %d job%s "
                     "rather than %ld: a job takes whole sequences of the first file\n",
                     file.c_str(), chunks, chunks == 1 ? "" : "s", jobs, jobs == 1 ? "" : "s", n);
    const long double total = static_cast<long double>(prefix.back());
    int begin               = 0;  // 0-based first chunk of the range
    for (int g = 0; g < jobs; ++g) {
        int end = chunks;  // exclusive
        if (g + 1 < jobs) {
            const long double target = total * (g + 1) / jobs;
            const int last_end       = chunks - (jobs - g - 1);
            end                      = begin + 1;
            for (int e = begin + 2; e <= last_end; ++e)
                if (std::fabs(static_cast<long double>(prefix[static_cast<size_t>(e)]) - target) <
                    std::fabs(static_cast<long double>(prefix[static_cast<size_t>(end)]) - target))
                    end = e;
        }
        std::fprintf(out, "%d-%d\n", begin + 1, end);
        begin = end;
    }
}

struct merge_command {
    std::string output, dotplot, summary;
    std::vector<std::string> files;
};

merge_command parse_merge(int argc, char** argv) {
    merge_command mc;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string* target = nullptr;
        std::string name;
        for (const char* option : {"-o", "--dotplot", "--summary"}) {
            const std::string o = option;
            if (a == o || (o.size() > 2 && a.rfind(o + "=", 0) == 0)) {
                target = o == "-o" ? &mc.output : o == "--dotplot" ? &mc.dotplot : &mc.summary;
                name   = o;
            }
        }
        if (target == nullptr) {
            if (a.size() > 1 && a[0] == '-')
                throw run_error(1, "* Error : vedo-merge: \"" + a + "\" is not an option\n" +
                                       MERGE_USAGE);
            mc.files.push_back(a);
            continue;
        }
        if (a.size() > name.size())
            *target = a.substr(name.size() + 1);
        else if (i + 1 < argc)
            *target = argv[++i];
        if (target->empty())
            throw run_error(1, "* Error : vedo-merge: \"" + name + "\" found without filename\n" +
                                   MERGE_USAGE);
    }
    if (mc.files.empty() || mc.files.size() % 2 != 0)
        throw run_error(1, std::string("* Error : vedo-merge: give the results and the keys file "
                                       "of each job, in pairs\n") +
                               MERGE_USAGE);
    return mc;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && same_file(sa, sb);
}

// The -o, --dotplot and --summary files of a merge, by option.
std::vector<std::pair<const char*, const std::string*>> outputs_of(const merge_command& mc) {
    std::vector<std::pair<const char*, const std::string*>> out;
    if (!mc.output.empty()) out.emplace_back("-o", &mc.output);
    if (!mc.dotplot.empty()) out.emplace_back("--dotplot", &mc.dotplot);
    if (!mc.summary.empty()) out.emplace_back("--summary", &mc.summary);
    return out;
}

[[noreturn]] void refuse_output(const char* option, const std::string& name,
                                const std::string& what) {
    merge_error("\"" + std::string(option) + "\" names \"" + name + "\", which is also " + what +
                ": it would be replaced");
}

// Refuses an output file that is one of the results or keys files of the merge, or another of
// its output files, by its name or by the file it is (links followed), as vedo does for -o.
// Nothing has been opened for writing yet.
void check_merge_outputs(const merge_command& mc) {
    const auto outputs = outputs_of(mc);
    for (size_t o = 0; o < outputs.size(); ++o) {
        const auto& [option, name] = outputs[o];
        for (size_t i = 0; i < mc.files.size(); ++i)
            if (*name == mc.files[i] || same_file(*name, mc.files[i]))
                refuse_output(option, *name,
                              std::string(i % 2 == 0 ? "the results file \"" : "the keys file \"") +
                                  mc.files[i] + "\" of a job");
        for (size_t p = 0; p < o; ++p) {
            struct stat st;
            const bool regular = stat(name->c_str(), &st) != 0 || S_ISREG(st.st_mode);
            if (regular && (*name == *outputs[p].second || same_file(*name, *outputs[p].second)))
                refuse_output(option, *name, std::string("the \"") + outputs[p].first + "\" file");
        }
    }
}

// Refuses an output file that is a sequence file the jobs read (the dot plot reads them again).
void check_outputs_against_sequences(const merge_command& mc, const std::vector<job>& jobs) {
    for (const auto& [option, name] : outputs_of(mc))
        for (const job& j : jobs)
            for (const std::string& file : j.files)
                if (!is_standard_input(file.c_str()) && same_file(*name, file))
                    refuse_output(option, *name,
                                  "the sequence file \"" + file + "\" the jobs read");
}

}  // namespace

int run_merge(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(MERGE_USAGE, stdout);
            return 0;
        }
    if (argc >= 2 && std::strcmp(argv[1], "--plan") == 0) {
        try {
            if (argc != 4)
                throw run_error(1, std::string("* Error : vedo-merge: \"--plan\" takes a number "
                                               "of jobs and a file\n") +
                                       MERGE_USAGE);
            write_plan(argv[2], argv[3], stdout);
            return close_result_stream(stdout, false, nullptr, stderr);
        } catch (const run_error& e) {
            std::fputs(e.text.c_str(), stderr);
            return e.status;
        }
    }
    result_file results, plot, summary;
    try {
        const merge_command mc = parse_merge(argc, argv);
        check_merge_outputs(mc);
        std::vector<job> jobs(mc.files.size() / 2);
        for (size_t k = 0; k < jobs.size(); ++k) {
            jobs[k].results_name = mc.files[2 * k];
            jobs[k].keys_name    = mc.files[2 * k + 1];
            read_keys(jobs[k]);
            read_results(jobs[k]);
        }
        check_outputs_against_sequences(mc, jobs);
        check_jobs(jobs);
        const std::vector<std::pair<size_t, size_t>> order = merged_order(jobs);

        // All three are put in place together once every one is written; a signal meanwhile
        // removes their temporary files.
        if (!mc.dotplot.empty()) plot = open_result_file(mc.dotplot.c_str(), true);
        if (!mc.summary.empty()) summary = open_result_file(mc.summary.c_str(), true);
        results = open_result_file(mc.output.empty() ? nullptr : mc.output.c_str(), true);
        for (const std::string& line : jobs.front().header_text)
            std::fputs(line.c_str(), results.stream);
        for (const auto& [k, i] : order)
            std::fputs(jobs[k].lines[i].c_str(), results.stream);
        if (!mc.dotplot.empty())
            write_merged_dotplot(jobs, order, is_html_dotplot(mc.dotplot), plot.stream);
        if (!mc.summary.empty()) write_summary(jobs, order, summary.stream);
    } catch (const run_error& e) {
        discard_result_file(summary);
        discard_result_file(plot);
        discard_result_file(results);
        std::fputs(e.text.c_str(), stderr);
        return e.status;
    } catch (const std::bad_alloc&) {
        discard_result_file(summary);
        discard_result_file(plot);
        discard_result_file(results);
        print_out_of_memory(stderr, "merge", "run_merge", "during the merge");
        return 1;
    }
    result_file* in_use[3] = {&results};
    size_t count           = 1;
    if (plot.owned) in_use[count++] = &plot;
    if (summary.owned) in_use[count++] = &summary;
    return commit_result_files(std::span(in_use, count), stderr);
}
