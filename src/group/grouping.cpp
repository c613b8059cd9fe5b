// Grouping of neighbouring alignments of one worker.
//
// Notation for an MA X: X.qs, X.qe, X.ss, X.se are left1, right1, left2, right2 (query and
// subject, ends exclusive). Its start diagonal is qs - ss, its end diagonal qe - se. A tuple
// covers [end - size, end) on the subject and [end - diag - size, end - diag) on the query.
//
// Link score of a producer A and a later customer B:
//   g  = (B.qs - B.ss) - (A.qe - A.se)          diagonal shift from A's end to B's start
//   dq = B.qs - A.qe,  ds = B.ss - A.se          gaps on each sequence
//   A.score + B.score + gap_open + gap_extend * |g| - |min(dq, ds) * max_abs_cost|
//
// One pass sweeps the group's MAs in creation order with a window w. Each MA X goes into the
// queue Q (ordered by subject end) and into the tree T (entries keyed by end diagonal, each with
// its elements ordered by subject end); grouping_test then links X, as customer, to the MAs of
// the neighbouring diagonals that would gain from absorbing it. Every MA that ends more than w
// before X's subject start is retired from Q's head: it absorbs its best customer when it is
// that customer's best producer and their tuple chains can be crossed; the joined MA goes back
// into T and Q and may absorb again. Absorbed MAs keep an empty tuple chain until the pass
// unlinks and frees them.
//
// Cost. A repeat puts thousands of MAs on neighbouring diagonals at once, so neither the queue
// nor the pair search may walk all of them. Q has an index by subject end (Q_index: the run of
// elements of each end), so an insertion or a removal costs a tree search. The pair search
// counts every element of the diagonal range as one test (the tree keeps element counts per
// subtree), but only visits the entries and elements that can pass the size and score tests:
// end diagonals within 2 * (reach - 1) of B's start diagonal, subject ends between a floor and
// a ceiling that follow from the same tests. The pairs it records, and their order, are those
// of the walk over every element.
//
// Failures. The grouping state is released at the end of group_MA_list, and also when anything
// (an allocation, the tree's path limits) throws part way: every element, table and node is then
// reachable from T or Q, or freed by the code that held it outside them. The MAs stay owned by
// the worker's list; the pass that fails still unlinks and frees the MAs it had absorbed.
#include "core/errors.h"
#include "group/group.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long long MAX_BAND_AREA       = 131072;  // largest band between two chains tested
constexpr long long CROSSING_NO_PARTNER = 524288;  // bound of the crossing search: none yet

inline long long s_end(const tuple* x) {
    return x->end;
}
inline long long s_start(const tuple* x) {
    return static_cast<long long>(x->end) - x->size;
}
inline long long q_end(const tuple* x) {
    return static_cast<long long>(x->end) - x->diag;
}
inline long long q_start(const tuple* x) {
    return q_end(x) - x->size;
}

inline long long labs64(long long v) {
    return v < 0 ? -v : v;
}

// Tree key of an MA: its end diagonal.
inline int32_t end_key(const MA* x) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<long long>(x->right1) - x->right2));
}

tuple* last_of(tuple* x) {
    if (x == nullptr) return nullptr;
    while (x->next != nullptr)
        x = x->next;
    return x;
}

MA_link_table* new_table(const char* var, const char* func) {
    MA_link_table* table = static_cast<MA_link_table*>(std::calloc(1, sizeof(MA_link_table)));
    if (table == nullptr)
        alloc_failed(var, func, sizeof(MA_link_table), "the grouping of alignments");
    return table;
}

void discard_element(prod_and_cust* e) {
    std::free(e->customer);
    std::free(e->producer);
    std::free(e);
}

void unlink_from(prod_and_cust** head, prod_and_cust** tail, prod_and_cust* e) {
    if (e->previous != nullptr)
        e->previous->next = e->next;
    else
        *head = e->next;
    if (e->next != nullptr)
        e->next->previous = e->previous;
    else
        *tail = e->previous;
    e->next     = nullptr;
    e->previous = nullptr;
}

prod_and_cust* find_in(prod_and_cust* head, const MA* ma) {
    while (head != nullptr && head->MA != ma)
        head = head->next;
    return head;
}

void unlink_entry(avl_entry* entry) {
    if (entry->previous != nullptr) entry->previous->next = entry->next;
    if (entry->next != nullptr) entry->next->previous = entry->previous;
    entry->previous = nullptr;
    entry->next     = nullptr;
}

// Removes e from entry's list, and the entry from the tree when its list becomes empty.
void remove_from_entry(avl_tree* T, avl_entry* entry, prod_and_cust* e) {
    unlink_from(&entry->head, &entry->tail, e);
    avl_add_count(T, entry->key, -1);
    if (entry->head != nullptr) return;
    unlink_entry(entry);
    if (avl_locate(T, entry->key) == entry) avl_delete_located(T);
}

