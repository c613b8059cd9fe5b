// Seed index of one pattern over sequence 1.
//
// Windows are recorded by their end e (position after the last letter), e in [span, L]. The code
// of every window is computed first; the windows of each code are counted, and the runs laid out
// code by code in `listcompress`:
//     code c:  listcompress[first[c]] .. listcompress[first[c + 1] - 1]   (increasing ends)
// The work is cut into steps (index_build): the codes over slices of the windows, the counts, the
// trim and the fill over ranges of codes, each range reading every window in order, so that the
// threads that share a build need no table of their own and every run comes out in increasing
// ends whatever the cut.
//
// Forbidden codes are those of windows whose care positions (the '#' and '@' of the pattern)
// carry a single nucleotide value (weight >= 12) or only two values (weight >= 16): they come
// from homopolymers and two-letter repeats and would flood the scan with hits.
//
// Trimming (-t): every code falls into a count class, class 0 for counts 0 and 1, class b for
// counts 2^b .. 2^(b+1) - 1. With n = 2^weight codes, the trim class l is the first class at which
// the running total of class sizes exceeds n - (t + 1e-32) sqrt(n); codes of the classes above l
// are removed whole. t = 0 never reaches the threshold, so nothing is removed.
//
// A chunk much shorter than 2^weight gets the compact layout instead: the same runs, found
// through a hash table of the chunk's distinct codes, so that its cost (time and memory) follows
// the chunk rather than 2^weight. The codes it never holds are class 0 for the trim, the
// forbidden ones are recognised from their fields, and its runs are filled in increasing ends.
//
// The cap (--max-occurrences N): a code whose windows number more than N in this index (one
// chunk, one strand, one pattern) and that the trim has kept is left out too, with all its
// windows; it is counted apart from the trim's codes. N is a plain count, not a multiple of the
// code's expected count: it bounds the hits one window of sequence 2 can make whatever the
// weight, the chunk's length or its composition. --max-occurrences auto takes N from the index:
// twice the mean count of a code (windows / 2^weight), and at least 2, so that a code of a
// random chunk is rarely left out whatever the weight, two copies of a stretch always seed, and
// with seeds whose mean count stays below one (--seeds auto) a window of sequence 2 makes at most
// two hits per pattern and strand whatever the chunk's length.
#include "core/errors.h"
#include "seed/seed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

constexpr int COUNT_CLASSES = 32;

// Code contribution of value x at every care position, packed as motif_code packs it.
static uint32_t single_value_code(const char* motif, int span, uint32_t x) {
    uint32_t code = 0;
    for (int i = 0; i < span; ++i) {
        if (motif[i] == '#')
            code = (code << 2) | x;
        else if (motif[i] == '@')
            code = (code << 1) | (x & 1u);
    }
    return code;
}

// Marks as forbidden (-1) the codes of every window whose care positions carry only x or y. The
// codes are sums of per-position fields, so a Gray-code walk over the 2^care choices changes one
// field per step.
static void forbid_two_value_codes(int* marks, const char* motif, int span, uint32_t x,
                                   uint32_t y) {
    uint32_t field_x[MAX_MOTIF_WEIGHT];  // value of position i carrying x, shifted in place
    uint32_t field_y[MAX_MOTIF_WEIGHT];
    int care  = 0;
    int shift = 0;
    for (int i = span - 1; i >= 0 && care < MAX_MOTIF_WEIGHT; --i) {
        if (motif[i] == '#') {
            field_x[care] = x << shift;
            field_y[care] = y << shift;
            shift += 2;
            ++care;
        } else if (motif[i] == '@') {
            field_x[care] = (x & 1u) << shift;
            field_y[care] = (y & 1u) << shift;
            shift += 1;
            ++care;
        }
    }
    uint32_t code = 0;
    for (int i = 0; i < care; ++i)
        code += field_y[i];
    marks[code]         = -1;
    const uint64_t ways = uint64_t{1} << care;
    uint64_t gray       = 0;
    for (uint64_t step = 1; step < ways; ++step) {
        const int bit         = __builtin_ctzll(step);
        const uint64_t toggle = uint64_t{1} << bit;
        gray ^= toggle;
        if (gray & toggle)
            code = code - field_y[bit] + field_x[bit];
        else
            code = code - field_x[bit] + field_y[bit];
        marks[code] = -1;
    }
}

