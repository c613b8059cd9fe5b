// The run driver: a search context for a request (options and files), the search itself (input,
// derived values and statistics, the chunk dispatchers or the pool, the final order of the
// results), and the strand workers it starts.
#pragma once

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

// Progress point p (1..6) of a strand worker: counted under its lock; prints its message when a
// chunk is selected.
void progress_point(search_context& ctx, int p, const char* message);
// The chunk dispatchers of ctx, each running strand workers; returns once all have ended.
void run_dispatchers(search_context& ctx);
// --threads: a pool of ctx.dispatchers strand workers taking the (chunk, strand) tasks in order;
// returns once all have ended.
void run_pool(search_context& ctx);
