// Multi-FASTA input as letter codes, and the values derived from it.
#pragma once

#include "config/config.h"

#include <cstdint>

// One input file. Letters are codes 0..31 (config.h), one byte each, chunk after chunk.
struct seq_data {
    uint8_t* data;                // size letter codes
    int size;                     // number of letters stored
    int nbchunks;                 // number of chunks (FASTA records), >= 1
    char** chunkname;             // nbchunks names
    int* chunksize;               // nbchunks sizes, each >= 1
    int* chunkstart;              // nbchunks offsets into data
    int nucleotide_count[4];      // A/a, C/c, G/g, T/t/U/u
    int trinucleotide_count[64];  // 16x + 4y + z with A 0, C 1, G 2, T 3
};

extern seq_data gv_seq[2];  // [0] first (indexed) file, [1] second (scanned) file
extern uint8_t* data_rev;   // reverse complement of gv_seq[0], chunk by chunk (same chunk table)
extern int* dots;           // progress-dot share of each first-file chunk

// Complement of each letter code (uppercase to uppercase, lowercase to lowercase).
extern const uint8_t gv_complement[32];

// Reads the named file into rec (counts are added to; the caller zeroes rec). Returns 0; any
// input error prints "* Error : ..." and ends the process with status 1. Without a header line
// the single chunk is named after the file; letters before the first header line become a chunk
// of their own, named after the file, placed first (with a warning). Chunks without letters
// vanish, so size is the sum of the chunk sizes.
int CreateData(const char* file_name, seq_data* rec);

// Builds the reverse complement of every chunk into *out (size bytes). Returns 0.
int CreateDataReverseComplement(const uint8_t* data, int size, int nbchunks, const int* chunksize,
                                const int* chunkstart, uint8_t** out);

// Shares 40 dots (both strands) or 80 dots (one strand) among the chunks by their sizes.
int* ComputeDotsTable(int nbchunks, const int* chunksize);

// Entropy in bits of the k-mer composition of letters[start .. start + length - 1]
// (length - k k-mers counted; 0 when length <= k).
double Entropy(const uint8_t* letters, int start, int length, int k);