static int count_class(int m) {
    if (m <= 1) return 0;
    return 31 - __builtin_clz(static_cast<unsigned>(m));
}

// Counts above the returned limit are removed; without a trim class nothing is.
static long long trim_count_limit(const long class_size[COUNT_CLASSES], size_t n, double trim) {
    const double threshold = static_cast<double>(n) - (trim + 1e-32) * std::sqrt(double(n));
    int trim_class         = -1;
    long running           = 0;
    for (int b = 0; b < COUNT_CLASSES; ++b) {
        running += class_size[b];
        if (static_cast<double>(running) > threshold) {
            trim_class = b;
            break;
        }
    }
    return trim_class < 0 ? INT64_MAX : (1LL << (trim_class + 1)) - 1;
}

// --max-occurrences: counts above it are left out after the trim, which keeps its own codes;
// without the option nothing is. With auto, the count follows the index: more than
// AUTO_CAP_MULTIPLE times the mean count of a code (its windows over the 2^weight codes) and
// more than AUTO_CAP_FLOOR.
long long occurrence_cap(const options& opt, size_t windows, int weight) {
    if (opt.max_occurrences == MAX_OCCURRENCES_AUTO) {
        const double expected = std::ldexp(static_cast<double>(windows), -weight);
        const double cap      = std::floor(AUTO_CAP_MULTIPLE * expected);
        return std::max<long long>(AUTO_CAP_FLOOR, cap < 1e18 ? static_cast<long long>(cap) : 0);
    }
    return opt.max_occurrences > 0 ? opt.max_occurrences : INT64_MAX;
}

// What both layouts read of pattern k.
struct pattern_fields {
    const char* motif;
    int span;
    int weight;
    size_t n;  // 2^weight codes
};
static pattern_fields fields_of(const search_context& ctx, int k) {
    const seed_set& seeds = ctx.opt.seeds;
    return {seeds.pattern[k].c_str(), seeds.span[k], seeds.weight[k], size_t{1} << seeds.weight[k]};
}

// The direct layout, in steps: the code of every window over slices of the windows; then, over
// ranges of codes, each range's counts from every window in turn, the trim and the cap, and the
// runs filled in increasing ends. One array of 2^weight + 1 entries serves throughout: first[c]
// is the count of code c (-1 for a forbidden code, later for a removed one) until the fill, which
// stores the start of c's run in first[c + 1] and advances it as the run is filled, so that it
// ends at the start of c + 1's run; a removed code's entry carries the sign bit meanwhile.
enum direct_step {
    DIRECT_ALLOCATE,  // one item
    DIRECT_CODES,     // a slice of windows per item
    DIRECT_COUNT,     // a range of codes per item, from here on
    DIRECT_LIMIT,     // one item
    DIRECT_TRIM,
    DIRECT_OFFSETS,  // one item
    DIRECT_FILL,
    DIRECT_FINISH,  // one item
    DIRECT_STEPS
};

static bool one_item_step(int step) {
    return step == DIRECT_ALLOCATE || step == DIRECT_LIMIT || step == DIRECT_OFFSETS ||
           step == DIRECT_FINISH;
}

constexpr int RUN_LEFT_OUT = INT32_MIN;  // the sign bit

