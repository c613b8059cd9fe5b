// Hit processing: the tuples of a finished list are linked into chains, each chain is extended
// to the left and right, tested by score and by trinucleotide entropy, and kept as an MA.
//
// For tuples A before B: gap2 = B.end - B.size - A.end letters of sequence 2 lie between them and
// gap1 = gap2 + A.diag - B.diag letters of sequence 1. The link value is the gapped score of
// that region (connect_tuples from A's ends), or a penalty proportional to the overlap when the
// tuples overlap on a sequence. A chain grows while linking pays more than either side alone;
// otherwise the pass tries to drop the last tuple of the chain or the next one before it closes
// the chain and starts a new one.
#include "align/align.h"
#include "chain/chain.h"
#include "core/errors.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

inline int saturate(int64_t v) {
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// Everything one pass over a list needs.
struct pass_context {
    tuple_list* tl;
    const uint8_t* seq1;
    int L1;
    const uint8_t* seq2;
    int L2;
    feature* worker;
    const search_context& ctx;
    const scoring& sc;
};

// Sequence-1 end of a tuple during the scan (its diag still carries the offset).
inline int64_t end1(const tuple* t, const feature* worker) {
    return int64_t{t->end} - t->diag + worker->diag_offset;
}

inline int64_t gap2_of(const tuple* a, const tuple* b) {
    return int64_t{b->end} - b->size - a->end;
}
inline int64_t gap1_of(const tuple* a, const tuple* b) {
    return gap2_of(a, b) + a->diag - b->diag;
}

inline bool within_reach(const pass_context& c, const tuple* a, const tuple* b) {
    return gap1_of(a, b) <= c.ctx.rho && gap2_of(a, b) <= c.ctx.rho;
}

int score_of(const pass_context& c, const tuple* t) {
    return tuple_score(c.sc, c.seq1, static_cast<int>(end1(t, c.worker) - t->size), c.seq2,
                       t->end - t->size, t->size);
}

// Link value of a followed by b, with the given drop bound for the connection.
int64_t link_value(const pass_context& c, const tuple* a, const tuple* b, int64_t bound) {
    const int64_t g1 = gap1_of(a, b);
    const int64_t g2 = gap2_of(a, b);
    if (g1 < 0 || g2 < 0) {
        const int64_t diff = g1 > g2 ? g1 - g2 : g2 - g1;
        return std::min(g1, g2) * c.sc.max_abs_cost + c.sc.gap_open + c.sc.gap_extend * diff;
    }
    return connect_tuples(c.sc, c.seq1, static_cast<int>(end1(a, c.worker)), static_cast<int>(g1),
                          c.seq2, a->end, static_cast<int>(g2), saturate(bound), c.worker->dp);
}

int64_t link_value(const pass_context& c, const tuple* a, const tuple* b) {
    return link_value(c, a, b, int64_t{score_of(c, b)} + c.sc.xdrop);
}

void print_tuple(std::FILE* log, const tuple* t) {
    std::fprintf(log, "\t tuple : [(%9ld,%9ld),(%9ld,%9ld)] \t diag : %9ld \t size : %9ld \n",
                 long{t->end} - t->diag - t->size, long{t->end} - t->diag, long{t->end} - t->size,
                 long{t->end}, long{t->diag}, long{t->size});
}

// Makes a and b, about to follow each other in a chain, disjoint: both lose the larger of the
// two overlaps (b at its start, a at its end).
void resolve_overlaps(const feature* worker, tuple* a, tuple* b) {
    const int64_t a_end1 = end1(a, worker);
    const int64_t b_end1 = end1(b, worker);
    if (b_end1 < a_end1 - a->size || b->end < int64_t{a->end} - a->size) {
        std::FILE* const log = worker->ctx->log;
        if (log != nullptr) {
            print_warning(log, "negative tuple size in RESOLVE_OVERLAPS");
            print_tuple(log, a);
            print_tuple(log, b);
            std::fflush(log);
        }
        return;
    }
    const int64_t over1 = a_end1 - (b_end1 - b->size);
    const int64_t over2 = int64_t{a->end} - (int64_t{b->end} - b->size);
    if (over1 <= 0 && over2 <= 0) return;
    const int v = static_cast<int>(std::max(over1, over2));
    b->size     = b->size > v ? b->size - v : 0;
    if (a->size >= v) {
        a->end -= v;
        a->size -= v;
    } else {
        a->end -= a->size;
        a->size = 0;
    }
}

// Removes the tuple after prev from the list and releases it into the worker's pool.
void unlink_next(feature* worker, tuple* prev) {
    tuple* gone = prev->next;
    prev->next  = gone->next;
    release_tuple(worker->pool, gone);
}

// Unlinks first..last from tl (before, or tl->head, then points past last) and releases them
// into the worker's pool.
// Unlinks first..last from tl (before is the tuple before first, or none) and hands each of
// them to release.
template <typename Release>
void unlink_tuples(tuple_list* tl, tuple* before, tuple* first, tuple* last, Release&& release) {
    tuple* after                                  = last->next;
    (before != nullptr ? before->next : tl->head) = after;
    for (tuple* t = first; t != after;) {
        tuple* next = t->next;
        release(t);
        t = next;
    }
}

// The same as free_tuples, the tuples going back to the worker's pool.
void drop_tuples(feature* worker, tuple_list* tl, tuple* before, tuple* first, tuple* last) {
    unlink_tuples(tl, before, first, last, [worker](tuple* t) { release_tuple(worker->pool, t); });
}

// A chain extended from the positions given: the engine's gain and outer end, and whether the
// fast estimate gave them.
struct extension {
    align_result r;
    bool fast;
};

extension extend_left(const pass_context& c, int p1, int p2, bool full) {
    const int W     = c.ctx.hit_window;
    const int room1 = std::min(p1, W);
    const int room2 = std::min(p2, W);
    // The estimate hops back onto diagonals that may read up to sc.hops letters past p2: it is
    // used only where those letters exist.
    const bool fast = !full && room1 == W && room2 == W && int64_t{p2} + c.sc.hops <= c.L2;
    return {fast ? fast_extend_left(c.sc, c.seq1, p1, room1, c.seq2, p2, room2)
                 : xdrop_extend_left(c.sc, c.seq1, p1, room1, c.seq2, p2, room2, c.worker->dp),
            fast};
}

extension extend_right(const pass_context& c, int p1, int p2, bool full) {
    const int W     = c.ctx.hit_window;
    const int room1 = std::min(std::max(c.L1 - p1, 0), W);
    const int room2 = std::min(std::max(c.L2 - p2, 0), W);
    // Likewise the estimate may read up to sc.hops letters before p2.
    const bool fast = !full && room1 == W && room2 == W && p2 >= c.sc.hops;
    return {fast ? fast_extend_right(c.sc, c.seq1, p1, room1, c.seq2, p2, room2)
                 : xdrop_extend_right(c.sc, c.seq1, p1, room1, c.seq2, p2, room2, c.worker->dp),
            fast};
}

// With --extend-far, a chain that passed its tests is extended again, to the chunks' ends for
// as long as the X-drop allows. With --far-xdrop two bounds keep those extensions to the
// stretches without seeds that they are for: an extension stops a hit window after its last
// pair of letters that cannot seed (on a sequence read in full, a hit window past the chain),
// and only an end that the X-drop of -X carries past the hit window (it crossed such a stretch)
// is extended again from the chain with the X-drop of --far-xdrop. Where the homology goes on
// with seeds, the next chain's alignment takes over; ends that stop within the window (where a
// repeat's copy ends, say) stay as they are.
struct far_bound {
    const int* unseedable;
    int seedable;
};

far_bound bound_of(const pass_context& c) {
    if (c.ctx.opt.far_xdrop == 0) return {nullptr, 0};
    return {c.ctx.unseedable, c.ctx.hit_window};
}

bool past_window(const pass_context& c, int from1, int from2, const align_result& r) {
    const int W = c.ctx.hit_window;
    return std::abs(int64_t{r.end1} - from1) > W || std::abs(int64_t{r.end2} - from2) > W;
}

align_result extend_left_far(const pass_context& c, int p1, int p2) {
    const far_bound b    = bound_of(c);
    const align_result r = xdrop_extend_far_left(c.sc, c.seq1, p1, p1, c.seq2, p2, p2, c.sc.xdrop,
                                                 b.unseedable, b.seedable, c.worker->dp);
    const int X          = c.ctx.opt.far_xdrop;
    if (X == 0 || X == c.sc.xdrop || !past_window(c, p1, p2, r)) return r;
    return xdrop_extend_far_left(c.sc, c.seq1, p1, p1, c.seq2, p2, p2, X, b.unseedable, b.seedable,
                                 c.worker->dp);
}

align_result extend_right_far(const pass_context& c, int p1, int p2) {
    const far_bound b = bound_of(c);
    const int room1   = std::max(c.L1 - p1, 0);
    const int room2   = std::max(c.L2 - p2, 0);
    const align_result r =
        xdrop_extend_far_right(c.sc, c.seq1, p1, room1, c.seq2, p2, room2, c.sc.xdrop, b.unseedable,
                               b.seedable, c.worker->dp);
    const int X = c.ctx.opt.far_xdrop;
    if (X == 0 || X == c.sc.xdrop || !past_window(c, p1, p2, r)) return r;
    return xdrop_extend_far_right(c.sc, c.seq1, p1, room1, c.seq2, p2, room2, X, b.unseedable,
                                  b.seedable, c.worker->dp);
}

// Trinucleotide entropy of [left, right] (the letter after the alignment included), kept
// inside the sequence when the alignment reaches its end.
double region_entropy(const uint8_t* seq, int left, int right, int length) {
    const int64_t span = std::min<int64_t>(int64_t{right} + 1, length) - left;
    return Entropy(seq, left, static_cast<int>(std::max<int64_t>(span, 0)), 3);
}

// Extends the chain first..last (score o), tests it, and makes it an MA or frees it. The
// chain leaves the list either way.
void chain_attempt(const pass_context& c, tuple* before, tuple* first, tuple* last, int64_t o) {
    const int left1  = static_cast<int>(end1(first, c.worker) - first->size);
    const int left2  = first->end - first->size;
    const int right1 = static_cast<int>(end1(last, c.worker));
    const int right2 = last->end;

    extension left  = extend_left(c, left1, left2, false);
    extension right = extend_right(c, right1, right2, false);
    const int64_t s = o + left.r.score + right.r.score;

    // -e 0 is no filter: a region of entropy 0 (a run of one letter) passes as well.
    const double entropy = c.ctx.opt.entropy;
    if (s > c.worker->score_min.load() &&
        (entropy <= 0 || (region_entropy(c.seq1, left.r.end1, right.r.end1, c.L1) > entropy &&
                          region_entropy(c.seq2, left.r.end2, right.r.end2, c.L2) > entropy))) {
        if (c.ctx.opt.extend_far) {
            left.r  = extend_left_far(c, left1, left2);
            right.r = extend_right_far(c, right1, right2);
        } else {
            if (left.fast) left = extend_left(c, left1, left2, true);
            if (right.fast) right = extend_right(c, right1, right2, true);
        }
        CreateMA(left.r.end1, left.r.end2, right.r.end1, right.r.end2, c.tl, before, first, last,
                 saturate(o + left.r.score + right.r.score), c.worker);
    } else {
        drop_tuples(c.worker, c.tl, before, first, last);
    }
}

}  // namespace

