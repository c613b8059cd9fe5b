// Seed patterns and codes, the seed index, the scanners that chain hits into tuples, and the
// turning of finished tuple lists into alignments (MA).
#pragma once

#include "config/config.h"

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
};

// ---------------------------------------------------------------------------------------------
// Seed patterns

// Normalises gp_motif[0 .. gp_nb_motifs) (jokers to '-'), computes spans, weights, the shortest
// and longest span, and orders the patterns by span (exchange sort).
void initialise_motifs();
// Code of the span-k window starting at w, or -1 when the window holds an unseedable letter.
int motif_code(int k, const uint8_t* w);

// ---------------------------------------------------------------------------------------------
// Seed index of one pattern over sequence 1.
// The window ends with code c are listcompress[first[c]] .. listcompress[first[c + 1] - 1],
// increasing; first[2^weight] is the number of kept windows. The caller frees both.
struct key_index {
    int* first;
    int* listcompress;
};
key_index CreateKeyList(const uint8_t* seq1, int L, int k, feature* worker);

// ---------------------------------------------------------------------------------------------
// Scanners (one strand worker each). They index sequence 1, walk sequence 2, chain hits into
// tuple lists and hand finished lists to process_tuple_list, from a sweeper thread started every
// 16384 positions and from the final flush.
void Assemble(const uint8_t* seq1, int L1, const uint8_t* data2, int size2, int nbchunks2,
              char* const* chunkname2, const int* chunksize2, const int* chunkstart2,
              feature* worker);
void AssembleSelfReverse(const uint8_t* seq1, const uint8_t* seq2, int L, feature* worker);
void AssembleSelf(const uint8_t* seq, int L, feature* worker);

tuple* CreateTuple(int end, int diag, int size);
tuple_list* CreateTupleList();
// Unlinks tl from the worker's chain (fixing tl_tail), frees its remaining tuples and the list.
void delete_tuple_list(tuple_list* tl, tuple_list* previous, feature* worker);

// What one sweeper works on: the scan position and the worker's last list when the sweeper was
// started (taken by the scanner before the thread exists), and the sequences that hit processing
// is called with (sequence 2 is the current chunk of the second sequence).
struct sweep_job {
    feature* worker;
    int pos;           // scan position at the start of the sweeper
    tuple_list* last;  // the worker's last list then; it and later lists are left alone
    const uint8_t* seq1;
    int L1;
    const uint8_t* seq2;
    int L2;
};
// Hands every finished list before job->last to gv_tuple_list_handler and deletes it. A list is
// finished when all its tuples end before job->pos - gv_hit_window; empty lists are skipped; the
// walk stops at the fifth unfinished list. May run beside the scanner of the same worker.
void sweep_tuple_lists(const sweep_job* job);
// Hands every non-empty list of the worker to gv_tuple_list_handler and deletes it. Only while
// no sweeper runs.
void flush_tuple_lists(const uint8_t* seq1, int L1, const uint8_t* seq2, int L2, feature* worker);
// Called once for every finished tuple list (by the sweeper and by the flush); the list is
// deleted afterwards. Defaults to process_tuple_list; tests may capture the lists instead.
extern void (*gv_tuple_list_handler)(tuple_list*, const uint8_t*, int, const uint8_t*, int,
                                     feature*);

// ---------------------------------------------------------------------------------------------
// Hit processing: links the tuples of a finished list, extends the chains, applies the score and
// entropy tests and appends the surviving chains to the worker's MA list. L2 is the length of the
// current chunk of sequence 2.
void process_tuple_list(tuple_list* tl, const uint8_t* seq1, int L1, const uint8_t* seq2, int L2,
                        feature* worker);
MA* CreateMA(int left1, int left2, int right1, int right2, tuple_list* tl, tuple* before,
             tuple* first, tuple* last, int score, feature* worker);
// Unlinks first..last from tl (before, or tl->head, then points past last) and frees them.
void free_tuples(tuple_list* tl, tuple* before, tuple* first, tuple* last);
// The -O rule: counts s in worker->MAcount and raises score_min when a class overflows.
void update_score_histogram(feature* worker, int s);
// Frees an MA and its tuples.
void free_MA(MA* ma);
