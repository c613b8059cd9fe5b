// The walk of one sequence 2, compiled once for each form of the diagonal tables (see walk.h):
// walk.cpp instantiates it over the direct tables, live_walk.cpp over the table of live
// diagonals, each in a unit of its own so that neither changes how the other is compiled. Only
// these two files include it.
#pragma once

#include "seed/walk.h"

#include <algorithm>
#include <climits>
#include <cstdint>

// Ungapped X-drop scores of a lone hit: rightwards from the pair (e1, e2), leftwards from
// (e1 - 1, e2 - 1) so that the window itself is scored. A side stops once its sum falls below
// -X - best. Returns the sum of both best scores and the sequence-2 span [left, right) they
// cover (both e2 when a side never scores above 0).
static long long ungapped_hit_score(const scoring& sc, const uint8_t* seq1, int L1, int e1,
                                    const uint8_t* seq2, int L2, int e2, int* left, int* right) {
    const long long X = sc.xdrop;
    long long sum     = 0;
    long long best_r  = 0;
    *right            = e2;
    for (int i1 = e1, i2 = e2; i1 < L1 && i2 < L2; ++i1, ++i2) {
        sum += sc.matrix.cell[seq1[i1]][seq2[i2]];
        if (sum > best_r) {
            best_r = sum;
            *right = i2 + 1;
        }
        if (sum < -X - best_r) break;
    }
    sum              = 0;
    long long best_l = 0;
    *left            = e2;
    for (int i1 = e1 - 1, i2 = e2 - 1; i1 >= 0 && i2 >= 0; --i1, --i2) {
        sum += sc.matrix.cell[seq1[i1]][seq2[i2]];
        if (sum > best_l) {
            best_l = sum;
            *left  = i2;
        }
        if (sum < -X - best_l) break;
    }
    return best_r + best_l;
}

// What the walk of one sequence 2 reads at every hit, read once before it starts. The helpers
// of the walk below are inlined into it, where these are locals again.
struct walk_frame {
    feature* w;
    const uint8_t* seq1;
    int L1;
    const uint8_t* seq2;
    int L2;
    int64_t offset;
    int64_t mask;
    int rho;
    int hit_window;
    int nb_shifts;
    const int* shift;
    int span_min;
    int64_t tandem;
    int criterion;
    int* last_pos;
    tuple** last_ptr;
    int* last_end;
};

// Notes that slot was written: among the chunk's used diagonals, and in the border log.
template <scan_kind Kind, bool Log>
[[gnu::always_inline]] inline void note_used(scan_state& s, size_t slot) {
    if (is_chunked(Kind) && s.used_count < USED_DIAGONALS_CAPACITY)
        s.last_chunk_diag_used[s.used_count++] = slot;
    if (Log) s.log.push_back(slot);
}

// The candidate diagonal a hit joins: c (-1: none), its last hit's end q and its entry.
struct candidate {
    int64_t c;
    int q;
    int entry;
};

// The first candidate diagonal c = d + shift, clamped to [lower, upper], whose last hit ended at
// most rho letters before the hit (d, e2) in both sequences.
[[gnu::always_inline]] inline candidate find_candidate(const walk_frame& f, int64_t d, int e2,
                                                       int64_t lower, int64_t upper) {
    for (int i = 0; i < f.nb_shifts; ++i) {
        int64_t cc = d + f.shift[i];
        if (cc > upper) cc = upper;
        if (cc < lower) cc = lower;
        const int entry = f.last_pos[cc & f.mask];
        const int qc    = entry & INT_MAX;
        if (qc > 0 && qc >= e2 - f.rho && qc - cc >= e2 - d - f.rho) return {cc, qc, entry};
    }
    return {-1, -1, 0};
}

