// Seed index of one pattern over sequence 1.
//
// Windows are recorded by their end e (position after the last letter), e in [span, L]. While
// sequence 1 is scanned the ends of one code form a chain through `list`, from first[code] to
// bucklet[code] (the tail); first[code] is -1 for a code not seen yet and -2 for a forbidden
// code. Afterwards the chains are copied, code by code, into `listcompress` and first[code]
// becomes the offset of the code's run there:
//     code c:  listcompress[first[c]] .. listcompress[first[c + 1] - 1]   (increasing ends)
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

// Marks as forbidden the codes of every window whose care positions carry only x or y. The codes
// are sums of per-position fields, so a Gray-code walk over the 2^care choices changes one field
// per step.
static void forbid_two_value_codes(int* first, const char* motif, int span, uint32_t x,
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
    first[code]         = -2;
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
        first[code] = -2;
    }
}

static int count_class(int m) {
    if (m <= 1) return 0;
    return 31 - __builtin_clz(static_cast<unsigned>(m));
}

namespace {

// The work arrays of one index, freed on every way out; first and listcompress are released to
// the caller once the index is complete.
struct index_arrays {
    int* bucklet                                 = nullptr;
    int* first                                   = nullptr;
    int* count                                   = nullptr;
    int* list                                    = nullptr;
    int* listcompress                            = nullptr;
    int* keys                                    = nullptr;
    index_arrays()                               = default;
    index_arrays(const index_arrays&)            = delete;
    index_arrays& operator=(const index_arrays&) = delete;
    ~index_arrays() {
        std::free(bucklet);
        std::free(first);
        std::free(count);
        std::free(list);
        std::free(listcompress);
        std::free(keys);
    }
};

}  // namespace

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

