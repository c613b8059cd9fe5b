// The standard formats of --format, written instead of the -d format for the tools that read
// them: paf, maf, blast6, bed, bed2 and sam. None but MAF and SAM has header lines; the records
// come in the order of the -d formats, at most -O of them.
//
// Orientation. The first file is always shown on its forward strand. An alignment found on the
// reverse strand (the first file's reverse complement against the second file) is turned round:
// its columns are read from the right end, and the second file's letters are complemented, so
// that the second file's side is the reverse-complemented one, as whole-genome aligners print it.
//
// Columns. Every count, CIGAR and aligned text comes from the columns of the PSL blocks' walk
// (alignment_column_runs), the very columns -d 1 shows. Two letters are identical when they are
// the same letter once case is set aside and U is read as T (N against N is identical too).
//
//   paf     the second file is the query (columns 1-4, 0-based, on its forward strand, column 5
//           its strand), the first file the target (columns 6-9); column 10 the identical pair
//           columns, 11 all columns, 12 the mapping quality 255 (none); then NM:i (the columns
//           that are not identical pairs), AS:i (the score), ZE:f (the E-value) and cg:Z, the
//           CIGAR along the target's forward strand: M pairs, I letters of the query (second
//           file) against gaps, D letters of the target.
//   maf     "##maf version=1 scoring=vedo", a '#' line with the version and the command line,
//           then per alignment an "a score=" line, the first file's "s" row (strand +), the
//           second file's (+ or -; on - its start counts on the reverse complement, as MAF has
//           it) and a blank line. Letters keep their case.
//   blast6  BLAST's 12 tabular columns, the first file as qseqid, the second as sseqid, the
//           coordinates of -d 2 (1-based; sstart > send on the reverse strand); pident is the
//           identical pairs in percent of all columns, mismatch the pairs that are not identical,
//           gapopen the runs of gap columns; E-value and bit score as BLAST prints them.
//   bed     BED6 on the first file: chrom, start, end (0-based, end exclusive), name (the second
//           file's sequence and its range as "name:start-end", 1-based inclusive), score (the bit
//           score truncated to an integer, at most 1000), strand.
//   bed2    the same on the second file, named after the first file's range.
//   sam     the first file is the reference: "@HD VN:1.6 SO:unsorted", one "@SQ SN LN" line per
//           first-file sequence, "@PG ID:vedo PN:vedo VN CL" (the command line, its control
//           characters escaped). One record per alignment for the second file's sequence
//           (QNAME), on the reference's forward strand (RNAME, POS 1-based); FLAG 0x10 on the
//           reverse strand, where SEQ and CIGAR are the reverse complement of the second file's
//           side; 0x800 (supplementary) on every record but the best of its second-file
//           sequence among those written (primary_rank). MAPQ 255, RNEXT "*", PNEXT 0, TLEN 0,
//           QUAL "*". SEQ is the aligned part only, in upper case with U as T; the letters
//           before and after it are hard-clipped (H). The CIGAR has '=' for identical letters,
//           'X' for the other pairs (an N on either side among them, as SAM counts ambiguous
//           bases in NM), 'I' for second-file letters against gaps, 'D' for first-file letters.
//           Tags NM:i (the X, I and D columns), AS:i (the score), ZE:f (the E-value). A name
//           SAM cannot hold (blanks, control characters, '@' in a query name, ...) or shared by
//           two sequences of a file is refused before anything is written.
#include "output/standard_formats.h"

#include "core/errors.h"
#include "core/options.h"
#include "output/output.h"
#include "sequence/input.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One alignment turned to the first file's forward strand.
struct oriented_alignment {
    const MA* ma;
    bool minus;                     // found on the reverse strand
    long first_start, first_end;    // 0-based, end exclusive, forward strand of the first file
    long second_start, second_end;  // likewise on the second file's forward strand
    long first_size, second_size;   // lengths of the two chunks
    const uint8_t* first_letters;   // the first file's chunk, forward strand
    const uint8_t* second_letters;  // the second file's chunk
    const uint8_t* query;           // the first file's chunk on the strand the MA was found on
    std::vector<column_run> runs;   // in the oriented order (reversed for minus)
};