// The hit (d, e2) of a window of span letters at pos joins candidate k: it grows the tuple of
// k's chain on its own diagonal that it overlaps, touches or follows by one letter, or appends a
// new tuple to that chain (started first when k points to no tuple it can still reach).
template <scan_kind Kind, bool Log>
[[gnu::always_inline]] inline void join_candidate(scan_state& s, const walk_frame& f,
                                                  const candidate& k, int64_t d, size_t slot,
                                                  int e2, int span, int pos) {
    feature* const w    = f.w;
    const size_t c_slot = static_cast<size_t>(k.c & f.mask);
    tuple* ct           = k.entry > 0 ? f.last_ptr[c_slot] : nullptr;
    // Out of reach: its list may already belong to a sweeper.
    if (ct != nullptr && f.last_end[c_slot] < pos - f.hit_window) ct = nullptr;
    if (ct == nullptr) {
        ct = scan_tuple(w, k.q, static_cast<int>(k.c), f.span_min);
        start_tuple_list(w, ct, s.warming ? -1 : s.next_rank++);
        f.last_ptr[c_slot] = ct;
        f.last_end[c_slot] = k.q;
        f.last_pos[c_slot] = k.q;
        if (Log) s.log.push_back(c_slot);
        ++w->nb_chains_built;
    }
    tuple* t    = ct;
    tuple* tail = ct;
    while (t != nullptr && !(t->diag == d && e2 - t->end <= span + 1)) {
        tail = t;
        t    = t->next;
    }
    if (t != nullptr) {
        const int gap = e2 - t->end;
        if (gap < 0) return;  // the hit lies inside t
        t->size += gap;
        store_end(t, e2);
        // The diagonal's own tuple, if any, stays the one it points to.
        const int own = f.last_pos[slot];
        if (own > 0 && f.last_ptr[slot] == t) f.last_end[slot] = e2;
        f.last_pos[slot] = own > 0 ? e2 : e2 | INT_MIN;
    } else {
        tuple* nt = scan_tuple(w, e2, static_cast<int>(d), span);
        append_tuple(tail, nt);
        f.last_ptr[slot] = nt;
        f.last_end[slot] = e2;
        f.last_pos[slot] = e2;
    }
    note_used<Kind, Log>(s, slot);
}

// A lone hit (e1, e2) on d with no recent hit there (before recency_bound) is extended without
// gaps (-j 1); one scoring above the threshold starts a list of its own. False when it does not.
template <scan_kind Kind, bool Log>
[[gnu::always_inline]] inline bool extend_lone_hit(scan_state& s, const walk_frame& f, int e1,
                                                   int e2, int64_t d, size_t slot,
                                                   int recency_bound) {
    feature* const w = f.w;
    const int recent = f.last_pos[slot] & INT_MAX;
    if (recent > 0 && recent >= recency_bound) return false;
    ++w->nb_single_hit_tests;
    int left;
    int right;
    const long long score =
        ungapped_hit_score(*s.sc, f.seq1, f.L1, e1, f.seq2, f.L2, e2, &left, &right);
    if (score <= w->score_min.load()) return false;
    ++w->nb_single_hit_ext;
    ++w->nb_chains_built;
    tuple* nt = scan_tuple(w, right, static_cast<int>(d), right - left);
    start_tuple_list(w, nt, s.warming ? -1 : s.next_rank++);
    f.last_ptr[slot] = nt;
    f.last_end[slot] = right;
    f.last_pos[slot] = right;
    note_used<Kind, Log>(s, slot);
    // The extension may reach past the next border from far before it.
    if (right >= s.log_threshold) s.far_log.push_back(slot);
    return true;
}

// The hits of the window of pattern k ending at e2 = pos + span with the window ends
// ends[run_begin .. run_end - 1] of sequence 1, in order.
template <scan_kind Kind, bool Log>
[[gnu::always_inline]] inline void walk_occurrences(scan_state& s, const walk_frame& f,
                                                    const int* ends, int run_begin, int run_end,
                                                    int pos, int span) {
    const int e2            = pos + span;
    const int64_t lower     = Kind == SELF ? 0 : e2;
    const int64_t upper     = Kind == SELF ? pos : int64_t{f.L1} + pos;
    const int recency_bound = Kind == TWO_SEQUENCES ? e2 - f.rho : pos - f.rho;
    const int delta         = f.nb_shifts / 2;
    for (int r = run_begin; r < run_end; ++r) {
        // The diagonal entries of an occurrence a few places ahead are fetched while this one
        // is handled: they are scattered over arrays far larger than the cache.
        if (r + PREFETCH_DISTANCE < run_end) {
            const int64_t da = f.offset + e2 - ends[r + PREFETCH_DISTANCE];
            __builtin_prefetch(f.last_pos + ((da - delta) & f.mask));
            __builtin_prefetch(f.last_pos + ((da + delta) & f.mask));
        }
        const int e1 = ends[r];
        if (uses_tandem_rule(Kind) && int64_t{e1} >= int64_t{e2} - f.tandem) break;
        ++f.w->nb_single_hit;
        const int64_t d   = f.offset + e2 - e1;
        const size_t slot = static_cast<size_t>(d & f.mask);
        const candidate k = find_candidate(f, d, e2, lower, upper);
        if (k.c >= 0) {
            join_candidate<Kind, Log>(s, f, k, d, slot, e2, span, pos);
            continue;
        }
        if (f.criterion == 1 && extend_lone_hit<Kind, Log>(s, f, e1, e2, d, slot, recency_bound))
            continue;
        // A lone hit only waits for a second one; the diagonal points to no tuple.
        f.last_pos[slot] = e2 | INT_MIN;
        note_used<Kind, Log>(s, slot);
    }
}

