// The tuples and tuple lists of a scan, and their hand-over to hit processing.
//
// Hand-over. Every 16384 positions a sweep takes the lists whose tuples all end before
// p - hit_window (p = the position of the sweep) and passes them to hit processing; at the end of
// each sequence 2 the rest is flushed. The scanner follows ptr[c] only while
// end[c] >= pos - hit_window. A list taken by a sweep at p <= pos has all its tuple ends below
// p - hit_window, and the scanner never changes a tuple it cannot reach, so a pointer into a list
// that was (or may be being) handed over is never followed, whatever the thread timing.
//
// Where a sweep runs. A pool's scan (--threads N: N threads in all) sweeps on its own thread, at
// the position of the sweep. Another scan gives its sweeps to a sweeper thread of its own, started
// at its first sweep that has lists to look at and stopped when the scan ends; a sweep is given
// only once the one before it is done. Either way the lists a sweep hands over are fixed by the
// snapshot taken before it starts (the position and the last list), so both hand over the same
// lists in the same order.
//
// Shared accesses while a sweeper runs: the scanner stores tuple ends (relaxed) and appends tuples
// (release); the sweeper loads ends (relaxed) and walks `next` (acquire). The snapshot is taken
// before the sweep is given (under the sweeper's lock), so everything the sweeper hands over was
// written before it.
//
// Failures. A failure of a sweep on the sweeper (of the handler it calls) is kept for its
// scanner, which rethrows it once the sweep is done. Whatever a scanner throws, it stops and joins
// its sweeper and frees its index and diagonal tables first; the tuple lists still chained from
// the worker stay consistent (free_feature frees them, as does the worker's next scan).
#include "seed/walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <utility>

tuple* CreateTuple(int end, int diag, int size) {
    // Blocks of record_size, so that a worker's pool can take in any tuple or list.
    tuple* _tuple_tmp = static_cast<tuple*>(std::malloc(record_size));
    ALLOC_CHECK(_tuple_tmp, "CreateTuple", record_size, "a chain of hits");
    _tuple_tmp->next = nullptr;
    _tuple_tmp->end  = end;
    _tuple_tmp->diag = diag;
    _tuple_tmp->size = size;
    return _tuple_tmp;
}

tuple_list* CreateTupleList() {
    tuple_list* _tl_tmp = static_cast<tuple_list*>(std::malloc(record_size));
    ALLOC_CHECK(_tl_tmp, "CreateTupleList", record_size, "a list of chains of hits");
    _tl_tmp->next = nullptr;
    _tl_tmp->head = nullptr;
    return _tl_tmp;
}

tuple_list* create_first_list(feature* w) {
    tuple_list* tl = w->pool.spare != nullptr ? take_list(w->pool)
                                              : static_cast<tuple_list*>(std::malloc(record_size));
    ALLOC_CHECK(tl, "CreateTupleList", record_size, "a list of chains of hits");
    tl->next = nullptr;
    tl->head = nullptr;
    tl->rank = -1;
    return tl;
}

void delete_tuple_list(tuple_list* tl, tuple_list* previous, feature* worker) {
    previous->next = tl->next;
    // A list without successor is the last one. Testing tl->next rather than reading tl_tail
    // keeps a sweeper off the field the scanner keeps moving.
    if (tl->next == nullptr) worker->tl_tail = previous;
    for (tuple* t = tl->head; t != nullptr;) {
        tuple* next = t->next;
        release_tuple(worker->pool, t);
        t = next;
    }
    release_list(worker->pool, tl);
}

// ---------------------------------------------------------------------------------------------
// Hand-over to hit processing

// Hands tl (finished, rank >= 0) to the handler and notes the alignments it gave in the piece.
void hand_over_piece_list(tuple_list* tl, int max_end, const sweep_job* job,
                          tuple_list_handler handler) {
    feature* w       = job->worker;
    MA* const before = w->MA_tail;
    handler(tl, job->seq1, job->L1, job->seq2, job->L2, w);
    ++w->nb_align_tested;
    if (w->MA_tail != before)
        job->piece->handed.push_back(
            {tl->rank, max_end, before != nullptr ? before->next : w->MA_head, w->MA_tail});
}

// The last end of tl's tuples, or -1 when one ends at or after limit (the list is unfinished).
static int finished_max_end(const tuple_list* tl, int limit) {
    int max_end = -1;
    for (const tuple* t = tl->head; t != nullptr; t = load_next(t)) {
        const int e = load_end(t);
        if (e >= limit) return -1;
        max_end = std::max(max_end, e);
    }
    return max_end;
}

// The sweep of a piece differs in three ways: the warm-up's finished lists (rank -1) are dropped
// and its unfinished ones not counted, the lists continued from the warm-up (rank < -1) stay,
// and the first unfinished own lists are noted in job->point.
void sweep_tuple_lists(const sweep_job* job) {
    feature* w                       = job->worker;
    const search_context& ctx        = *w->ctx;
    const int limit                  = job->pos - ctx.hit_window;
    const tuple_list_handler handler = list_handler(ctx);
    const bool piece                 = job->piece != nullptr;
    tuple_list* previous             = w->tl_head;
    // With no list before the snapshot's last one there is nothing to read: the sentinel's next
    // may be written by the scanner right now.
    if (previous == job->last) return;
    int unfinished = 0;
    tuple_list* tl = previous->next;
    while (tl != job->last) {
        if (tl->head == nullptr || (piece && tl->rank < -1)) {
            previous = tl;
            tl       = tl->next;
            continue;
        }
        const int max_end = finished_max_end(tl, limit);
        if (max_end >= 0) {
            if (!piece) {
                handler(tl, job->seq1, job->L1, job->seq2, job->L2, w);
                ++w->nb_align_tested;
            } else if (tl->rank >= 0) {
                hand_over_piece_list(tl, max_end, job, handler);
            }
            delete_tuple_list(tl, previous, w);
            tl = previous->next;
            continue;
        }
        if (!piece || tl->rank >= 0) {
            sweep_point* sp = job->point;
            if (sp != nullptr && sp->n < 5) sp->first[sp->n++] = tl->rank;
            if (++unfinished == UNFINISHED_LISTS_PER_SWEEP) break;
        }
        previous = tl;
        tl       = tl->next;
    }
}