oriented_alignment orient(const search_context& ctx, const MA* ma) {
    const seq_data& first  = ctx.seq[0];
    const seq_data& second = ctx.seq[1];
    oriented_alignment a;
    a.ma             = ma;
    a.minus          = ma->reverse != 0;
    a.first_size     = first.chunksize[ma->chunk1];
    a.second_size    = second.chunksize[ma->chunk2];
    a.first_letters  = first.data + first.chunkstart[ma->chunk1];
    a.second_letters = second.data + second.chunkstart[ma->chunk2];
    a.query          = a.minus ? ctx.data_rev + first.chunkstart[ma->chunk1] : a.first_letters;
    if (a.minus) {
        a.first_start = a.first_size - ma->right1;
        a.first_end   = a.first_size - ma->left1;
    } else {
        a.first_start = ma->left1;
        a.first_end   = ma->right1;
    }
    a.second_start = ma->left2;
    a.second_end   = ma->right2;
    a.runs =
        alignment_column_runs(region_setting{&ctx.score, ctx.log}, a.query, a.second_letters, ma);
    if (a.minus) std::reverse(a.runs.begin(), a.runs.end());
    return a;
}

inline int folded(uint8_t code) {
    const int c = code & 15;
    return c == 7 ? 3 : c;  // U as T
}

struct column_counts {
    long columns   = 0;
    long identical = 0;  // pair columns of identical letters
    long pairs     = 0;
    long gap_runs  = 0;
};

// Identical pairs are counted on the strand the alignment was found on: complementing both
// letters keeps them identical or not.
column_counts count_columns(const oriented_alignment& a) {
    column_counts c;
    int previous = -1;
    for (const column_run& r : a.runs) {
        c.columns += r.count;
        if (r.kind == COLUMN_PAIR) {
            c.pairs += r.count;
            for (long i = 0; i < r.count; ++i)
                if (folded(a.query[r.q + i]) == folded(a.second_letters[r.s + i])) ++c.identical;
        } else if (r.kind != previous) {
            ++c.gap_runs;
        }
        previous = r.kind;
    }
    return c;
}

std::string cigar(const oriented_alignment& a) {
    std::string text;
    char op    = 0;
    long count = 0;
    for (const column_run& r : a.runs) {
        const char k = r.kind == COLUMN_PAIR ? 'M' : r.kind == COLUMN_QUERY_ONLY ? 'D' : 'I';
        if (k != op && count > 0) {
            text += std::to_string(count);
            text += op;
            count = 0;
        }
        op = k;
        count += r.count;
    }
    if (count > 0) {
        text += std::to_string(count);
        text += op;
    }
    return text;
}

inline char letter(uint8_t code) {
    return gv_alphabet[code & 31];
}

// The two rows of aligned text, the first file forward, the second file on the strand shown.
void aligned_rows(const oriented_alignment& a, std::string& first_row, std::string& second_row) {
    first_row.clear();
    second_row.clear();
    for (const column_run& r : a.runs) {
        const bool first_letter  = r.kind != COLUMN_SUBJECT_ONLY;
        const bool second_letter = r.kind != COLUMN_QUERY_ONLY;
        for (long k = 0; k < r.count; ++k) {
            // Forward: columns left to right. Minus: the run's columns from its right end, the
            // query offset q standing for the first file's forward position size - 1 - q.
            const long i = a.minus ? r.count - 1 - k : k;
            if (first_letter) {
                const long q = r.q + i;
                first_row +=
                    letter(a.minus ? a.first_letters[a.first_size - 1 - q] : a.first_letters[q]);
            } else {
                first_row += '-';
            }
            if (second_letter) {
                const uint8_t code = a.second_letters[r.s + i];
                second_row += letter(a.minus ? gv_complement[code & 31] : code);
            } else {
                second_row += '-';
            }
        }
    }
}

void write_paf(std::FILE* out, const search_context& ctx, const oriented_alignment& a,
               const std::string& first_name, const std::string& second_name) {
    const column_counts c  = count_columns(a);
    const tabular_record t = tabular_values(ctx, a.ma);
    std::fprintf(out, "%s\t%ld\t%ld\t%ld\t%c\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t255",
                 second_name.c_str(), a.second_size, a.second_start, a.second_end,
                 a.minus ? '-' : '+', first_name.c_str(), a.first_size, a.first_start, a.first_end,
                 c.identical, c.columns);
    std::fprintf(out, "\tNM:i:%ld\tAS:i:%ld\tZE:f:%g\tcg:Z:%s\n", c.columns - c.identical,
                 static_cast<long>(a.ma->score), t.evalue, cigar(a).c_str());
}

