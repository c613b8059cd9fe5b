// The keys file of a job (--merge-keys) and vedo-merge, which puts the jobs' results together in
// the single run's order (see merge.h for the file and the rules).
#include "config/merge.h"

#include "config/result_file.h"
#include "core/errors.h"
#include "order/order.h"
#include "output/output.h"
#include "sequence/input.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// One half writes, next to a job's results, a ten-line tab-separated header and one line of sort
// values per record; the other half reads such pairs back and interleaves their result lines. On
// the reading side each job is filled by read_keys and then read_results, check_jobs sorts and
// validates the set, and merged_order picks (job, index) pairs that the results, the dot plot and
// the summary share. The result lines themselves are copied unparsed, so ordering rests entirely
// on the keys. Failures travel as run_error up to the entry point, which drops the temporary
// outputs.
constexpr const char* KEYS_MAGIC = "#vedo-merge-keys\t1";

// How the chunk lists of the single run are put together (merge.h).
enum class merge_order { by_key, by_chunk2_key, by_chunk1, none };

// The tens digit of the -s code selects the order between chunks, and the units digit plays no
// part here: 25 / 10 is 2, so by_chunk2_key. Codes whose tens digit is not listed give none, which
// both the option check and read_keys refuse.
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
    // A standard format takes precedence over the -d code; the display switch below is reached
    // only when the format is none.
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

// Device and inode together identify a file, so two spellings of a path, a hard link or a followed
// symbolic link compare equal where the names would not.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Throws rather than exits, so that run_merge can discard its temporary outputs before the text is
// printed. The status is 1.
[[noreturn]] void merge_error(const std::string& text) {
    throw run_error(1, "* Error : vedo-merge: " + text + "\n");
}

}  // namespace

// Refuses option sets whose results could not be merged: keys computed for one chunk alone,
// formats without a fixed one-line record, and sorts with no known order between chunks.
// write_merge_keys relies on the format check, since it passes the tag on without testing it for
// nullptr.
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

void check_keys_file(const command_line& cl) {
    if (cl.keys_name.empty()) return;
    const char* keys = cl.keys_name.c_str();
    // Names are stored as tab-separated fields of the "#files" line, so a tab would split one name
    // into two and a line end would shift every header line after it.
    for (int i = 0; i < cl.nb_files; ++i)
        if (cl.file_name[i].find_first_of("\t\n") != std::string::npos)
            command_line_error("\"--merge-keys\" cannot name the file \"", cl.file_name[i].c_str(),
                               "\", which holds a tab or a line end");
    // Names are compared first because neither file may exist yet, and then there is no inode to
    // compare. An empty dotplot_name cannot match, as keys_name is known to be non-empty here.
    if ((cl.has_output && cl.output_name == cl.keys_name) || cl.dotplot_name == cl.keys_name)
        command_line_error("Keys file \"", keys, "\" is also the -o or the --dotplot file");
    struct stat keys_stat;
    // A keys path that cannot be examined has no identity to compare with the other files, so the
    // name check above is all that applies.
    if (stat(keys, &keys_stat) != 0) return;
    struct stat other;
    if ((cl.has_output && stat(cl.output_name.c_str(), &other) == 0 &&
         same_file(other, keys_stat)) ||
        (!cl.dotplot_name.empty() && stat(cl.dotplot_name.c_str(), &other) == 0 &&
         same_file(other, keys_stat)))
        command_line_error("Keys file \"", keys, "\" is also the -o or the --dotplot file");
    for (int i = 0; i < cl.nb_files; ++i) {
        const char* name = cl.file_name[i].c_str();
        // Standard input has no path to examine; fstat on descriptor 0 still recognises a keys
        // file that was redirected into the program.
        const int probed = is_standard_input(name) ? fstat(0, &other) : stat(name, &other);
        if (probed == 0 && same_file(other, keys_stat))
            command_line_error("Keys file \"", keys,
                               "\" is also an input file: it would be replaced");
    }
}

