// --realign over a strand's list: every alignment re-aligned in a corridor around its own path,
// and a join undone when its re-aligned path does worse than its pieces.
#include "align/align.h"
#include "core/errors.h"

#include <algorithm>
#include <cstdlib>

namespace {

const column_walk_names REALIGN_NAMES = {
    {"left_alignment_SG_stats_Border()", "left_alignment_SG_stats_Border"},
    {"alignment_SG_stats_Border_noflush()", "alignment_SG_stats_Border_noflush"},
    {"right_alignment_SG_stats_Border()", "right_alignment_SG_stats_Border"},
};

// A piece's pair column counts as kept by the join when the join's path passes within this many
// letters of sequence 2 of it, on the same letter of sequence 1: a route of its own around an
// indel keeps that close, another copy does not.
constexpr long KEPT_DISTANCE = 100;

// Makes ma's tuples the pair runs of path, reusing its tuple records.
void set_tuples(MA* ma, const column_path& path) {
    tuple* spare = ma->tuples;
    tuple* head  = nullptr;
    tuple** link = &head;
    for (int k = 0; k < path.count; ++k) {
        const column_run& r = path.runs[k];
        if (r.kind != COLUMN_PAIR) continue;
        tuple* t = spare;
        if (t != nullptr) {
            spare = t->next;
        } else {
            t = static_cast<tuple*>(std::malloc(sizeof(tuple)));
            if (t == nullptr) {
                *link      = nullptr;
                ma->tuples = head;
                alloc_failed("tuple", "realign_MA", sizeof(tuple), "the columns of an alignment");
            }
        }
        t->end  = static_cast<int>(r.s + r.count);
        t->diag = static_cast<int>(r.s - r.q);
        t->size = static_cast<int>(r.count);
        *link   = t;
        link    = &t->next;
    }
    *link = nullptr;
    while (spare != nullptr) {
        tuple* next = spare->next;
        std::free(spare);
        spare = next;
    }
    ma->tuples = head;
}

// Sets ma to the path: its tuples, ends and score.
void set_path(MA* ma, const column_path& path, int64_t score) {
    set_tuples(ma, path);
    const column_run& first = path.runs[0];
    const column_run& last  = path.runs[path.count - 1];
    ma->left1               = static_cast<int>(first.q);
    ma->left2               = static_cast<int>(first.s);
    ma->right1              = static_cast<int>(last.q + last.count);
    ma->right2              = static_cast<int>(last.s + last.count);
    ma->score               = score > INT32_MAX ? INT32_MAX : static_cast<int>(score);
}

// Re-aligns ma (seq2: the letters from the start of its chunk2); its path stays in
// worker->realigned.
void realign_MA(feature* worker, MA* ma, const uint8_t* seq1, const uint8_t* seq2) {
    const scoring& sc = worker->ctx->score;
    alignment_columns(region_setting{&sc, worker->ctx->log}, REALIGN_NAMES, seq1, seq2, ma,
                      worker->columns);
    column_path& path = worker->realigned;
    realign_corridor(sc, seq1, seq2, worker->columns, REALIGN_RADIUS, REALIGN_NARROW, REALIGN_REACH,
                     worker->realign, path);
    const int64_t score = trim_path(sc, seq1, seq2, path);
    if (path.count == 0 || score <= 0) {
        ma->score = 0;  // nothing left worth reporting: the filter drops it
        return;
    }
    set_path(ma, path, score);
}

// Whether joined's tuples keep the pair (q, s): a pair or a gap of joined on letter q of
// sequence 1 within KEPT_DISTANCE of it. t walks joined's tuples along with q, which only grows.
bool kept_by(const MA* joined, const tuple*& t, long q, long s) {
    while (t != nullptr && t->end - t->diag <= q)
        t = t->next;
    if (t == nullptr) return false;
    const long q_start = t->end - t->diag - t->size;
    if (q >= q_start) return labs(s - (q + t->diag)) <= KEPT_DISTANCE;
    // Between two tuples of joined: its gap spans sequence 2 up to t's start.
    return q >= joined->left1 && s <= t->end - t->size + KEPT_DISTANCE;
}

// The columns of path (a piece, just re-aligned) from the first to the last pair of its best
// stretch that joined leaves out (no pair kept by joined in between), into out; returns the
// score of that stretch's pairs (0: none).
int64_t left_out(const scoring& sc, const uint8_t* seq1, const uint8_t* seq2,
                 const column_path& path, const MA* joined, column_path& out) {
    out.count      = 0;
    const tuple* t = joined->tuples;
    int64_t run = 0, best = 0;
    long at = 0, run_first = -1, best_first = 0, best_end = 0;  // column indices
    for (int k = 0; k < path.count; ++k) {
        const column_run& r = path.runs[k];
        if (r.kind != COLUMN_PAIR) {
            at += r.count;
            continue;
        }
        for (long c = 0; c < r.count; ++c, ++at) {
            if (kept_by(joined, t, r.q + c, r.s + c)) {
                run_first = -1;
                run       = 0;
                continue;
            }
            if (run_first < 0) run_first = at;
            run += sc.matrix.cell[seq1[r.q + c]][seq2[r.s + c]];
            if (run > best) {
                best       = run;
                best_first = run_first;
                best_end   = at + 1;
            }
        }
    }
    if (best <= 0) return 0;
    at = 0;
    for (int k = 0; k < path.count && at < best_end; ++k) {
        const column_run& r = path.runs[k];
        const long from = std::max(at, best_first) - at, to = std::min(at + r.count, best_end) - at;
        if (to > from) {
            const long dq = r.kind != COLUMN_SUBJECT_ONLY ? from : 0;
            const long ds = r.kind != COLUMN_QUERY_ONLY ? from : 0;
            append_columns(out, r.kind, r.q + dq, r.s + ds, to - from, from == 0 ? r.openings : 1);
        }
        at += r.count;
    }
    return best;
}

// Judges the join just re-aligned, after before in the list (or at its head). When it scores
// below one of its re-aligned pieces, it is undone: its pieces take its place. Otherwise each
// stretch of a piece that it leaves out (another copy) and that scores more than twice the
// X-drop threshold follows it as an alignment of its own. Returns the last record now in its
// place.
MA* judge_join(feature* worker, MA* before, MA* joined, const uint8_t* seq1, const uint8_t* seq2) {
    const scoring& sc = worker->ctx->score;
    MA* pieces        = joined->pieces;
    joined->pieces    = nullptr;
    int best_piece    = 0;
    MA* stretches     = nullptr;  // the pieces cut to what the join leaves out
    MA** stretch_link = &stretches;
    try {
        for (MA* p = pieces; p != nullptr; p = p->next) {
            realign_MA(worker, p, seq1, seq2);
            if (p->score > best_piece) best_piece = p->score;
        }
        if (joined->score >= best_piece) {
            for (MA** link = &pieces; *link != nullptr;) {
                MA* p = *link;
                if (p->score <= 0) {
                    link = &p->next;
                    continue;
                }
                alignment_columns(region_setting{&sc, worker->ctx->log}, REALIGN_NAMES, seq1, seq2,
                                  p, worker->realigned);
                if (left_out(sc, seq1, seq2, worker->realigned, joined, worker->columns) >
                    2 * int64_t{sc.xdrop}) {
                    const int64_t score = trim_path(sc, seq1, seq2, worker->columns);
                    if (score > 2 * int64_t{sc.xdrop}) {
                        set_path(p, worker->columns, score);
                        *link         = p->next;
                        p->next       = nullptr;
                        *stretch_link = p;
                        stretch_link  = &p->next;
                        continue;
                    }
                }
                link = &p->next;
            }
        }
    } catch (...) {
        free_MA_list(pieces);
        free_MA_list(stretches);
        throw;
    }
    if (joined->score < best_piece) {
        MA* last = pieces;
        while (last->next != nullptr)
            last = last->next;
        last->next                                = joined->next;
        (before ? before->next : worker->MA_head) = pieces;
        if (worker->MA_tail == joined) worker->MA_tail = last;
        joined->next = nullptr;
        free_MA(joined);
        return last;
    }
    free_MA_list(pieces);
    if (stretches == nullptr) return joined;
    MA* last = stretches;
    while (last->next != nullptr)
        last = last->next;
    last->next   = joined->next;
    joined->next = stretches;
    if (worker->MA_tail == joined) worker->MA_tail = last;
    return last;
}

}  // namespace

void realign_MA_list(feature* worker, const uint8_t* seq1, const uint8_t* seq2,
                     const int* chunkstart2) {
    MA* before = nullptr;
    for (MA* ma = worker->MA_head; ma != nullptr;) {
        const uint8_t* letters2 = seq2 + chunkstart2[ma->chunk2];
        realign_MA(worker, ma, seq1, letters2);
        if (ma->pieces != nullptr) ma = judge_join(worker, before, ma, seq1, letters2);
        before = ma;
        ma     = ma->next;
    }
}
