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
// The walk also hands every column over as runs (alignment_column_runs), which the standard
// formats write as CIGAR strings, aligned text and counts.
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
    region_setting rs;     // what the gapped regions are rebuilt with
    const uint8_t* query;  // letters of the pair columns, read when counts is set
    const uint8_t* subject;
    psl_counts* counts;  // the four count columns, or nullptr when only blocks are wanted
    std::vector<column_run>* runs;  // every column as runs, or nullptr
};

// Appends n columns of kind at (q, s) to the runs, merged with the last run when it continues it.
void add_run(std::vector<column_run>& runs, int kind, long q, long s, long n) {
    if (!runs.empty()) {
        column_run& last = runs.back();
        if (last.kind == kind && last.q + (kind != COLUMN_SUBJECT_ONLY ? last.count : 0) == q &&
            last.s + (kind != COLUMN_QUERY_ONLY ? last.count : 0) == s) {
            last.count += n;
            return;
        }
    }
    runs.push_back(column_run{kind, q, s, n});
}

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
    if (w.runs != nullptr) add_run(*w.runs, COLUMN_PAIR, q, s, n);
}

const region_names PSL_BETWEEN = {"alignment_SG_PSL_Border_noflush()", "alignment_SG_PSL_Border"};
const region_names PSL_RIGHT   = {"right_alignment_SG_PSL_Border()",
                                  "right_alignment_SG_PSL_Border_noflush"};
const region_names PSL_LEFT    = {"left_alignment_SG_PSL_Border()", "left_alignment_SG_PSL_Border"};

void walk_region(region_kind kind, const region_names* names, const uint8_t* query, int qstart,
                 int qlen, const uint8_t* subject, int sstart, int slen, psl_walk& w) {
    int count = 0;
    uint8_t* const steps =
        region_columns(w.rs, kind, query, qstart, qlen, subject, sstart, slen, names, &count);
    long q = qstart, s = sstart;
    for (int i = 0; i < count; ++i) {
        const uint8_t step = steps[i];
        if (step_is_pair(step)) {
            pair_run(w, q, s, 1);
        } else {
            w.after_gap = true;
            if (w.runs != nullptr)
                add_run(*w.runs, step_uses_seq1(step) ? COLUMN_QUERY_ONLY : COLUMN_SUBJECT_ONLY, q,
                        s, 1);
        }
        q += step_uses_seq1(step);
        s += step_uses_seq2(step);
    }
    std::free(steps);
}

void left_alignment_SG_PSL_Border(const uint8_t* query, int qstart, int qlen,
                                  const uint8_t* subject, int sstart, int slen, psl_walk& w) {
    walk_region(REGION_LEFT, &PSL_LEFT, query, qstart, qlen, subject, sstart, slen, w);
}

void alignment_SG_PSL_Border_noflush(const uint8_t* query, int qstart, int qlen,
                                     const uint8_t* subject, int sstart, int slen, psl_walk& w) {
    walk_region(REGION_BETWEEN, &PSL_BETWEEN, query, qstart, qlen, subject, sstart, slen, w);
}

void right_alignment_SG_PSL_Border_noflush(const uint8_t* query, int qstart, int qlen,
                                           const uint8_t* subject, int sstart, int slen,
                                           psl_walk& w) {
    walk_region(REGION_RIGHT, &PSL_RIGHT, query, qstart, qlen, subject, sstart, slen, w);
}

// Walks the alignment's columns from left to right.
void walk_alignment(psl_walk& w, const uint8_t* query, const uint8_t* subject, const MA* ma) {
    const tuple* t = ma->tuples;
    if (t != nullptr) {
        const int q0 = t->end - t->diag - t->size, s0 = t->end - t->size;
        if (q0 - ma->left1 > 0 && s0 - ma->left2 > 0)
            left_alignment_SG_PSL_Border(query, ma->left1, q0 - ma->left1, subject, ma->left2,
                                         s0 - ma->left2, w);
        pair_run(w, q0, s0, t->size);
        for (const tuple* u = t->next; u != nullptr; t = u, u = u->next) {
            const int q_end = t->end - t->diag, s_end = t->end;
            const int q_next = u->end - u->diag - u->size, s_next = u->end - u->size;
            if (q_next >= q_end && s_next >= s_end)
                alignment_SG_PSL_Border_noflush(query, q_end, q_next - q_end, subject, s_end,
                                                s_next - s_end, w);
            pair_run(w, q_next, s_next, u->size);
        }
        const int ae = t->end - t->diag, be = t->end;
        if (ma->right1 - ae > 0 && ma->right2 - be > 0)
            right_alignment_SG_PSL_Border_noflush(query, ae, ma->right1 - ae, subject, be,
                                                  ma->right2 - be, w);
    }
}

}  // namespace

void write_PSL_blocks(const region_setting& rs, std::FILE* out, const uint8_t* query,
                      const uint8_t* subject, const MA* ma, int kind) {
    psl_walk w{ma->left1, ma->left2, 0, 1, false, kind, out, rs, query, subject, nullptr, nullptr};
    walk_alignment(w, query, subject, ma);
    if (kind == 4)
        std::fprintf(out, "%ld", w.count);
    else
        print_block(w);
}

psl_counts count_PSL_columns(const region_setting& rs, const uint8_t* query, const uint8_t* subject,
                             const MA* ma) {
    psl_counts c{};
    psl_walk w{ma->left1, ma->left2, 0, 1, false, 0, nullptr, rs, query, subject, &c, nullptr};
    walk_alignment(w, query, subject, ma);
    c.blocks = w.count;
    return c;
}

std::vector<column_run> alignment_column_runs(const region_setting& rs, const uint8_t* query,
                                              const uint8_t* subject, const MA* ma) {
    std::vector<column_run> runs;
    psl_walk w{ma->left1, ma->left2, 0, 1, false, 0, nullptr, rs, query, subject, nullptr, &runs};
    walk_alignment(w, query, subject, ma);
    return runs;
}
