// The run driver: a search context for a request (options and files), the search itself (input,
// derived values and statistics, the chunk dispatchers or the pool, the final order of the
// results), and the strand workers it starts.
#pragma once

#include "chain/filters.h"
#include "context/context.h"
#include "core/options.h"
#include "run/prepare.h"

#include <cstdio>
#include <memory>
#include <string>

// One search to run: its options and its one or two files.
struct search_input {
    options opt;
    std::string file_name[2];
    int nb_files = 0;
};

// A context ready to search the files of in with its options (nothing read yet).
std::unique_ptr<search_context> make_search(const search_input& in, std::FILE* log);
// The whole search: input, derived values, the chunk dispatchers, the final order. Throws a
// run_error on any failure, after every thread it started has ended.
void run_search(search_context& ctx);
// The same search of FASTA texts held in memory, texts[i] read in place of file i (whose name
// stands for it in messages).
void run_search(search_context& ctx, const std::string* texts);

// --train: the refusal of the options it cannot work with (-L, --chunks), a command-line error.
void refuse_train_options(const options& o);
// --train, once ctx's input is read and before its search is prepared: searches with ctx's options
// (its sequences borrowed, no output limit, no log), counts the columns of the alignments with an
// E-value of at most TRAIN_EVALUE, estimates the scores (stats/train.h) and searches again with
// them, until they come back unchanged or TRAIN_ROUNDS searches have run; then ctx's options take
// the last scores as -C (16 values), -G and -X give them after the other options (the X-drop
// raised for the trained gaps, trained_xdrop). Each round is told
// on ctx's log (not with --quiet), the scores always. A round without any such alignment, or
// whose scores cannot tell related letters from chance, is an error (status 1).
constexpr double TRAIN_EVALUE = 1e-10;
constexpr int TRAIN_ROUNDS    = 3;
void train_scores(search_context& ctx);

// Progress point p (1..6) of a strand worker: counted under its lock; prints its message when a
// chunk is selected.
void progress_point(search_context& ctx, int p, const char* message);
// The chunk dispatchers of ctx, each running strand workers; returns once all have ended.
void run_dispatchers(search_context& ctx);
// --threads: a pool of ctx.dispatchers strand workers taking the (chunk, strand) tasks in order;
// returns once all have ended.
void run_pool(search_context& ctx);

// The filters of genome comparisons (filtering.cpp). What the filters read of an alignment;
// --min-length and --min-identity on a strand worker's list; --one-to-one on the result list in
// output order (nothing when vedo-merge is to apply it, options::deferred_limit).
filter_record filter_record_of(const search_context& ctx, const MA* ma);
void filter_length_identity(feature* w);
void choose_one_to_one(search_context& ctx);
