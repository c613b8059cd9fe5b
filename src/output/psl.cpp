// The four block columns of a PSL line: block count, block sizes, query block starts and subject
// block starts. A block is a maximal run of pair columns in the alignment's column sequence (left
// extension, tuples, gapped regions between them, right extension: the same columns as the
// alignment text). Each call walks the whole alignment and prints one of the four columns.
//
// Every block starts at the offsets of its own first pair column: whenever a pair column (of a
// region or of a tuple) follows a gap column, the block built so far is finished and the next
// one begins there. The step kinds of a region are relative to the traceback's direction, so
// only the pair/gap nature of the columns is used. A block is therefore never empty and the
// sizes add up to the number of pair columns. Query offsets are those of the strand the alignment
// was found on.
//
// The same walk gives the four count columns, each pair column counted once: nCount when either
// letter is an N, otherwise repMatches when the letters match (case aside, U as T) and the query
// letter (first file, on the alignment's strand) is lowercase, matches when they match and it is
// uppercase, misMatches when they differ. The letters keep their case whether or not -l is
// given (-l only keeps lowercase letters out of the seeds), so repMatches reads the input's own
// soft-masking. The four add up to the block sizes.
//
// The columns are the alignment's column path (alignment_columns), which alignment_column_runs
// also hands to the standard formats, to be written as CIGAR strings, aligned text and counts.
#include "output/output.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct psl_walk {
    long query_start;      // query offset of the current block's first column
    long subject_start;    // subject offset of the current block's first column
    long size;             // pair columns of the current block so far
    long count;            // blocks begun so far
    bool after_gap;        // the last column seen was a gap
    int kind;              // 1 query starts, 2 subject starts, 3 sizes, 4 count, 0 none
    std::FILE* out;        // where the column goes
    const uint8_t* query;  // letters of the pair columns, read when counts is set
    const uint8_t* subject;
    psl_counts* counts;  // the four count columns, or nullptr when only blocks are wanted
};

// Case folded away, U read as T; N is code 6.
inline int folded(uint8_t code) {
    const int c = code & 15;
    return c == 7 ? 3 : c;
}
constexpr int N_CODE = 6;

void count_columns(psl_counts& c, const uint8_t* query, const uint8_t* subject, long q, long s,
                   long n) {
    for (long i = 0; i < n; ++i) {
        const uint8_t x = query[q + i], y = subject[s + i];
        const int fx = folded(x), fy = folded(y);
        if (fx == N_CODE || fy == N_CODE)
            ++c.n_count;
        else if (fx != fy)
            ++c.mismatches;
        else if (x > 15)
            ++c.repeat_matches;
        else
            ++c.matches;
    }
}

void print_block(const psl_walk& w) {
    switch (w.kind) {
    case 1:
        std::fprintf(w.out, "%ld,", w.query_start);
        break;
    case 2:
        std::fprintf(w.out, "%ld,", w.subject_start);
        break;
    case 3:
        std::fprintf(w.out, "%ld,", w.size);
        break;
    default:
        break;
    }
}

// n pair columns from query offset q, subject offset s.
void pair_run(psl_walk& w, long q, long s, long n) {
    if (n <= 0) return;
    if (w.after_gap) {
        if (w.size > 0) {
            print_block(w);
            ++w.count;
            w.size = 0;
        }
        w.query_start   = q;
        w.subject_start = s;
        w.after_gap     = false;
    }
    w.size += n;
    if (w.counts != nullptr) count_columns(*w.counts, w.query, w.subject, q, s, n);
}

const column_walk_names PSL_NAMES = {
    {"left_alignment_SG_PSL_Border()", "left_alignment_SG_PSL_Border"},
    {"alignment_SG_PSL_Border_noflush()", "alignment_SG_PSL_Border"},
    {"right_alignment_SG_PSL_Border()", "right_alignment_SG_PSL_Border_noflush"},
};

// Walks the alignment's columns from left to right: a pair run after a gap begins a block.
void walk_alignment(psl_walk& w, const region_setting& rs, const MA* ma) {
    scoped_column_path columns;
    alignment_columns(rs, PSL_NAMES, w.query, w.subject, ma, columns.path);
    for (int i = 0; i < columns.path.count; ++i) {
        const column_run& r = columns.path.runs[i];
        if (r.kind == COLUMN_PAIR)
            pair_run(w, r.q, r.s, r.count);
        else
            w.after_gap = true;
    }
}

}  // namespace

void write_PSL_blocks(const region_setting& rs, std::FILE* out, const uint8_t* query,
                      const uint8_t* subject, const MA* ma, int kind) {
    psl_walk w{ma->left1, ma->left2, 0, 1, false, kind, out, query, subject, nullptr};
    walk_alignment(w, rs, ma);
    if (kind == 4)
        std::fprintf(out, "%ld", w.count);
    else
        print_block(w);
}

psl_counts count_PSL_columns(const region_setting& rs, const uint8_t* query, const uint8_t* subject,
                             const MA* ma) {
    psl_counts c{};
    psl_walk w{ma->left1, ma->left2, 0, 1, false, 0, nullptr, query, subject, &c};
    walk_alignment(w, rs, ma);
    c.blocks = w.count;
    return c;
}

std::vector<column_run> alignment_column_runs(const region_setting& rs, const uint8_t* query,
                                              const uint8_t* subject, const MA* ma) {
    scoped_column_path columns;
    alignment_columns(rs, PSL_NAMES, query, subject, ma, columns.path);
    // Runs that the path keeps apart only for the statistics (counted or not) are one here.
    std::vector<column_run> runs;
    runs.reserve(static_cast<size_t>(columns.path.count));
    for (int i = 0; i < columns.path.count; ++i) {
        column_run r = columns.path.runs[i];
        r.counted    = true;
        if (!runs.empty()) {
            column_run& last = runs.back();
            if (last.kind == r.kind &&
                last.q + (r.kind != COLUMN_SUBJECT_ONLY ? last.count : 0) == r.q &&
                last.s + (r.kind != COLUMN_QUERY_ONLY ? last.count : 0) == r.s) {
                last.count += r.count;
                last.openings += r.openings;
                continue;
            }
        }
        runs.push_back(r);
    }
    return runs;
}