void write_maf(std::FILE* out, const oriented_alignment& a, const std::string& first_name,
               const std::string& second_name, std::string& first_row, std::string& second_row) {
    aligned_rows(a, first_row, second_row);
    const long second_start = a.minus ? a.second_size - a.second_end : a.second_start;
    std::fprintf(out, "a score=%ld\n", static_cast<long>(a.ma->score));
    std::fprintf(out, "s %s %ld %ld + %ld %s\n", first_name.c_str(), a.first_start,
                 a.first_end - a.first_start, a.first_size, first_row.c_str());
    std::fprintf(out, "s %s %ld %ld %c %ld %s\n\n", second_name.c_str(), second_start,
                 a.second_end - a.second_start, a.minus ? '-' : '+', a.second_size,
                 second_row.c_str());
}

void write_blast6(std::FILE* out, const search_context& ctx, const oriented_alignment& a,
                  const std::string& first_name, const std::string& second_name) {
    const column_counts c  = count_columns(a);
    const tabular_record t = tabular_values(ctx, a.ma);
    const double identity =
        c.columns > 0 ? 100.0 * static_cast<double>(c.identical) / static_cast<double>(c.columns)
                      : 0.0;
    std::fprintf(out, "%s\t%s\t%.3f\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\t%s\n",
                 first_name.c_str(), second_name.c_str(), identity, c.columns,
                 c.pairs - c.identical, c.gap_runs, t.qstart, t.qend, t.sstart, t.send,
                 blast_evalue_text(t.evalue).c_str(), blast_bitscore_text(t.bitscore).c_str());
}

void write_bed(std::FILE* out, const search_context& ctx, const oriented_alignment& a,
               const std::string& first_name, const std::string& second_name, bool on_second) {
    const int score   = bed_score(tabular_values(ctx, a.ma).bitscore);
    const char strand = a.minus ? '-' : '+';
    if (on_second)
        std::fprintf(out, "%s\t%ld\t%ld\t%s:%ld-%ld\t%d\t%c\n", second_name.c_str(), a.second_start,
                     a.second_end, first_name.c_str(), a.first_start + 1, a.first_end, score,
                     strand);
    else
        std::fprintf(out, "%s\t%ld\t%ld\t%s:%ld-%ld\t%d\t%c\n", first_name.c_str(), a.first_start,
                     a.first_end, second_name.c_str(), a.second_start + 1, a.second_end, score,
                     strand);
}

// SAM: letters as BAM stores them (upper case, U as T, ambiguity codes kept).
inline char sam_letter(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c == 'U' ? 'T' : c;
}

// The order in which a second-file sequence's records compete for its primary record: the
// higher score first, then the record placed first on the first file (chunk, start, end),
// forward before reverse, then the first on the second file. It reads only the alignment
// itself, so the choice is the same whatever the -s order and the number of threads.
struct primary_rank {
    long score, chunk1, first_start, first_end, minus, second_start, second_end;
    bool before(const primary_rank& o) const {
        if (score != o.score) return score > o.score;
        return std::tie(chunk1, first_start, first_end, minus, second_start, second_end) <
               std::tie(o.chunk1, o.first_start, o.first_end, o.minus, o.second_start,
                        o.second_end);
    }
};

primary_rank rank_of(const search_context& ctx, const MA* ma) {
    const long size  = ctx.seq[0].chunksize[ma->chunk1];
    const bool minus = ma->reverse != 0;
    return {ma->score,
            ma->chunk1,
            minus ? size - ma->right1 : ma->left1,
            minus ? size - ma->left1 : ma->right1,
            minus ? 1 : 0,
            ma->left2,
            ma->right2};
}

// The primary record of each second-file sequence among the first limit records: its rank in
// the list, -1 for a sequence without record.
std::vector<long> primary_records(const search_context& ctx, const MA* head, long limit) {
    std::vector<long> primary(static_cast<size_t>(ctx.seq[1].nbchunks), -1);
    std::vector<primary_rank> best(primary.size());
    long i = 0;
    for (const MA* ma = head; ma != nullptr && i < limit; ma = ma->next, ++i) {
        const size_t q       = static_cast<size_t>(ma->chunk2);
        const primary_rank r = rank_of(ctx, ma);
        if (primary[q] < 0 || r.before(best[q])) {
            primary[q] = i;
            best[q]    = r;
        }
    }
    return primary;
}

