// The run driver: defaults, command line, input, derived values and statistics, the two chunk
// dispatchers, the final order of the results, the results themselves, then the parameter
// header and the run statistics on the error stream.
#include "config/config.h"
#include "order/order.h"
#include "output/output.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

int gv_chunk_next = 0;
int gv_chunk_end  = 0;
long gv_time      = 0;
feature* gv_feature[4];

static void initialise_locks() {
    pthread_mutex_init(&gv_chunk_lock, nullptr);
    pthread_mutex_init(&gv_result_lock, nullptr);
    for (pthread_mutex_t& lock : gv_progress_lock)
        pthread_mutex_init(&lock, nullptr);
}

// Ratios, rho, delta, the hit window and the diagonal shifts.
static void derive_chaining_distances() {
    gp_mutations_ratio = gp_mutations * 0.01;
    gp_alpha_ratio     = gp_alpha * 0.01;
    gp_indels_ratio    = gp_indels * 0.01;
    gv_rho =
        waiting_time_distrib_2(1.0 - gp_mutations_ratio, gp_motif_weight[0] / 2, gp_alpha_ratio);
    if (gv_rho < 0)
        command_line_error("\"", "-m",
                           "\" is too high for the first seed pattern: no run of matches is "
                           "expected within 100000000 bases, please lower -m or -a");
    gv_delta      = randomwalk_quantile(gp_indels_ratio, gv_rho, gp_alpha_ratio);
    gv_hit_window = gv_rho + gv_delta + 1;
    initialise_deltashift();
}

static void load_input() {
    CreateData(gv_file_name[0], &gv_seq[0]);
    if (gv_nb_files == 2)
        CreateData(gv_file_name[1], &gv_seq[1]);
    else
        gv_seq[1] = gv_seq[0];  // the same buffers and tables; the counts are copies
}

// Frequencies, pair probabilities, the composition correction and lambda/K.
static void prepare_statistics() {
    gv_word_probabilities = computeWordMutationProbabilities(gv_seq[0].trinucleotide_count,
                                                             gv_seq[1].trinucleotide_count);
    gv_frequencies = computeFrequencies(gv_seq[0].nucleotide_count, gv_seq[1].nucleotide_count);
    gv_pair_probabilities = computePairProbabilities(gv_frequencies);
    if (!gp_full_matrix && correct_matrix_bias(gv_pair_probabilities))
        print_warning("substitution matrix was modified due to sequences composition bias");
    if (gp_lambda < 0 && gp_K < 0) {
        gp_lambda = computeLambda(gv_pair_probabilities);
        gp_K      = computeK(gv_pair_probabilities, gp_lambda);
    }
}

// The range of first-file chunks to search, refused before any thread starts when a chunk of it
// is too short for the shortest seed.
static void select_chunks() {
    const seq_data& first = gv_seq[0];
    if (gp_selected_chunk > 0) {
        if (gp_selected_chunk > first.nbchunks)
            command_line_error("selected fastachunk does not exist in\"", gv_file_name[0],
                               "\" file , please check your -S parameter");
        gv_chunk_next = gp_selected_chunk - 1;
        gv_chunk_end  = gp_selected_chunk;
    } else {
        gv_chunk_next = 0;
        gv_chunk_end  = first.nbchunks;
        print_warning("the -S 0 parameter enumerates all the first file chunks, indexing one at a "
                      "time : it can be slow !!");
    }
    for (int i = gv_chunk_next; i < gv_chunk_end; ++i)
        if (first.chunksize[i] < gp_motif_span_min)
            command_line_error("selected query chunk \"", gv_file_name[0],
                               "\" is too small to be indexed, please change the seed with the "
                               "-p ##-# parameter");
}

static void run_dispatchers() {
    pthread_t dispatcher[2];
    for (intptr_t slot = 0; slot < 2; ++slot)
        if (pthread_create(&dispatcher[slot], nullptr, chunk_dispatcher, (void*)slot) != 0)
            thread_creation_failed();
    for (pthread_t& d : dispatcher)
        pthread_join(d, nullptr);
}

int run_vedo(int argc, char** argv) {
    // A closed pipe must surface as a write error with a message, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    set_default_parameters();
    initialise_locks();
    parse_command_line(argc, argv);
    if (gp_lowercase)
        for (int code = 16; code < 32; ++code)
            gv_unseedable[code] = 1;
    derive_chaining_distances();
    load_input();
    dots = ComputeDotsTable(gv_seq[0].nbchunks, gv_seq[0].chunksize);
    prepare_statistics();
    if (gp_reverse != 0)
        CreateDataReverseComplement(gv_seq[0].data, gv_seq[0].size, gv_seq[0].nbchunks,
                                    gv_seq[0].chunksize, gv_seq[0].chunkstart, &data_rev);
    gv_time = static_cast<long>(std::time(nullptr));
    select_chunks();
    for (feature*& f : gv_feature)
        InitFeature(&f);

    run_dispatchers();

    final_group_sort();
    display_MA_list(gv_MA_list_head);
    const int status = close_result_stream();
    gv_time          = static_cast<long>(std::time(nullptr)) - gv_time;
    print_parameters();
    print_statistics();
    std::fflush(stderr);
    return status;
}