static key_index create_direct_index(const uint8_t* seq1, int L, int k, feature* worker) {
    const search_context& ctx           = *worker->ctx;
    const auto [motif, span, weight, n] = fields_of(ctx, k);

    index_arrays a;
    a.bucklet = static_cast<int*>(std::calloc(n, sizeof(int)));
    if (a.bucklet == nullptr)
        alloc_failed("bucklet", "CreateKeyList", n, sizeof(int), "the seed index of a sequence");
    a.first = static_cast<int*>(std::malloc((n + 1) * sizeof(int)));
    if (a.first == nullptr)
        alloc_failed("first", "CreateKeyList", n + 1, sizeof(int), "the seed index of a sequence");
    a.count = static_cast<int*>(std::calloc(n, sizeof(int)));
    if (a.count == nullptr)
        alloc_failed("count", "CreateKeyList", n, sizeof(int), "the seed index of a sequence");
    const size_t list_size = static_cast<size_t>(L < 0 ? 0 : L) + 1;
    a.list                 = static_cast<int*>(std::malloc(list_size * sizeof(int)));
    if (a.list == nullptr)
        alloc_failed("list", "CreateKeyList", list_size, sizeof(int),
                     "the seed index of a sequence");
    int* const bucklet = a.bucklet;
    int* const first   = a.first;
    int* const count   = a.count;
    int* const list    = a.list;
    std::memset(first, 0xff, (n + 1) * sizeof(int));  // -1 everywhere
    std::memset(list, 0xff, list_size * sizeof(int));

    if (weight >= 12) {
        for (uint32_t x = 0; x < 4; ++x)
            first[single_value_code(motif, span, x)] = -2;
    }
    if (weight >= 16) {
        for (uint32_t x = 1; x < 4; ++x)
            for (uint32_t y = 0; y < x; ++y)
                forbid_two_value_codes(first, motif, span, x, y);
    }

    const int* const unseedable = ctx.unseedable;
    long kept                   = 0;
    for (int p = 0; p + span <= L; ++p) {
        const int code = motif_code(ctx.opt.seeds, k, unseedable, seq1 + p);
        if (code < 0) continue;
        const int e = p + span;
        if (first[code] == -2) continue;
        if (first[code] == -1)
            first[code] = e;
        else
            list[bucklet[code]] = e;
        bucklet[code] = e;
        ++count[code];
        ++kept;
    }

    long class_size[COUNT_CLASSES] = {};
    for (size_t c = 0; c < n; ++c)
        ++class_size[count_class(count[c])];
    const long long count_limit = trim_count_limit(class_size, n, ctx.opt.trim);
    const long long cap =
        occurrence_cap(ctx.opt, L >= span ? static_cast<size_t>(L - span) + 1 : 0, weight);
    long removed = 0;
    long capped = 0, capped_windows = 0;
    for (size_t c = 0; c < n; ++c) {
        if (first[c] < 0) {
            first[c] = -1;
        } else if (count[c] > count_limit) {
            first[c] = -1;
            kept -= count[c];
            ++removed;
        } else if (count[c] > cap) {
            first[c] = -1;
            kept -= count[c];
            ++capped;
            capped_windows += count[c];
        }
    }

    a.listcompress = static_cast<int*>(std::malloc((static_cast<size_t>(kept) + 1) * sizeof(int)));
    if (a.listcompress == nullptr)
        alloc_failed("listcompress", "CreateKeyList", static_cast<size_t>(kept) + 1, sizeof(int),
                     "the seed index of a sequence");
    int* const listcompress = a.listcompress;
    worker->nb_keys_removed += removed;
    worker->nb_keys_capped += capped;
    worker->nb_occurrences_capped += capped_windows;
    int i = 0;
    for (size_t c = 0; c < n; ++c) {
        const int old = first[c];
        first[c]      = i;
        for (int e = old; e >= 0; e = list[e])
            listcompress[i++] = e;
    }
    first[n] = i;

    a.first        = nullptr;
    a.listcompress = nullptr;
    return key_index{first, listcompress};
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

static key_index create_compact_index(const uint8_t* seq1, int L, int k, feature* worker) {
    const search_context& ctx           = *worker->ctx;
    const auto [motif, span, weight, n] = fields_of(ctx, k);
    const care_fields fields            = make_care_fields(motif, span);

    const size_t windows = L >= span ? static_cast<size_t>(L - span) + 1 : 0;
    // At most one slot in eight is taken: the lookup of a code the chunk does not hold (most
    // lookups) then mostly stops at its first slot, without a mispredicted second probe. The
    // automatic layout never needs more slots than 2^weight; 2^31 always leave one empty.
    int slot_bits = 1;
    while (slot_bits < 31 && (size_t{1} << slot_bits) < 8 * windows)
        ++slot_bits;
    const size_t slots  = size_t{1} << slot_bits;
    const uint32_t mask = static_cast<uint32_t>(slots - 1);

    index_arrays a;
    a.keys = static_cast<int*>(std::malloc(slots * sizeof(int)));
    if (a.keys == nullptr)
        alloc_failed("keys", "CreateKeyList", slots, sizeof(int), "the seed index of a sequence");
    a.count = static_cast<int*>(std::calloc(slots, sizeof(int)));
    if (a.count == nullptr)
        alloc_failed("count", "CreateKeyList", slots, sizeof(int), "the seed index of a sequence");
    a.first = static_cast<int*>(std::malloc((slots + 1) * sizeof(int)));
    if (a.first == nullptr)
        alloc_failed("first", "CreateKeyList", slots + 1, sizeof(int),
                     "the seed index of a sequence");
    a.list = static_cast<int*>(std::malloc((windows + 1) * sizeof(int)));  // slot of each window
    if (a.list == nullptr)
        alloc_failed("list", "CreateKeyList", windows + 1, sizeof(int),
                     "the seed index of a sequence");
    int* const keys  = a.keys;
    int* const count = a.count;
    int* const first = a.first;
    int* const slot  = a.list;
    std::memset(keys, 0xff, slots * sizeof(int));  // -1: empty

    const int* const unseedable = ctx.unseedable;
    long kept                   = 0;
    for (size_t p = 0; p < windows; ++p) {
        slot[p]        = -1;
        const int code = motif_code(ctx.opt.seeds, k, unseedable, seq1 + p);
        if (code < 0 || is_forbidden_code(fields, weight, static_cast<uint32_t>(code))) continue;
        uint32_t i = key_slot(code, slot_bits);
        while (keys[i] != code && keys[i] >= 0)
            i = (i + 1) & mask;
        keys[i] = code;
        ++count[i];
        slot[p] = static_cast<int>(i);
        ++kept;
    }

    // The codes the chunk does not hold (count 0) are class 0, as those seen once.
    long class_size[COUNT_CLASSES] = {};
    long repeated                  = 0;
    for (size_t i = 0; i < slots; ++i) {
        if (count[i] > 1) {
            ++class_size[count_class(count[i])];
            ++repeated;
        }
    }
    class_size[0]               = static_cast<long>(n) - repeated;
    const long long count_limit = trim_count_limit(class_size, n, ctx.opt.trim);
    const long long cap         = occurrence_cap(ctx.opt, windows, weight);
    long removed                = 0;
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

    a.listcompress = static_cast<int*>(std::malloc((static_cast<size_t>(kept) + 1) * sizeof(int)));
    if (a.listcompress == nullptr)
        alloc_failed("listcompress", "CreateKeyList", static_cast<size_t>(kept) + 1, sizeof(int),
                     "the seed index of a sequence");
    int* const listcompress = a.listcompress;
    worker->nb_keys_removed += removed;
    worker->nb_keys_capped += capped;
    worker->nb_occurrences_capped += capped_windows;
    // first[i + 1] runs through slot i's run as it is filled, ending at the start of slot i + 1.
    first[0] = 0;
    first[1] = 0;
    for (size_t i = 1; i < slots; ++i)
        first[i + 1] = first[i] + count[i - 1];
    for (size_t p = 0; p < windows; ++p) {
        const int i = slot[p];
        if (i >= 0 && count[i] > 0) listcompress[first[i + 1]++] = static_cast<int>(p) + span;
    }

    key_index index{first, listcompress, keys, slot_bits};
    a.first        = nullptr;
    a.listcompress = nullptr;
    a.keys         = nullptr;
    return index;
}

key_index CreateKeyList(const uint8_t* seq1, int L, int k, feature* worker, key_layout layout) {
    if (layout == key_layout::automatic) {
        const uint64_t n = uint64_t{1} << worker->ctx->opt.seeds.weight[k];
        layout =
            n > 8 * static_cast<uint64_t>(L < 0 ? 0 : L) ? key_layout::compact : key_layout::direct;
    }
    if (layout == key_layout::compact) return create_compact_index(seq1, L, k, worker);
    return create_direct_index(seq1, L, k, worker);
}

void free_key_index(key_index& index) {
    std::free(index.first);
    std::free(index.listcompress);
    std::free(index.keys);
    index = key_index{nullptr, nullptr};
}
