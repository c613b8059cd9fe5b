// The options of one search: every parameter of the command line, each default written once,
// here. A parser or a caller fills one record; a search copies it and never changes it.
#pragma once

#include <initializer_list>
#include <string>

constexpr int MAX_MOTIFS           = 32;   // at most 32 seed patterns
constexpr int MAX_THREADS          = 256;  // --threads
constexpr int MAX_MOTIF_WEIGHT     = 30;   // weights of 31 bits and more are refused
constexpr const char* VEDO_VERSION = "1.14";

// Scoring presets: match, transversion, transition, other, gap open, gap extend.
extern const int gp_matrix_presets[5][6];

// Scores of letter pairs, [row code][column code]; which sequence's letter picks the row is
// told by each user.
struct cost_matrix {
    int cell[32][32];
};

// Four-cost rule, for row code r and column code c with base codes br, bc:
//   br, bc both in 0..5 (A C G T R Y):  br == bc            -> match
//                                       br, bc same parity  -> transition (A/G/R, C/T/Y)
//                                       otherwise           -> transversion
//   anything else (N, the other ambiguity codes)            -> other
// then U and u score exactly as T.
cost_matrix four_cost_matrix(const int costs[4]);
// The 16 values in ACGT order (row base * 4 + column base) for the A/C/G/T/R/Y blocks; every
// other pair takes minus the largest magnitude among the 16; U and u score as T.
cost_matrix full_cost_matrix(const int values[16]);
// Largest |entry| of the matrix.
int max_abs_entry(const cost_matrix& m);

// The seed patterns, normalised to '#', '@' and '-' and ordered by span.
struct seed_set {
    int count = 0;
    std::string pattern[MAX_MOTIFS];
    int span[MAX_MOTIFS]   = {};
    int weight[MAX_MOTIFS] = {};  // bits: 2 per '#', 1 per '@'
    int span_min           = 0;
    int span_max           = 0;
};

// Normalises patterns[0 .. count) (every symbol other than '#' and '@' becomes '-'), computes
// spans, weights, the shortest and longest span, then orders the patterns by span (an exchange
// sort, which is not stable: spans 5, 5, 3 end as 3, second 5, first 5). A pattern of weight above
// MAX_MOTIF_WEIGHT is a command-line error; the patterns before it are normalised by then.
void normalise_seeds(seed_set& seeds);
// The set of the given patterns, normalised.
seed_set make_seed_set(std::initializer_list<const char*> patterns);

// --format: a standard format written instead of the -d one (output/standard_formats.cpp).
enum class standard_format { none, paf, maf, blast6, bed, bed2, sam };

struct options {
    int display        = 1;        // -d: output format, 0..5
    int reverse        = 2;        // -r: 0 forward only, 1 reverse complement only, 2 both
    int lowercase      = 0;        // -l: 1 = lowercase letters never take part in a seed
    int sort           = 70;       // -s: 0..89, units digit 9 refused; tens digit = chunk mode
    int tandem         = 16;       // -T: bp (forward self scan only)
    int output_limit   = 1000000;  // -O: at most this many alignments
    int selected_chunk = 0;        // -S: 1-based chunk of the first file, 0 = every chunk
    // --chunks A-B: only the first file's chunks A..B (1-based, inclusive), the statistics and
    // E-values staying those of the whole first file; 0, 0 = every chunk
    int chunk_first = 0;
    int chunk_last  = 0;

    int matrix_index   = 3;  // -M: preset row last selected, 0..4
    int costs[4]       = {gp_matrix_presets[3][0], gp_matrix_presets[3][1], gp_matrix_presets[3][2],
                          gp_matrix_presets[3][3]};  // -C/-M: match, transversion, transition, other
    int full_matrix    = 0;                          // 1 when the 16-value form of -C built matrix
    int gap_open       = gp_matrix_presets[3][4];    // -G/-M: stored <= 0
    int gap_extend     = gp_matrix_presets[3][5];    // -G/-M: stored <= 0
    cost_matrix matrix = four_cost_matrix(costs);    // built from the costs as they are given
    // Running maximum of |entry| over every matrix built while the options were given; the
    // chaining bounds use it.
    int max_abs_cost = max_abs_entry(matrix);

    int xdrop          = 25;    // -X: X-drop threshold, 0..100
    double expectation = 10.0;  // -E: E-value threshold, 1e-100..1e10
    double lambda      = -1.0;  // -L first value; negative = compute
    double K           = -1.0;  // -L second value; negative = compute
    double entropy     = 2.8;   // -e: minimal trinucleotide entropy, 0..6