// ---------------------------------------------------------------------------------------------
// The same walk over the table of live diagonals. The functions below do what those above do,
// entry for entry; only where an entry is found differs.

// The candidate of a hit in the table: c (-1: none), its last hit's end q, its entry.
struct live_candidate {
    int64_t c;
    int q;
    diagonal_entry* at;
};

// The first candidate diagonal, as find_candidate. d lies in [lower, upper], so the clamped
// shifts only test again a bound tested before: the candidates are the diagonals of
// [max(lower, d - delta), min(upper, d + delta)] in the order of the shifts (0, -1, +1, -2, ...).
// The table keeps the slots of a block together: the entries of a block's stretch lie from the
// stretch's first place on, up to the first empty place after its last, and one pass over them
// finds every candidate of the stretch.
[[gnu::always_inline]] inline live_candidate find_live_candidate(const diagonal_table& t,
                                                                 const walk_frame& f, int64_t d,
                                                                 int e2, int64_t lower,
                                                                 int64_t upper) {
    const int delta         = f.nb_shifts / 2;
    const int64_t lo        = std::max(lower, d - delta);
    const int64_t hi        = std::min(upper, d + delta);
    constexpr int64_t block = (int64_t{1} << DIAGONAL_BLOCK_BITS) - 1;
    live_candidate best{-1, -1, nullptr};
    int64_t best_rank = INT64_MAX;
    for (int64_t from = lo; from <= hi;) {
        const int64_t to     = std::min(hi, from | block);
        const uint32_t first = static_cast<uint32_t>(from & f.mask);
        const uint32_t width = static_cast<uint32_t>(to - from);
        const size_t home    = diagonal_home(t, first);
        for (uint32_t j = 0;; ++j) {
            diagonal_entry& e = t.live[(home + j) & t.mask];
            if ((e.tag ^ t.epoch) >> 32 != 0) {
                if (j >= width) break;
                continue;
            }
            const uint32_t off = static_cast<uint32_t>(e.tag) - first;
            if (off > width) continue;
            const int64_t cc = from + off;
            const int qc     = e.pos & INT_MAX;
            if (qc > 0 && qc >= e2 - f.rho && qc - cc >= e2 - d - f.rho) {
                const int64_t shift = cc - d;
                const int64_t rank  = shift < 0 ? -2 * shift - 1 : 2 * shift;
                if (rank < best_rank) {
                    best_rank = rank;
                    best      = {cc, qc, &e};
                }
            }
        }
        from = to + 1;
    }
    return best;
}

// As join_candidate. The hit's own entry is made only once the candidate's is done with: making
// it may move the others.
template <scan_kind Kind, bool Log>
[[gnu::always_inline]] inline void
join_live_candidate(scan_state& s, diagonal_table& table, const walk_frame& f,
                    const live_candidate& k, int64_t d, size_t slot, int e2, int span, int pos) {
    feature* const w  = f.w;
    diagonal_entry& c = *k.at;
    tuple* ct         = c.pos > 0 ? c.ptr : nullptr;
    // Out of reach: its list may already belong to a sweeper.
    if (ct != nullptr && c.end < pos - f.hit_window) ct = nullptr;
    if (ct == nullptr) {
        ct = scan_tuple(w, k.q, static_cast<int>(k.c), f.span_min);
        start_tuple_list(w, ct, s.warming ? -1 : s.next_rank++);
        c.ptr = ct;
        c.end = k.q;
        c.pos = k.q;
        if (Log) s.log.push_back(static_cast<size_t>(k.c & f.mask));
        ++w->nb_chains_built;
    }
    tuple* t    = ct;
    tuple* tail = ct;
    while (t != nullptr && !(t->diag == d && e2 - t->end <= span + 1)) {
        tail = t;
        t    = t->next;
    }
    if (t != nullptr) {
        const int gap = e2 - t->end;
        if (gap < 0) return;  // the hit lies inside t
        t->size += gap;
        store_end(t, e2);
        // The diagonal's own tuple, if any, stays the one it points to.
        diagonal_entry& own =
            diagonal_insert(table, static_cast<uint32_t>(slot), pos - f.hit_window);
        if (own.pos > 0 && own.ptr == t) own.end = e2;
        own.pos = own.pos > 0 ? e2 : e2 | INT_MIN;
    } else {
        tuple* nt = scan_tuple(w, e2, static_cast<int>(d), span);
        append_tuple(tail, nt);
        diagonal_entry& own =
            diagonal_insert(table, static_cast<uint32_t>(slot), pos - f.hit_window);
        own.ptr = nt;
        own.end = e2;
        own.pos = e2;
    }
    if (Log) s.log.push_back(slot);
}

