// A comparison split into jobs (--chunks A-B), and the merge that gives back the single run's
// output from the jobs' results (vedo-merge).
//
// Each job writes, beside its results, a keys file (--merge-keys FILE): a few "#" lines naming
// the run (the input files, their chunk counts and lengths, the chunk range, the format, the -s
// code and the -O limit, the header lines of the results), then one line per printed record, in
// output order, holding what the single run orders the records by and what the merge reports of
// them:
//
//   chunk1 chunk2 strand score key start1 end1 start2 end2 length identity
//
// chunk1 and chunk2 1-based, strand + or -, score the integer score, key the -s criterion's key
// (bits 30..0, larger first), the coordinates 0-based and end-exclusive on the forward strands,
// length and identity those of -d 2 (identity at full precision).
//
// The single run builds each first-file chunk's list exactly as the job holding that chunk does
// (--chunks keeps the statistics, thresholds and E-values of the whole first file), and then puts
// the chunk lists together by one of these rules, which the merge applies to the jobs' records:
//   chunk mode 0 (-s 0..8)       by key, larger first; equal keys by chunk1, smaller first
//   chunk mode 2 (-s 20..28)     by chunk2, then as mode 0
//   chunk modes 1, 3, 7          by chunk1 (the chunk lists one after the other)
// ties within a chunk keep the job's order. The other chunk modes sort the whole result list
// again across chunks (4, 6, 8) or merge lists of another order (5): they are refused.
#pragma once

#include "config/config.h"
#include "context/context.h"
#include "core/options.h"

#include <cstdio>

// Refuses --merge-keys with a format or -s code the merge does not take (a command-line error).
void check_merge_keys_options(const options& o);
// Refuses a --merge-keys file that names an input file, the -o file or the --dotplot file.
void check_keys_file(const command_line& cl);
// The keys of the records display_MA_list writes from head (the first -O of them).
void write_merge_keys(const search_context& ctx, const MA* head, std::FILE* out);

// The vedo-merge program: returns the exit status; messages go to stderr.
int run_merge(int argc, char** argv);
