// Chunk dispatchers and strand workers.
//
// Two dispatchers take the chunks of the first file in turn. For each chunk a dispatcher prepares
// the forward and/or reverse worker record of its slot, runs one strand worker per strand, then
// merges the two strand lists and hands the chunk's list to the run's result list. A strand
// worker scans (which builds alignments), then groups, filters and sorts its own list.
#include "align/align.h"
#include "config/config.h"
#include "group/group.h"
#include "order/order.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

pthread_mutex_t gv_chunk_lock;
pthread_mutex_t gv_result_lock;
pthread_mutex_t gv_progress_lock[6];
int gv_progress_count[6];

void progress_point(int p, const char* message) {
    if (gp_selected_chunk == 0) return;
    pthread_mutex_lock(&gv_progress_lock[p - 1]);
    if (++gv_progress_count[p - 1] >= gp_reverse) {
        std::fputs(message, stderr);
        flush_all_streams();
    }
    pthread_mutex_unlock(&gv_progress_lock[p - 1]);
}

void* strand_worker(void* arg) {
    feature* w             = static_cast<feature*>(arg);
    const seq_data& first  = gv_seq[0];
    const seq_data& second = gv_seq[1];

    if (gv_nb_files == 2 || first.nbchunks > 1) {
        Assemble(w->query, w->query_size, second.data, second.size, second.nbchunks,
                 second.chunkname, second.chunksize, second.chunkstart, w);
    } else if (w->reverse) {
        AssembleSelfReverse(w->query, first.data + first.chunkstart[w->chunk1], w->query_size, w);
    } else {
        AssembleSelf(w->query, w->query_size, w);
    }

    progress_point(1, "\n\n grouping   ....  ");
    if (w->MA_head) group_MA_list(w);
    progress_point(2, "finished\n");
    progress_point(3, " filtering   ...  ");
    if (w->MA_head) filter_MA_list(w, w->query, second.data, second.chunkstart);
    progress_point(4, "finished\n");
    progress_point(5, " sorting   .....  ");
    if (w->MA_head) sort_worker_MA_list(w);
    progress_point(6, "finished\n");

    const clock_t now = std::clock();
    w->time_postproc += static_cast<unsigned long>(now - w->clock_mark);
    w->clock_mark = now;
    return nullptr;
}

// Makes w ready for one strand of chunk i.
static void prepare_worker(feature* w, int reverse, const uint8_t* letters, int i, int threshold) {
    const seq_data& first = gv_seq[0];
    w->reverse            = reverse;
    w->query              = letters + first.chunkstart[i];
    w->query_size         = first.chunksize[i];
    w->chunk1             = i;
    w->score_min.store(threshold);
    w->dots_done   = 0;
    w->diag_offset = 0;
    w->MA_head     = nullptr;
    w->MA_tail     = nullptr;
    w->pos2        = 0;
    w->chunk2      = 0;
    w->clock_mark  = std::clock();
}

void* chunk_dispatcher(void* arg) {
    const int slot        = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    feature* forward      = gv_feature[2 * slot];
    feature* reverse      = gv_feature[2 * slot + 1];
    const seq_data& first = gv_seq[0];

    for (;;) {
        pthread_mutex_lock(&gv_chunk_lock);
        if (gv_chunk_next >= gv_chunk_end) {
            pthread_mutex_unlock(&gv_chunk_lock);
            break;
        }
        const int i = gv_chunk_next++;
        pthread_mutex_unlock(&gv_chunk_lock);

        const double m      = gp_selected_chunk != 0 ? first.chunksize[i] : first.size;
        const int threshold = computeMinScore(gp_K, gp_lambda, m, gv_seq[1].size, gp_expectation);

        forward->MA_head = forward->MA_tail = nullptr;
        reverse->MA_head = reverse->MA_tail = nullptr;
        if (gp_reverse != 1) {
            prepare_worker(forward, 0, first.data, i, threshold);
            if (pthread_create(&forward->thread, nullptr, strand_worker, forward) != 0)
                thread_creation_failed();
        }
        if (gp_reverse != 0) {
            prepare_worker(reverse, 1, data_rev, i, threshold);
            if (pthread_create(&reverse->thread, nullptr, strand_worker, reverse) != 0)
                thread_creation_failed();
        }
        if (gp_reverse != 1) pthread_join(forward->thread, nullptr);
        if (gp_reverse != 0) pthread_join(reverse->thread, nullptr);

        MA* head = nullptr;
        MA* tail = nullptr;
        merge_strand_MA_lists(forward, reverse, &head, &tail);
        dispatcher_group_sort(&head, &tail);
        MergeSort_MALists(head, tail);
    }
    return nullptr;
}
