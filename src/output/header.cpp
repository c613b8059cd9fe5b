// The parameter header and the run statistics of a finished search, written to the stream the
// caller gives (the command line passes the error stream) once the results are out. Both only
// read the context: its options, sequence records, base frequencies and the counters of its
// worker records (which no thread touches any more).
#include "output/output.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <cstdio>
#include <ctime>

namespace {

// (C + G) x 100 from the frequency row of file i; 0 when the table was never made.
double gc_percent(const search_context& ctx, int i) {
    // Returning before the row is read lets the header still print, with a GC of 0.00%, when there
    // is no table to index.
    if (ctx.frequencies == nullptr) return 0.0;
    // The row holds fractions, so entries of 0.20 and 0.21 come out as 41.00 in the header.
    return (ctx.frequencies[i][1] + ctx.frequencies[i][2]) * 100.0;
}

// Finishes a line whose label print_parameters has already written, for two-file and one-file runs
// alike. Both branches take the GC figure from row 0 of the table; nothing is recomputed here for
// a selected chunk.
void print_first_file_line(const search_context& ctx, std::FILE* out) {
    const seq_data& first = ctx.seq[0];
    const int k           = ctx.opt.selected_chunk;
    if (k > 0) {
        // The option counts chunks from 1 and the array from 0, so chunk 3 reads chunksize[2]. A
        // number beyond nbchunks, or a missing array, prints a size of 0 instead of reading out of
        // bounds.
        const long size = (first.chunksize != nullptr && k <= first.nbchunks)
                              ? static_cast<long>(first.chunksize[k - 1])
                              : 0L;
        std::fprintf(out,
                     "\"%s\", %ld chunk(s), selected chunk: %ld (size : %ld bp, GC: %2.2f%%)\n",
                     ctx.file_name[0].c_str(), static_cast<long>(first.nbchunks),
                     static_cast<long>(k), size, gc_percent(ctx, 0));
    } else {
        std::fprintf(out, "\"%s\", %ld chunk(s), (overall size : %ld bp, GC: %2.2f%%)\n",
                     ctx.file_name[0].c_str(), static_cast<long>(first.nbchunks),
                     static_cast<long>(first.size), gc_percent(ctx, 0));
    }
}

// Ticks of the processor clock in seconds.
double seconds(unsigned long ticks) {
    // Both operands become double before the division, which keeps the fraction: at 1000000 ticks
    // per second, 2500000 ticks give 2.5, where integer division would give 2.
    return static_cast<double>(ticks) / static_cast<double>(CLOCKS_PER_SEC);
}

// The columns line up because the callers pad each label to 18 characters; a new label needs the
// same padding. The width of 9 is a minimum, so a larger count shifts its line but is not cut off.
void print_counter(std::FILE* out, const char* label, long f, long r) {
    std::fprintf(out, "  %s =   f:%9ld   r:%9ld   total:%9ld \n", label, f, r, f + r);
}

// The counters and clocks of one strand's records.
struct strand_counters {
    // The zero initialisers matter: add() only accumulates, and a strand without any record is
    // printed straight from these values.
    long keys_removed = 0, keys_capped = 0, occurrences_capped = 0, single_hit = 0,
         single_hit_tests = 0, single_hit_ext = 0, chains_built = 0, align_tested = 0,
         align_detected = 0, grouping_tests = 0, align_linked = 0, align_postpros = 0;
    // The index order is shared with add(), which fills the entries, and with the labels array in
    // print_slot_block, which names them; a reordering has to be made in all three places.
    unsigned long time[4] = {};  // pre-processing, chaining, alignment, post-processing

