// The parameter header and the run statistics, written on the error stream once the results are
// out. Both only read: the parameters, the sequence records, the base frequencies and the
// counters of the four worker records (which no thread touches any more).
#include "output/output.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <cstdio>
#include <ctime>

namespace {

// (C + G) x 100 from the frequency row of file i; 0 when the table was never made.
double gc_percent(int i) {
    if (gv_frequencies == nullptr) return 0.0;
    return (gv_frequencies[i][1] + gv_frequencies[i][2]) * 100.0;
}

void print_first_file_line() {
    const seq_data& first = gv_seq[0];
    const int k           = gp_selected_chunk;
    if (k > 0) {
        const long size = (first.chunksize != nullptr && k <= first.nbchunks)
                              ? static_cast<long>(first.chunksize[k - 1])
                              : 0L;
        std::fprintf(stderr,
                     "\"%s\", %ld chunk(s), selected chunk: %ld (size : %ld bp, GC: %2.2f%%)\n",
                     gv_file_name[0], static_cast<long>(first.nbchunks), static_cast<long>(k), size,
                     gc_percent(0));
    } else {
        std::fprintf(stderr, "\"%s\", %ld chunk(s), (overall size : %ld bp, GC: %2.2f%%)\n",
                     gv_file_name[0], static_cast<long>(first.nbchunks),
                     static_cast<long>(first.size), gc_percent(0));
    }
}

// Ticks of the processor clock in seconds.
double seconds(unsigned long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(CLOCKS_PER_SEC);
}

void print_counter(const char* label, long f, long r) {
    std::fprintf(stderr, "  %s =   f:%9ld   r:%9ld   total:%9ld \n", label, f, r, f + r);
}

// One counter block for the two records of a dispatcher slot.
void print_slot_block(const feature* f, const feature* r) {
    std::fprintf(stderr, "  ----\n");
    print_counter("# keys removed    ", f->nb_keys_removed, r->nb_keys_removed);
    std::fprintf(stderr, "  -\n");
    print_counter("# single hit      ", f->nb_single_hit, r->nb_single_hit);
    if (gp_hitcriterion == 1) {
        print_counter("# single hit tests", f->nb_single_hit_tests, r->nb_single_hit_tests);
        print_counter("# single hit ext.s", f->nb_single_hit_ext, r->nb_single_hit_ext);
    }
    print_counter("# chains built    ", f->nb_chains_built, r->nb_chains_built);
    print_counter("# align. tested   ", f->nb_align_tested, r->nb_align_tested);
    print_counter("# align. detected ", f->nb_align_detected, r->nb_align_detected);
    std::fprintf(stderr, "  -\n");
    print_counter("# grouping tests  ", f->nb_grouping_tests, r->nb_grouping_tests);
    print_counter("# align. linked   ", f->nb_align_linked, r->nb_align_linked);
    print_counter("# align. postpros ", f->nb_align_postpros, r->nb_align_postpros);
    std::fprintf(stderr, "  ----\n");

    const double phase_f[4] = {seconds(f->time_preproc), seconds(f->time_chain),
                               seconds(f->time_align), seconds(f->time_postproc)};
    const double phase_r[4] = {seconds(r->time_preproc), seconds(r->time_chain),
                               seconds(r->time_align), seconds(r->time_postproc)};
    double all              = 0.0;
    for (int p = 0; p < 4; ++p)
        all += phase_f[p] + phase_r[p];
    const char* labels[4] = {"pre-proc.", gp_hitcriterion == 1 ? "ch./h.(+)" : "chain.(+)",
                             "align.(-)", "post-pro."};
    for (int p = 0; p < 4; ++p) {
        const double total = phase_f[p] + phase_r[p];
        const long share   = static_cast<long>(total / (all + 0.000001) * 100.0);
        std::fprintf(stderr, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%ld%%]\n",
                     labels[p], phase_f[p], phase_r[p], total, share);
    }
}