// As extend_lone_hit.
template <scan_kind Kind, bool Log>
[[gnu::always_inline]] inline bool
extend_live_lone_hit(scan_state& s, diagonal_table& table, const walk_frame& f, int e1, int e2,
                     int64_t d, size_t slot, int pos, int recency_bound) {
    feature* const w = f.w;
    const int recent = diagonal_pos(table, static_cast<uint32_t>(slot)) & INT_MAX;
    if (recent > 0 && recent >= recency_bound) return false;
    ++w->nb_single_hit_tests;
    int left;
    int right;
    const long long score =
        ungapped_hit_score(*s.sc, f.seq1, f.L1, e1, f.seq2, f.L2, e2, &left, &right);
    if (score <= w->score_min.load()) return false;
    ++w->nb_single_hit_ext;
    ++w->nb_chains_built;
    tuple* nt = scan_tuple(w, right, static_cast<int>(d), right - left);
    start_tuple_list(w, nt, s.warming ? -1 : s.next_rank++);
    diagonal_entry& own = diagonal_insert(table, static_cast<uint32_t>(slot), pos - f.hit_window);
    own.ptr             = nt;
    own.end             = right;
    own.pos             = right;
    if (Log) s.log.push_back(slot);
    // The extension may reach past the next border from far before it.
    if (right >= s.log_threshold) s.far_log.push_back(slot);
    return true;
}

// As walk_occurrences.
template <scan_kind Kind, bool Log>
[[gnu::always_inline]] inline void
walk_live_occurrences(scan_state& s, diagonal_table& table, const walk_frame& f, const int* ends,
                      int run_begin, int run_end, int pos, int span) {
    const int e2            = pos + span;
    const int64_t lower     = Kind == SELF ? 0 : e2;
    const int64_t upper     = Kind == SELF ? pos : int64_t{f.L1} + pos;
    const int recency_bound = Kind == TWO_SEQUENCES ? e2 - f.rho : pos - f.rho;
    const int delta         = f.nb_shifts / 2;
    for (int r = run_begin; r < run_end; ++r) {
        if (r + PREFETCH_DISTANCE < run_end) {
            const int64_t da = f.offset + e2 - ends[r + PREFETCH_DISTANCE];
            diagonal_prefetch(table, static_cast<uint32_t>((da - delta) & f.mask));
            diagonal_prefetch(table, static_cast<uint32_t>((da + delta) & f.mask));
        }
        const int e1 = ends[r];
        if (uses_tandem_rule(Kind) && int64_t{e1} >= int64_t{e2} - f.tandem) break;
        ++f.w->nb_single_hit;
        const int64_t d        = f.offset + e2 - e1;
        const size_t slot      = static_cast<size_t>(d & f.mask);
        const live_candidate k = find_live_candidate(table, f, d, e2, lower, upper);
        if (k.c >= 0) {
            join_live_candidate<Kind, Log>(s, table, f, k, d, slot, e2, span, pos);
            continue;
        }
        if (f.criterion == 1 &&
            extend_live_lone_hit<Kind, Log>(s, table, f, e1, e2, d, slot, pos, recency_bound))
            continue;
        // A lone hit only waits for a second one; the diagonal points to no tuple.
        diagonal_insert(table, static_cast<uint32_t>(slot), pos - f.hit_window).pos = e2 | INT_MIN;
        if (Log) s.log.push_back(slot);
    }
}

