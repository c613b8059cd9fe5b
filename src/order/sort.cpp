// Ordering of the alignment lists: the nine criterion keys, the chunk keys, the radix sort and
// the merges that build the search's result list.
//
// Keys. Every criterion turns an MA into an int, larger first. Only bits 30..0 of a key take
// part in the order, in the radix sort and in every merge alike, so the two always agree; the
// keys of criteria 6 to 8 are clamped to 0..1000 and every other key is normally >= 0 anyway
// (the mutual information of criterion 2 is never positive: its keys order by bits 30..0, i.e.
// as signed values among the negative ones, with an exact 0 last).
//
// Radix sort. A most-significant-bit-first binary partition of a singly linked list:
//
//     list --(bit 30)--> high | low --(bit 29, each part)--> hh | hl | lh | ll --> ... (bit 0)
//
// Each pass walks its part once and appends every element (or, grouped, every run of
// consecutive elements with equal chunk key, judged by the run's first element) to the high or
// the low part in arrival order, which makes the sort stable. Elements are relinked in place;
// nothing is allocated, and the recursion is at most 31 calls deep.
//
// Merges. The strand merge, the chunk-list merge of modes 0, 2 and 5 and the insertion by
// first-file chunk of the other modes. On equal keys (and equal second-file chunk where that
// counts) the merge of two chunk lists puts the element of the smaller first-file chunk first,
// so the result list does not depend on the order in which the dispatchers finish.
#include "core/errors.h"
#include "order/order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int KEY_BITS = 0x7FFFFFFF;  // the bits that take part in the order