// Writes the header lines in the fixed order in which read_keys fetches them by index, so a line
// added, removed or moved here must be changed there too. The records follow the list from head,
// in the same order as the results, because line i of one is later paired with line i of the
// other.
void write_merge_keys(const search_context& ctx, const MA* head, std::FILE* out) {
    const options& o     = ctx.opt;
    const seq_data& s1   = ctx.seq[0];
    const seq_data& s2   = ctx.seq[1];
    const sort_setting s = sort_setting_of(ctx);
    const long limit     = o.output_limit;
    long records         = 0;
    // The records are counted before anything is written because the header announces their
    // number. The count stops at the output limit, as the writing loop below does, so the two
    // agree.
    for (const MA* ma = head; ma != nullptr && records < limit; ma = ma->next)
        ++records;
    std::fprintf(out, "%s\n#files\t%d", KEYS_MAGIC, ctx.nb_files);
    for (int i = 0; i < ctx.nb_files; ++i)
        std::fprintf(out, "\t%s", ctx.file_name[i].c_str());
    std::fprintf(out, "\n#first\t%d\t%d\n#second\t%d\t%d\n", s1.nbchunks, s1.size, s2.nbchunks,
                 s2.size);
    // A chunk_first of 0 means no range was given, and the job then declares the whole run, from 1
    // to nbchunks.
    const bool range = o.chunk_first > 0;
    std::fprintf(out, "#chunks\t%d\t%d\n", range ? o.chunk_first : 1,
                 range ? o.chunk_last : s1.nbchunks);
    const char* tag = format_tag(o);
    std::fprintf(out, "#format\t%s\n#sort\t%d\n#limit\t%ld\n#header\t%d\n#records\t%ld\n", tag,
                 o.sort, limit, header_lines(tag), records);
    long written = 0;
    for (const MA* ma = head; ma != nullptr && written < limit; ma = ma->next, ++written) {
        const tabular_record t = tabular_values(ctx, ma);
        // Turns 1-based inclusive positions into 0-based, end-exclusive ones, whichever way round
        // the pair is given: sstart 50 and send 41 become 40 and 50, a span of 10 bases.
        const long start2      = std::min(t.sstart, t.send) - 1;
        const long end2        = std::max(t.sstart, t.send);
        // Chunk numbers are written 1-based. The mask clears the key's sign bit, which keeps it in
        // the range 0 to 2147483647 that read_keys demands, and 17 significant digits let the
        // identity be read back as the same double.
        std::fprintf(out, "%d\t%d\t%c\t%d\t%d\t%ld\t%ld\t%ld\t%ld\t%ld\t%.17g\n", ma->chunk1 + 1,
                     ma->chunk2 + 1, ma->reverse ? '-' : '+', ma->score,
                     s.key(ma, s.first) & 0x7FFFFFFF, t.qstart - 1, t.qend, start2, end2, t.length,
                     t.identity);
    }
}

// ---------------------------------------------------------------------------------------------
// vedo-merge