// tree_q_delete without the warning.
prod_and_cust* tree_take(avl_tree* T, const MA* ma) {
    avl_entry* entry = avl_locate(T, end_key(ma));
    if (entry == nullptr) return nullptr;
    prod_and_cust* e = find_in(entry->head, ma);
    if (e == nullptr) return nullptr;
    unlink_from(&entry->head, &entry->tail, e);
    avl_add_count(T, entry->key, -1);  // keeps the located node
    if (entry->head == nullptr) {
        unlink_entry(entry);
        avl_delete_located(T);  // still the node located above: nothing ran in between
    }
    return e;
}

// First element of a new entry (no tables), and the entry linked into the key chain.
prod_and_cust* first_element(avl_entry* entry, avl_entry* nearest, prod_and_cust* queue_element) {
    prod_and_cust* first = static_cast<prod_and_cust*>(std::calloc(1, sizeof(prod_and_cust)));
    if (first == nullptr)
        alloc_failed("first", "\"new_data()\"", sizeof(prod_and_cust),
                     "the grouping of alignments");
    first->MA         = queue_element->MA;
    first->queue_link = queue_element;
    first->last_tuple = last_of(first->MA->tuples);
    entry->head       = first;
    entry->tail       = first;
    if (nearest != nullptr && nearest != entry) {
        if (nearest->key > entry->key) {
            entry->next     = nearest;
            entry->previous = nearest->previous;
            if (nearest->previous != nullptr) nearest->previous->next = entry;
            nearest->previous = entry;
        } else {
            entry->previous = nearest;
            entry->next     = nearest->next;
            if (nearest->next != nullptr) nearest->next->previous = entry;
            nearest->next = entry;
        }
    }
    return first;
}

// Element of ma in T, in the entry of its end diagonal; its tables are left to the caller.
prod_and_cust* insert_in_tree(grouping_state* g, MA* ma, prod_and_cust* queue_element,
                              bool* new_entry) {
    const int32_t key  = end_key(ma);
    avl_entry* nearest = avl_find_nearest(&g->T, key);
    avl_entry* entry   = avl_insert(&g->T, key);
    *new_entry         = entry->head == nullptr;
    prod_and_cust* e   = *new_entry
                             ? first_element(entry, nearest, queue_element)
                             : queue_push_and_sort_MA(&entry->head, &entry->tail, ma, queue_element);
    avl_add_count(&g->T, key, 1);
    return e;
}

bool table_holds(const MA_link_table* table, const prod_and_cust* partner) {
    if (table == nullptr) return false;
    for (int i = 0; i < table->count; ++i)
        if (table->partner[i] == partner) return true;
    return false;
}

// The queue through its index: a new element goes after the run of the greatest subject end
// at or below its own, which is where the walk from Q's tail would put it.
prod_and_cust* q_push(grouping_state* g, MA* ma) {
    const int32_t key = ma->right2;
    prod_and_cust* e  = static_cast<prod_and_cust*>(std::calloc(1, sizeof(prod_and_cust)));
    if (e == nullptr)
        alloc_failed("new_list_MA", "\"queue_push_and_sort_MA\"", sizeof(prod_and_cust),
                     "the grouping of alignments");
    e->MA                = ma;
    e->last_tuple        = last_of(ma->tuples);
    avl_entry* near      = avl_find_nearest(&g->Q_index, key);
    prod_and_cust* after = near != nullptr && near->key <= key ? near->tail : nullptr;
    avl_entry* run       = nullptr;
    try {
        run = avl_insert(&g->Q_index, key);
    } catch (...) {
        std::free(e);
        throw;
    }
    e->previous = after;
    e->next     = after != nullptr ? after->next : g->Q_head;
    if (e->next != nullptr)
        e->next->previous = e;
    else
        g->Q_tail = e;
    if (after != nullptr)
        after->next = e;
    else
        g->Q_head = e;
    if (run->head == nullptr) run->head = e;
    run->tail = e;
    return e;
}

// First element of ma in Q, or nullptr.
prod_and_cust* q_find(grouping_state* g, const MA* ma) {
    avl_entry* run = avl_find_nearest(&g->Q_index, ma->right2);
    if (run == nullptr || run->key != ma->right2 || run->head == nullptr) return nullptr;
    for (prod_and_cust* x = run->head;; x = x->next) {
        if (x->MA == ma) return x;
        if (x == run->tail || x->next == nullptr) return nullptr;
    }
}

void q_unlink(grouping_state* g, prod_and_cust* e) {
    avl_entry* run = avl_locate(&g->Q_index, e->MA->right2);
    if (run != nullptr) {
        if (run->head == e && run->tail == e)
            avl_delete_located(&g->Q_index);
        else if (run->head == e)
            run->head = e->next;
        else if (run->tail == e)
            run->tail = e->previous;
    }
    unlink_from(&g->Q_head, &g->Q_tail, e);
}

