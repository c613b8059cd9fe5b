// A comparison split into jobs (--chunks A-B), and the merge that gives back the single run's
// output from the jobs' results (vedo-merge).
//
// Each job writes, beside its results, a keys file (--merge-keys FILE). Its "#" lines name the
// layout ("#vedo-merge-keys" and its number, 2; another number is refused by name) and the run:
// the vedo version, the input files as given, for each input its chunk count, its length and a
// 64-bit XXH3 hash of its chunks' names, header words, lengths and letters, the job's chunk
// range, the format, the -s code, the -O limit, one "#option NAME VALUE" line for each other
// option that changes results (not --threads, --piece-length or --quiet, which change no byte
// of them), and the hash of each header line of the results. Then one line per printed record,
// in output order, holding what the single run orders the records by, what the merge reports of
// them, and the hash of the record's line in the results:
//
//   chunk1 chunk2 strand score key start1 end1 start2 end2 length identity hash
//
// chunk1 and chunk2 1-based, strand + or -, score the integer score, key the -s criterion's key
// (bits 30..0, larger first), the coordinates 0-based and end-exclusive on the forward strands,
// length and identity those of -d 2 (identity at full precision), hash the XXH3 hash of the
// line without its line end (16 hexadecimal digits, as the inputs' hashes).
//
// vedo-merge takes only jobs of one run (every "#" value but the range the same), each results
// file with the keys file whose hashes its lines have, and no -o, --dotplot or --summary file
// that is one of its inputs.
//
// With --one-to-one, which chooses across the whole run, a job writes every record the other
// filters keep (its "#limit" is the -O given, its "#records" may pass it); the merge puts them
// in the single run's order, makes the choice over that whole list (src/chain/filters.h), and
// cuts at -O after it.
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

#include "context/context.h"
#include "core/options.h"

#include <cstdio>

// Refuses --merge-keys with a format or -s code the merge does not take (a command-line error).
void check_merge_keys_options(const options& o);
// The keys of the records display_MA_list writes from head (the first -O of them).
// The log of ctx is silenced while the results are written again to hash their lines.
void write_merge_keys(search_context& ctx, MA* head, std::FILE* out);

// The vedo-merge program: returns the exit status; messages go to stderr.
int run_merge(int argc, char** argv);