    // Adds one worker record to the totals, so repeated calls sum several workers of a strand. A
    // null record changes nothing, which lets callers pass the result of worker() unchecked. A new
    // counter needs a field above, a line here and a print_counter call.
    void add(const feature* w) {
        if (w == nullptr) return;
        keys_removed += w->nb_keys_removed;
        keys_capped += w->nb_keys_capped;
        occurrences_capped += w->nb_occurrences_capped;
        single_hit += w->nb_single_hit;
        single_hit_tests += w->nb_single_hit_tests;
        single_hit_ext += w->nb_single_hit_ext;
        chains_built += w->nb_chains_built;
        align_tested += w->nb_align_tested;
        align_detected += w->nb_align_detected;
        grouping_tests += w->nb_grouping_tests;
        align_linked += w->nb_align_linked;
        align_postpros += w->nb_align_postpros;
        // Clocks are summed as raw ticks; print_slot_block converts the sums to seconds.
        time[0] += w->time_preproc;
        time[1] += w->time_chain;
        time[2] += w->time_align;
        time[3] += w->time_postproc;
    }
};

// One counter block for a forward and a reverse column; the lines of the cap only with
// --max-occurrences.
void print_slot_block(std::FILE* out, const options& opt, const strand_counters& f,
                      const strand_counters& r) {
    const int hitcriterion = opt.hitcriterion;
    std::fprintf(out, "  ----\n");
    print_counter(out, "# keys removed    ", f.keys_removed, r.keys_removed);
    if (opt.max_occurrences != 0) {
        print_counter(out, "# keys capped     ", f.keys_capped, r.keys_capped);
        print_counter(out, "# occ. capped     ", f.occurrences_capped, r.occurrences_capped);
    }
    std::fprintf(out, "  -\n");
    print_counter(out, "# single hit      ", f.single_hit, r.single_hit);
    // These two counters are shown for criterion 1 alone, the same test that switches the chaining
    // label further down.
    if (hitcriterion == 1) {
        print_counter(out, "# single hit tests", f.single_hit_tests, r.single_hit_tests);
        print_counter(out, "# single hit ext.s", f.single_hit_ext, r.single_hit_ext);
    }
    print_counter(out, "# chains built    ", f.chains_built, r.chains_built);
    print_counter(out, "# align. tested   ", f.align_tested, r.align_tested);
    print_counter(out, "# align. detected ", f.align_detected, r.align_detected);
    std::fprintf(out, "  -\n");
    print_counter(out, "# grouping tests  ", f.grouping_tests, r.grouping_tests);
    print_counter(out, "# align. linked   ", f.align_linked, r.align_linked);
    print_counter(out, "# align. postpros ", f.align_postpros, r.align_postpros);
    std::fprintf(out, "  ----\n");

    double phase_f[4], phase_r[4];
    double all = 0.0;
    // A separate first pass is needed because each share printed below divides by the sum over all
    // phases and both strands.
    for (int p = 0; p < 4; ++p) {
        phase_f[p] = seconds(f.time[p]);
        phase_r[p] = seconds(r.time[p]);
        all += phase_f[p] + phase_r[p];
    }
    const char* labels[4] = {"pre-proc.", hitcriterion == 1 ? "ch./h.(+)" : "chain.(+)",
                             "align.(-)", "post-pro."};
    for (int p = 0; p < 4; ++p) {
        const double total = phase_f[p] + phase_r[p];
        // The small addend keeps the division defined when every clock is zero, and each share is
        // then 0. The cast drops the fraction: 1 s out of 3 s prints 33%, so the four shares need
        // not add up to 100.
        const long share   = static_cast<long>(total / (all + 0.000001) * 100.0);
        std::fprintf(out, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%ld%%]\n",
                     labels[p], phase_f[p], phase_r[p], total, share);
    }
}

// Worker record i of the context, nullptr when it was never made.
const feature* worker(const search_context& ctx, int i) {
    // Callers derive the index from ctx.dispatchers, not from the size of the vector, so an index
    // past its end is answered with nullptr, as an empty entry would be.
    if (i < 0 || static_cast<size_t>(i) >= ctx.workers.size()) return nullptr;
    return ctx.workers[static_cast<size_t>(i)];
}

// The slot that took the selected chunk: the one whose records were given a query chunk.
int selected_slot(const search_context& ctx) {
    // Records lie in pairs, forward at 2 * slot and reverse at 2 * slot + 1, so slot 3 owns
    // records 6 and 7. The first slot with a query on either strand wins.
    for (int slot = 0; slot < ctx.dispatchers; ++slot) {
        const feature* f = worker(ctx, 2 * slot);
        const feature* r = worker(ctx, 2 * slot + 1);
        if ((f != nullptr && f->query != nullptr) || (r != nullptr && r->query != nullptr))
            return slot;
    }
    // When no record holds a query, slot 0 is reported, so the statistics still contain one block.
    return 0;
}

}  // namespace