static void direct_allocate(index_build& b) {
    const auto [motif, span, weight, n] = fields_of(*b.worker->ctx, b.k);
    const size_t parts                  = static_cast<size_t>(b.parts);
    b.part_class.assign(parts * COUNT_CLASSES, 0);
    b.part_kept.assign(parts, 0);
    b.part_removed.assign(parts, 0);
    b.part_capped.assign(parts, 0);
    b.part_capped_windows.assign(parts, 0);
    b.part_first_count.assign(parts, 0);
    b.first = static_cast<int*>(std::calloc(n + 1, sizeof(int)));
    if (b.first == nullptr)
        alloc_failed("first", "CreateKeyList", n + 1, sizeof(int), "the seed index of a sequence");
    b.codes = static_cast<int*>(std::malloc((b.windows + 1) * sizeof(int)));
    if (b.codes == nullptr)
        alloc_failed("list", "CreateKeyList", b.windows + 1, sizeof(int),
                     "the seed index of a sequence");
    int* const count = b.first;
    if (weight >= 12) {
        for (uint32_t x = 0; x < 4; ++x)
            count[single_value_code(motif, span, x)] = -1;
    }
    if (weight >= 16) {
        for (uint32_t x = 1; x < 4; ++x)
            for (uint32_t y = 0; y < x; ++y)
                forbid_two_value_codes(count, motif, span, x, y);
    }
}

// Where item r of parts starts over [0, total).
static size_t part_begin(size_t total, int r, int parts) {
    return static_cast<size_t>(static_cast<unsigned __int128>(total) * static_cast<unsigned>(r) /
                               static_cast<unsigned>(parts));
}

static void direct_codes(index_build& b, int r) {
    const search_context& ctx   = *b.worker->ctx;
    const int* const unseedable = ctx.unseedable;
    int* const codes            = b.codes;
    const size_t end            = part_begin(b.windows, r + 1, b.parts);
    for (size_t p = part_begin(b.windows, r, b.parts); p < end; ++p)
        codes[p] = motif_code(ctx.opt.seeds, b.k, unseedable, b.seq1 + p);
}

static void direct_count(index_build& b, int r) {
    const uint32_t lo = static_cast<uint32_t>(part_begin(b.n, r, b.parts));
    const uint32_t hi = static_cast<uint32_t>(part_begin(b.n, r + 1, b.parts));
    int* const count  = b.first;
    const int* codes  = b.codes;
    for (size_t p = 0; p < b.windows; ++p) {
        const uint32_t c = static_cast<uint32_t>(codes[p]);  // -1 is above every range
        if (c - lo < hi - lo && count[c] >= 0) ++count[c];
    }
    long* const class_size = &b.part_class[static_cast<size_t>(r) * COUNT_CLASSES];
    for (uint32_t c = lo; c < hi; ++c)
        ++class_size[count_class(count[c])];
}

static void direct_limit(index_build& b) {
    long class_size[COUNT_CLASSES] = {};
    for (size_t i = 0; i < b.part_class.size(); ++i)
        class_size[i % COUNT_CLASSES] += b.part_class[i];
    const options& opt = b.worker->ctx->opt;
    b.count_limit      = trim_count_limit(class_size, b.n, opt.trim);
    b.cap              = occurrence_cap(opt, b.windows, fields_of(*b.worker->ctx, b.k).weight);
}

static void direct_trim(index_build& b, int r) {
    const size_t lo  = part_begin(b.n, r, b.parts);
    const size_t hi  = part_begin(b.n, r + 1, b.parts);
    int* const count = b.first;
    long kept = 0, removed = 0, capped = 0, capped_windows = 0;
    for (size_t c = lo; c < hi; ++c) {
        const int m = count[c];
        if (m <= 0) continue;
        if (m > b.count_limit) {
            count[c] = -1;
            ++removed;
        } else if (m > b.cap) {
            count[c] = -1;
            ++capped;
            capped_windows += m;
        } else {
            kept += m;
        }
    }
    const size_t i           = static_cast<size_t>(r);
    b.part_kept[i]           = kept;
    b.part_removed[i]        = removed;
    b.part_capped[i]         = capped;
    b.part_capped_windows[i] = capped_windows;
    // The range before this one writes first[lo] in the fill.
    b.part_first_count[i] = lo < hi ? count[lo] : 0;
}

