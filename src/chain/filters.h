// The filters of genome comparisons: --min-length, --min-identity and --one-to-one.
//
// --min-length L keeps an alignment of at least L columns, --min-identity P one whose identity,
// as -d 2 prints it (two decimals, rounded to nearest), is at least P: the test reads the
// printed value back, so an alignment printed 95.00 passes 95 whatever its third decimal.
//
// --one-to-one chooses among the alignments of the whole run, greedily by rank: an alignment is
// kept when, on each genome, it shares at most ONE_TO_ONE_SHARE percent of the shorter of the two
// spans with every alignment kept before it; otherwise it is dropped. Spans are the letters an
// alignment covers on a genome (forward strand), and two alignments share letters on a genome
// only when they lie on the same sequence there. Rank: the higher score first, then the smaller
// sequence-1 index, start1, end1, sequence-2 index, start2, end2, the forward strand before the
// reverse one, the shorter length, the higher identity, and last the place in the output order
// (which is the same for every --threads and for a split run put together by vedo-merge).
#pragma once

#include <cstddef>
#include <vector>

constexpr long ONE_TO_ONE_SHARE = 10;  // percent of the shorter span

// What the filters read of one alignment: chunks 0-based, spans 0-based and end-exclusive on
// the forward strands, length and identity those of -d 2.
struct filter_record {
    int chunk1, chunk2;
    bool reverse;
    int score;
    long start1, end1, start2, end2;
    long length;
    double identity;
};

// The identity as -d 2 prints it ("%.2f"), read back.
double printed_identity(double identity);
// Whether the record passes --min-length and --min-identity (0: no test).
bool passes_length_identity(const filter_record& r, long min_length, double min_identity);

// Whether two spans [s, e) and [t, f) share more than ONE_TO_ONE_SHARE percent of the shorter.
bool spans_conflict(long s, long e, long t, long f);

// --one-to-one over records given in output order: keep[i] tells whether record i stays.
std::vector<char> one_to_one_keep(const std::vector<filter_record>& records);