void process_tuple_list(tuple_list* tl, const uint8_t* seq1, int L1, const uint8_t* seq2, int L2,
                        feature* worker) {
    const search_context& ctx = *worker->ctx;
    const pass_context c{tl, seq1, L1, seq2, L2, worker, ctx, ctx.score};
    tuple* first = tl->head;
    if (first == nullptr) return;

    tuple* A   = first;
    int64_t o  = score_of(c, first);  // score of the chain first..A
    tuple* P   = nullptr;             // the tuple before A in the chain
    int64_t oP = 0;                   // score of the chain first..P

    while (A->next != nullptr) {
        tuple* B              = A->next;
        const int64_t J       = score_of(c, B);
        const int64_t t       = link_value(c, A, B) + J;
        const int64_t through = t + o;

        if (through > std::max(o, J)) {
            // A stronger tuple further on may be worth reaching directly, skipping B and the
            // tuples up to it.
            bool jumped     = false;
            tuple* before_n = B;
            for (tuple* n = B->next; n != nullptr && within_reach(c, A, n);
                 before_n = n, n = n->next) {
                const int64_t sn = score_of(c, n);
                if (sn <= J) continue;
                const int64_t bound  = sn + c.sc.xdrop;
                const int64_t direct = link_value(c, A, n, bound) + sn;
                if (direct > 0 && sn + t + link_value(c, B, n, bound) < direct) {
                    resolve_overlaps(worker, A, n);
                    drop_tuples(worker, tl, A, B, before_n);
                    jumped = true;
                    break;
                }
            }
            if (jumped) continue;
            resolve_overlaps(worker, A, B);
            P  = A;
            oP = o;
            o  = through;
            A  = B;
            continue;
        }

        // Linking does not pay. First try to drop A, joining B to the tuple before it.
        if (P != nullptr && within_reach(c, P, B)) {
            const int64_t R = link_value(c, P, B) + J + oP;
            if (R >= std::max(o, J)) {
                resolve_overlaps(worker, P, B);
                unlink_next(worker, P);
                o = R;
                A = B;
                continue;
            }
        }
        // Then try to drop B, joining the tuple after it to A; the connection keeps B's bound.
        if (tuple* n = B->next; n != nullptr && within_reach(c, A, n)) {
            const int64_t e = score_of(c, n);
            const int64_t Y = link_value(c, A, n, J + c.sc.xdrop) + o + e;
            if (Y >= std::max(e, o)) {
                resolve_overlaps(worker, A, n);
                unlink_next(worker, A);
                P  = A;
                oP = o;
                o  = Y;
                A  = n;
                continue;
            }
        }
        if (J < o) {
            // B stands alone; it leaves the list either as an alignment of its own or freed.
            if (J > worker->score_min.load())
                chain_attempt(c, A, B, B, J);
            else
                unlink_next(worker, A);
        } else {
            // The chain ends at A; B starts the next one.
            if (o > worker->score_min.load())
                chain_attempt(c, nullptr, first, A, o);
            else
                drop_tuples(worker, tl, nullptr, first, A);
            first = B;
            A     = B;
            o     = J;
            P     = nullptr;
            oP    = 0;
        }
    }
    chain_attempt(c, nullptr, first, A, o);
}

