// The column path of an alignment: the tuples' pair columns and the re-aligned regions between
// and around them, as runs in sequence order.
#include "align/align.h"
#include "core/errors.h"

#include <cstdlib>

namespace {

void grow_runs(column_path& path) {
    // Capacities run 64, 128, 256 and so on. The doubling is done in 64 bits because twice a
    // capacity of 2^30 no longer fits an int.
    const int64_t wanted = path.capacity == 0 ? 64 : 2 * int64_t{path.capacity};
    const size_t bytes   = static_cast<size_t>(wanted) * sizeof(column_run);
    auto* runs           = static_cast<column_run*>(std::realloc(path.runs, bytes));
    if (runs == nullptr || wanted > INT32_MAX)
        alloc_failed("runs", "alignment_columns", bytes, "the columns of an alignment");
    path.runs     = runs;
    path.capacity = static_cast<int>(wanted);
}

// Room for n steps in the path's step buffer.
uint8_t* step_buffer(column_path& path, int64_t n, const region_names& names) {
    // The buffer only grows and is used again by later regions. Its old contents do not matter,
    // but a pointer from an earlier call may be stale after a larger request.
    if (n > path.step_capacity) {
        auto* steps = static_cast<uint8_t*>(std::realloc(path.steps, static_cast<size_t>(n)));
        if (steps == nullptr || n > INT32_MAX)
            alloc_failed("bk", names.bk_function, static_cast<size_t>(n),
                         "the steps of an alignment");
        path.steps         = steps;
        path.step_capacity = static_cast<int>(n);
    }
    return path.steps;
}

// The pair test has to come first, because a pair step also uses a letter of sequence 1 and would
// otherwise pass for a query-only column.
int run_kind(uint8_t step) {
    if (step_is_pair(step)) return COLUMN_PAIR;
    return step_uses_seq1(step) ? COLUMN_QUERY_ONLY : COLUMN_SUBJECT_ONLY;
}

}  // namespace

// Adds n columns starting at q, s, lengthening the last run where they continue it. Callers append
// in sequence order, since only the last run is looked at.
void append_columns(column_path& path, int kind, long q, long s, long n, int openings,
                    bool counted) {
    if (n <= 0) return;
    if (path.count > 0) {
        column_run& last = path.runs[path.count - 1];
        // The new columns must start where the last run ends, and a gap run advances one sequence
        // only. Five pairs from (10, 20) are continued by a pair at (15, 25), three query-only
        // columns from there by one at (13, 20).
        if (last.kind == kind && last.counted == counted &&
            last.q + (kind != COLUMN_SUBJECT_ONLY ? last.count : 0) == q &&
            last.s + (kind != COLUMN_QUERY_ONLY ? last.count : 0) == s) {
            last.count += n;
            last.openings += openings;
            return;
        }
    }
    if (path.count == path.capacity) grow_runs(path);
    path.runs[path.count++] = column_run{kind, q, s, n, openings, counted};
}

