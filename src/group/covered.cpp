// Alignments that another one covers. An extension that goes on past the hit window crosses the
// seedless stretch between two chains of one homology, so each chain's alignment reaches over
// the other's: both then end at the same cell on one side at least. Of the alignments of one
// chunk pair that share an end cell, one whose extent (on both sequences) lies within another's
// is dropped; of equal extents the better score stays, of equal scores the earlier alignment.
//
// Where the extensions of neighbouring chains stop at different places on one path, their
// alignments overlap without sharing an end: those are joined (join_overlapping_MAs). The score
// of the join is exact when both pass through the overlap along its best path: the first is
// A + O, the second O + B, the join A + O + B.
#include "align/align.h"
#include "group/group.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// Frees the worker's alignments whose place in its list is marked, keeping the others in order.
void drop_marked(feature* worker, const std::vector<char>& marked) {
    MA* kept = nullptr;
    MA* end  = worker->MA_tail->next;
    size_t n = 0;
    for (MA* X = worker->MA_head; X != end;) {
        MA* following = X->next;
        if (marked[n++] != 0) {
            (kept != nullptr ? kept->next : worker->MA_head) = following;
            free_MA(X);
        } else {
            kept = X;
        }
        X = following;
    }
    worker->MA_tail = kept;
}

}  // namespace

namespace {

struct entry {
    MA* ma;
    int order;  // place in the list
};

// The worker's alignments with their places in its list.
std::vector<entry> entries_of(feature* worker) {
    std::vector<entry> v;
    int n = 0;
    for (MA* X = worker->MA_head; X != nullptr; X = X == worker->MA_tail ? nullptr : X->next)
        v.push_back({X, n++});
    return v;
}

// Tie order of two alignments of the same extent: the one that stays first.
inline bool stays_before(const entry& a, const entry& b) {
    if (a.ma->score != b.ma->score) return a.ma->score > b.ma->score;
    return a.order < b.order;
}

// Marks in covered (by list place) the alignments of v that another one sharing their end cell
// covers. v is sorted by that end, then by the other end from the outermost on sequence 1
// (outer2 gives the other end on sequence 2, smaller outwards), equal extents in stays_before
// order: within a run of one end cell an alignment covers a later one when it reaches no less
// far on sequence 2.
template <typename SameEnd, typename Outer2>
void mark_covered(std::vector<entry>& v, std::vector<char>& covered, SameEnd same_end,
                  Outer2 outer2) {
    for (size_t i = 0; i < v.size();) {
        size_t j = i + 1;
        while (j < v.size() && same_end(v[i].ma, v[j].ma))
            ++j;
        // The group v[i..j): the most outward second-sequence start so far.
        int best = outer2(v[i].ma);
        for (size_t k = i + 1; k < j; ++k) {
            const int o = outer2(v[k].ma);
            if (best <= o)
                covered[static_cast<size_t>(v[k].order)] = 1;
            else
                best = o;
        }
        i = j;
    }
}

}  // namespace

void drop_covered_MAs(feature* worker) {
    std::vector<entry> v = entries_of(worker);
    const int n          = static_cast<int>(v.size());
    if (n < 2) return;
    std::vector<char> covered(static_cast<size_t>(n), 0);

    // Right ends shared: sorted by (chunk2, right1, right2), then left1 and left2 ascending.
    std::sort(v.begin(), v.end(), [](const entry& a, const entry& b) {
        const MA* x = a.ma;
        const MA* y = b.ma;
        if (x->chunk2 != y->chunk2) return x->chunk2 < y->chunk2;
        if (x->right1 != y->right1) return x->right1 < y->right1;
        if (x->right2 != y->right2) return x->right2 < y->right2;
        if (x->left1 != y->left1) return x->left1 < y->left1;
        if (x->left2 != y->left2) return x->left2 < y->left2;
        return stays_before(a, b);
    });
    mark_covered(
        v, covered,
        [](const MA* x, const MA* y) {
            return x->chunk2 == y->chunk2 && x->right1 == y->right1 && x->right2 == y->right2;
        },
        [](const MA* x) { return x->left2; });

    // Left ends shared: sorted by (chunk2, left1, left2), then right1 and right2 descending.
    std::sort(v.begin(), v.end(), [](const entry& a, const entry& b) {
        const MA* x = a.ma;
        const MA* y = b.ma;
        if (x->chunk2 != y->chunk2) return x->chunk2 < y->chunk2;
        if (x->left1 != y->left1) return x->left1 < y->left1;
        if (x->left2 != y->left2) return x->left2 < y->left2;
        if (x->right1 != y->right1) return x->right1 > y->right1;
        if (x->right2 != y->right2) return x->right2 > y->right2;
        return stays_before(a, b);
    });
    mark_covered(
        v, covered,
        [](const MA* x, const MA* y) {
            return x->chunk2 == y->chunk2 && x->left1 == y->left1 && x->left2 == y->left2;
        },
        [](const MA* x) { return -x->right2; });

    drop_marked(worker, covered);
}

