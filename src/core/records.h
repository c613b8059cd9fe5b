// The records that flow from the scan to the output: tuples (runs of chained seed hits), tuple
// lists (candidate chains) and alignments (MA).
#pragma once

#include <cstdint>

// A run of chained seed hits on one diagonal. During a scan diag = diag_offset + e2 - e1; once
// the tuple belongs to an MA, diag = pos2 - pos1 (offset removed).
struct tuple {
    tuple* next;  // next tuple of the same tuple list (of the same MA once it belongs to one)
    int end;      // position in sequence 2 just after the run's last letter
    int diag;     // diagonal of the run
    int size;     // length of the run; it covers [end - size, end) of sequence 2
};

// A candidate chain.
struct tuple_list {
    tuple_list* next;  // next tuple list of the worker
    tuple* head;       // first tuple; tuples follow in creation order
    int64_t rank;      // creation rank within the walk (see the pieces of a split walk)
};

// One local alignment. Positions are 0-based in their chunk, ends exclusive; on the reverse
// strand left1/right1 count on the reverse complement of the query chunk.
struct MA {
    MA* next;
    tuple* tuples;       // own chain of tuples, in sequence order
    int left1, left2;    // first aligned position on sequence 1, sequence 2
    int right1, right2;  // position after the last aligned letter on sequence 1, 2
    int score;
    float entropy;             // trinucleotide entropy of the aligned region (filter)
    float mutual_information;  // pair-table measure of the aligned region (filter)
    int mutations1[3];         // mismatches by position modulo 3 on sequence 1
    int transitions;           // mismatches A<->G and C<->T
    int transversions;         // other mismatches
    int gap_columns;           // letters aligned against a gap
    int insert_bases1;         // letters of sequence 1 against a gap
    int insert_bases2;         // letters of sequence 2 against a gap
    int insert_count1;         // gap openings with letters of sequence 1
    int insert_count2;         // gap openings with letters of sequence 2
    int mutations2[3];         // mismatches by position modulo 3 on sequence 2
    int chunk1;                // chunk of sequence 1 in the first file
    int chunk2;                // chunk of sequence 2 in the second file (0 for the self scans)
    uint8_t reverse;           // 1 when sequence 1 is the reverse complement of the chunk
    // --realign: copies of the alignments the grouping joined into this one, as they were
    // before the join (linked by next; nullptr when it joined none), so that a join the
    // re-alignment finds worse can be undone
    MA* pieces;
};

struct seq_data;
// A sort key of an alignment (higher sorts first); first is the first file, whose chunk sizes the
// position key reads.
using sort_key_fn = int (*)(const MA*, const seq_data* first);
