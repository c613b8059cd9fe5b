// The pieces of a split walk put back together: the borders checked, the lists that cross them
// stitched, and the alignments ordered as the single walk hands their lists over.
//
// The single walk's sweep at position p (every SWEEP_PERIOD positions, after p is walked) goes
// through the lists not yet handed over, oldest first, up to the newest one, which it leaves;
// it hands over every finished one (all tuples end before p - hit_window) and stops at the
// fifth unfinished one. A finished list never changes again, so whether a list is finished at p
// depends only on its last end, and the sweep at p hands list X over when X is finished and fewer
// than five older lists are unfinished at p, unless X is the newest. The end of the sequence
// hands over the rest, oldest first. Each piece notes, at its own sweep points, its newest list
// and its first unfinished ones; the older lists unfinished at such a point are among those the
// previous piece left at its end, whose last ends are known once everything is stitched.
#include "core/errors.h"
#include "seed/seed.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

constexpr int64_t NO_RANK = std::numeric_limits<int64_t>::max();

void free_list_with_tuples(tuple_list* tl) {
    for (tuple* t = tl->head; t != nullptr;) {
        tuple* next = t->next;
        std::free(t);
        t = next;
    }
    std::free(tl);
}

// A list crossing the border ahead, with the tuples of the border's form.
struct open_list {
    tuple_list* tl = nullptr;
    int64_t rank   = -1;
    int entity     = -1;
    std::vector<tuple*> sig;
};

struct assembly {
    feature* w;
    const piece_job* job;
    std::vector<handed_list> handed;
    std::vector<int> entity_end;  // last end of every list left at a piece's end (-1: open)
    std::vector<open_list> open;  // by list number in the form of the border ahead

    int new_entity(int max_end) {
        entity_end.push_back(max_end);
        return static_cast<int>(entity_end.size()) - 1;
    }
};

// Hands a finished stitched list to hit processing, as the single walk would have.
void hand_over(assembly& a, tuple_list* tl, int64_t rank, int entity) {
    feature* w                                = a.w;
    const search_context& ctx                 = *w->ctx;
    const tuple_list_handler handler          = list_handler(ctx);
    const int max_end                         = list_last_end(tl);
    a.entity_end[static_cast<size_t>(entity)] = max_end;
    MA* const before                          = w->MA_tail;
    handler(tl, a.job->seq1, a.job->L1, a.job->seq2, a.job->L2, w);
    ++w->nb_align_tested;
    if (w->MA_tail != before)
        a.handed.push_back(
            {rank, max_end, before != nullptr ? before->next : w->MA_head, w->MA_tail});
    for (tuple* t = tl->head; t != nullptr;) {
        tuple* next = t->next;
        release_tuple(w->pool, t);
        t = next;
    }
    release_list(w->pool, tl);
}