// One SAM record: the first file the reference, on its forward strand; the second file the
// query, hard-clipped to its aligned part, reverse-complemented (flag 0x10) on the reverse
// strand. The CIGAR and SEQ come from the aligned rows MAF prints, so they spell the very same
// columns.
void write_sam(std::FILE* out, const search_context& ctx, const oriented_alignment& a,
               const std::string& first_name, const std::string& second_name, bool primary,
               std::string& first_row, std::string& second_row, std::string& cigar_text,
               std::string& seq) {
    aligned_rows(a, first_row, second_row);
    cigar_text.clear();
    seq.clear();
    long edits = 0;
    char op    = 0;
    long count = 0;
    auto flush = [&] {
        if (count > 0) {
            cigar_text += std::to_string(count);
            cigar_text += op;
        }
    };
    // Clipped letters: those before the aligned part on the strand SEQ is written on.
    const long clip_left  = a.minus ? a.second_size - a.second_end : a.second_start;
    const long clip_right = a.minus ? a.second_start : a.second_size - a.second_end;
    if (clip_left > 0) cigar_text += std::to_string(clip_left) + 'H';
    for (size_t i = 0; i < first_row.size(); ++i) {
        const char r = first_row[i], q = second_row[i];
        char k;
        if (r == '-') {
            k = 'I';
        } else if (q == '-') {
            k = 'D';
        } else {
            // An N on either side is a difference, as SAM's NM counts ambiguous bases.
            const char x = sam_letter(r), y = sam_letter(q);
            k = x == y && x != 'N' ? '=' : 'X';
        }
        if (q != '-') seq += sam_letter(q);
        if (k != '=') ++edits;
        if (k != op) {
            flush();
            op    = k;
            count = 0;
        }
        ++count;
    }
    flush();
    if (clip_right > 0) cigar_text += std::to_string(clip_right) + 'H';

    const int flag         = (a.minus ? 0x10 : 0) | (primary ? 0 : 0x800);
    const tabular_record t = tabular_values(ctx, a.ma);
    std::fprintf(out, "%s\t%d\t%s\t%ld\t255\t%s\t*\t0\t0\t%s\t*", second_name.c_str(), flag,
                 first_name.c_str(), a.first_start + 1, cigar_text.c_str(), seq.c_str());
    std::fprintf(out, "\tNM:i:%ld\tAS:i:%ld\tZE:f:%g\n", edits, static_cast<long>(a.ma->score),
                 t.evalue);
}

// A name SAM takes for a reference sequence (@SQ SN and RNAME) and for a query (QNAME).
bool sam_reference_name(const std::string& name) {
    auto allowed = [](char c, bool first) {
        if (std::isalnum(static_cast<unsigned char>(c))) return true;
        if (c == '*' || c == '=') return !first;
        return std::strchr("!#$%&+./:;?@^_|~-", c) != nullptr && c != 0;
    };
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (!allowed(name[i], i == 0)) return false;
    return true;
}

bool sam_query_name(const std::string& name) {
    if (name.empty() || name.size() > 254) return false;
    for (const char c : name)
        if (c < '!' || c > '~' || c == '@') return false;
    return true;
}

// Names SAM cannot hold, and a name given to two sequences of the file (two @SQ lines, or two
// queries sharing their records' name and primary flag), are refused.
void check_sam_names(const std::vector<std::string>& names, const std::string& file_name,
                     bool reference) {
    const std::string shown =
        sam_header_value(is_standard_input(file_name.c_str()) ? STDIN_SHOWN_NAME : file_name);
    for (const std::string& name : names)
        if (!(reference ? sam_reference_name(name) : sam_query_name(name)))
            fail(1,
                 "* Error : --format sam: file \"%s\" has a sequence named \"%s\", which SAM "
                 "cannot hold as a %s name\n",
                 shown.c_str(), sam_header_value(name).c_str(), reference ? "reference" : "query");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
        fail(1,
             "* Error : --format sam: file \"%s\" has two sequences named \"%s\", which SAM "
             "cannot tell apart\n",
             shown.c_str(), twice->c_str());
}

void write_sam_header(std::FILE* out, const search_context& ctx,
                      const std::vector<std::string>& first_names) {
    std::fprintf(out, "@HD\tVN:1.6\tSO:unsorted\n");
    for (size_t i = 0; i < first_names.size(); ++i)
        std::fprintf(out, "@SQ\tSN:%s\tLN:%ld\n", first_names[i].c_str(),
                     static_cast<long>(ctx.seq[0].chunksize[i]));
    std::fprintf(out, "@PG\tID:vedo\tPN:vedo\tVN:%s\tCL:%s\n", VEDO_VERSION,
                 sam_header_value(ctx.opt.command_text).c_str());
}

}  // namespace

void alignment_rows(const search_context& ctx, const MA* ma, std::string& first_row,
                    std::string& second_row) {
    aligned_rows(orient(ctx, ma), first_row, second_row);
}

