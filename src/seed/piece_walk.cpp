// The pieces of a split walk (see seed.h): the walk of one piece with its warm-up, the state at
// its borders, and what it hands over.
#include "seed/walk.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// A written diagonal slot at a border: its recent hit (-1: none that still counts) and the tuple
// it points to with its end (nullptr, -1: none that can still be followed).
struct slot_entry {
    size_t slot;
    int pos;
    tuple* ptr;
    int end;
};

// The slots of the border log (with the far log) whose hit or tuple a later hit can still see.
std::vector<slot_entry> visible_slots(scan_state& s, int pos_bound, int end_bound) {
    std::vector<size_t>& log = s.log;
    log.insert(log.end(), s.far_log.begin(), s.far_log.end());
    std::sort(log.begin(), log.end());
    log.erase(std::unique(log.begin(), log.end()), log.end());
    std::vector<slot_entry> slots;
    for (const size_t slot : log) {
        const slot_value v = read_slot(s, slot);
        const int pv       = v.pos & INT_MAX;
        tuple* const p     = v.ptr;
        const int ev       = p != nullptr ? v.end : -1;
        const bool pos_set = pv > 0 && pv >= pos_bound;
        const bool ptr_set = p != nullptr && ev >= end_bound;
        if (pos_set || ptr_set)
            slots.push_back({slot, pos_set ? pv : -1, ptr_set ? p : nullptr, ptr_set ? ev : -1});
    }
    return slots;
}

// The lists the slots point into, each by its last tuple (list_of_tail: its number) and by its
// first pointed-to tuple (first_pointed, in that number's order).
struct pointed_lists {
    std::unordered_map<const tuple*, int> list_of_tail;
    std::vector<tuple*> first_pointed;
    std::unordered_set<const tuple*> pointed;
};

pointed_lists find_pointed_lists(const std::vector<slot_entry>& slots) {
    pointed_lists out;
    // The last tuple of the list of each pointed-to tuple, and how far before it it lies.
    std::unordered_map<const tuple*, std::pair<const tuple*, long>> tail_of;
    std::vector<const tuple*> path;
    auto locate = [&](const tuple* t) {
        path.clear();
        const tuple* u = t;
        for (; u != nullptr && tail_of.find(u) == tail_of.end(); u = u->next)
            path.push_back(u);
        std::pair<const tuple*, long> at =
            u == nullptr ? std::make_pair(path.back(), -1L) : tail_of[u];
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            ++at.second;
            tail_of[*it] = at;
        }
        return tail_of[t];
    };
    std::vector<long> first_distance;
    for (const slot_entry& e : slots) {
        if (e.ptr == nullptr) continue;
        out.pointed.insert(e.ptr);
        const std::pair<const tuple*, long> at = locate(e.ptr);
        const auto [it, fresh] =
            out.list_of_tail.emplace(at.first, static_cast<int>(out.first_pointed.size()));
        if (fresh) {
            out.first_pointed.push_back(e.ptr);
            first_distance.push_back(at.second);
        } else if (at.second > first_distance[static_cast<size_t>(it->second)]) {
            out.first_pointed[static_cast<size_t>(it->second)] = e.ptr;
            first_distance[static_cast<size_t>(it->second)]    = at.second;
        }
    }
    return out;
}

// The form of the state: every visible slot (its pointed-to tuple by list number and place in
// the list's form), then every held list's tuples of the form.
void write_form(const std::vector<slot_entry>& slots,
                std::unordered_map<const tuple*, std::pair<int, int>>& place, border_state& st) {
    std::vector<int64_t>& w = st.words;
    for (const slot_entry& e : slots) {
        w.push_back(static_cast<int64_t>(e.slot));
        w.push_back(e.pos);
        if (e.ptr != nullptr) {
            const std::pair<int, int> at = place[e.ptr];
            w.push_back(at.first);
            w.push_back(at.second);
        } else {
            w.push_back(-1);
            w.push_back(-1);
        }
        w.push_back(e.end);
    }
    for (const held_list& h : st.lists) {
        w.push_back(static_cast<int64_t>(h.sig.size()));
        for (const tuple* t : h.sig) {
            w.push_back(t->diag);
            w.push_back(t->end);
        }
    }
}