// The slot that took the selected chunk: the one whose records were given a query chunk.
int selected_slot() {
    for (int slot = 0; slot < 2; ++slot) {
        const feature* f = gv_feature[2 * slot];
        const feature* r = gv_feature[2 * slot + 1];
        if ((f != nullptr && f->query != nullptr) || (r != nullptr && r->query != nullptr))
            return slot;
    }
    return 0;
}

}  // namespace

void print_parameters() {
    std::fprintf(stderr, "\n");
    for (int i = 0; i < 79; ++i)
        std::fputc('-', stderr);
    std::fprintf(stderr, "\n");

    if (gv_nb_files == 2) {
        std::fprintf(stderr, "  first DNA file : ");
        print_first_file_line();
        std::fprintf(stderr, "  second DNA file : ");
        std::fprintf(stderr, "\"%s\"  %ld chunk(s), (overall size : %ld bp,  GC: %2.2f%%)\n\n",
                     gv_file_name[1], static_cast<long>(gv_seq[1].nbchunks),
                     static_cast<long>(gv_seq[1].size), gc_percent(1));
    } else {
        std::fprintf(stderr, "  DNA file : ");
        print_first_file_line();
    }

    std::fprintf(stderr, "* Parameters\n");
    for (int i = 0; i < gp_nb_motifs; ++i)
        std::fprintf(stderr, "  seed[%ld]: pattern = \"%s\", weight = %ld bits, span = %ld bases\n",
                     static_cast<long>(i), gp_motif[i] ? gp_motif[i] : "",
                     static_cast<long>(gp_motif_weight[i]), static_cast<long>(gp_motif_span[i]));
    std::fprintf(stderr,
                 " original substitution costs (match,mismatch,transition,other) = "
                 "%ld,%ld,%ld,%ld\n",
                 static_cast<long>(gp_costs[0]), static_cast<long>(gp_costs[1]),
                 static_cast<long>(gp_costs[2]), static_cast<long>(gp_costs[3]));
    for (int a = 0; a < 4; ++a)
        std::fprintf(stderr, "\t%2ld,%2ld,%2ld,%2ld\n",
                     static_cast<long>(gp_substitution_matrix[a][0]),
                     static_cast<long>(gp_substitution_matrix[a][1]),
                     static_cast<long>(gp_substitution_matrix[a][2]),
                     static_cast<long>(gp_substitution_matrix[a][3]));
    std::fprintf(stderr, "  gap costs (open,extend) = %ld,%ld\n", static_cast<long>(gp_gap_open),
                 static_cast<long>(gp_gap_extend));
    std::fprintf(stderr, "  x-drop cost = %ld\n", static_cast<long>(gp_xdrop));
    std::fprintf(stderr, "  mutation rate = %ld%%\n", static_cast<long>(gp_mutations));
    std::fprintf(stderr, "  indels rate = %ld%%\n", static_cast<long>(gp_indels));
    std::fprintf(stderr, "  tolerance  = %ld%%\n", static_cast<long>(gp_alpha));
}

void print_statistics() {
    std::fprintf(stderr, "* Statistical parameters\n");
    std::fprintf(stderr, "  lambda = %g\n", gp_lambda);
    std::fprintf(stderr, "  K      = %g\n", gp_K);
    std::fprintf(stderr, "  rho    = %ld\n", static_cast<long>(gv_rho));
    std::fprintf(stderr, "  delta  = %ld\n", static_cast<long>(gv_delta));

    // A record that was never made counts as all zeros.
    static const feature empty{};
    auto record = [](int i) -> const feature* { return gv_feature[i] ? gv_feature[i] : &empty; };
    if (gp_selected_chunk == 0) {
        print_slot_block(record(0), record(1));
        print_slot_block(record(2), record(3));
    } else {
        const int slot = selected_slot();
        print_slot_block(record(2 * slot), record(2 * slot + 1));
    }
    std::fprintf(stderr, "     real-time spent = %lds\n", gv_time);
}