void print_parameters(const search_context& ctx, std::FILE* out) {
    const options& opt = ctx.opt;
    std::fprintf(out, "\n");
    for (int i = 0; i < 79; ++i)
        std::fputc('-', out);
    std::fprintf(out, "\n");

    // Entry 1 of the file names, the sequences and the frequency table is read only in the
    // two-file case.
    if (ctx.nb_files == 2) {
        std::fprintf(out, "  first DNA file : ");
        print_first_file_line(ctx, out);
        std::fprintf(out, "  second DNA file : ");
        std::fprintf(out, "\"%s\"  %ld chunk(s), (overall size : %ld bp,  GC: %2.2f%%)\n\n",
                     ctx.file_name[1].c_str(), static_cast<long>(ctx.seq[1].nbchunks),
                     static_cast<long>(ctx.seq[1].size), gc_percent(ctx, 1));
    } else {
        std::fprintf(out, "  DNA file : ");
        print_first_file_line(ctx, out);
    }

    std::fprintf(out, "* Parameters\n");
    // One count bounds the three parallel arrays of pattern, weight and span.
    for (int i = 0; i < opt.seeds.count; ++i)
        std::fprintf(out, "  seed[%ld]: pattern = \"%s\", weight = %ld bits, span = %ld bases\n",
                     static_cast<long>(i), opt.seeds.pattern[i].c_str(),
                     static_cast<long>(opt.seeds.weight[i]), static_cast<long>(opt.seeds.span[i]));
    // The limits quoted in these two messages are fixed text, not values read from the context, so
    // they must be edited together with the rule that picks the seeds. Seeds that were not chosen
    // automatically get neither line.
    if (opt.seeds_auto && !ctx.seeds_bounded)
        std::fprintf(out,
                     "  seeds of --seeds auto: %.2g chance hits expected per base of the second "
                     "file, the lightest pair of 18 to 30 bits with at most 2\n",
                     ctx.seed_hits_per_base);
    else if (opt.seeds_auto)
        std::fprintf(out,
                     "  seeds of --seeds auto: %.2g chance hits expected per base of the second "
                     "file, the heaviest pair whose index of the longest first-file sequence "
                     "holds at most 8 bytes a letter\n",
                     ctx.seed_hits_per_base);
    std::fprintf(out,
                 " original substitution costs (match,mismatch,transition,other) = "
                 "%ld,%ld,%ld,%ld\n",
                 static_cast<long>(opt.costs[0]), static_cast<long>(opt.costs[1]),
                 static_cast<long>(opt.costs[2]), static_cast<long>(opt.costs[3]));
    // The matrix is read from the scoring context, not rebuilt from the four costs printed above
    // it, so it shows the scores held there.
    const auto& cell = ctx.score.matrix.cell;
    for (int a = 0; a < 4; ++a)
        std::fprintf(out, "\t%2ld,%2ld,%2ld,%2ld\n", static_cast<long>(cell[a][0]),
                     static_cast<long>(cell[a][1]), static_cast<long>(cell[a][2]),
                     static_cast<long>(cell[a][3]));
    // The casts to long matter throughout these calls: fprintf does not convert its variadic
    // arguments, so each must have exactly the type that %ld expects.
    std::fprintf(out, "  gap costs (open,extend) = %ld,%ld\n", static_cast<long>(opt.gap_open),
                 static_cast<long>(opt.gap_extend));
    std::fprintf(out, "  x-drop cost = %ld\n", static_cast<long>(opt.xdrop));
    std::fprintf(out, "  mutation rate = %ld%%\n", static_cast<long>(opt.mutations));
    std::fprintf(out, "  indels rate = %ld%%\n", static_cast<long>(opt.indels));
    std::fprintf(out, "  tolerance  = %ld%%\n", static_cast<long>(opt.alpha));
}

// Prints the statistical values, then the counters in one of three layouts: a single total with a
// thread pool, one block per slot without one, or only the slot that took the selected chunk. The
// pool is tested first, so it also decides the layout when a chunk is selected.
void print_statistics(const search_context& ctx, std::FILE* out) {
    std::fprintf(out, "* Statistical parameters\n");
    // --gapped-stats: the values of gapped alignments, marked as such.
    const char* const kind = ctx.opt.gapped_stats ? " (gapped)" : "";
    std::fprintf(out, "  lambda = %g%s\n", ctx.lambda, kind);
    std::fprintf(out, "  K      = %g%s\n", ctx.K, kind);
    std::fprintf(out, "  rho    = %ld\n", static_cast<long>(ctx.rho));
    std::fprintf(out, "  delta  = %ld\n", static_cast<long>(ctx.delta));

    // The records of one slot; a record that was never made counts as all zeros.
    auto slot_block = [&ctx, out](int slot) {
        // Fresh counters on each call keep one slot's numbers out of the next block.
        strand_counters f, r;
        f.add(worker(ctx, 2 * slot));
        r.add(worker(ctx, 2 * slot + 1));
        print_slot_block(out, ctx.opt, f, r);
    };
    if (ctx.opt.threads > 0) {
        // A pool: one block for the whole search, the same for any number of threads but for
        // the clocks.
        strand_counters f, r;
        // Unlike slot_block, this loop adds every slot into the same pair of counters before
        // anything is printed.
        for (int slot = 0; slot < ctx.dispatchers; ++slot) {
            f.add(worker(ctx, 2 * slot));
            r.add(worker(ctx, 2 * slot + 1));
        }
        print_slot_block(out, ctx.opt, f, r);
    } else if (ctx.opt.selected_chunk == 0) {
        for (int slot = 0; slot < ctx.dispatchers; ++slot)
            slot_block(slot);
    } else {
        slot_block(selected_slot(ctx));
    }
    // Taken from the context as stored, not summed from the phase clocks above, so the two need
    // not agree.
    std::fprintf(out, "     real-time spent = %lds\n", ctx.time);
}