// Writes down in st the state at `border` (before position border is walked) that the rest of
// the walk can observe (see seed.h). Hits recorded before border - rho, and tuples the tables
// can no longer follow, are invisible to every later hit: a later hit looks back at most rho
// letters and follows a pointer only to a tuple ending at most hit_window letters before it.
// A tuple can only grow once a hit ends at most span + 1 letters after it, so only those ending
// at border - 1 or later can; and a walk along a list starts at a pointed-to tuple. Only while
// no sweeper runs.
void capture_border(scan_state& s, int border, border_state& st, bool warm_side) {
    const search_context& ctx = *s.worker->ctx;
    st                        = border_state{};
    const std::vector<slot_entry> slots =
        visible_slots(s, border - ctx.rho, border - ctx.hit_window);
    const pointed_lists pl = find_pointed_lists(slots);

    st.lists.resize(pl.first_pointed.size());
    std::unordered_map<const tuple*, std::pair<int, int>> place;
    for (size_t i = 0; i < pl.first_pointed.size(); ++i) {
        held_list& h = st.lists[i];
        for (tuple* t = pl.first_pointed[i]; t != nullptr; t = t->next) {
            if (pl.pointed.count(t) != 0 || t->end >= border - 1) {
                place[t] = {static_cast<int>(i), static_cast<int>(h.sig.size())};
                h.sig.push_back(t);
                if (warm_side) h.size_at.push_back(t->size);
            }
            if (t->next == nullptr) h.tail_at = t;
        }
    }
    write_form(slots, place, st);

    // The list records, found by their last tuples.
    size_t found = 0;
    for (tuple_list* tl = s.worker->tl_head->next; tl != nullptr; tl = tl->next) {
        if (tl->head == nullptr) continue;
        const tuple* t = tl->head;
        while (t->next != nullptr)
            t = t->next;
        const auto it = pl.list_of_tail.find(t);
        if (it == pl.list_of_tail.end()) continue;
        st.lists[static_cast<size_t>(it->second)].tl = tl;
        ++found;
    }
    st.valid = found == st.lists.size();
}

// Takes tl out of the worker's chain without freeing it.
void detach_list(feature* w, tuple_list* tl, tuple_list* previous) {
    previous->next = tl->next;
    if (tl->next == nullptr) w->tl_tail = previous;
    tl->next = nullptr;
}

// The chain at the end of a piece: the warm-up's lists are dropped, those continued from it are
// kept (at_start holds them), the piece's own lists open at the end are kept (at_end), and the
// others, finished, are handed over. Every list kept or handed over is noted in present.
void finish_piece(scan_state& s, const piece_job& job, piece_result* out) {
    feature* w                       = s.worker;
    const search_context& ctx        = *w->ctx;
    const tuple_list_handler handler = list_handler(ctx);
    std::unordered_map<const tuple_list*, int> open;
    for (size_t g = 0; g < out->at_end.lists.size(); ++g)
        open[out->at_end.lists[g].tl] = static_cast<int>(g);
    const sweep_job hand{w, job.to, nullptr, job.seq1, job.L1, job.seq2, job.L2, out, nullptr};

    tuple_list* previous = w->tl_head;
    for (tuple_list* tl = previous->next; tl != nullptr; tl = previous->next) {
        if (tl->head == nullptr) {
            previous = tl;
            continue;
        }
        if (tl->rank == -1) {
            delete_tuple_list(tl, previous, w);
            continue;
        }
        if (tl->rank < -1) {
            detach_list(w, tl, previous);
            out->present.push_back({2, 0, 0, static_cast<int>(-2 - tl->rank)});
            continue;
        }
        if (const auto it = open.find(tl); it != open.end()) {
            detach_list(w, tl, previous);
            out->present.push_back({1, tl->rank, 0, it->second});
            continue;
        }
        const int max_end = list_last_end(tl);
        out->present.push_back({0, tl->rank, max_end, -1});
        hand_over_piece_list(tl, max_end, &hand, handler);
        delete_tuple_list(tl, previous, w);
    }
}