// Walks positions [from, to) of one sequence 2 (a chunk of the second file, or the sequence of
// a self scan), chaining its hits. done_base and total place it for the progress dots. With
// Log, every slot written is noted in s.log. Kept out of line: inlined into the scanners'
// failure handling, the candidate search loses a register to it.
template <scan_kind Kind, bool Compact, bool Codes, bool Log, bool Hashed>
[[gnu::noinline]] static void walk_sequence2(scan_state& s, const uint8_t* seq2, int L2, int from,
                                             int to, long long done_base, long long total) {
    feature* const w          = s.worker;
    const search_context& ctx = *w->ctx;
    const int delta           = ctx.delta;
    const int nb_motifs       = ctx.opt.seeds.count;
    const walk_frame f{w,
                       s.seq1,
                       s.L1,
                       seq2,
                       L2,
                       w->diag_offset,
                       s.mask,
                       ctx.rho,
                       ctx.hit_window,
                       2 * delta + 1,
                       ctx.delta_shift.data(),
                       ctx.opt.seeds.span_min,
                       ctx.opt.tandem,
                       ctx.opt.hitcriterion,
                       s.last_tuple_pos_with_diag,
                       s.last_tuple_ptr_with_diag,
                       s.last_tuple_end_with_diag};

    // The occurrences of every pattern's window are looked up two positions ahead, and the
    // diagonal entries of the first ones fetched one position ahead: each step of the chain
    // code -> run of ends -> diagonal entries then finds its data in the cache.
    struct runs_at {
        int begin[MAX_MOTIFS];
        int end[MAX_MOTIFS];
    };
    runs_at ahead[4];
    auto look_up = [&](int p) {
        runs_at& a = ahead[p & 3];
        for (int k = 0; k < nb_motifs; ++k) {
            a.begin[k] = a.end[k] = 0;
            if (p >= to || s.seeds->span[k] > L2 - p) continue;
            const int code =
                Codes ? s.window_codes[static_cast<size_t>(p) * nb_motifs + static_cast<size_t>(k)]
                      : motif_code(*s.seeds, k, s.unseedable, seq2 + p);
            if (code < 0) continue;
            if (Compact) {
                find_key_run(s.index[k], code, &a.begin[k], &a.end[k]);
            } else {
                a.begin[k] = s.index[k].first[code];
                a.end[k]   = s.index[k].first[code + 1];
            }
            if (a.begin[k] < a.end[k]) __builtin_prefetch(s.index[k].listcompress + a.begin[k]);
        }
    };
    auto fetch_entries = [&](int p) {
        const runs_at& a = ahead[p & 3];
        for (int k = 0; k < nb_motifs; ++k) {
            const int* const ends = s.index[k].listcompress;
            const int64_t e2      = int64_t{p} + s.seeds->span[k];
            const int last        = std::min(a.end[k], a.begin[k] + PREFETCH_DISTANCE);
            for (int r = a.begin[k]; r < last; ++r) {
                const int64_t da = f.offset + e2 - ends[r];
                if constexpr (Hashed) {
                    diagonal_prefetch(*s.diagonals, static_cast<uint32_t>((da - delta) & f.mask));
                    diagonal_prefetch(*s.diagonals, static_cast<uint32_t>((da + delta) & f.mask));
                } else {
                    __builtin_prefetch(f.last_pos + ((da - delta) & f.mask));
                    __builtin_prefetch(f.last_pos + ((da + delta) & f.mask));
                }
            }
        }
    };
    look_up(from);
    look_up(from + 1);
    fetch_entries(from);

    for (int pos = from; pos < to; ++pos) {
        w->pos2 = pos;
        look_up(pos + 2);
        fetch_entries(pos + 1);
        const runs_at& here = ahead[pos & 3];
        for (int k = 0; k < nb_motifs; ++k)
            if (here.begin[k] < here.end[k]) {
                if constexpr (Hashed)
                    walk_live_occurrences<Kind, Log>(s, *s.diagonals, f, s.index[k].listcompress,
                                                     here.begin[k], here.end[k], pos,
                                                     s.seeds->span[k]);
                else
                    walk_occurrences<Kind, Log>(s, f, s.index[k].listcompress, here.begin[k],
                                                here.end[k], pos, s.seeds->span[k]);
            }
        if (pos % SWEEP_PERIOD == 0) start_sweeper(s, pos, seq2, L2, done_base + pos, total);
    }
    s.unclocked += to - from;
}