// Single-precision value to a key, truncated toward zero; out-of-range values saturate and a
// value that is not a number gives 0, so the conversion is always defined.
int float_key(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

// 1000 - differences * 1000 / length, the per-mille identity of criteria 6 to 8. A length of 0
// (or less) gives the lowest key, 0, and so do more differences than letters. The product is
// formed in 64 bits so that huge alignments cannot overflow it.
int identity_key(long long differences, long long length) {
    if (length <= 0) return 0;
    const long long key = 1000 - differences * 1000 / length;
    return key < 0 ? 0 : static_cast<int>(key);
}

int key_score(const MA* m, const seq_data*) {
    return m->score;
}
int key_entropy(const MA* m, const seq_data*) {
    return float_key(m->entropy * 1000.0f);
}
int key_mutual_information(const MA* m, const seq_data*) {
    return float_key(m->mutual_information * 1000.0f);
}
int key_entropy_score(const MA* m, const seq_data*) {
    return float_key(static_cast<float>(m->score) * m->entropy);
}

// Chunk size minus the alignment's end measured on the forward strand of the first file. On the
// reverse strand left1 counts from the chunk's end, so it is that distance already.
int key_position1(const MA* m, const seq_data* first) {
    if (m->reverse) return m->left1;
    const int size = (first && first->chunksize && m->chunk1 >= 0 && m->chunk1 < first->nbchunks)
                         ? first->chunksize[m->chunk1]
                         : 0;
    return size - m->right1;
}

int key_position2(const MA* m, const seq_data*) {
    return 2147483647 - m->left2;
}

int key_identity_alignment(const MA* m, const seq_data*) {
    return identity_key(static_cast<long long>(m->transversions) + m->transitions + m->gap_columns,
                        static_cast<long long>(m->right2) + m->insert_bases1 - m->left2);
}

int key_identity1(const MA* m, const seq_data*) {
    return identity_key(static_cast<long long>(m->transversions) + m->transitions +
                            m->insert_bases1,
                        std::llabs(static_cast<long long>(m->right1) - m->left1));
}

int key_identity2(const MA* m, const seq_data*) {
    return identity_key(static_cast<long long>(m->transversions) + m->transitions +
                            m->insert_bases2,
                        static_cast<long long>(m->right2) - m->left2);
}

int chunk_key_first(const MA* m, const seq_data*) {
    return m->chunk1;
}
int chunk_key_second(const MA* m, const seq_data*) {
    return m->chunk2;
}
// The pair (chunk1, chunk2) folded into one int. Only equality of neighbours matters and
// same_group compares the two fields themselves for this key, so the folding may wrap.
int chunk_key_pair(const MA* m, const seq_data*) {
    return static_cast<int>(static_cast<uint32_t>(m->chunk1) * 65599u +
                            static_cast<uint32_t>(m->chunk2));
}

// Chunk mode of a -s code: its tens digit.
int chunk_mode(const sort_setting& s) {
    return s.sort / 10;
}

int rank(const MA* m, sort_key_fn key, const seq_data* first) {
    return key(m, first) & KEY_BITS;
}

bool same_group(const MA* a, const MA* b, sort_key_fn chunk_key, int a_chunk_key,
                const seq_data* first) {
    if (chunk_key == chunk_key_pair) return a->chunk1 == b->chunk1 && a->chunk2 == b->chunk2;
    return chunk_key(b, first) == a_chunk_key;
}

// Appends first..last (already linked) to the list h..t.
void append_block(MA*& h, MA*& t, MA* first, MA* last) {
    if (t)
        t->next = first;
    else
        h = first;
    t = last;
}

// Sorts the nullptr-terminated list starting at list on the bits mask..1 and returns its ends.
void radix_sort(MA* list, int mask, sort_key_fn key, sort_key_fn chunk_key, const seq_data* first,
                MA** out_head, MA** out_tail) {
    MA *high_head = nullptr, *high_tail = nullptr;
    MA *low_head = nullptr, *low_tail = nullptr;
    for (MA* e = list; e;) {
        MA* last = e;
        if (chunk_key) {
            const int own = chunk_key(e, first);
            while (last->next && same_group(e, last->next, chunk_key, own, first))
                last = last->next;
        }
        MA* after = last->next;
        if (key(e, first) & mask)
            append_block(high_head, high_tail, e, last);
        else
            append_block(low_head, low_tail, e, last);
        e = after;
    }
    if (high_tail) high_tail->next = nullptr;
    if (low_tail) low_tail->next = nullptr;

    if (mask > 1) {
        if (high_head != high_tail)
            radix_sort(high_head, mask >> 1, key, chunk_key, first, &high_head, &high_tail);
        if (low_head != low_tail)
            radix_sort(low_head, mask >> 1, key, chunk_key, first, &low_head, &low_tail);
    }

    if (high_tail) {
        high_tail->next = low_head;
        *out_head       = high_head;
        *out_tail       = low_tail ? low_tail : high_tail;
    } else {
        *out_head = low_head;
        *out_tail = low_tail;
    }
}

// Whether a goes before b when two sorted lists are merged: by second-file chunk first when
// by_chunk2, then by descending key; a full tie goes to b (the second operand) when b_on_tie.
bool goes_first(const MA* a, const MA* b, sort_key_fn key, const seq_data* first, bool by_chunk2,
                bool b_on_tie) {
    if (by_chunk2 && a->chunk2 != b->chunk2) return a->chunk2 < b->chunk2;
    const int ka = rank(a, key, first), kb = rank(b, key, first);
    if (ka != kb) return ka > kb;
    return !b_on_tie;
}

// Merges the lists a_head..a_tail and b_head..b_tail, each walked only up to its tail.
// prefer(x, y) tells whether x (of a) goes before y (of b).
template <typename Prefer>
void merge_lists(MA* a_head, MA* a_tail, MA* b_head, MA* b_tail, MA** head, MA** tail,
                 Prefer prefer) {
    MA *h = nullptr, *t = nullptr;
    MA *a = a_head, *b = b_head;
    while (a && b) {
        if (prefer(a, b)) {
            MA* next = a == a_tail ? nullptr : a->next;
            append_block(h, t, a, a);
            a = next;
        } else {
            MA* next = b == b_tail ? nullptr : b->next;
            append_block(h, t, b, b);
            b = next;
        }
    }
    // One list is left; it ends the merged list with its own tail.
    append_block(h, t, a ? a : b, a ? a_tail : b_tail);
    *head = h;
    *tail = t;
}

}  // namespace

sort_key_fn sort_criterion_key(int digit) {
    // clang-format off
    static const sort_key_fn keys[9] = {
        key_score, key_entropy, key_mutual_information, key_entropy_score, key_position1,
        key_position2, key_identity_alignment, key_identity1, key_identity2,
    };
    // clang-format on
    return digit >= 0 && digit < 9 ? keys[digit] : nullptr;
}

sort_key_fn sort_chunk_key(int mode) {
    switch (mode) {
    case 4:
    case 6:
        return chunk_key_first;
    case 5:
    case 7:
        return chunk_key_second;
    case 8:
        return chunk_key_pair;
    default:
        return nullptr;
    }
}

sort_setting sort_setting_of(const search_context& ctx) {
    sort_setting s;
    s.sort              = ctx.opt.sort;
    const sort_key_fn k = sort_criterion_key(s.sort % 10);
    s.key               = k ? k : key_score;  // the score when the digit picks nothing
    s.chunk_key         = sort_chunk_key(s.sort / 10);
    s.first             = &ctx.seq[0];
    return s;
}