namespace {

// How many of the alignments that start after X, within X on sequence 1, are tried as its
// partner: a repeat copy overlaps thousands of others, and its partner on the same path starts
// among the first ones after it on both sequences.
constexpr int PARTNERS_TRIED = 64;

// Whether y starts after x and ends after it on both sequences, the two overlapping.
inline bool continues(const MA* x, const MA* y) {
    return y->left1 > x->left1 && y->left2 > x->left2 && y->left1 < x->right1 &&
           y->left2 < x->right2 && y->right1 > x->right1 && y->right2 > x->right2;
}

// X's tuples followed by those of Y that start at or after X's last tuple's end on both
// sequences; Y keeps the others (freed with it).
void take_tuples(MA* X, MA* Y) {
    tuple* last = X->tuples;
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    tuple** from = &Y->tuples;
    if (last != nullptr) {
        const int64_t end2 = last->end;
        const int64_t end1 = int64_t{last->end} - last->diag;
        for (const tuple* t; (t = *from) != nullptr; from = &(*from)->next)
            if (int64_t{t->end} - t->size >= end2 && int64_t{t->end} - t->diag - t->size >= end1)
                break;
    }
    (last != nullptr ? last->next : X->tuples) = *from;
    *from                                      = nullptr;
}

}  // namespace

void join_overlapping_MAs(feature* worker, const uint8_t* seq1, const uint8_t* seq2,
                          const int* chunkstart2) {
    std::vector<entry> v = entries_of(worker);
    const int n          = static_cast<int>(v.size());
    if (n < 2) return;
    std::vector<char> gone(static_cast<size_t>(n), 0);
    std::sort(v.begin(), v.end(), [](const entry& a, const entry& b) {
        const MA* x = a.ma;
        const MA* y = b.ma;
        if (x->chunk2 != y->chunk2) return x->chunk2 < y->chunk2;
        if (x->left1 != y->left1) return x->left1 < y->left1;
        if (x->left2 != y->left2) return x->left2 < y->left2;
        return a.order < b.order;
    });

    const scoring& sc = worker->ctx->score;
    // The connection's band takes 2 radius + 1 + d diagonals, d the difference of the rooms:
    // as wide as the work area allows.
    const int widest = worker->dp.size / 4 - 2 * sc.band_radius - 1;
    for (size_t i = 0; i < v.size(); ++i) {
        if (gone[static_cast<size_t>(v[i].order)] != 0) continue;
        MA* X                = v[i].ma;
        const uint8_t* text2 = seq2 + chunkstart2[X->chunk2];
        int tried            = 0;
        for (size_t j = i + 1; j < v.size() && tried < PARTNERS_TRIED; ++j) {
            MA* Y = v[j].ma;
            if (Y->chunk2 != X->chunk2 || Y->left1 >= X->right1) break;
            if (gone[static_cast<size_t>(v[j].order)] != 0 || !continues(X, Y)) continue;
            ++tried;
            const int room1 = X->right1 - Y->left1;
            const int room2 = X->right2 - Y->left2;
            if (std::abs(room1 - room2) > widest) continue;
            const int lower = std::min(X->score, Y->score);
            if (lower <= 0) continue;
            const int overlap = connect_tuples(sc, seq1, Y->left1, room1, text2, Y->left2, room2,
                                               lower, worker->dp);
            if (overlap <= 0 || overlap >= lower) continue;
            if (worker->ctx->opt.realign) X->pieces = pieces_of_join(X, Y);
            X->right1 = Y->right1;
            X->right2 = Y->right2;
            X->score  = static_cast<int>(std::min<int64_t>(int64_t{X->score} + Y->score - overlap,
                                                          std::numeric_limits<int>::max()));
            take_tuples(X, Y);
            gone[static_cast<size_t>(v[j].order)] = 1;
            tried                                 = 0;
        }
    }

    drop_marked(worker, gone);
}