prod_and_cust* q_pop(grouping_state* g) {
    prod_and_cust* e = g->Q_head;
    if (e != nullptr) q_unlink(g, e);
    return e;
}

// Takes e out of the tables of all its partners.
void drop_links(prod_and_cust* e, std::FILE* log) {
    if (e->customer != nullptr)
        for (int i = 0; i < e->customer->count; ++i)
            table_MA_delete(e->customer->partner[i]->producer, e, log);
    if (e->producer != nullptr)
        for (int i = 0; i < e->producer->count; ++i)
            table_MA_delete(e->producer->partner[i]->customer, e, log);
}

// The link score with the scoring in locals (the pair tests run it for every candidate).
inline int link_score_of(const MA* A, const MA* B, long long gap_open, long long gap_extend,
                         long long max_abs_cost) {
    const long long g = (static_cast<long long>(B->left1) - B->left2) -
                        (static_cast<long long>(A->right1) - A->right2);
    const long long dq = static_cast<long long>(B->left1) - A->right1;
    const long long ds = static_cast<long long>(B->left2) - A->right2;
    const long long s  = static_cast<long long>(A->score) + B->score + gap_open +
                        gap_extend * labs64(g) - labs64((dq < ds ? dq : ds) * max_abs_cost);
    if (s > INT32_MAX) return INT32_MAX;
    if (s < INT32_MIN) return INT32_MIN;
    return static_cast<int>(s);
}

// Crossing of A's tuple chain into B's: a in A's chain, b in B's, with b ending at or after a on
// both sequences. Among the candidate pairs the last overlapping one wins, else the one with the
// smallest gap area.
bool find_crossing(const MA* A, const MA* B, tuple** cross_a, tuple** cross_b) {
    tuple* a1 = A->tuples;
    tuple* b1 = B->tuples;
    if (a1 == nullptr || b1 == nullptr) return false;
    auto ends_after = [](const tuple* b, const tuple* a) {
        return s_end(b) >= s_end(a) && q_end(b) >= q_end(a);
    };
    // Gap area between a's end and b's start, or 0 when they touch or overlap on a sequence;
    // values of bound and above stand for "too far".
    auto gap_area = [](const tuple* a, const tuple* b, long long bound) {
        const long long gs = s_start(b) - s_end(a);
        const long long gq = q_start(b) - q_end(a);
        if (gs <= 0 || gq <= 0) return 0LL;
        if (gs >= bound || gq >= bound) return bound;
        return gs * gq;
    };

    tuple* ca = nullptr;
    tuple* cb = nullptr;
    if (ends_after(b1, a1)) {
        tuple* f = a1;
        while (f->next != nullptr && ends_after(b1, f->next))
            f = f->next;
        long long bound      = CROSSING_NO_PARTNER;
        const long long area = gap_area(f, b1, CROSSING_NO_PARTNER);
        if (area < CROSSING_NO_PARTNER) {
            ca    = f;
            cb    = b1;
            bound = area;
        }
        tuple* b = b1;
        for (tuple* a = f; a != nullptr; a = a->next) {
            while (b != nullptr && !ends_after(b, a))
                b = b->next;
            if (b == nullptr) break;
            if (s_start(b) <= s_end(a) || q_start(b) <= q_end(a)) {
                ca    = a;
                cb    = b;
                bound = 0;
            } else if (gap_area(a, b, bound) < bound) {
                ca    = a;
                cb    = b;
                bound = gap_area(a, b, bound);
            }
        }
    } else {
        ca = a1;
        cb = b1;
        while (cb != nullptr && !ends_after(cb, ca))
            cb = cb->next;
    }
    if (ca == nullptr || cb == nullptr) return false;
    *cross_a = ca;
    *cross_b = cb;
    return true;
}

// Makes b follow a: A's tuples after a and B's tuples before b are freed, b loses letters at
// its start until it starts at or after a's end on both sequences. B's chain is left empty.
void cross_chains(MA* B, tuple* a, tuple* b) {
    for (tuple* x = a->next; x != nullptr;) {
        tuple* following = x->next;
        std::free(x);
        x = following;
    }
    for (tuple* x = B->tuples; x != b;) {
        tuple* following = x->next;
        std::free(x);
        x = following;
    }
    long long cut = s_end(a) - s_start(b);
    if (q_end(a) - q_start(b) > cut) cut = q_end(a) - q_start(b);
    if (cut > 0) b->size = static_cast<int>(b->size - cut);
    a->next   = b;
    B->tuples = nullptr;
}

// Frees B's element once the join no longer needs it. An element found nowhere in the tree may
// still be linked somewhere: keep it rather than leave a dangling link.
void dispose_absorbed(prod_and_cust* u, prod_and_cust* taken) {
    if (taken == u)
        std::free(u);
    else if (taken != nullptr)
        discard_element(taken);
}