void sort_MA_list(const sort_setting& s, MA** head, MA** tail, int bit_mask, int grouped) {
    if (!*head) {
        *tail = nullptr;
        return;
    }
    if (*head == *tail || bit_mask <= 0) return;
    // Sort head..tail only: whatever followed the tail follows the new tail.
    MA* rest      = (*tail)->next;
    (*tail)->next = nullptr;
    radix_sort(*head, bit_mask, s.key, grouped ? s.chunk_key : nullptr, s.first, head, tail);
    (*tail)->next = rest;
}

void sort_worker_MA_list(feature* worker) {
    if (!worker->MA_head) return;
    const sort_setting s = sort_setting_of(*worker->ctx);
    if (s.sort <= 19) {
        sort_MA_list(s, &worker->MA_head, &worker->MA_tail, 1 << 30, 0);
        return;
    }
    // Runs of equal second-file chunk are sorted each by itself, in place.
    MA* list_tail = worker->MA_tail;
    MA* previous  = nullptr;  // last element of the runs already sorted
    MA* run       = worker->MA_head;
    while (run) {
        MA* run_tail = run;
        while (run_tail != list_tail && run_tail->next && run_tail->next->chunk2 == run->chunk2)
            run_tail = run_tail->next;
        const bool last_run = run_tail == list_tail || !run_tail->next;
        if (run != run_tail) sort_MA_list(s, &run, &run_tail, 1 << 30, 0);
        if (previous)
            previous->next = run;
        else
            worker->MA_head = run;
        previous = run_tail;
        if (last_run) break;
        run = run_tail->next;
    }
    worker->MA_tail = previous;
}

void merge_strand_MA_lists(feature* forward, feature* reverse, MA** head, MA** tail) {
    MA* f_head = forward ? forward->MA_head : nullptr;
    MA* r_head = reverse ? reverse->MA_head : nullptr;
    MA* f_tail = forward ? forward->MA_tail : nullptr;
    MA* r_tail = reverse ? reverse->MA_tail : nullptr;
    // The lists move into the merged one.
    if (forward) forward->MA_head = forward->MA_tail = nullptr;
    if (reverse) reverse->MA_head = reverse->MA_tail = nullptr;
    const search_context* ctx = forward ? forward->ctx : reverse ? reverse->ctx : nullptr;
    if (!ctx) {
        *head = *tail = nullptr;
        return;
    }
    merge_strand_lists(*ctx, f_head, f_tail, r_head, r_tail, head, tail);
}

void merge_strand_lists(const search_context& ctx, MA* f_head, MA* f_tail, MA* r_head, MA* r_tail,
                        MA** head, MA** tail) {
    if (!f_head || !r_head) {
        *head = f_head ? f_head : r_head;
        *tail = f_head ? f_tail : r_head ? r_tail : nullptr;
        return;
    }
    const sort_setting s  = sort_setting_of(ctx);
    const sort_key_fn key = s.key;
    const seq_data* first = s.first;
    const bool by_chunk2  = s.sort >= 20;
    // On a full tie the reverse-strand element goes first.
    merge_lists(f_head, f_tail, r_head, r_tail, head, tail,
                [key, first, by_chunk2](const MA* f, const MA* r) {
                    return goes_first(f, r, key, first, by_chunk2, true);
                });
}

void MergeSort_MALists(search_context& ctx, MA* head, MA* tail) {
    if (!head) return;
    if (!tail) {
        tail = head;
        while (tail->next)
            tail = tail->next;
    }
    std::lock_guard<std::mutex> hold(ctx.result_lock);
    try {
        ctx.chunk_results.push_back({head, tail});
    } catch (...) {
        tail->next = nullptr;
        free_MA_list(head);
        throw;
    }
}