static void direct_offsets(index_build& b) {
    long kept = 0;
    for (size_t i = 0; i < b.part_kept.size(); ++i) {
        const long in_part = b.part_kept[i];
        b.part_kept[i]     = kept;  // where the range's runs start
        kept += in_part;
    }
    b.listcompress = static_cast<int*>(std::malloc((static_cast<size_t>(kept) + 1) * sizeof(int)));
    if (b.listcompress == nullptr)
        alloc_failed("listcompress", "CreateKeyList", static_cast<size_t>(kept) + 1, sizeof(int),
                     "the seed index of a sequence");
    for (size_t i = 0; i < b.part_removed.size(); ++i) {
        b.removed += b.part_removed[i];
        b.capped += b.part_capped[i];
        b.capped_windows += b.part_capped_windows[i];
    }
}

static void direct_fill(index_build& b, int r) {
    const uint32_t lo = static_cast<uint32_t>(part_begin(b.n, r, b.parts));
    const uint32_t hi = static_cast<uint32_t>(part_begin(b.n, r + 1, b.parts));
    if (lo == hi) return;
    int* const first        = b.first;
    int* const listcompress = b.listcompress;
    int offset              = static_cast<int>(b.part_kept[static_cast<size_t>(r)]);
    int m                   = b.part_first_count[static_cast<size_t>(r)];
    for (uint32_t c = lo; c < hi; ++c) {
        const int next = c + 1 < hi ? first[c + 1] : 0;
        first[c + 1]   = m < 0 ? offset | RUN_LEFT_OUT : offset;
        offset += m < 0 ? 0 : m;
        m = next;
    }
    const int span   = b.worker->ctx->opt.seeds.span[b.k];
    const int* codes = b.codes;
    for (size_t p = 0; p < b.windows; ++p) {
        const uint32_t c = static_cast<uint32_t>(codes[p]);
        if (c - lo < hi - lo && first[c + 1] >= 0)
            listcompress[first[c + 1]++] = static_cast<int>(p) + span;
    }
    for (uint32_t c = lo; c < hi; ++c)
        first[c + 1] &= ~RUN_LEFT_OUT;
}

static void direct_finish(index_build& b) {
    std::free(b.codes);
    b.codes    = nullptr;
    b.first[0] = 0;
    *b.out     = key_index{b.first, b.listcompress};
    b.first = b.listcompress = nullptr;
}

static void run_direct_item(index_build& b, int item) {
    switch (b.step) {
    case DIRECT_ALLOCATE:
        direct_allocate(b);
        break;
    case DIRECT_CODES:
        direct_codes(b, item);
        break;
    case DIRECT_COUNT:
        direct_count(b, item);
        break;
    case DIRECT_LIMIT:
        direct_limit(b);
        break;
    case DIRECT_TRIM:
        direct_trim(b, item);
        break;
    case DIRECT_OFFSETS:
        direct_offsets(b);
        break;
    case DIRECT_FILL:
        direct_fill(b, item);
        break;
    default:
        direct_finish(b);
        break;
    }
}

// Care positions of a pattern, from the last one (lowest bits of the code) to the first.
struct care_fields {
    int count = 0;
    uint8_t shift[MAX_MOTIF_WEIGHT];
    uint8_t two_bits[MAX_MOTIF_WEIGHT];  // 1 for '#', 0 for '@'
};

static care_fields make_care_fields(const char* motif, int span) {
    care_fields f;
    int shift = 0;
    for (int i = span - 1; i >= 0 && f.count < MAX_MOTIF_WEIGHT; --i) {
        if (motif[i] != '#' && motif[i] != '@') continue;
        f.shift[f.count]    = static_cast<uint8_t>(shift);
        f.two_bits[f.count] = motif[i] == '#';
        shift += motif[i] == '#' ? 2 : 1;
        ++f.count;
    }
    return f;
}