std::string sam_header_value(const std::string& text) {
    std::string value;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '\t') {
            value += "\\t";
        } else if (c == '\n') {
            value += "\\n";
        } else if (c == '\r') {
            value += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", u);
            value += code;
        } else {
            value += c;
        }
    }
    return value;
}

// BLAST's tabular numbers, as blastn -outfmt 6 prints them (seen on its output over the whole
// range of values):
//   E-value    below 1e-180 "0.0"; below 0.0009 "%.2e" (4.86e-04, 9.97e-127); below 0.1 "%.3f"
//              (0.006); below 1 "%.2f" (0.88); below 10 "%.1f" (3.1); else "%.0f" (18, 5694).
//   bit score  above 99999 "%.3e" (1.021e+05); above 99.9 the integer part, at least 3 wide
//              (" 99", 412, 29347); else "%4.1f" (" 7.9", 97.8).
std::string blast_evalue_text(double evalue) {
    char text[64];
    if (evalue < 1.0e-180)
        std::snprintf(text, sizeof text, "0.0");
    else if (evalue < 0.0009)
        std::snprintf(text, sizeof text, "%.2e", evalue);
    else if (evalue < 0.1)
        std::snprintf(text, sizeof text, "%.3f", evalue);
    else if (evalue < 1.0)
        std::snprintf(text, sizeof text, "%.2f", evalue);
    else if (evalue < 10.0)
        std::snprintf(text, sizeof text, "%.1f", evalue);
    else
        std::snprintf(text, sizeof text, "%.0f", evalue);
    return text;
}

std::string blast_bitscore_text(double bitscore) {
    char text[64];
    if (bitscore > 99999.0)
        std::snprintf(text, sizeof text, "%.3e", bitscore);
    else if (bitscore > 99.9)
        std::snprintf(text, sizeof text, "%3ld", static_cast<long>(bitscore));
    else
        std::snprintf(text, sizeof text, "%4.1f", bitscore);
    return text;
}

int bed_score(double bitscore) {
    if (!(bitscore > 0.0)) return 0;
    if (bitscore >= 1000.0) return 1000;
    return static_cast<int>(bitscore);
}

void write_standard_format(const search_context& ctx, const MA* head, std::FILE* out) {
    const standard_format format = ctx.opt.format;
    const bool sam               = format == standard_format::sam;
    if (format == standard_format::maf) {
        std::fprintf(out, "##maf version=1 scoring=vedo\n");
        std::fprintf(out, "# vedo %s: %s\n\n", VEDO_VERSION, ctx.opt.command_text.c_str());
    }
    const int limit = ctx.opt.output_limit;
    if (!sam && (head == nullptr || limit < 1)) return;

    const std::vector<std::string> first_names =
        standard_sequence_names(ctx.seq[0], ctx.file_name[0].c_str(), ctx.log);
    const std::vector<std::string> second_names =
        ctx.nb_files == 2 ? standard_sequence_names(ctx.seq[1], ctx.file_name[1].c_str(), ctx.log)
                          : first_names;
    std::vector<long> primary;
    if (sam) {
        // Every name is checked before the first line, so that a refused run writes nothing.
        check_sam_names(first_names, ctx.file_name[0], true);
        check_sam_names(second_names, ctx.file_name[ctx.nb_files == 2 ? 1 : 0], false);
        write_sam_header(out, ctx, first_names);
        if (head == nullptr || limit < 1) return;
        primary = primary_records(ctx, head, limit);
    }
    std::string first_row, second_row, cigar_text, seq;
    long written = 0;
    for (const MA* ma = head; ma != nullptr && written < limit; ma = ma->next, ++written) {
        const oriented_alignment a = orient(ctx, ma);
        const std::string& first   = first_names[static_cast<size_t>(ma->chunk1)];
        const std::string& second  = second_names[static_cast<size_t>(ma->chunk2)];
        switch (format) {
        case standard_format::sam:
            write_sam(out, ctx, a, first, second,
                      primary[static_cast<size_t>(ma->chunk2)] == written, first_row, second_row,
                      cigar_text, seq);
            break;
        case standard_format::paf:
            write_paf(out, ctx, a, first, second);
            break;
        case standard_format::maf:
            write_maf(out, a, first, second, first_row, second_row);
            break;
        case standard_format::blast6:
            write_blast6(out, ctx, a, first, second);
            break;
        case standard_format::bed:
            write_bed(out, ctx, a, first, second, false);
            break;
        case standard_format::bed2:
            write_bed(out, ctx, a, first, second, true);
            break;
        case standard_format::none:
            break;
        }
    }
}