// A copy of ma and its tuples, alone (no next, no pieces).
MA* copy_MA(const MA* ma) {
    MA* c = static_cast<MA*>(std::malloc(sizeof(MA)));
    if (c == nullptr) alloc_failed("pieces", "join", sizeof(MA), "the pieces of a join");
    *c           = *ma;
    c->next      = nullptr;
    c->pieces    = nullptr;
    c->tuples    = nullptr;
    tuple** link = &c->tuples;
    for (const tuple* x = ma->tuples; x != nullptr; x = x->next) {
        tuple* y = static_cast<tuple*>(std::malloc(sizeof(tuple)));
        if (y == nullptr) {
            free_MA(c);
            alloc_failed("pieces", "join", sizeof(tuple), "the pieces of a join");
        }
        *y      = *x;
        y->next = nullptr;
        *link   = y;
        link    = &y->next;
    }
    return c;
}

// The pieces A has once it absorbs B: A's pieces (A itself when it has none) followed by B's.
// A and B lose theirs to it only once everything is allocated.
MA* joined_pieces(MA* A, MA* B) {
    MA* first  = A->pieces != nullptr ? A->pieces : copy_MA(A);
    MA* second = nullptr;
    try {
        second = B->pieces != nullptr ? B->pieces : copy_MA(B);
    } catch (...) {
        if (first != A->pieces) free_MA(first);
        throw;
    }
    A->pieces = B->pieces = nullptr;
    MA* last              = first;
    while (last->next != nullptr)
        last = last->next;
    last->next = second;
    return first;
}

// A (element t, already out of T and Q) absorbs B (element u) at the crossing (a, b). With
// --realign, A keeps the pieces it was made of.
void join(grouping_state* g, feature* worker, prod_and_cust* t, prod_and_cust* u, tuple* a,
          tuple* b) {
    std::FILE* log = worker->ctx->log;
    MA* A          = t->MA;
    MA* B          = u->MA;
    ++worker->nb_align_linked;
    prod_and_cust* taken = nullptr;
    try {
        if (worker->ctx->opt.realign) A->pieces = joined_pieces(A, B);
        taken = tree_take(&g->T, B);
    } catch (...) {
        discard_element(t);
        throw;
    }
    if (taken == nullptr)
        print_warning(log, "tree_q_delete() searched element not found : data empty");
    prod_and_cust* qb = q_find(g, B);
    if (qb == nullptr)
        print_warning(log, "queue_extract_MA() : missing MA in the queue");
    else
        q_unlink(g, qb);
    if (qb != nullptr) {
        if (qb->customer != nullptr || qb->producer != nullptr)
            print_warning(log, "window_deleter : list_MA_pac->customer is not empty");
        discard_element(qb);
    }

    const int joined = link_score(A, B, worker->ctx->score);
    cross_chains(B, a, b);
    A->right1 = B->right1;
    A->right2 = B->right2;
    A->score  = joined;

    for (int i = 0; i < t->customer->count; ++i)
        if (t->customer->partner[i] != u)
            table_MA_delete(t->customer->partner[i]->producer, t, log);
    for (int i = 0; i < u->producer->count; ++i)
        if (u->producer->partner[i] != t)
            table_MA_delete(u->producer->partner[i]->customer, u, log);
    // A pair linked both ways (u also a producer of t): s takes t's producers and u's
    // customers, so that link would name t and u themselves; it goes.
    if (table_holds(t->producer, u)) table_MA_delete(t->producer, u, log);
    if (table_holds(u->customer, t)) table_MA_delete(u->customer, t, log);
    MA_link_table* producers = t->producer;
    MA_link_table* customers = u->customer;
    std::free(t->customer);
    std::free(u->producer);
    t->customer = t->producer = nullptr;
    u->customer = u->producer = nullptr;

    // t, u (once taken) and the two tables are held here only, until s takes the tables.
    prod_and_cust* s = nullptr;
    try {
        prod_and_cust* qa = q_push(g, A);
        bool new_entry    = false;
        s                 = insert_in_tree(g, A, qa, &new_entry);
    } catch (...) {
        std::free(producers);
        std::free(customers);
        std::free(t);
        dispose_absorbed(u, taken);
        throw;
    }
    s->producer = producers;
    s->customer = customers;

    // The partners now link to s. Each had u (or t) removed first, so the insertion has room;
    // should it still be refused, the pair is dropped on both sides.
    for (int i = 0; i < s->customer->count;) {
        prod_and_cust* c = s->customer->partner[i];
        table_MA_delete(c->producer, u, log);
        if (table_MA_insert(c->producer, s, A->score, c, log))
            ++i;
        else
            table_MA_delete(s->customer, c, log);
    }
    for (int i = 0; i < s->producer->count;) {
        prod_and_cust* p = s->producer->partner[i];
        table_MA_delete(p->customer, t, log);
        if (table_MA_insert(p->customer, s, A->score, p, log))
            ++i;
        else
            table_MA_delete(s->producer, p, log);
    }

    grouping_test(s, worker);
    std::free(t);
    dispose_absorbed(u, taken);
}

