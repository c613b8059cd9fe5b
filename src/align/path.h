// The result record of the engines and the column path of an alignment.
//
// An extension or a re-alignment answers with one align_result: its score, where it ends and,
// when the engine gives them, its columns as runs in a column_path. The X-drop extensions and
// the tuple connection are score-only (their path is empty): the columns of an alignment are
// produced once it is kept, by the banded region re-alignment (region.cpp), and every consumer
// (the statistics, the alignment text, PSL, the standard formats) reads them through
// alignment_columns, the one walk over an alignment's columns. An engine that re-aligns a
// whole alignment gives the same column_path, and the consumers read it unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct MA;
struct scoring;

// A run of columns of one kind, in sequence order (leftmost column first): count pair columns
// from offset q of sequence 1 (the query) and s of sequence 2 (the subject), or count letters of
// one sequence against gaps, from q (COLUMN_QUERY_ONLY) or from s (COLUMN_SUBJECT_ONLY).
enum { COLUMN_PAIR = 0, COLUMN_QUERY_ONLY = 1, COLUMN_SUBJECT_ONLY = 2 };
struct column_run {
    int kind;
    long q, s, count;
    int openings = 0;     // gap runs: how many of the columns open a gap (the rest extend one)
    bool counted = true;  // false: letters a failed traceback left against gaps, which the
                          // statistics pass over
};

// Runs in a buffer that keeps its storage from one alignment to the next (free_column_path).
// Consecutive runs of one kind that continue each other (and agree on counted) are one run.
struct column_path {
    column_run* runs  = nullptr;
    int count         = 0;
    int capacity      = 0;
    uint8_t* steps    = nullptr;  // scratch of the region re-alignment
    int step_capacity = 0;
};
inline void free_column_path(column_path& path) {
    std::free(path.runs);
    std::free(path.steps);
    path = column_path{};
}
// A column_path freed with its scope.
struct scoped_column_path {
    column_path path;
    scoped_column_path()                                     = default;
    scoped_column_path(const scoped_column_path&)            = delete;
    scoped_column_path& operator=(const scoped_column_path&) = delete;
    ~scoped_column_path() { free_column_path(path); }
};
// Appends n columns of kind at (q, s), merged with the last run when it continues it.
void append_columns(column_path& path, int kind, long q, long s, long n, int openings = 0,
                    bool counted = true);

// What an engine gives back.
struct align_result {
    int score = 0;  // an extension: its gain over the origin (0: it found none)
    int end1  = 0;  // an extension: the outer end it reached (leftwards the first position,
    int end2  = 0;  // rightwards one past the last), the origin when it gained nothing
    const column_path* path = nullptr;  // the columns, when the engine gives them
};

// ---------------------------------------------------------------------------------------------
// Re-alignment of a gapped region and the column walk of an alignment.

enum region_kind {
    REGION_LEFT,     // ends just before p1, p2: [p1 - room1, p1) x [p2 - room2, p2)
    REGION_BETWEEN,  // starts at p1, p2 and ends just before the next tuple
    REGION_RIGHT,    // starts at p1, p2 and ends at the alignment's end
};

// Names printed by the region's warnings ("* Warning : \"<name> 1\"") and by the failed
// allocation of its steps; each caller has its own.
struct region_names {
    const char* warning;      // e.g. "alignment_SG_stats_Border_noflush()"
    const char* bk_function;  // e.g. "alignment_SG_stats_Border_noflush" (no parentheses)
};
// The names of one caller for its left regions, the regions between tuples and its right ones.
struct column_walk_names {
    region_names left, between, right;
};

// What a region is rebuilt with: the scoring (matrix, gap costs, band) and where its warnings go.
struct region_setting {
    const scoring* sc;
    std::FILE* log;  // nullptr: no warnings
};

// Appends the columns of the region [q, q + room1) x [s, s + room2) (offsets of its first
// letters, whatever its kind) to path, re-aligned by the banded global dynamic programming of
// region_steps_traced; its columns use up both rooms. A room of 0 gives a plain gap run without
// any dynamic programming. Its steps failing to allocate throw the allocation error of "bk" in
// names.bk_function. The result's score is the path's score as the region's kind sees it.
align_result align_region(const region_setting& rs, region_kind kind, const region_names& names,
                          const uint8_t* seq1, long q, int room1, const uint8_t* seq2, long s,
                          int room2, column_path& path);

// The columns of ma in sequence order into path (emptied first): the left region, each tuple and
// the region after it, the right region. seq1 holds the letters of ma's sequence-1 chunk on its
// strand, seq2 those of its sequence-2 chunk; the offsets of the runs are chunk offsets.
void alignment_columns(const region_setting& rs, const column_walk_names& names,
                       const uint8_t* seq1, const uint8_t* seq2, const MA* ma, column_path& path);
