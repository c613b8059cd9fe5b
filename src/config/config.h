// Process-wide parameters, letter tables, run control and the per-strand worker record.
//
// Every gp_ value is written while the command line is read (or set to its default before
// that); every gv_ value is derived by the run driver before the first thread starts. Both are
// read-only once the dispatchers run. Anything that changes during a search lives in a feature.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>

struct tuple;
struct tuple_list;
struct MA;
struct grouping_state;

// ---------------------------------------------------------------------------------------------
// Limits and constants
constexpr int MAX_MOTIFS         = 32;           // -p: at most 32 seed patterns
constexpr int MAX_MOTIF_WEIGHT   = 30;           // weights of 31 bits and more are refused
constexpr int FILE_NAME_CAPACITY = 16384;        // buffer of each file name, terminator included
constexpr int ALIGN_BUFFER_INTS  = 4194304;      // buffer01 holds this many + 1 integers at least
constexpr int32_t MINUS_INFINITY = -1056964608;  // 0xC1000000: costs can be added without wrapping
constexpr const char* VEDO_VERSION = "1.14";

// ---------------------------------------------------------------------------------------------
// Parameters (option, unit, range)
using sort_key_fn = int (*)(const MA*);

extern int gp_display;                 // -d: output format, 0..5
extern int gp_reverse;                 // -r: 0 forward only, 1 reverse complement only, 2 both
extern int gp_lowercase;               // -l: 1 = lowercase letters never take part in a seed
extern int gp_sort;                    // -s: 0..89, units digit 9 refused
extern sort_key_fn gp_sort_key;        // criterion picked by the units digit of gp_sort
extern int gp_sort_chunk_mode;         // tens digit of gp_sort, 0..8
extern sort_key_fn gp_sort_chunk_key;  // chunk key picked by the tens digit, or nullptr
extern FILE* gp_output_file;           // -o: results stream, nullptr = standard output
extern const char* gp_output_name;     // -o: the file name as given, nullptr = standard output
extern int gp_tandem;                  // -T: bp, 0..2147483647 (forward self scan only)
extern int gp_output_limit;            // -O: 1..2147483647 alignments
extern int gp_selected_chunk;          // -S: 1-based chunk of the first file, 0 = every chunk
extern int gp_matrix_index;            // -M: preset row last selected, 0..4
extern int gp_costs[4];                // -C/-M: match, mismatch (transversion), transition, other
extern int gp_full_matrix;             // 1 when the 16-value form of -C built the matrix
extern int gp_gap_open;                // -G/-M: gap opening cost, stored <= 0
extern int gp_gap_extend;              // -G/-M: gap extension cost, stored <= 0
extern int gp_xdrop;                   // -X: X-drop threshold, 0..100
extern double gp_expectation;          // -E: E-value threshold, 1e-100..1e10
extern double gp_lambda;               // -L first value; negative = compute
extern double gp_K;                    // -L second value; negative = compute
extern int gp_window_min;              // -W first value, grouping window minimum
extern int gp_window_max;              // -W second value, grouping window maximum
extern double gp_window_coef;       // -w: window size coefficient, 0..1e16; <= 1 disables grouping
extern char* gp_motif[MAX_MOTIFS];  // -p: seed patterns, normalised to '#', '@' and '-'
extern int gp_motif_span[MAX_MOTIFS];    // length of each pattern
extern int gp_motif_weight[MAX_MOTIFS];  // bits: 2 per '#', 1 per '@'
extern int gp_motif_span_min;            // shortest span
extern int gp_motif_span_max;            // longest span
extern int gp_nb_motifs;                 // number of patterns, 1..32
extern int gp_hitcriterion;              // -c: seed hits needed to consider a hit, 1..2
extern double gp_entropy;                // -e: minimal trinucleotide entropy, 0..6
extern double gp_trim;                   // -t: trim threshold for over-represented codes, 0..1e100
extern int gp_mutations;                 // -m: %, 0..99
extern int gp_indels;                    // -i: %, 0..100
extern int gp_alpha;                     // -a: %, 1..99
extern double gp_mutations_ratio;        // gp_mutations * 0.01
extern double gp_indels_ratio;           // gp_indels * 0.01
extern double gp_alpha_ratio;            // gp_alpha * 0.01

// [row code][column code]; which sequence's letter picks the row is told by each user.
extern int gp_substitution_matrix[32][32];

// Working values derived by the run driver.
extern int gv_rho;           // waiting-time bound between consecutive hits of one alignment
extern int gv_delta;         // largest diagonal shift between consecutive hits
extern int gv_hit_window;    // gv_rho + gv_delta + 1
extern int gv_max_abs_cost;  // running maximum of |entry| written into the matrix
extern int* gv_delta_shift;  // 2 * gv_delta + 1 shifts: 0, -1, +1, -2, +2, ...

// Scoring presets of -M: match, transversion, transition, other, gap open, gap extend.
extern const int gp_matrix_presets[5][6];

// ---------------------------------------------------------------------------------------------
// Letter codes: one byte per letter, 0..31 into gv_alphabet; lowercase = uppercase + 16.
extern const char gv_alphabet[33];  // "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"
extern const int
    gv_nucleotide_value[32];   // two-bit value: A 0, C 1, G 2, T/U 3; R as A, Y as C, rest A
extern int gv_unseedable[32];  // 1: never part of a seed window (-l adds lowercase)
extern const int8_t gv_letter_code[256];  // character -> code, -1 for a character that is no letter