// Here q, s is the region's leftmost corner for every kind, unlike p1, p2 of region_steps. The
// result's end is the corner away from the tuple: the left one for a left region, the right one
// otherwise.
align_result align_region(const region_setting& rs, region_kind kind, const region_names& names,
                          const uint8_t* seq1, long q, int room1, const uint8_t* seq2, long s,
                          int room2, column_path& path) {
    align_result r;
    r.path = &path;
    r.end1 = static_cast<int>(kind == REGION_LEFT ? q : q + room1);
    r.end2 = static_cast<int>(kind == REGION_LEFT ? s : s + room2);
    // With a side empty there is nothing to pair, so the matrices are skipped. With gap_open -5
    // and gap_extend -2, three letters score -5 + 2 * -2 = -9. Two empty sides append nothing.
    if (room1 <= 0 || room2 <= 0) {
        // One gap run, opened next to the origin.
        if (room1 > 0) append_columns(path, COLUMN_QUERY_ONLY, q, s, room1, 1);
        if (room2 > 0) append_columns(path, COLUMN_SUBJECT_ONLY, q, s, room2, 1);
        const int64_t n = int64_t{room1 > 0 ? room1 : 0} + (room2 > 0 ? room2 : 0);
        if (n > 0)
            r.score = static_cast<int>(int64_t{rs.sc->gap_open} + (n - 1) * rs.sc->gap_extend);
        return r;
    }
    uint8_t* steps = step_buffer(path, int64_t{room1} + room2 + 1, names);
    // The engine wants the tuple side as its origin, which for a left region is the right end: q =
    // 100 with room1 = 30 gives p1 = 130, covering [100, 130).
    const int p1   = static_cast<int>(kind == REGION_LEFT ? q + room1 : q);
    const int p2   = static_cast<int>(kind == REGION_LEFT ? s + room2 : s);
    int fill_begin = 0;
    int fill_end   = 0;
    const int n    = region_steps_scored(rs, kind, seq1, p1, room1, seq2, p2, room2, &names, steps,
                                         &fill_begin, &fill_end, &r.score);
    for (int t = 0; t < n; ++t) {
        const uint8_t step = steps[t];
        const int opening  = step == STEP_GAP1_OPEN || step == STEP_GAP2_OPEN;
        // Columns in the fill range are marked as not counted, which also keeps them from merging
        // with the traced runs beside them.
        append_columns(path, run_kind(step), q, s, 1, opening, t < fill_begin || t >= fill_end);
        q += step_uses_seq1(step);
        s += step_uses_seq2(step);
    }
    return r;
}

// Rebuilds path from scratch but keeps its buffers for reuse. An alignment without tuples leaves
// it empty.
void alignment_columns(const region_setting& rs, const column_walk_names& names,
                       const uint8_t* seq1, const uint8_t* seq2, const MA* ma, column_path& path) {
    path.count     = 0;
    const tuple* t = ma->tuples;
    if (t == nullptr) return;
    // A tuple covers [end - size, end) on sequence 2 and the same shifted by -diag on sequence 1.
    const int q0 = t->end - t->diag - t->size, s0 = t->end - t->size;
    // An outer region needs letters on both sequences. If one side has none, the path starts at
    // the first tuple, without an end gap.
    if (q0 - ma->left1 > 0 && s0 - ma->left2 > 0)
        align_region(rs, REGION_LEFT, names.left, seq1, ma->left1, q0 - ma->left1, seq2, ma->left2,
                     s0 - ma->left2, path);
    append_columns(path, COLUMN_PAIR, q0, s0, t->size);
    // t trails one tuple behind u, so after the loop it is the last tuple, from which the right
    // region starts.
    for (const tuple* u = t->next; u != nullptr; t = u, u = u->next) {
        // With end 120 and diag 20, then a tuple of end 150, diag 23 and size 10, the region runs
        // from (100, 120) to (117, 140), so its rooms are 17 and 20. A single empty room becomes a
        // plain gap run.
        const int q_end = t->end - t->diag, s_end = t->end;
        const int q_next = u->end - u->diag - u->size, s_next = u->end - u->size;
        // Consecutive tuples never overlap; should they, there is no region between them.
        if (q_next >= q_end && s_next >= s_end)
            align_region(rs, REGION_BETWEEN, names.between, seq1, q_end, q_next - q_end, seq2,
                         s_end, s_next - s_end, path);
        append_columns(path, COLUMN_PAIR, q_next, s_next, u->size);
    }
    // Both ends are exclusive, so they are the first letters after the last tuple. As on the left,
    // both rooms must be positive.
    const int ae = t->end - t->diag, be = t->end;
    if (ma->right1 - ae > 0 && ma->right2 - be > 0)
        align_region(rs, REGION_RIGHT, names.right, seq1, ae, ma->right1 - ae, seq2, be,
                     ma->right2 - be, path);
}