template <scan_kind Kind> void walk_piece(scan_state& s, const piece_job& job, piece_result* out) {
    feature* w                = s.worker;
    const search_context& ctx = *w->ctx;
    // The positions before a border whose hits can still count after it.
    const int logged = ctx.hit_window + ctx.opt.seeds.span_max + 1;
    long saved[WALK_COUNTERS];
    for (int i = 0; i < WALK_COUNTERS; ++i)
        saved[i] = walk_counter(w, i);
    const long tested   = w->nb_align_tested;
    const long detected = w->nb_align_detected;

    // A lone hit's extension may write a value that still counts at the end from before the
    // start: the far log runs from the first border on, over the whole piece.
    s.log_threshold = (job.from > 0 ? job.from : job.to) - ctx.hit_window;
    if (job.from > 0) {
        s.warming       = true;
        const int quiet = std::max(job.warm_from, job.from - logged);
        scan_sequence2<Kind>(s, job.seq2, job.L2, job.warm_from, quiet, job.done_base, job.total);
        scan_sequence2<Kind, true>(s, job.seq2, job.L2, quiet, job.from, job.done_base, job.total);
        wait_for_sweeper(s);
        capture_border(s, job.from, out->at_start, true);
        // What the warm-up wrote still counts at the end of a piece shorter than the logged
        // stretch.
        if (job.to - logged >= job.from) s.log.clear();
        for (size_t i = 0; i < out->at_start.lists.size(); ++i)
            if (out->at_start.lists[i].tl != nullptr)
                out->at_start.lists[i].tl->rank = -2 - static_cast<int64_t>(i);
        // The warm-up's hits are the previous piece's.
        for (int i = 0; i < WALK_COUNTERS; ++i)
            walk_counter(w, i) = saved[i];
        s.warming = false;
    }
    s.reported = job.done_base + job.from;
    if (job.to < job.L2) {
        const int quiet = std::max(job.from, job.to - logged);
        scan_sequence2<Kind>(s, job.seq2, job.L2, job.from, quiet, job.done_base, job.total);
        scan_sequence2<Kind, true>(s, job.seq2, job.L2, quiet, job.to, job.done_base, job.total);
        wait_for_sweeper(s);
        capture_border(s, job.to, out->at_end, false);
    } else {
        scan_sequence2<Kind>(s, job.seq2, job.L2, job.from, job.to, job.done_base, job.total);
        wait_for_sweeper(s);
    }
    charge(w, &feature::time_chain);
    update_dots(w, job.done_base + job.to, job.total, piece_walked(s, job.done_base + job.to));
    finish_piece(s, job, out);
    charge(w, &feature::time_align);

    for (int i = 0; i < WALK_COUNTERS; ++i) {
        out->counters[i]   = walk_counter(w, i) - saved[i];
        walk_counter(w, i) = saved[i];
    }
    out->lists_handed    = w->nb_align_tested - tested;
    out->alignments      = w->nb_align_detected - detected;
    w->nb_align_tested   = tested;
    w->nb_align_detected = detected;
    out->own_lists       = s.next_rank - (job.index << 40);
}

// After a failed walk: the lists the piece result holds that are still chained from the worker
// are the worker's (its next scan, or free_feature, frees them); the piece result keeps only
// those the walk had taken out of the chain. Allocates nothing.
void disown_chained_lists(const feature* w, piece_result* out) noexcept {
    for (border_state* st : {&out->at_start, &out->at_end})
        for (held_list& h : st->lists) {
            if (h.tl == nullptr) continue;
            for (const tuple_list* tl = w->tl_head; tl != nullptr; tl = tl->next)
                if (tl == h.tl) {
                    h.tl = nullptr;
                    break;
                }
        }
}

}  // namespace

void scan_piece(const piece_job& job, feature* w, piece_result* out) {
    free_piece_result(out);
    out->job          = job;
    const int64_t L1  = job.L1;
    const bool self   = job.mode == 2;
    const bool own    = job.mode == 0 && w->ctx->nb_files == 1 && job.chunk2 == w->chunk1;
    MA* const ma_head = w->MA_head;
    MA* const ma_tail = w->MA_tail;
    w->MA_head = w->MA_tail = nullptr;
    w->chunk2               = job.chunk2;
    // The dots of the pieces before this one are theirs; a piece walked again prints none.
    w->dots_done = dots_due(w, job.done_base + (job.again ? job.to : job.from), job.total);
    try {
        run_scan([&](scan_state& s) {
            setup_scan(s, job.seq1, job.L1, self ? 0 : static_cast<int>(L1), w, job.mode == 0,
                       job.index_of_seq1);
            s.piece        = out;
            s.next_rank    = job.index << 40;
            s.window_codes = job.window_codes;
            out->sweeps.reserve(static_cast<size_t>((job.to - job.from) / SWEEP_PERIOD + 2));
            if (job.mode == 2)
                walk_piece<SELF>(s, job, out);
            else if (job.mode == 1)
                walk_piece<SELF_REVERSE>(s, job, out);
            else if (own && w->reverse)
                walk_piece<OWN_CHUNK_REVERSE>(s, job, out);
            else if (own)
                walk_piece<OWN_CHUNK>(s, job, out);
            else
                walk_piece<TWO_SEQUENCES>(s, job, out);
        });
    } catch (...) {
        disown_chained_lists(w, out);
        out->head  = w->MA_head;
        w->MA_head = ma_head;
        w->MA_tail = ma_tail;
        throw;
    }
    out->head  = w->MA_head;
    out->tail  = w->MA_tail;
    w->MA_head = ma_head;
    w->MA_tail = ma_tail;
}

int list_last_end(const tuple_list* tl) {
    int max_end = -1;
    for (const tuple* t = tl->head; t != nullptr; t = t->next)
        max_end = std::max(max_end, t->end);
    return max_end;
}

long& walk_counter(feature* w, int i) {
    long* const c[WALK_COUNTERS] = {&w->nb_single_hit, &w->nb_single_hit_tests,
                                    &w->nb_single_hit_ext, &w->nb_chains_built};
    return *c[i];
}