// Unlinks and frees the MAs of first..last whose chain is empty (absorbed in the pass); kept is
// the MA before first (nullptr: first is MA_head). Returns the last MA kept, which becomes
// MA_tail when last was.
MA* compact_group(feature* worker, MA* kept, MA* first, MA* last) {
    const bool at_list_end = last == worker->MA_tail;
    for (MA* X = first;;) {
        const bool at_end = X == last;
        MA* following     = X->next;
        if (X->tuples == nullptr) {
            if (X == first) print_warning(worker->ctx->log, "main_regroup() : prev_MA undefined");
            if (kept != nullptr)
                kept->next = following;
            else
                worker->MA_head = following;
            free_MA(X);
        } else {
            kept = X;
        }
        if (at_end) break;
        X = following;
    }
    if (at_list_end) worker->MA_tail = kept;
    return kept;
}

}  // namespace

MA* pieces_of_join(MA* A, MA* B) {
    return joined_pieces(A, B);
}

grouping_state* grouping_state_of(feature* worker) {
    if (worker->grouping == nullptr) {
        worker->grouping = static_cast<grouping_state*>(std::calloc(1, sizeof(grouping_state)));
        if (worker->grouping == nullptr)
            alloc_failed("grouping", "group_MA_list", sizeof(grouping_state),
                         "the grouping of alignments");
    }
    return worker->grouping;
}

void release_grouping_state(feature* worker) {
    grouping_state* g = worker->grouping;
    if (g == nullptr) return;
    worker->grouping = nullptr;
    clear_tree(g, worker->ctx != nullptr ? worker->ctx->log : nullptr);
    std::free(g);
}

int link_score(const MA* A, const MA* B, const scoring& score) {
    return link_score_of(A, B, score.gap_open, score.gap_extend, score.max_abs_cost);
}

int table_MA_insert(MA_link_table* table, prod_and_cust* partner, int score, prod_and_cust* owner,
                    std::FILE* log) {
    int i = 0;
    if (table->count < 4) {
        i = table->count++;
    } else {
        if (table->score[3] >= score) return 0;
        prod_and_cust* evicted = table->partner[3];
        i                      = 3;
        table->score[3]        = score;
        table->partner[3]      = partner;
        if (table == owner->producer && evicted->customer != nullptr)
            table_MA_delete(evicted->customer, owner, log);
        else if (table == owner->customer && evicted->producer != nullptr)
            table_MA_delete(evicted->producer, owner, log);
        else
            print_warning(log, "table_MA_insert() : missing l in concurrent list");
    }
    table->score[i]   = score;
    table->partner[i] = partner;
    for (; i > 0 && table->score[i - 1] < score; --i) {
        table->score[i]       = table->score[i - 1];
        table->partner[i]     = table->partner[i - 1];
        table->score[i - 1]   = score;
        table->partner[i - 1] = partner;
    }
    return 1;
}

void table_MA_delete(MA_link_table* table, prod_and_cust* partner, std::FILE* log) {
    if (table != nullptr) {
        for (int i = 0; i < table->count; ++i) {
            if (table->partner[i] != partner) continue;
            for (int j = i + 1; j < table->count; ++j) {
                table->score[j - 1]   = table->score[j];
                table->partner[j - 1] = table->partner[j];
            }
            --table->count;
            table->score[table->count]   = 0;
            table->partner[table->count] = nullptr;
            return;
        }
    }
    print_warning(log, "table_MA_delete() element not found");
}

prod_and_cust* queue_push_and_sort_MA(prod_and_cust** head, prod_and_cust** tail, MA* ma,
                                      prod_and_cust* queue_link) {
    prod_and_cust* new_list_MA = static_cast<prod_and_cust*>(std::calloc(1, sizeof(prod_and_cust)));
    if (new_list_MA == nullptr)
        alloc_failed("new_list_MA", "\"queue_push_and_sort_MA\"", sizeof(prod_and_cust),
                     "the grouping of alignments");
    new_list_MA->MA         = ma;
    new_list_MA->queue_link = queue_link;
    new_list_MA->last_tuple = last_of(ma->tuples);
    prod_and_cust* after    = *tail;
    while (after != nullptr && after->MA->right2 > ma->right2)
        after = after->previous;
    new_list_MA->previous = after;
    new_list_MA->next     = after != nullptr ? after->next : *head;
    if (new_list_MA->next != nullptr)
        new_list_MA->next->previous = new_list_MA;
    else
        *tail = new_list_MA;
    if (after != nullptr)
        after->next = new_list_MA;
    else
        *head = new_list_MA;
    return new_list_MA;
}