// Stitches piece P onto the lists open at its start, hands over those that end in it, and
// returns the lists of earlier pieces and of P left at P's end: (rank, entity).
std::vector<std::pair<int64_t, int>> stitch(assembly& a, piece_result& P) {
    std::unordered_map<const tuple_list*, int> continued;  // F list -> its number
    std::unordered_map<const tuple*, tuple*> stands_for;   // F's tuples -> the open list's
    std::vector<int> entity_of(P.at_start.lists.size(), -1);
    for (size_t f = 0; f < P.at_start.lists.size(); ++f) {
        held_list& F    = P.at_start.lists[f];
        open_list& A    = a.open[f];
        continued[F.tl] = static_cast<int>(f);
        for (size_t i = 0; i < F.sig.size(); ++i) {
            tuple* at = A.sig[i];
            at->size += F.sig[i]->size - F.size_at[i];
            at->end              = F.sig[i]->end;
            stands_for[F.sig[i]] = at;
        }
        // The tuples appended after the border go after the open list's last one.
        tuple* appended   = F.tail_at->next;
        F.tail_at->next   = nullptr;
        tuple* last_tuple = A.sig.back();
        while (last_tuple->next != nullptr)
            last_tuple = last_tuple->next;
        last_tuple->next = appended;
        entity_of[f]     = A.entity;
    }

    // The lists open at P's end. Until they are all known, P still holds its own.
    std::vector<open_list> next(P.at_end.lists.size());
    std::vector<bool> still_open(P.at_start.lists.size(), false);
    for (size_t g = 0; g < P.at_end.lists.size(); ++g) {
        held_list& h = P.at_end.lists[g];
        open_list& o = next[g];
        if (const auto it = continued.find(h.tl); it != continued.end()) {
            const open_list& A                          = a.open[static_cast<size_t>(it->second)];
            still_open[static_cast<size_t>(it->second)] = true;
            o.tl                                        = A.tl;
            o.rank                                      = A.rank;
            o.entity                                    = A.entity;
            for (tuple* t : h.sig) {
                const auto m = stands_for.find(t);
                o.sig.push_back(m != stands_for.end() ? m->second : t);
            }
        } else {
            o.tl     = h.tl;
            o.rank   = h.tl->rank;
            o.entity = a.new_entity(-1);
            o.sig    = h.sig;
        }
    }
    // From here on the assembly owns them: the new open lists, and the earlier ones until they
    // are handed over.
    for (held_list& h : P.at_end.lists)
        h.tl = nullptr;
    // The warm-up's lists: their tuples past the border are on the open lists now.
    for (size_t f = 0; f < P.at_start.lists.size(); ++f) {
        free_list_with_tuples(P.at_start.lists[f].tl);
        P.at_start.lists[f].tl = nullptr;
    }
    std::vector<open_list> earlier = std::move(a.open);
    a.open                         = std::move(next);
    try {
        for (size_t f = 0; f < earlier.size(); ++f) {
            if (still_open[f]) continue;
            open_list& A = earlier[f];
            hand_over(a, A.tl, A.rank, A.entity);
            A.tl = nullptr;
        }
    } catch (...) {
        // The one being handed over and those after it (the others are in a.open).
        for (size_t f = 0; f < earlier.size(); ++f)
            if (!still_open[f] && earlier[f].tl != nullptr) free_list_with_tuples(earlier[f].tl);
        throw;
    }

    std::vector<std::pair<int64_t, int>> present;
    for (const present_list& p : P.present) {
        if (p.kind == 0)
            present.push_back({p.rank, a.new_entity(p.max_end)});
        else if (p.kind == 1)
            present.push_back({a.open[static_cast<size_t>(p.ref)].rank,
                               a.open[static_cast<size_t>(p.ref)].entity});
        else
            present.push_back(
                {earlier[static_cast<size_t>(p.ref)].rank, entity_of[static_cast<size_t>(p.ref)]});
    }
    return present;
}

bool borders_match(const piece_result& before, const piece_result& after) {
    return before.at_end.valid && after.at_start.valid &&
           before.at_end.words == after.at_start.words;
}

// Walks a piece again on w with its warm-up from the start of the sequence: its state at the
// border is then the single walk's.
void walk_again(piece_result& P, feature* w) {
    piece_job job = P.job;
    job.warm_from = 0;
    job.again     = true;
    scan_piece(job, w, &P);
}

}  // namespace

void free_piece_result(piece_result* r) {
    free_MA_list(r->head);
    r->head = r->tail = nullptr;
    // A list continued from the warm-up may be open at the end too: it is freed once, with the
    // warm-up's.
    for (held_list& h : r->at_end.lists)
        if (h.tl != nullptr && h.tl->rank >= 0) free_list_with_tuples(h.tl);
    for (held_list& h : r->at_start.lists)
        if (h.tl != nullptr) free_list_with_tuples(h.tl);
    r->at_start = border_state{};
    r->at_end   = border_state{};
    r->handed.clear();
    r->sweeps.clear();
    r->present.clear();
    r->own_lists = 0;
}