void flush_tuple_lists(const uint8_t* seq1, int L1, const uint8_t* seq2, int L2, feature* worker) {
    const search_context& ctx        = *worker->ctx;
    const tuple_list_handler handler = list_handler(ctx);
    tuple_list* previous             = worker->tl_head;
    tuple_list* tl                   = previous->next;
    while (tl != nullptr) {
        if (tl->head != nullptr) {
            handler(tl, seq1, L1, seq2, L2, worker);
            ++worker->nb_align_tested;
            delete_tuple_list(tl, previous, worker);
            tl = previous->next;
        } else {
            previous = tl;
            tl       = tl->next;
        }
    }
}

static void* sweeper_main(void* arg) {
    sweeper_thread* t = static_cast<sweeper_thread*>(arg);
    std::unique_lock<std::mutex> hold(t->lock);
    for (;;) {
        t->wake.wait(hold, [t] { return t->pending || t->stop; });
        if (!t->pending) return nullptr;
        hold.unlock();
        const clock_t start = thread_clock();
        std::exception_ptr failure;
        try {
            sweep_tuple_lists(&t->job);
        } catch (...) {
            failure = std::current_exception();
        }
        const clock_t used = thread_clock() - start;
        hold.lock();
        t->used += used;
        if (failure) t->failure = failure;
        t->pending = false;
        t->idle.notify_one();
    }
}

// Waits until the sweeper has finished its sweep, if any, takes back the records hit processing
// has released, and rethrows the sweeper's failure.
void wait_for_sweeper(scan_state& s) {
    sweeper_thread& t = s.sweeper;
    std::exception_ptr failure;
    if (t.started) {
        std::unique_lock<std::mutex> hold(t.lock);
        t.idle.wait(hold, [&t] { return !t.pending; });
        s.worker->time_align += static_cast<unsigned long>(t.used);
        t.used = 0;
        std::swap(failure, t.failure);
    }
    reclaim_released(s.worker->pool);
    if (failure) std::rethrow_exception(failure);
}

// Stops and joins the sweeper thread once its sweep, if any, is done; its failure is dropped.
void stop_sweeper(scan_state& s) noexcept {
    sweeper_thread& t = s.sweeper;
    if (!t.started) return;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        t.stop = true;
        t.wake.notify_one();
    }
    pthread_join(t.thread, nullptr);
    t.started = false;
    t.failure = nullptr;
}

void start_sweeper(scan_state& s, int pos, const uint8_t* seq2, int L2, long long done,
                   long long total) {
    feature* w = s.worker;
    // The sweep at the start of a sequence is timed only once enough has been walked since the
    // last stamp: a file of many short sequences would spend more reading the clock than walking.
    const bool timed = pos != 0 || s.unclocked >= SWEEP_PERIOD;
    if (timed) charge_walk(s, &feature::time_chain);
    if (!s.warming) update_dots(w, done, total, piece_walked(s, done));
    wait_for_sweeper(s);
    sweep_point* point = nullptr;
    if (s.piece != nullptr && !s.warming) {
        const tuple_list* newest = w->tl_tail;
        const int64_t own        = newest != w->tl_head && newest->rank >= 0 ? newest->rank : -1;
        s.piece->sweeps.push_back({pos, 0, own, {}});
        point = &s.piece->sweeps.back();
    }
    // A sweep only looks at the lists before the last one: with none, it would have nothing to
    // do, so none is run.
    if (w->tl_head == w->tl_tail || w->tl_head->next == w->tl_tail) {
        if (timed) charge_walk(s, &feature::time_align);
        return;
    }
    const sweep_job job{w, pos, w->tl_tail, s.seq1, s.L1, seq2, L2, s.piece, point};
    if (s.inline_sweeps) {
        sweep_tuple_lists(&job);
        // Not a reclaim: the one just before the sweep has counted the walk's records, and a
        // second one would count none taken and free what the sweep released, which the walk
        // then allocates again.
        take_back_released(w->pool);
    } else {
        sweeper_thread& t = s.sweeper;
        if (!t.started) {
            if (pthread_create(&t.thread, nullptr, sweeper_main, &t) != 0) thread_creation_failed();
            t.started = true;
        }
        std::lock_guard<std::mutex> hold(t.lock);
        t.job     = job;
        t.pending = true;
        t.wake.notify_one();
    }
    if (timed) charge_walk(s, &feature::time_align);
}

void finish_sequence2(scan_state& s, const uint8_t* seq2, int L2, long long done, long long total) {
    feature* w       = s.worker;
    const bool timed = s.unclocked >= SWEEP_PERIOD;
    if (timed) charge_walk(s, &feature::time_chain);
    update_dots(w, done, total, piece_walked(s, done));
    wait_for_sweeper(s);
    flush_tuple_lists(s.seq1, s.L1, seq2, L2, w);
    if (timed) charge_walk(s, &feature::time_align);
}