prod_and_cust* queue_extract_MA(prod_and_cust** head, prod_and_cust** tail, const MA* ma,
                                std::FILE* log) {
    prod_and_cust* e = find_in(*head, ma);
    if (e == nullptr) {
        print_warning(log, "queue_extract_MA() : missing MA in the queue");
        return nullptr;
    }
    unlink_from(head, tail, e);
    return e;
}

prod_and_cust* queue_pop(prod_and_cust** head, prod_and_cust** tail) {
    prod_and_cust* e = *head;
    if (e != nullptr) unlink_from(head, tail, e);
    return e;
}

prod_and_cust* new_data(avl_entry* entry, avl_entry* nearest, prod_and_cust* queue_element) {
    prod_and_cust* first = first_element(entry, nearest, queue_element);
    first->customer      = new_table("first->customer", "\"new_data()\"");
    first->producer      = new_table("first->producer", "\"new_data()\"");
    return first;
}

prod_and_cust* tree_q_delete(avl_tree* T, const MA* ma, std::FILE* log) {
    prod_and_cust* e = tree_take(T, ma);
    if (e == nullptr) print_warning(log, "tree_q_delete() searched element not found : data empty");
    return e;
}

void clear_tree(grouping_state* g, std::FILE* log) {
    while (g->T.root != nullptr) {
        avl_entry* root_entry = &g->T.root->entry;
        prod_and_cust* first  = root_entry->head;
        if (first == nullptr) {  // an entry without elements: drop it
            unlink_entry(root_entry);
            if (avl_locate(&g->T, root_entry->key) != nullptr) avl_delete_located(&g->T);
            continue;
        }
        const MA* ma     = first->MA;
        prod_and_cust* q = q_find(g, ma);
        if (q == nullptr) {
            print_warning(log, "clear_tree() : missing prod_and_cust in Q ");
        } else {
            q_unlink(g, q);
            discard_element(q);
        }
        prod_and_cust* e = tree_take(&g->T, ma);
        if (e == nullptr) {
            // Its MA no longer leads to this entry: take the element out where it is, so that
            // the loop always makes progress.
            print_warning(log, "clear_tree() : missing prod_and_cust in T ");
            remove_from_entry(&g->T, root_entry, first);
            e = first;
        }
        discard_element(e);
    }
    while (g->Q_head != nullptr)
        discard_element(q_pop(g));
    while (g->Q_index.root != nullptr) {  // runs left without elements: none when consistent
        if (avl_locate(&g->Q_index, g->Q_index.root->entry.key) != nullptr)
            avl_delete_located(&g->Q_index);
    }
    std::memset(&g->T, 0, sizeof g->T);
    std::memset(&g->Q_index, 0, sizeof g->Q_index);
}

