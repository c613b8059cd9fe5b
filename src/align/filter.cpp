// Filtering phase of a strand worker: drops the alignments at or below the score threshold and
// those whose trinucleotide entropy is below the -e threshold; the kept ones carry their
// statistics, entropy and mutual information.
//
//     entropy(c)  = sum over c > 0 of -(c/T) ln(c/T) / ln 2,      T = sum of the 64 counts
//     mutual(c)   = sum over cells (u, w) with c > 0 of x ln x / ln 2,
//                   x = c/T when u = w, else the word probability P[u][w] of the two files
//
// A probability of 0 (a trinucleotide absent from one input file) adds 0 rather than the NaN of
// 0 ln 0, so one such pair does not spoil the whole measure.
#include "align/align.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

double entropy_of_counts(const int counts[64]) {
    int64_t total = 0;
    for (int u = 0; u < 64; ++u)
        total += counts[u];
    if (total == 0) return 0.0;
    const double q = 1.0 / static_cast<double>(total);
    double sum     = 0.0;
    for (int u = 0; u < 64; ++u) {
        if (counts[u] <= 0) continue;
        double x = counts[u] * q;
        sum += -x * std::log(x);
    }
    return sum / std::log(2.0);
}

double mutual_information_of_pairs(int* const* counts, double* const* word_probabilities) {
    int64_t total = 0;
    for (int u = 0; u < 64; ++u)
        for (int w = 0; w < 64; ++w)
            total += counts[u][w];
    if (total == 0) return 0.0;
    const double q = 1.0 / static_cast<double>(total);
    double sum     = 0.0;
    for (int u = 0; u < 64; ++u) {
        for (int w = 0; w < 64; ++w) {
            int c = counts[u][w];
            if (c <= 0) continue;
            double x = u == w ? c * q : (word_probabilities ? word_probabilities[u][w] : 0.0);
            if (x > 0.0) sum += x * std::log(x);
        }
    }
    return sum / std::log(2.0);
}

int filter_MA(feature* worker, MA* ma, const uint8_t* seq1, const uint8_t* seq2) {
    if (ma->score <= worker->score_min.load(std::memory_order_relaxed)) return 1;

    for (int p = 0; p < 3; ++p)
        ma->mutations1[p] = ma->mutations2[p] = 0;
    ma->transitions = ma->transversions = ma->gap_columns = 0;
    ma->insert_bases1 = ma->insert_bases2 = ma->insert_count1 = ma->insert_count2 = 0;
    std::memset(worker->trinuc_count1, 0, sizeof worker->trinuc_count1);
    std::memset(worker->trinuc_count2, 0, sizeof worker->trinuc_count2);
    std::memset(worker->trinuc_match_count, 0, sizeof worker->trinuc_match_count);
    for (int u = 0; u < 64; ++u)
        std::memset(worker->trinuc_pair_count[u], 0, 64 * sizeof(int));

    alignment_statistics(seq1, seq2, ma, worker);

    double e                  = std::min({entropy_of_counts(worker->trinuc_match_count),
                                          entropy_of_counts(worker->trinuc_count1),
                                          entropy_of_counts(worker->trinuc_count2)});
    ma->entropy               = static_cast<float>(e);
    const search_context* ctx = worker->ctx;
    ma->mutual_information    = static_cast<float>(
        mutual_information_of_pairs(worker->trinuc_pair_count, ctx->word_probabilities));
    return ma->entropy < ctx->opt.entropy ? 1 : 0;
}

void filter_MA_list(feature* worker, const uint8_t* seq1, const uint8_t* seq2,
                    const int* chunkstart2) {
    MA* kept_tail   = nullptr;
    MA* ma          = worker->MA_head;
    worker->MA_head = nullptr;
    while (ma != nullptr) {
        MA* next = ma->next;
        bool dropped;
        try {
            dropped = filter_MA(worker, ma, seq1, seq2 + chunkstart2[ma->chunk2]);
        } catch (...) {
            // The worker keeps what is left, so that it is freed with it.
            (kept_tail ? kept_tail->next : worker->MA_head) = ma;
            for (worker->MA_tail = ma; worker->MA_tail->next != nullptr;)
                worker->MA_tail = worker->MA_tail->next;
            throw;
        }
        if (dropped) {
            free_MA(ma);
        } else {
            ma->next = nullptr;
            if (kept_tail)
                kept_tail->next = ma;
            else
                worker->MA_head = ma;
            kept_tail = ma;
        }
        ma = next;
    }
    worker->MA_tail = kept_tail;
}