namespace {

// One record line of a keys file. Chunks are 1-based as in the file, while positions are 0-based
// with exclusive ends and count within their chunk.
struct key_record {
    int chunk1, chunk2;
    bool reverse;
    int score, key;
    long start1, end1, start2, end2, length;
    double identity;
};

// One RESULTS KEYS pair. After read_results, lines[i] and keys[i] describe the same record, and
// the rest of the merge indexes both with one number; neither may be reordered alone. The range
// first to last is 1-based and inclusive.
struct job {
    std::string results_name, keys_name;
    std::vector<std::string> files;
    int nbchunks1 = 0, size1 = 0, nbchunks2 = 0, size2 = 0;
    int first = 0, last = 0;
    std::string format;
    int sort   = 0;
    long limit = 0;
    int header = 0;
    std::vector<std::string> header_text;  // the results' header lines, line ends included
    std::vector<std::string> lines;        // the records' lines, line ends included
    std::vector<key_record> keys;
};

// Opens in binary mode so that the bytes of the results reach the output unchanged. An empty file
// yields an empty string, which lines_of turns into no lines.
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

// Splits at each tab and keeps empty fields, so "a\t\tb" gives three. There is at least one field
// even for an empty line, which is why callers may read element 0 without a check.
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

// Takes the 0-based index into the lines read and reports it 1-based, as an editor shows it.
[[noreturn]] void bad_keys(const job& j, size_t line, const std::string& what) {
    merge_error("\"" + j.keys_name + "\", line " + std::to_string(line + 1) + ": " + what);
}

// Accepts a decimal number only if it uses up the whole field and lies within min and max, both
// inclusive. The bounds that callers pass before casting to int fit an int, so those casts lose
// nothing.
long number(const job& j, size_t line, const std::string& text, long min, long max) {
    char* stop   = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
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
    // Dropping the name makes f[0] the first value for the callers.
    f.erase(f.begin());
    return f;
}

// Parses and validates a whole keys file before its results are looked at. Later bounds come from
// earlier lines: the chunk range is limited by nbchunks1, the record count by the limit, and each
// record by the job's range and the sequence sizes. Code further on uses these values as indexes
// and sizes without checking them again.
void read_keys(job& j) {
    const std::vector<std::string> lines = lines_of(j.keys_name);
    // Comparing fields instead of raw text lets the line end on the file's first line be ignored,
    // since fields_of strips it.
    if (lines.empty() || fields_of(lines[0]) != fields_of(KEYS_MAGIC))
        merge_error("\"" + j.keys_name + "\" is not a keys file of vedo --merge-keys");
    std::vector<std::string> f = header_field(j, lines, 1, "files", 2);
    const long nb_files        = number(j, 1, f[0], 1, 2);
    // The count field itself takes one place, so two files need three fields; the minimum of 2
    // asked for above covers the one-file case.
    if (f.size() != static_cast<size_t>(nb_files) + 1)
        bad_keys(j, 1, "the number of file names is not the one given");
    j.files.assign(f.begin() + 1, f.end());
    f           = header_field(j, lines, 2, "first", 2);
    j.nbchunks1 = static_cast<int>(number(j, 2, f[0], 1, 2147483647L));
    j.size1     = static_cast<int>(number(j, 2, f[1], 1, 2147483647L));
    f           = header_field(j, lines, 3, "second", 2);
    j.nbchunks2 = static_cast<int>(number(j, 3, f[0], 1, 2147483647L));
    j.size2     = static_cast<int>(number(j, 3, f[1], 1, 2147483647L));
    f           = header_field(j, lines, 4, "chunks", 2);
    j.first     = static_cast<int>(number(j, 4, f[0], 1, j.nbchunks1));
    // With j.first as the lower bound, a range holds at least one chunk and cannot run backwards.
    j.last      = static_cast<int>(number(j, 4, f[1], j.first, j.nbchunks1));
    j.format    = header_field(j, lines, 5, "format", 1)[0];
    j.sort      = static_cast<int>(number(j, 6, header_field(j, lines, 6, "sort", 1)[0], 0, 89));
    if (order_of_sort(j.sort) == merge_order::none)
        bad_keys(j, 6, "the merge does not take -s " + std::to_string(j.sort));
    j.limit  = number(j, 7, header_field(j, lines, 7, "limit", 1)[0], 1, 2147483647L);
    j.header = static_cast<int>(number(j, 8, header_field(j, lines, 8, "header", 1)[0], 0, 1));
    const long records = number(j, 9, header_field(j, lines, 9, "records", 1)[0], 0, j.limit);
    // Ten header lines precede the records. Reading the line at index 9 has already succeeded, so
    // the subtraction in the message cannot wrap below zero.
    if (lines.size() != 10 + static_cast<size_t>(records))
        merge_error("\"" + j.keys_name + "\" holds " + std::to_string(lines.size() - 10) +
                    " records where its header announces " + std::to_string(records));
    for (size_t i = 10; i < lines.size(); ++i) {
        f = fields_of(lines[i]);
        if (f.size() != 11 || (f[2] != "+" && f[2] != "-"))
            bad_keys(j, i, "a record of 11 fields (chunk1, chunk2, strand, ...) was expected");
        key_record k;
        k.chunk1   = static_cast<int>(number(j, i, f[0], j.first, j.last));
        k.chunk2   = static_cast<int>(number(j, i, f[1], 1, j.nbchunks2));
        k.reverse  = f[2] == "-";
        k.score    = static_cast<int>(number(j, i, f[3], -2147483647L - 1, 2147483647L));
        k.key      = static_cast<int>(number(j, i, f[4], 0, 2147483647L));
        // Each start bounds its end from below, so no interval has a negative length, which
        // covered_bases depends on when it adds up spans.
        k.start1   = number(j, i, f[5], 0, j.size1);
        k.end1     = number(j, i, f[6], k.start1, j.size1);
        k.start2   = number(j, i, f[7], 0, j.size2);
        k.end2     = number(j, i, f[8], k.start2, j.size2);
        k.length   = number(j, i, f[9], 0, 2147483647L);
        char* stop = nullptr;
        k.identity = std::strtod(f[10].c_str(), &stop);
        if (f[10].empty() || *stop != '\0') bad_keys(j, i, "the identity is not a number");
        j.keys.push_back(k);
    }
}

// Needs read_keys to have run on the same job, since the expected line count is its header lines
// plus its keys. With 1 header line and 20 keys, the results must hold exactly 21 lines.
void read_results(job& j) {
    std::vector<std::string> lines = lines_of(j.results_name);
    const size_t expected          = static_cast<size_t>(j.header) + j.keys.size();
    if (lines.size() != expected)
        merge_error("\"" + j.results_name + "\" holds " + std::to_string(lines.size()) +
                    " lines where its keys file \"" + j.keys_name + "\" announces " +
                    std::to_string(expected) + ": they are not the results of one run");
    j.header_text.assign(lines.begin(), lines.begin() + j.header);
    j.lines.assign(lines.begin() + j.header, lines.end());
}

// Whether a goes before b in the single run's output (records of different chunks; within a
// chunk the job's order stands).
bool goes_before(merge_order order, const key_record& a, const key_record& b) {
    // Higher keys come first and ties go to the lower chunk1: with equal keys, chunk 1 precedes
    // chunk 3. by_chunk2_key puts the lower chunk2 ahead of both tests. Records equal on every
    // value compared give false both ways, which lets check_jobs accept ties inside a job.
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

// The jobs must be of one run: the same files, options and header, their chunk ranges one after
// the other from the first chunk to the last.
void check_jobs(std::vector<job>& jobs) {
    // Sorts the caller's vector in place. The range walk below needs the jobs in order of first
    // chunk, and later functions take jobs.front() as the job that speaks for the run.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const job& a, const job& b) { return a.first < b.first; });
    const job& j0 = jobs.front();
    for (const job& j : jobs) {
        const std::string pair = "\"" + j.keys_name + "\" and \"" + j0.keys_name + "\"";
        if (j.files != j0.files || j.nbchunks1 != j0.nbchunks1 || j.size1 != j0.size1 ||
            j.nbchunks2 != j0.nbchunks2 || j.size2 != j0.size2)
            merge_error(pair + " are not of the same input files");
        if (j.format != j0.format || j.sort != j0.sort || j.limit != j0.limit)
            merge_error(pair + " differ in the format, -s or -O");
        if (j.header_text != j0.header_text)
            merge_error("\"" + j.results_name + "\" and \"" + j0.results_name +
                        "\" start with different header lines");
    }
    // next is the first chunk not yet covered. With 9 chunks, jobs 1-4 and 5-9 move it to 5 and
    // then 10. A second job starting at 4 would overlap, and one starting at 6 would leave chunk 5
    // missing.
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
    // The walk finds gaps before a job; chunks missing after the last job show only here.
    if (next != j0.nbchunks1 + 1)
        merge_error("no job holds the chunks " + std::to_string(next) + "-" +
                    std::to_string(j0.nbchunks1));
    const merge_order order = order_of_sort(j0.sort);
    // The merge looks only at the front record of each job, so a job out of order would silently
    // give a wrong result. Comparing neighbours is enough to establish the order of the whole
    // list.
    for (const job& j : jobs)
        for (size_t i = 1; i < j.keys.size(); ++i)
            if (goes_before(order, j.keys[i], j.keys[i - 1]))
                merge_error("\"" + j.keys_name + "\": record " + std::to_string(i + 1) +
                            " comes before the one above it in the order of -s " +
                            std::to_string(j.sort));
}

// The records of the single run: (job, index) pairs in output order, at most the limit.
std::vector<std::pair<size_t, size_t>> merged_order(const std::vector<job>& jobs) {
    const merge_order order = order_of_sort(jobs.front().sort);
    // Stopping at the limit loses nothing although each job was itself cut at the same limit: a
    // record a job left out already has that many records of its own job ahead of it.
    const size_t limit      = static_cast<size_t>(jobs.front().limit);
    // at[k] is the next unused record of job k. Each round scans the fronts of the jobs and takes
    // the best, so the work grows with records times jobs.
    std::vector<size_t> at(jobs.size(), 0);
    std::vector<std::pair<size_t, size_t>> out;
    while (out.size() < limit) {
        // jobs.size() stands for no candidate yet. If it survives the scan, every job is used up
        // and the merge ends below the limit. Two fronts never tie, because the jobs' chunk1
        // ranges do not overlap.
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
    return out;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bases covered by the intervals of each chunk (0-based, end-exclusive).
long covered_bases(std::map<int, std::vector<std::pair<long, long>>>& by_chunk) {
    long total = 0;
    for (auto& [chunk, spans] : by_chunk) {
        // Sorting by start lets one sweep count overlaps once, and it reorders the caller's
        // vectors. For (0,10), (5,15), (20,25) the sweep adds 10, then 5, then 5, giving 20. An
        // interval inside an earlier one adds nothing.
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

// Writes a title line and one line of totals over the merged records, so alignments cut off by the
// limit do not count.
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
        // Weighting by length lets long alignments count for more: identities of 100 over length
        // 100 and 50 over length 300 average 75 plainly but 62.5 weighted.
        weighted_sum += r.identity * static_cast<double>(r.length);
        length_sum += static_cast<double>(r.length);
    }
    const std::string name1 = base_name(j0.files[0]);
    // A run on a single file compares it with itself, so its name stands for both sequences.
    const std::string name2 = base_name(j0.files.size() == 2 ? j0.files[1] : j0.files[0]);
    std::fprintf(out, "# first\tsecond\talignments\tfirst length\tfirst covered\tsecond "
                      "length\tsecond covered\tmean identity\tidentity weighted by length\n");
    const double n = static_cast<double>(order.size());
    // With no records both means are written as 0.00 instead of dividing by zero.
    std::fprintf(out, "%s\t%s\t%zu\t%d\t%ld\t%d\t%ld\t%.2f\t%.2f\n", name1.c_str(), name2.c_str(),
                 order.size(), j0.size1, covered_bases(first), j0.size2, covered_bases(second),
                 n > 0 ? identity_sum / n : 0.0, length_sum > 0 ? weighted_sum / length_sum : 0.0);
}

// The dot plot of the merged records, drawn as the single run's --dotplot draws it: the input
// files are read again for their sequences' names and lengths.
void write_merged_dotplot(const std::vector<job>& jobs,
                          const std::vector<std::pair<size_t, size_t>>& order, std::FILE* out) {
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
    // This must come before the records are converted, because their chunk numbers were checked
    // against the keys file's counts and are about to index chunksize. It compares chunk counts
    // and total sizes, not the sequences' content.
    if (ctx.seq[0].nbchunks != j0.nbchunks1 || ctx.seq[0].size != j0.size1 ||
        ctx.seq[1].nbchunks != j0.nbchunks2 || ctx.seq[1].size != j0.size2)
        merge_error("the input files are no longer those the jobs read");
    ctx.opt.output_limit = static_cast<int>(j0.limit);
    // Sized in full beforehand so that the next pointers taken into it stay valid; growing the
    // vector inside the loop could move the elements.
    std::vector<MA> records(order.size());
    for (size_t n = 0; n < order.size(); ++n) {
        const key_record& r = jobs[order[n].first].keys[order[n].second];
        MA& ma              = records[n];
        ma                  = MA{};
        ma.chunk1           = r.chunk1 - 1;
        ma.chunk2           = r.chunk2 - 1;
        ma.reverse          = r.reverse ? 1 : 0;
        // For a reverse record the first-sequence interval is mirrored within its chunk, and start
        // and end swap roles. With C = 100, the interval 10 to 30 becomes left1 = 70 and right1 =
        // 90.
        const long C        = ctx.seq[0].chunksize[ma.chunk1];
        ma.left1            = static_cast<int>(r.reverse ? C - r.end1 : r.start1);
        ma.right1           = static_cast<int>(r.reverse ? C - r.start1 : r.end1);
        ma.left2            = static_cast<int>(r.start2);
        ma.right2           = static_cast<int>(r.end2);
        ma.next             = n + 1 < order.size() ? &records[n + 1] : nullptr;
    }
    write_dotplot(ctx, records.empty() ? nullptr : &records[0], out);
}

constexpr const char* MERGE_USAGE =
    "usage: vedo-merge [-o FILE] [--dotplot FILE.svg] [--summary FILE] RESULTS KEYS "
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
    // prefix[i] is the total length of the first i chunks, so a range's length is a difference of
    // two entries. It and the chunk count are copied out before the sequence data is freed.
    std::vector<long long> prefix(static_cast<size_t>(seq.nbchunks) + 1, 0);
    for (int i = 0; i < seq.nbchunks; ++i)
        prefix[static_cast<size_t>(i) + 1] = prefix[static_cast<size_t>(i)] + seq.chunksize[i];
    const int chunks = seq.nbchunks;
    free_seq_data(&seq);
    // There are never more jobs than chunks, since each range must hold one: asking for 7 jobs
    // over 3 chunks prints 3 ranges.
    const int jobs          = static_cast<int>(std::min<long>(n, chunks));
    const long double total = static_cast<long double>(prefix.back());
    int begin               = 0;  // 0-based first chunk of the range
    for (int g = 0; g < jobs; ++g) {
        int end = chunks;  // exclusive
        if (g + 1 < jobs) {
            // The share is measured from the start of the whole, not from begin, so rounding in
            // one range does not build up in the next. For lengths 50, 30, 20 and 2 jobs the
            // target is 50 and the ranges are 1-1 and 2-3.
            const long double target = total * (g + 1) / jobs;
            // Leaves at least one chunk for each range still to come. The search starts from begin
            // + 1, which gives this range its own chunk, and on equal distance the earlier end is
            // kept.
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
            // The "=" form is for the long options; the size test excludes "-o", so "-o=x" is
            // refused as an unknown option.
            if (a == o || (o.size() > 2 && a.rfind(o + "=", 0) == 0)) {
                target = o == "-o" ? &mc.output : o == "--dotplot" ? &mc.dotplot : &mc.summary;
                name   = o;
            }
        }
        if (target == nullptr) {
            // A lone "-" is taken as a file name, not as an option.
            if (a.size() > 1 && a[0] == '-')
                throw run_error(1, "* Error : vedo-merge: \"" + a + "\" is not an option\n" +
                                       MERGE_USAGE);
            mc.files.push_back(a);
            continue;
        }
        // An argument longer than the option's name is the "=" form, and the extra 1 skips the
        // sign. Otherwise the next argument is consumed, and advancing i keeps it from being read
        // again as a file. "--summary=" gives an empty name and is refused.
        if (a.size() > name.size())
            *target = a.substr(name.size() + 1);
        else if (i + 1 < argc)
            *target = argv[++i];
        if (target->empty())
            throw run_error(1, "* Error : vedo-merge: \"" + name + "\" found without filename\n" +
                                   MERGE_USAGE);
    }
    // Files are paired by position, results then keys, so an odd count cannot be split into jobs.
    // Refusing an empty list also guarantees the first job that later code takes from the vector.
    if (mc.files.empty() || mc.files.size() % 2 != 0)
        throw run_error(1, std::string("* Error : vedo-merge: give the results and the keys file "
                                       "of each job, in pairs\n") +
                               MERGE_USAGE);
    return mc;
}

}  // namespace

int run_merge(int argc, char** argv) {
    // A help request anywhere on the line wins over the rest, including --plan, and is answered
    // before any file is touched.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(MERGE_USAGE, stdout);
            return 0;
        }
    // --plan is recognised only as the first argument. It writes straight to standard output
    // without temporary files, so its error path has nothing to discard.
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
    // Declared outside the try block so that the handlers can discard whichever of them had been
    // opened when the failure came.
    result_file results, plot, summary;
    try {
        const merge_command mc = parse_merge(argc, argv);
        std::vector<job> jobs(mc.files.size() / 2);
        for (size_t k = 0; k < jobs.size(); ++k) {
            jobs[k].results_name = mc.files[2 * k];
            jobs[k].keys_name    = mc.files[2 * k + 1];
            // The order matters: read_results uses the header count and the number of keys that
            // read_keys has just stored.
            read_keys(jobs[k]);
            read_results(jobs[k]);
        }
        // Merging relies on the sorting and the checks done here. Both also precede the opening of
        // the outputs, so unsuitable jobs are refused before any temporary file exists.
        check_jobs(jobs);
        const std::vector<std::pair<size_t, size_t>> order = merged_order(jobs);

        // All three are put in place together once every one is written; a signal meanwhile
        // removes their temporary files.
        if (!mc.dotplot.empty()) plot = open_result_file(mc.dotplot.c_str(), true);
        if (!mc.summary.empty()) summary = open_result_file(mc.summary.c_str(), true);
        results = open_result_file(mc.output.empty() ? nullptr : mc.output.c_str(), true);
        // The header is written once, from the first job; check_jobs has established that the
        // other jobs' header lines are identical.
        for (const std::string& line : jobs.front().header_text)
            std::fputs(line.c_str(), results.stream);
        for (const auto& [k, i] : order)
            std::fputs(jobs[k].lines[i].c_str(), results.stream);
        if (!mc.dotplot.empty()) write_merged_dotplot(jobs, order, plot.stream);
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
        // A fixed text is printed here, because building a message string could need memory again.
        std::fputs("* Allocation Error :\"merge\", function \"run_merge()\"\n", stderr);
        return 1;
    }
    // The results are always committed, while the other two join only when owned is set. They go
    // in one call so that they are put in place as a group, and its status becomes the exit
    // status.
    std::vector<result_file*> in_use = {&results};
    if (plot.owned) in_use.push_back(&plot);
    if (summary.owned) in_use.push_back(&summary);
    return commit_result_files(in_use, stderr);
}