void grouping_test(prod_and_cust* t, feature* worker) {
    grouping_state* g        = grouping_state_of(worker);
    const search_context* cx = worker->ctx;
    std::FILE* log           = cx->log;
    const long long gap_open = cx->score.gap_open;
    const long long gap_ext  = cx->score.gap_extend;
    const long long max_abs  = cx->score.max_abs_cost;
    MA* B                    = t->MA;
    const long long sk       = static_cast<long long>(B->left1) - B->left2;
    // Diagonal range R around B's start diagonal: the shift a gap of the length B's score can
    // pay for. A gap extension cost of 0 makes every shift affordable: R is then unbounded and
    // the cursors only stop at the ends of the tree (the size tests still bound the pairs).
    const bool bounded = gap_ext != 0;
    long long R        = 0;
    if (bounded) R = gap_open / gap_ext + 1 + static_cast<long long>(B->score) / -gap_ext;
    const long long b     = 2LL * cx->delta + 1;
    const long long reach = MAX_BAND_AREA / b;
    const tuple* b_first  = B->tuples;

    // The entries visited: first the one nearest to B's end diagonal e, then the others of
    // sk - R..sk + R outward from e, the nearer of the two cursors first (below e: down to
    // sk - R; above e: up to sk + R). Every element of a visited entry counts as a test.
    avl_entry* first = avl_find_nearest(&g->T, end_key(B));
    if (first == nullptr) return;
    const long long e      = first->key;
    const long long far    = 1LL << 40;  // beyond any key
    const long long lowest = bounded ? sk - R : -far;
    const long long upmost = bounded ? sk + R : far;
    worker->nb_grouping_tests += first->count + avl_count_range(&g->T, lowest, e - 1) +
                                 avl_count_range(&g->T, e + 1, upmost);

    // The size tests need |B.ss - A.se| < reach and |B.qs - A.qe| < reach, so A's end diagonal
    // is within 2 * (reach - 1) of sk: the entries beyond cannot link and are skipped. The
    // order of the others does not change: the skipped entries are all farther from sk than
    // any of them, and the cursor that meets one only moves again once the other has run out.
    const long long w        = 2 * (reach - 1);
    const long long lower_lo = lowest > sk - w ? lowest : sk - w;
    const long long lower_hi = e - 1 < sk + w ? e - 1 : sk + w;
    const long long upper_lo = e + 1 > sk - w ? e + 1 : sk - w;
    const long long upper_hi = upmost < sk + w ? upmost : sk + w;

    const long long cost_abs = labs64(max_abs);
    auto test_entry          = [&](avl_entry* at) {
        // The elements are in ascending subject end; only those of se_floor..se_ceiling can
        // link. Below the floor an element fails a size test. Above the ceiling it fails a size
        // test, or the score test: an A ending past B's start on a sequence by x letters costs
        // x * |largest cost| (min(dq, ds) <= -x), more than the min(A, B) + open + extend * |g|
        // a join must gain.
        const long long q_side =
            static_cast<long long>(B->left1) - at->key;  // A.se with A.qe = B.qs
        const long long se_floor1 = static_cast<long long>(B->left2) - (reach - 1);
        const long long se_floor2 = q_side - (reach - 1);
        const long long se_floor  = se_floor1 > se_floor2 ? se_floor1 : se_floor2;
        const long long start_end = B->left2 < q_side ? B->left2 : q_side;
        long long se_ceiling      = start_end + (reach - 1);
        const long long gain      = B->score + gap_open + gap_ext * labs64(sk - at->key);
        if (gain <= 0) return;
        if (cost_abs > 0 && start_end + (gain - 1) / cost_abs < se_ceiling)
            se_ceiling = start_end + (gain - 1) / cost_abs;
        // Last element at or below the ceiling, looked for from both ends at once.
        prod_and_cust* last = at->tail;
        if (last != nullptr && last->MA->right2 > se_ceiling) {
            for (prod_and_cust* h = at->head;; h = h->next) {
                last = last->previous;
                if (last == nullptr || last->MA->right2 <= se_ceiling) break;
                if (h->MA->right2 > se_ceiling) {
                    last = h->previous;
                    break;
                }
            }
        }
        for (prod_and_cust* x = last; x != nullptr; x = x->previous) {
            const MA* A = x->MA;
            if (A->right2 < se_floor) break;
            if (A == B) continue;
            if (labs64(static_cast<long long>(B->left2) - A->right2) + 1 > reach) continue;
            if (labs64(static_cast<long long>(B->left1) - A->right1) + 1 > reach) continue;
            const tuple* a_last = x->last_tuple;
            if (a_last == nullptr || b_first == nullptr) continue;
            const long long dS = s_start(b_first) - s_end(a_last);
            const long long dQ = q_start(b_first) - q_end(a_last);
            const long long m  = dS < dQ ? dS : dQ;
            if (m > 0) {
                const long long width = b + labs64(dS - dQ);
                if (width > MAX_BAND_AREA || width * m > MAX_BAND_AREA) continue;
            }
            const int score = link_score_of(A, B, gap_open, gap_ext, max_abs);
            if (score <= (A->score > B->score ? A->score : B->score)) continue;
            if (x->customer == nullptr || t->producer == nullptr) continue;
            if (table_MA_insert(x->customer, t, score, x, log) &&
                !table_MA_insert(t->producer, x, score, t, log))
                table_MA_delete(x->customer, t, log);
        }
    };

    test_entry(first);
    // Lower cursor: the greatest key <= lower_hi; upper cursor: the smallest key >= upper_lo.
    avl_entry* lower = nullptr;
    if (lower_lo <= lower_hi && lower_hi >= INT32_MIN) {
        lower = avl_find_nearest(&g->T, static_cast<int32_t>(lower_hi));
        if (lower != nullptr && lower->key > lower_hi) lower = lower->previous;
        if (lower != nullptr && lower->key < lower_lo) lower = nullptr;
    }
    avl_entry* upper = nullptr;
    if (upper_lo <= upper_hi && upper_lo <= INT32_MAX) {
        upper = avl_find_nearest(&g->T, static_cast<int32_t>(upper_lo));
        if (upper != nullptr && upper->key < upper_lo) upper = upper->next;
        if (upper != nullptr && upper->key > upper_hi) upper = nullptr;
    }
    while (lower != nullptr || upper != nullptr) {
        const bool up = lower == nullptr ||
                        (upper != nullptr && labs64(upper->key - sk) < labs64(lower->key - sk));
        if (up) {
            test_entry(upper);
            upper = upper->next;
            if (upper != nullptr && upper->key > upper_hi) upper = nullptr;
        } else {
            test_entry(lower);
            lower = lower->previous;
            if (lower != nullptr && lower->key < lower_lo) lower = nullptr;
        }
    }
}