void assemble_pieces(std::vector<piece_result>& pieces, feature* w) {
    if (pieces.empty()) return;
    const search_context& ctx = *w->ctx;

    // The borders. A piece whose warm-up did not give the previous piece's end state is walked
    // again from the start of the sequence; should even that differ, the whole sequence is
    // walked as one piece.
    bool whole = false;
    for (size_t r = 1; r < pieces.size() && !whole; ++r) {
        if (borders_match(pieces[r - 1], pieces[r])) continue;
        if (!pieces[r - 1].at_end.valid) {
            whole = true;
            break;
        }
        walk_again(pieces[r], w);
        whole = !borders_match(pieces[r - 1], pieces[r]);
    }
    if (whole) {
        piece_job job = pieces.front().job;
        job.to        = pieces.back().job.to;
        for (piece_result& P : pieces)
            free_piece_result(&P);
        pieces.resize(1);
        pieces[0].job = job;
        walk_again(pieces[0], w);
    }

    const piece_job& job = pieces.front().job;
    MA* const kept_head  = w->MA_head;
    MA* const kept_tail  = w->MA_tail;
    w->MA_head = w->MA_tail = nullptr;
    w->chunk2               = job.chunk2;
    w->diag_offset          = job.mode == 2 ? 0 : job.L1;

    assembly a{w, &job, {}, {}, {}};
    std::vector<std::vector<std::pair<int64_t, int>>> present(pieces.size());
    try {
        for (size_t r = 0; r < pieces.size(); ++r) {
            present[r] = stitch(a, pieces[r]);
            a.handed.insert(a.handed.end(), pieces[r].handed.begin(), pieces[r].handed.end());
        }
    } catch (...) {
        for (open_list& o : a.open)
            if (o.tl != nullptr) free_list_with_tuples(o.tl);
        free_MA_list(w->MA_head);
        w->MA_head = kept_head;
        w->MA_tail = kept_tail;
        throw;
    }

    // What each sweep of the single walk would have seen: the rank below which it hands
    // finished lists over (that of the fifth unfinished list) and its newest list.
    struct point {
        int p;
        int64_t stop;
        int64_t newest;
    };
    std::vector<point> points;
    const int hw          = ctx.hit_window;
    int64_t newest_before = -1;
    for (size_t r = 0; r < pieces.size(); ++r) {
        const piece_result& P = pieces[r];
        std::vector<std::pair<int64_t, int>> earlier;
        if (r > 0) earlier = present[r - 1];
        std::sort(earlier.begin(), earlier.end());
        for (const sweep_point& sp : P.sweeps) {
            const int64_t newest = sp.newest >= 0 ? sp.newest : newest_before;
            int64_t stop         = NO_RANK;
            int unfinished       = 0;
            for (const auto& [rank, entity] : earlier) {
                if (rank == newest || a.entity_end[static_cast<size_t>(entity)] < sp.p - hw)
                    continue;
                if (++unfinished == 5) {
                    stop = rank;
                    break;
                }
            }
            if (unfinished < 5 && sp.n >= 5 - unfinished) stop = sp.first[4 - unfinished];
            points.push_back({sp.p, stop, newest});
        }
        if (P.own_lists > 0) newest_before = (P.job.index << 40) + P.own_lists - 1;
    }

    // Each list's sweep: the first at which it is finished, not the newest, and before the stop.
    struct keyed {
        size_t sweep;
        int64_t rank;
        size_t i;
    };
    std::vector<keyed> order;
    order.reserve(a.handed.size());
    for (size_t i = 0; i < a.handed.size(); ++i) {
        const handed_list& h = a.handed[i];
        const int64_t after  = int64_t{h.max_end} + hw;
        size_t k             = static_cast<size_t>(
            std::lower_bound(points.begin(), points.end(), after + 1,
                                         [](const point& pt, int64_t v) { return pt.p < v; }) -
            points.begin());
        while (k < points.size() && !(h.rank < points[k].stop && h.rank != points[k].newest))
            ++k;
        order.push_back({k, h.rank, i});
    }
    std::sort(order.begin(), order.end(), [](const keyed& x, const keyed& y) {
        return x.sweep != y.sweep ? x.sweep < y.sweep : x.rank < y.rank;
    });

    MA* head = nullptr;
    MA* tail = nullptr;
    for (const keyed& k : order) {
        const handed_list& h                  = a.handed[k.i];
        (tail != nullptr ? tail->next : head) = h.head;
        tail                                  = h.tail;
    }
    if (tail != nullptr) tail->next = nullptr;
    for (piece_result& P : pieces) {
        for (int i = 0; i < WALK_COUNTERS; ++i)
            walk_counter(w, i) += P.counters[i];
        w->nb_align_tested += P.lists_handed;
        w->nb_align_detected += P.alignments;
        P.head = P.tail = nullptr;
        free_piece_result(&P);
    }
    // The stitched lists' alignments were made on w; all are in the order now.
    w->MA_head = kept_head;
    w->MA_tail = kept_tail;
    if (head != nullptr) {
        (kept_tail != nullptr ? kept_tail->next : w->MA_head) = head;
        w->MA_tail                                            = tail;
    }
}