// Whether the direct layout marks code as forbidden: every care position carries x (weight >=
// 12), or x or y (weight >= 16), '@' positions carrying the low bit of the value.
static bool is_forbidden_code(const care_fields& f, int weight, uint32_t code) {
    if (weight < 12) return false;
    unsigned values = 0;  // bit v: some '#' position carries v
    unsigned bits   = 0;  // bit b: some '@' position carries b
    for (int i = 0; i < f.count; ++i) {
        if (f.two_bits[i])
            values |= 1u << ((code >> f.shift[i]) & 3u);
        else
            bits |= 1u << ((code >> f.shift[i]) & 1u);
    }
    for (unsigned x = 0; x < 4; ++x) {
        const unsigned bx = 1u << (x & 1u);
        if ((values & ~(1u << x)) == 0 && (bits & ~bx) == 0) return true;
        if (weight < 16) continue;
        for (unsigned y = 0; y < x; ++y) {
            const unsigned pair = (1u << x) | (1u << y);
            const unsigned pb   = bx | (1u << (y & 1u));
            if ((values & ~pair) == 0 && (bits & ~pb) == 0) return true;
        }
    }
    return false;
}

// The compact layout, in steps: the codes of the windows over slices of them (the forbidden ones
// refused there); the table of distinct codes, filled in the order of the windows by one thread,
// which gives every code the slot the serial build gives it; the trim and the cap; the runs
// filled over ranges of slots. codes[p] becomes the slot of window p's code.
enum compact_step {
    COMPACT_ALLOCATE,  // one item
    COMPACT_CODES,     // a slice of windows per item
    COMPACT_TABLE,     // one item
    COMPACT_TRIM,      // one item
    COMPACT_FILL,      // a range of slots per item
    COMPACT_FINISH,    // one item
    COMPACT_STEPS
};

// The slots of a compact table of this many windows: at most one slot in eight is taken, so the
// lookup of a code the chunk does not hold (most lookups) mostly stops at its first slot, without
// a mispredicted second probe; 2^31 always leave one empty.
static int compact_slot_bits(size_t windows) {
    int slot_bits = 1;
    while (slot_bits < 31 && (size_t{1} << slot_bits) < 8 * windows)
        ++slot_bits;
    return slot_bits;
}

static void compact_allocate(index_build& b) {
    const int slot_bits = compact_slot_bits(b.windows);
    b.slot_bits         = slot_bits;
    const size_t slots  = size_t{1} << slot_bits;
    b.keys              = static_cast<int*>(std::malloc(slots * sizeof(int)));
    if (b.keys == nullptr)
        alloc_failed("keys", "CreateKeyList", slots, sizeof(int), "the seed index of a sequence");
    b.count = static_cast<int*>(std::calloc(slots, sizeof(int)));
    if (b.count == nullptr)
        alloc_failed("count", "CreateKeyList", slots, sizeof(int), "the seed index of a sequence");
    b.first = static_cast<int*>(std::malloc((slots + 1) * sizeof(int)));
    if (b.first == nullptr)
        alloc_failed("first", "CreateKeyList", slots + 1, sizeof(int),
                     "the seed index of a sequence");
    b.codes = static_cast<int*>(std::malloc((b.windows + 1) * sizeof(int)));  // slot of each
    if (b.codes == nullptr)
        alloc_failed("list", "CreateKeyList", b.windows + 1, sizeof(int),
                     "the seed index of a sequence");
    std::memset(b.keys, 0xff, slots * sizeof(int));  // -1: empty
}

static void compact_codes(index_build& b, int r) {
    const search_context& ctx           = *b.worker->ctx;
    const auto [motif, span, weight, n] = fields_of(ctx, b.k);
    const care_fields fields            = make_care_fields(motif, span);
    const int* const unseedable         = ctx.unseedable;
    int* const codes                    = b.codes;
    const size_t end                    = part_begin(b.windows, r + 1, b.parts);
    for (size_t p = part_begin(b.windows, r, b.parts); p < end; ++p) {
        const int code = motif_code(ctx.opt.seeds, b.k, unseedable, b.seq1 + p);
        codes[p] =
            code < 0 || is_forbidden_code(fields, weight, static_cast<uint32_t>(code)) ? -1 : code;
    }
}

