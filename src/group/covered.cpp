// Alignments that another one covers. An extension that goes on past the hit window crosses the
// seedless stretch between two chains of one homology, so each chain's alignment reaches over
// the other's: both then end at the same cell on one side at least. Of the alignments of one
// chunk pair that share an end cell, one whose extent (on both sequences) lies within another's
// is dropped; of equal extents the better score stays, of equal scores the earlier alignment.
#include "group/group.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct entry {
    MA* ma;
    int order;  // place in the list
};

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
    std::vector<entry> v;
    int n = 0;
    for (MA* X = worker->MA_head; X != nullptr; X = X == worker->MA_tail ? nullptr : X->next)
        v.push_back({X, n++});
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

    MA* kept = nullptr;
    MA* end  = worker->MA_tail->next;
    n        = 0;
    for (MA* X = worker->MA_head; X != end;) {
        MA* following = X->next;
        if (covered[static_cast<size_t>(n++)] != 0) {
            (kept != nullptr ? kept->next : worker->MA_head) = following;
            free_MA(X);
        } else {
            kept = X;
        }
        X = following;
    }
    worker->MA_tail = kept;
}
