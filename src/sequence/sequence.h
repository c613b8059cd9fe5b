// Multi-FASTA input as letter codes, and the values derived from it.
#pragma once

#include "core/letters.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One input file. Letters are codes 0..31 (core/letters.h), one byte each, chunk after chunk.
// Every pointer is owned by the record and freed by free_seq_data.
struct seq_data {
    uint8_t* data;                // size letter codes
    int size;                     // number of letters stored
    int nbchunks;                 // number of chunks (FASTA records), >= 1
    char** chunkname;             // nbchunks names
    char** chunkword;             // nbchunks first words of the headers, each stored in its
                                  // name's block (freed with it); nullptr for a chunk without
                                  // a header line; nullptr itself in records not read from a file
    int* chunksize;               // nbchunks sizes, each >= 1
    int* chunkstart;              // nbchunks offsets into data
    int nucleotide_count[4];      // A/a, C/c, G/g, T/t/U/u
    int trinucleotide_count[64];  // 16x + 4y + z with A 0, C 1, G 2, T 3
};

// What a reading takes before it refuses a file as too large, and what it keeps of a gzip text
// while it first decompresses it: past kept_at_once the reading only counts and checks, then
// decompresses the text a second time to keep it, so that an input that expands beyond the
// limits is refused without its text ever being held. A text that starts with '@' is looked at
// up to its third line before it is read, through at most look_ahead bytes.
struct reader_limits {
    int64_t letters     = 2147483647;         // letters in the file
    int64_t words       = 2147483647;         // bytes of the headers' first words, in all
    uint64_t text       = uint64_t{1} << 32;  // bytes of text (decompressed), and of the file
    size_t kept_at_once = size_t{128} << 20;  // bytes of a gzip text's letters, words and tables
    size_t look_ahead   = size_t{64} << 20;   // bytes of text in which FASTQ's third line starts
};

// Reads the named file into rec (counts are added to; the caller zeroes rec): any file that can
// be read to its end (a pipe too), "-" for standard input (named "stdin" in messages and chunk
// names), plain or gzip-compressed text (told by its first two bytes). Warnings go to log
// (nullptr: none). Any input error throws a run_error "* Error : ...", status 1, and leaves rec
// holding nothing that needs freeing. Without a header line the single chunk is named after the
// file; letters before the first header line become a chunk of their own, named after the file,
// placed first (with a warning); neither has a word. A header's name is its text with blanks and
// tabs as '_' (1024 characters kept), its word the text after any leading blanks and tabs up to
// the next one (kept whole, "" when there is none). Chunks without letters vanish, so size is the
// sum of the chunk sizes. A file beyond any of the limits is too large; the letters and the words
// stop the reading as soon as they pass theirs.
//
// A text whose first line starts with '@' and whose third line starts with '+' (within the
// look-ahead) is FASTQ: each record is a chunk named by its header line (the text after '@',
// taken as a header's above), its letters those of the sequence lines up to a line that starts
// with '+', followed by quality lines ('!' to '~') until they hold as many characters as the
// sequence; the qualities are not kept. A malformed or truncated record is an error that names
// the record's line. Whatever the form, a text in which A, C, G, T, U and N (either case) make
// up less than half of the characters outside the header lines (letters and invalid ones,
// counted over the whole text) is refused as not DNA.
void CreateData(const char* file_name, seq_data* rec, std::FILE* log, const reader_limits& limits);
// The same with the default limits.
void CreateData(const char* file_name, seq_data* rec, std::FILE* log);
// The same reading of size bytes of FASTA text held in memory, the messages naming it shown.
void CreateDataFromText(const char* shown, const char* text, size_t size, seq_data* rec,
                        std::FILE* log);
// Frees what rec points to and zeroes it.
void free_seq_data(seq_data* rec);

// A record of one chunk named name with room for n letters (n >= 1), letters and counts unset
// (to be freed with free_seq_data); an allocation failure is reported as one of func, for what.
seq_data one_chunk_record(int n, const char* name, const char* func, const char* what);
// Adds the letters of rec to its counts: A, C, G and T (codes 0..3), and the trinucleotides of
// three of them.
void count_letters(seq_data& rec);

// The reverse complement of every chunk (size bytes, to be freed with std::free).
uint8_t* CreateDataReverseComplement(const uint8_t* data, int size, int nbchunks,
                                     const int* chunksize, const int* chunkstart);

// Shares 40 dots (both strands, reverse == 2) or 80 dots (one strand) among the chunks by their
// sizes (to be freed with std::free).
int* ComputeDotsTable(int nbchunks, const int* chunksize, int reverse);

// Entropy in bits of the k-mer composition of letters[start .. start + length - 1]
// (length - k k-mers counted; 0 when length <= k).
double Entropy(const uint8_t* letters, int start, int length, int k);