static void compact_table(index_build& b) {
    const int slot_bits = b.slot_bits;
    const uint32_t mask = static_cast<uint32_t>((size_t{1} << slot_bits) - 1);
    int* const keys     = b.keys;
    int* const count    = b.count;
    int* const slot     = b.codes;
    for (size_t p = 0; p < b.windows; ++p) {
        const int code = slot[p];
        if (code < 0) continue;
        uint32_t i = key_slot(code, slot_bits);
        while (keys[i] != code && keys[i] >= 0)
            i = (i + 1) & mask;
        keys[i] = code;
        ++count[i];
        slot[p] = static_cast<int>(i);
    }
}

static void compact_trim(index_build& b) {
    const size_t slots = size_t{1} << b.slot_bits;
    int* const count   = b.count;
    int* const first   = b.first;
    // The codes the chunk does not hold (count 0) are class 0, as those seen once.
    long class_size[COUNT_CLASSES] = {};
    long repeated = 0, kept = 0;
    for (size_t i = 0; i < slots; ++i) {
        kept += count[i];
        if (count[i] > 1) {
            ++class_size[count_class(count[i])];
            ++repeated;
        }
    }
    class_size[0]               = static_cast<long>(b.n) - repeated;
    const options& opt          = b.worker->ctx->opt;
    const long long count_limit = trim_count_limit(class_size, b.n, opt.trim);
    const long long cap = occurrence_cap(opt, b.windows, fields_of(*b.worker->ctx, b.k).weight);
    long removed        = 0;
    long capped = 0, capped_windows = 0;
    for (size_t i = 0; i < slots; ++i) {
        if (count[i] > count_limit) {
            kept -= count[i];
            count[i] = 0;  // the code stays in the table with an empty run
            ++removed;
        } else if (count[i] > cap) {
            kept -= count[i];
            capped_windows += count[i];
            count[i] = 0;
            ++capped;
        }
    }

    b.listcompress = static_cast<int*>(std::malloc((static_cast<size_t>(kept) + 1) * sizeof(int)));
    if (b.listcompress == nullptr)
        alloc_failed("listcompress", "CreateKeyList", static_cast<size_t>(kept) + 1, sizeof(int),
                     "the seed index of a sequence");
    b.removed        = removed;
    b.capped         = capped;
    b.capped_windows = capped_windows;
    // first[i + 1] runs through slot i's run as it is filled, ending at the start of slot i + 1.
    first[0] = 0;
    first[1] = 0;
    for (size_t i = 1; i < slots; ++i)
        first[i + 1] = first[i] + count[i - 1];
}

static void compact_fill(index_build& b, int r) {
    const size_t slots      = size_t{1} << b.slot_bits;
    const uint32_t lo       = static_cast<uint32_t>(part_begin(slots, r, b.parts));
    const uint32_t hi       = static_cast<uint32_t>(part_begin(slots, r + 1, b.parts));
    const int* const count  = b.count;
    const int* const slot   = b.codes;
    int* const first        = b.first;
    int* const listcompress = b.listcompress;
    const int span          = b.worker->ctx->opt.seeds.span[b.k];
    for (size_t p = 0; p < b.windows; ++p) {
        const uint32_t i = static_cast<uint32_t>(slot[p]);  // -1 is above every range
        if (i - lo < hi - lo && count[i] > 0)
            listcompress[first[i + 1]++] = static_cast<int>(p) + span;
    }
}

static void compact_finish(index_build& b) {
    std::free(b.codes);
    std::free(b.count);
    b.codes = b.count = nullptr;
    *b.out            = key_index{b.first, b.listcompress, b.keys, b.slot_bits};
    b.first = b.listcompress = b.keys = nullptr;
}

static bool compact_one_item_step(int step) {
    return step != COMPACT_CODES && step != COMPACT_FILL;
}

static void run_compact_item(index_build& b, int item) {
    switch (b.step) {
    case COMPACT_ALLOCATE:
        compact_allocate(b);
        break;
    case COMPACT_CODES:
        compact_codes(b, item);
        break;
    case COMPACT_TABLE:
        compact_table(b);
        break;
    case COMPACT_TRIM:
        compact_trim(b);
        break;
    case COMPACT_FILL:
        compact_fill(b, item);
        break;
    default:
        compact_finish(b);
        break;
    }
}

index_build::~index_build() {
    std::free(codes);
    std::free(count);
    std::free(keys);
    std::free(first);
    std::free(listcompress);
}