MA* CreateMA(int left1, int left2, int right1, int right2, tuple_list* tl, tuple* before,
             tuple* first, tuple* last, int score, feature* worker) {
    MA* ma = static_cast<MA*>(std::calloc(1, sizeof(MA)));
    ALLOC_CHECK(ma, "CreateMA", sizeof(MA), "an alignment");
    ma->left1  = left1;
    ma->left2  = left2;
    ma->right1 = right1;
    ma->right2 = right2;
    ma->score  = score;
    ma->next   = nullptr;

    (before != nullptr ? before->next : tl->head) = last->next;
    last->next                                    = nullptr;
    ma->tuples                                    = first;
    for (tuple* t = first; t != nullptr; t = t->next)
        t->diag -= worker->diag_offset;

    ma->reverse = static_cast<uint8_t>(worker->reverse);
    ma->chunk2  = worker->chunk2;
    ma->chunk1  = worker->chunk1;

    if (worker->MA_tail != nullptr)
        worker->MA_tail->next = ma;
    else
        worker->MA_head = ma;
    worker->MA_tail = ma;
    worker->nb_align_detected++;
    return ma;
}

void free_tuples(tuple_list* tl, tuple* before, tuple* first, tuple* last) {
    unlink_tuples(tl, before, first, last, [](tuple* t) { std::free(t); });
}