// The chunk lists are merged once every chunk is done, rather than each into the growing result
// list as it comes (which cost the size of the results for every chunk). Each chunk list holds
// one chunk of the first file; the result is the one the chunks give in any arrival order.
void merge_chunk_results(search_context& ctx) {
    std::vector<chunk_list>& lists = ctx.chunk_results;
    if (ctx.result_head != nullptr) lists.insert(lists.begin(), {ctx.result_head, ctx.result_tail});
    ctx.result_head = ctx.result_tail = nullptr;
    if (lists.empty()) return;
    std::stable_sort(lists.begin(), lists.end(), [](const chunk_list& a, const chunk_list& b) {
        return a.head->chunk1 < b.head->chunk1;
    });
    const sort_setting s = sort_setting_of(ctx);
    const int mode       = chunk_mode(s);
    if (mode == 0 || mode == 2 || mode == 5) {
        const sort_key_fn key = s.key;
        const seq_data* first = s.first;
        const bool by_chunk2  = mode != 0;
        // A full tie puts the smaller first-file chunk first; within a chunk its order stays.
        auto prefer = [key, first, by_chunk2](const MA* r, const MA* c) {
            if (by_chunk2 && r->chunk2 != c->chunk2) return r->chunk2 < c->chunk2;
            const int kr = rank(r, key, first), kc = rank(c, key, first);
            if (kr != kc) return kr > kc;
            return r->chunk1 <= c->chunk1;
        };
        // Pairs of neighbours, then pairs of those, ...: each element is moved log(chunks) times.
        for (size_t step = 1; step < lists.size(); step *= 2)
            for (size_t i = 0; i + step < lists.size(); i += 2 * step) {
                chunk_list& a       = lists[i];
                const chunk_list& b = lists[i + step];
                merge_lists(a.head, a.tail, b.head, b.tail, &a.head, &a.tail, prefer);
            }
        ctx.result_head = lists[0].head;
        ctx.result_tail = lists[0].tail;
    } else {
        // Chunk after chunk. A list whose tail still points somewhere is reported when it goes
        // between two others.
        ctx.result_head = lists[0].head;
        ctx.result_tail = lists[0].tail;
        for (size_t i = 1; i < lists.size(); ++i) {
            if (i + 1 < lists.size() && lists[i].tail->next != nullptr)
                print_warning(ctx.log,
                              "MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted");
            ctx.result_tail->next = lists[i].head;
            ctx.result_tail       = lists[i].tail;
        }
    }
    ctx.result_tail->next = nullptr;
    lists.clear();
}

void dispatcher_group_sort(const search_context& ctx, MA** head, MA** tail) {
    const sort_setting s = sort_setting_of(ctx);
    if (chunk_mode(s) >= 5) sort_MA_list(s, head, tail, 1 << 30, 1);
}

void final_group_sort(search_context& ctx) {
    const sort_setting s = sort_setting_of(ctx);
    const int mode       = chunk_mode(s);
    if (mode == 4 || mode == 6 || mode == 8)
        sort_MA_list(s, &ctx.result_head, &ctx.result_tail, 1 << 30, 1);
}

bool output_ordered_by_score(const search_context& ctx) {
    const int sort = ctx.opt.sort;
    if (sort % 10 != 0) return false;
    if (sort / 10 == 0) return true;
    // Every chunk mode orders one pair of chunks by score alone.
    const bool one_first_chunk = ctx.opt.selected_chunk != 0 || ctx.seq[0].nbchunks == 1;
    const int second_chunks    = ctx.nb_files == 2 ? ctx.seq[1].nbchunks : ctx.seq[0].nbchunks;
    return one_first_chunk && second_chunks == 1;
}

void limit_worker_MA_list(feature* worker) {
    const search_context& ctx = *worker->ctx;
    const long limit          = ctx.opt.output_limit;
    if (!worker->MA_head || !output_ordered_by_score(ctx)) return;

    // Alignments by number of significant score bits; class i holds the scores of i bits.
    long count[33] = {};
    for (const MA* ma = worker->MA_head; ma; ma = ma->next)
        ++count[ma->score > 0 ? std::bit_width(static_cast<unsigned>(ma->score)) : 0];
    // The highest class i with at least `limit` alignments above it: no alignment of class i or
    // below can be among the first `limit` records of any order by score.
    int closed = -1;
    long above = 0;
    for (int i = 32; i > 0 && closed < 0; --i) {
        above += count[i];
        if (above >= limit) closed = i - 1;
    }
    if (closed < 0) return;
    const long class_top = (1L << closed) - 1;  // the largest score of the closed class
    long below           = 0;
    for (int i = 0; i <= closed; ++i)
        below += count[i];
    if (below == 0 || class_top <= worker->score_min.load()) return;

    std::FILE* const log = ctx.log;
    if (log != nullptr) std::fprintf(log, "\n");
    print_warning(log, "-O limit reached => increasing score threshold");
    worker->score_min.store(static_cast<int>(class_top));
    if (log != nullptr) std::fprintf(log, "the score threshold is now = %ld\n", class_top);

    MA* kept_head = nullptr;
    MA* kept_tail = nullptr;
    for (MA* ma = worker->MA_head; ma;) {
        MA* next = ma->next;
        if (ma->score > class_top) {
            ma->next                                  = nullptr;
            (kept_tail ? kept_tail->next : kept_head) = ma;
            kept_tail                                 = ma;
        } else {
            free_MA(ma);
        }
        ma = next;
    }
    worker->MA_head = kept_head;
    worker->MA_tail = kept_tail;
}