static int step_count(const index_build& b) {
    return b.compact ? int{COMPACT_STEPS} : int{DIRECT_STEPS};
}

static int step_items(const index_build& b) {
    const bool one = b.compact ? compact_one_item_step(b.step) : one_item_step(b.step);
    return one ? 1 : b.parts;
}

static void run_item(index_build& b, int item) {
    if (b.compact)
        run_compact_item(b, item);
    else
        run_direct_item(b, item);
}

static void set_up_build(index_build& b, const uint8_t* seq1, int L, int k, feature* worker,
                         key_layout layout, int parts, key_index* out) {
    const auto [motif, span, weight, n] = fields_of(*worker->ctx, k);
    (void)motif;
    (void)weight;
    // The automatic layout is the smaller one: the compact table holds three arrays of its slots,
    // the direct one an array of 2^weight.
    const size_t windows = L >= span ? static_cast<size_t>(L - span) + 1 : 0;
    if (layout == key_layout::automatic)
        layout = n >= 4 * (size_t{1} << compact_slot_bits(windows)) ? key_layout::compact
                                                                    : key_layout::direct;
    b.seq1    = seq1;
    b.L       = L;
    b.k       = k;
    b.worker  = worker;
    b.compact = layout == key_layout::compact;
    b.parts   = parts < 1 ? 1 : parts;
    b.out     = out;
    b.windows = windows;
    b.n       = n;
}

// The trim and cap counts of a finished build go to its worker's record. Several builds share
// one record (the patterns of a strand), so a crew adds them under its lock.
static void count_left_out(const index_build& b) {
    b.worker->nb_keys_removed += b.removed;
    b.worker->nb_keys_capped += b.capped;
    b.worker->nb_occurrences_capped += b.capped_windows;
}

key_index CreateKeyList(const uint8_t* seq1, int L, int k, feature* worker, key_layout layout) {
    key_index index{nullptr, nullptr};
    index_build b;
    set_up_build(b, seq1, L, k, worker, layout, 1, &index);
    for (; b.step < step_count(b); ++b.step)
        run_item(b, 0);
    count_left_out(b);
    return index;
}

void add_index_build(index_crew& crew, const uint8_t* seq1, int L, int k, feature* worker,
                     key_layout layout, int parts, key_index* out) {
    crew.builds.push_back(std::make_unique<index_build>());
    set_up_build(*crew.builds.back(), seq1, L, k, worker, layout, parts, out);
    ++crew.unfinished;
}

void work_on_indexes(index_crew& crew, const std::function<void(index_crew&)>& setup) {
    std::unique_lock<std::mutex> hold(crew.lock);
    if (!crew.set_up) {
        crew.set_up = true;
        try {
            setup(crew);
        } catch (...) {
            crew.failure = std::current_exception();
            crew.changed.notify_all();
            throw;
        }
    }
    for (;;) {
        if (crew.failure) std::rethrow_exception(crew.failure);
        if (crew.unfinished == 0) return;
        index_build* b = nullptr;
        for (const std::unique_ptr<index_build>& c : crew.builds)
            if (c->step < step_count(*c) && c->next_item < step_items(*c)) {
                b = c.get();
                break;
            }
        if (b == nullptr) {
            crew.changed.wait(hold);
            continue;
        }
        const int item = b->next_item++;
        hold.unlock();
        try {
            run_item(*b, item);
        } catch (...) {
            hold.lock();
            if (!crew.failure) crew.failure = std::current_exception();
            crew.changed.notify_all();
            throw;
        }
        hold.lock();
        if (++b->items_done < step_items(*b)) continue;
        ++b->step;
        b->next_item  = 0;
        b->items_done = 0;
        if (b->step == step_count(*b)) {
            count_left_out(*b);
            --crew.unfinished;
        }
        crew.changed.notify_all();
    }
}

void free_key_index(key_index& index) {
    std::free(index.first);
    std::free(index.listcompress);
    std::free(index.keys);
    index = key_index{nullptr, nullptr};
}