prod_and_cust* group_insert_MA(MA* X, feature* worker) {
    grouping_state* g  = grouping_state_of(worker);
    prod_and_cust* e   = q_push(g, X);
    const int32_t key  = end_key(X);
    avl_entry* nearest = avl_find_nearest(&g->T, key);
    avl_entry* entry   = avl_insert(&g->T, key);
    prod_and_cust* t   = nullptr;
    if (entry->head == nullptr) {
        t = new_data(entry, nearest, e);
    } else {
        prod_and_cust* l = queue_push_and_sort_MA(&entry->head, &entry->tail, X, e);
        l->customer      = new_table("l->customer", "\"main_regroup\"");
        l->producer      = new_table("l->producer", "\"main_regroup\"");
        t                = l;
    }
    avl_add_count(&g->T, key, 1);
    grouping_test(t, worker);
    return t;
}

void window_deleter(long long threshold, feature* worker) {
    grouping_state* g = grouping_state_of(worker);
    std::FILE* log    = worker->ctx->log;
    while (g->Q_head != nullptr && g->Q_head->MA->right2 < threshold) {
        MA* A            = g->Q_head->MA;
        prod_and_cust* t = tree_q_delete(&g->T, A, log);
        discard_element(q_pop(g));
        if (t == nullptr) {
            print_warning(log, "window_deleter : missing list_MA_left in T ");
            continue;
        }
        for (;;) {
            if (t->customer == nullptr || t->customer->count == 0) {
                drop_links(t, log);
                discard_element(t);
                break;
            }
            prod_and_cust* u = t->customer->partner[0];
            if (u->producer == nullptr || u->producer->count == 0 || u->producer->partner[0] != t) {
                // Not its best customer's best producer: A joins nothing.
                drop_links(t, log);
                discard_element(t);
                break;
            }
            tuple* a = nullptr;
            tuple* b = nullptr;
            if (!find_crossing(A, u->MA, &a, &b)) {
                table_MA_delete(t->customer, u, log);
                table_MA_delete(u->producer, t, log);
                continue;
            }
            join(g, worker, t, u, a, b);
            break;
        }
    }
}

MA* main_regroup(MA* first, feature* worker) {
    grouping_state* g = grouping_state_of(worker);
    std::FILE* log    = worker->ctx->log;
    clear_tree(g, log);
    g->sweep_position = 0;
    g->group_last     = nullptr;
    if (first == nullptr) return nullptr;

    MA* before = g->group_prev;
    if ((before != nullptr ? before->next : worker->MA_head) != first) {
        before = nullptr;
        for (MA* p = worker->MA_head; p != nullptr && p != first; p = p->next)
            before = p;
    }
    MA* last = first;
    while (last != worker->MA_tail && last->next != nullptr && last->next->chunk2 == first->chunk2)
        last = last->next;
    MA* after = last == worker->MA_tail ? nullptr : last->next;

    try {
        for (MA* X = first;; X = X->next) {
            group_insert_MA(X, worker);
            const long long retire = static_cast<long long>(X->left2) - g->window;
            if (retire > g->sweep_position) {
                g->sweep_position = retire;
                window_deleter(retire, worker);
            }
            ++worker->nb_align_postpros;
            if (X == last) break;
        }
        g->sweep_position = worker->ctx->seq[1].size;
        window_deleter(g->sweep_position, worker);
    } catch (...) {
        // The tree and queue go first (they may still name any MA of the group), then the MAs
        // absorbed so far; the others stay listed.
        clear_tree(g, log);
        compact_group(worker, before, first, last);
        throw;
    }
    clear_tree(g, log);

    // Compaction: absorbed MAs have an empty chain.
    g->group_last = compact_group(worker, before, first, last);
    return after;
}

void group_MA_list(feature* worker) {
    const options& opt = worker->ctx->opt;
    if (!(opt.window_coef > 1.0) || worker->MA_head == nullptr) return;
    try {
        grouping_state* g = grouping_state_of(worker);
        g->group_prev     = nullptr;
        for (MA* first = worker->MA_head; first != nullptr;) {
            double window = opt.window_min;
            g->window     = opt.window_min;
            MA* after     = main_regroup(first, worker);
            for (;;) {
                // The next window is compared in floating point, so a large coefficient ends the
                // loop instead of wrapping; it always grows, so the loop ends for any values.
                const double next = std::trunc(window * opt.window_coef) + 1.0;
                if (!(next <= opt.window_max) || !(next > window)) break;
                window    = next;
                g->window = static_cast<int>(next);
                after     = main_regroup(
                        g->group_prev != nullptr ? g->group_prev->next : worker->MA_head, worker);
            }
            g->group_prev = g->group_last;
            first         = after;
        }
    } catch (...) {
        release_grouping_state(worker);
        if (worker->MA_tail != nullptr) worker->MA_tail->next = nullptr;
        throw;
    }
    release_grouping_state(worker);
    if (worker->MA_tail != nullptr) worker->MA_tail->next = nullptr;
}