// Sets every parameter to its default (seed patterns included) and builds the matrix.
void set_default_parameters();
// Rebuilds every matrix entry from gp_costs by the four-cost rule; raises gv_max_abs_cost.
void initialise_substitution_matrix();
// Fills the matrix from 16 values in ACGT order (row base * 4 + column base); gp_full_matrix := 1.
void initialise_full_substitution_matrix(const int values[16]);
// Rescales the A/C/G/T entries by the 4 x 4 pair probabilities P[first-file base][second-file
// base]; returns 1 when any entry changed.
int correct_matrix_bias(double* const* pair_probabilities);

// ---------------------------------------------------------------------------------------------
// Command line. Reads argv left to right, writing the parameters above and the file names below.
// Every refusal prints "** ERROR:" and the help screen and ends the process (status 1). The -o
// file is opened only after the whole line has been accepted.
void parse_command_line(int argc, char** argv);
// Prints the help screen on the error stream with the values in force.
void print_usage();
// The error form of the command line: "** ERROR:\n  " + three pieces + "\n", the help screen,
// then exit status 1.
[[noreturn]] void command_line_error(const char* before, const char* subject, const char* after);

// ---------------------------------------------------------------------------------------------
// Diagnostics
// Every exit of the program goes through vedo_exit, which calls gv_exit_hook when one is set
// (the fuzzing harnesses turn an exit into a return to their loop) and std::exit otherwise.
extern void (*gv_exit_hook)(int status);
[[noreturn]] void vedo_exit(int status);
// "* Allocation Error :\"<var>\", function \"<func>()\"\n", then exit status 1.
[[noreturn]] void alloc_failed(const char* var, const char* func);
#define ALLOC_CHECK(p, func)                                                                       \
    do {                                                                                           \
        if ((p) == nullptr) alloc_failed(#p, func);                                                \
    } while (0)
// "* Warning : \"<text>\"" then " \n" on the error stream.
void print_warning(const char* text);
// Prints a formatted message on the error stream and ends the process with the status.
[[noreturn]] void fatal_error(int status, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// "ERROR :  cant create thread\n" "please use mono-threaded vedo\n", status 1.
[[noreturn]] void thread_creation_failed();
// Flushes the error stream and the results stream.
void flush_all_streams();
// The results stream: the -o file or standard output.
inline FILE* result_stream() {
    return gp_output_file ? gp_output_file : stdout;
}

// ---------------------------------------------------------------------------------------------
// The per-strand worker record. One per (dispatcher slot, strand); owned by one thread at a time.
struct feature {
    const uint8_t* query;  // start of the current chunk of the first file (in data_rev if reverse)
    int query_size;        // length of that chunk
    int reverse;           // 0 forward strand, 1 reverse-complement strand
    int diag_offset;       // diagonal offset of the current scan
    int32_t* buffer01;     // alignment work buffer of buffer01_size integers
    int buffer01_size;     // number of integers in buffer01
    int dots_done;         // progress dots already printed for the current chunk
    int* MAcount;          // 32 counters: alignments by number of significant score bits
    std::atomic<int> score_min;  // score threshold of new alignments; only grows
    tuple_list* tl_head;         // first (empty, never processed) tuple list of the scan
    tuple_list* tl_tail;         // last tuple list; new lists are appended after it
    MA* MA_head;                 // the worker's alignments, in creation order
    MA* MA_tail;
    int pos2;                  // current scan position on the second sequence
    int chunk2;                // current chunk of the second sequence
    int chunk1;                // index of the current chunk of the first file
    pthread_t thread;          // this strand worker
    pthread_t sweeper_thread;  // the scanner's sweeper
    int sweeper_running;       // 1 while sweeper_thread must still be joined
    clock_t clock_mark;        // last processor-clock stamp
    unsigned long time_preproc, time_chain, time_align, time_postproc;  // processor-clock ticks
    long nb_keys_removed, nb_single_hit, nb_single_hit_tests, nb_single_hit_ext, nb_align_tested,
        nb_chains_built, nb_align_detected, nb_grouping_tests, nb_align_postpros,
        nb_align_linked;         // run counters, accumulated over chunks
    grouping_state* grouping;    // tree, queue and window of the grouping (made on first use)
    int trinuc_count1[64];       // statistics pass: trinucleotides of sequence 1
    int trinuc_count2[64];       // statistics pass: trinucleotides of sequence 2
    int trinuc_match_count[64];  // statistics pass: trinucleotides inside matching runs
    int** trinuc_pair_count;     // 64 x 64 (int_directtable)
};

// Allocates and initialises one record and stores it through f.
void InitFeature(feature** f);
// Allocates and zeroes the 32 counters of f->MAcount.
void CreateCountMA(feature* f);
// Allocates f->buffer01 with n + 1 integers; returns 0.
int initialise_aligment(int n, feature* f);

// ---------------------------------------------------------------------------------------------
// Run control
extern char gv_file_name[2][FILE_NAME_CAPACITY];  // first and second file, as given
extern int gv_nb_files;                           // 1 or 2
extern int gv_chunk_next;                         // next first-file chunk to hand out
extern int gv_chunk_end;                          // end of the chunk range (exclusive)
extern long gv_time;                              // seconds: start of chunk work, later elapsed
extern feature* gv_feature[4];  // slot 0 forward, slot 0 reverse, slot 1 forward, slot 1 reverse
extern pthread_mutex_t gv_chunk_lock;
extern pthread_mutex_t gv_result_lock;
extern pthread_mutex_t gv_progress_lock[6];
extern int gv_progress_count[6];

// The whole run: returns the exit status.
int run_vedo(int argc, char** argv);
// Thread bodies.
void* chunk_dispatcher(void* slot);  // slot: (intptr_t) 0 or 1
void* strand_worker(void* worker);   // worker: feature*
// Progress point p (1..6): counted under its lock; prints its message when a chunk is selected.
void progress_point(int p, const char* message);