    // --gapped-stats: lambda and K of gapped alignments, estimated on random sequences of the
    // inputs' composition, instead of the ungapped ones (refused together with -L)
    bool gapped_stats = false;
    // --train: a first search with these scores, then their estimation from its confident
    // alignments (src/run/run.cpp), then the search with the trained scores as -C (16 values)
    // and -G give them; refused with -L and with --chunks
    bool train = false;
    // --cull: drop the alignments of which at least half the pairs lie near the path of a
    // better one of the same chunk pair and strand (src/chain/cull.cpp)
    bool cull = false;
    // --min-length: alignments of fewer columns are dropped; 0 = no minimum
    int min_length = 0;
    // --min-identity: alignments whose identity, as -d 2 prints it, is below this percentage
    // are dropped; 0 = no minimum (src/chain/filters.h)
    double min_identity = 0.0;
    // --one-to-one: a greedy choice by score across the whole run, an alignment kept only when
    // it overlaps every kept one by at most a small share on each genome (src/chain/filters.h)
    bool one_to_one = false;
    // With --merge-keys and --one-to-one, vedo-merge chooses across the jobs and cuts at -O:
    // the job keeps every alignment (its output_limit is then the largest) and this is the -O
    // given, which its keys file tells; 0 otherwise
    int deferred_limit = 0;
    // --threads: strand workers of a pool sharing the (chunk, strand) tasks; 0 for the two chunk
    // dispatchers running both strands each
    int threads = 0;
    // --quiet: warnings and errors only, no parameter header, run statistics or progress
    bool quiet = false;
    // --format: none keeps the -d format
    standard_format format = standard_format::none;
    // The command line, its elements joined with blanks (the MAF header shows it)
    std::string command_text;
    // --piece-length: with --threads, the length of the pieces a long second sequence is cut
    // into and walked at once; 0 chooses them from the number of threads and tasks
    int piece_length = 0;
    // --realign: every alignment re-aligned in a corridor around its own path once grouped,
    // joins that do worse than their pieces undone
    bool realign = false;
    // --extend-far: extensions go on past the hit window for as long as the X-drop allows, up to
    // the chunks' ends (src/chain/hits.cpp)
    bool extend_far = false;
    // --far-xdrop: the X-drop of those extensions past the hit window (it turns --extend-far on);
    // 0 = -X's
    int far_xdrop = 0;
    // --preset genome: what genome-against-genome comparisons need, set where the option stands
    // (apply_genome_preset); later options override it. Only the help screen reads this.
    bool preset_genome = false;

    seed_set seeds = make_seed_set({"###-#@-##@##", "###--#-#--#-###"});  // -p
    // --seeds auto: the patterns are chosen from the inputs' lengths and composition once they
    // are read (choose_seeds, src/seed/pattern.cpp) and replace those of -p; -p turns it off
    bool seeds_auto  = false;
    int hitcriterion = 2;      // -c: seed hits needed to consider a hit, 1..2
    double trim      = 0.001;  // -t: trim threshold for over-represented codes
    // --max-occurrences: a code found more than this many times in the indexed chunk (one
    // strand, one pattern) is left out of the index; 0 = no cap, MAX_OCCURRENCES_AUTO = a count
    // that follows the index (occurrence_cap, src/seed/index.cpp)
    int max_occurrences = 0;

    int mutations = 25;  // -m: %, 0..99
    int indels    = 8;   // -i: %, 0..100
    int alpha     = 5;   // -a: %, 1..99

    int window_min     = 64;     // -W first value, grouping window minimum
    int window_max     = 65536;  // -W second value, grouping window maximum
    double window_coef = 16.0;   // -w: window size coefficient; <= 1 disables grouping
};

// --max-occurrences auto: a code is left out when found more than AUTO_CAP_MULTIPLE times its
// expected count in the index, and never when found at most AUTO_CAP_FLOOR times.
constexpr int MAX_OCCURRENCES_AUTO = -1;
constexpr int AUTO_CAP_MULTIPLE    = 2;
constexpr int AUTO_CAP_FLOOR       = 2;

// --preset genome: --seeds auto, --max-occurrences auto, --far-xdrop 200, --realign, --cull.
// The X-drop of the preset's far extensions: 200 covers 0.953 x (5 Mb) and 0.954 x (10 Mb) of the
// unmasked runs' homologous bases on the soft-masked synthetic pairs with -l; 100, 0.950 x.
constexpr int GENOME_FAR_XDROP = 200;
inline void apply_genome_preset(options& o) {
    o.preset_genome   = true;
    o.seeds_auto      = true;
    o.max_occurrences = MAX_OCCURRENCES_AUTO;
    o.extend_far      = true;
    o.far_xdrop       = GENOME_FAR_XDROP;
    o.realign         = true;
    o.cull            = true;
}

// Stores the preset row n (costs, gap costs) and rebuilds the matrix.
void apply_matrix_preset(options& o, int n);
// Rebuilds the matrix from o.costs by the four-cost rule (full_matrix := 0).
void apply_four_costs(options& o);
// Builds the matrix from 16 values (o.costs := the first four, full_matrix := 1).
void apply_full_matrix(options& o, const int values[16]);
