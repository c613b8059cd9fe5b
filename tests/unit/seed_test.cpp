// Seed patterns, window codes, the seed index and the chaining scanners.
//
// The scanners are observed through the context's tuple-list handler: the tests capture every
// list handed over (a copy of its tuples, the chunk it came from, the thread that handed it)
// instead of extending it. Hand-made sequences place exact copies of sequence-1 stretches into a
// sequence 2 made of N (which never seeds), so the hits of a case are known in advance.
#include "align/align.h"
#include "core/errors.h"
#include "run/prepare.h"
#include "seed/seed.h"
#include "sequence/sequence.h"
#include "test_util.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <pthread.h>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t A = 0, C = 1, G = 2, T = 3, N = 6;

// ---------------------------------------------------------------------------------------------
// Parameters

// Replaces the pattern set as -p does after splitting, then normalises it.
void set_patterns(seed_set& seeds, const std::vector<std::string>& patterns) {
    seeds       = seed_set{};
    seeds.count = static_cast<int>(patterns.size());
    for (size_t k = 0; k < patterns.size(); ++k)
        seeds.pattern[k] = patterns[k];
    normalise_seeds(seeds);
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return pieces;
        start = comma + 1;
    }
}

std::vector<uint8_t> random_letters(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> s(static_cast<size_t>(n));
    for (uint8_t& c : s)
        c = static_cast<uint8_t>(rng() % 4);
    return s;
}

// Transversion partner of a base: A<->C, G<->T.
uint8_t transversion(uint8_t b) {
    return static_cast<uint8_t>(b ^ 1u);
}

// ---------------------------------------------------------------------------------------------
// Capture of the lists handed over

struct tuple_copy {
    int end, diag, size;
    bool operator==(const tuple_copy&) const = default;
};

std::ostream& operator<<(std::ostream& os, const tuple_copy& t) {
    return os << "(end " << t.end << ", diag " << t.diag << ", size " << t.size << ")";
}

struct captured_list {
    std::vector<tuple_copy> tuples;
    int chunk2;
    int L2;
    const uint8_t* seq2;
    bool by_sweeper;
};

std::vector<captured_list> g_captured;
pthread_t g_test_thread;
std::atomic<int> g_in_flight{0};  // handler calls under way

void capture_list(tuple_list* tl, const uint8_t*, int, const uint8_t* seq2, int L2, feature* w) {
    ++g_in_flight;
    captured_list c{{}, w->chunk2, L2, seq2, !pthread_equal(pthread_self(), g_test_thread)};
    for (const tuple* t = tl->head; t; t = t->next)
        c.tuples.push_back({t->end, t->diag, t->size});
    g_captured.push_back(std::move(c));
    --g_in_flight;
}

std::vector<std::vector<tuple_copy>> captured_tuples() {
    std::vector<std::vector<tuple_copy>> out;
    for (const captured_list& c : g_captured)
        out.push_back(c.tuples);
    return out;
}

class SeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx                     = test_context();
        ctx->opt.selected_chunk = 1;  // dots from the fixed share, not from the chunk table
        ctx->opt.reverse        = 0;
        ctx->handler            = capture_list;
        g_captured.clear();
        g_test_thread = pthread_self();
        new_worker();
    }
    void TearDown() override {
        worker.reset();
        ctx.reset();
    }

    // A fresh worker of ctx, as a search makes it.
    void new_worker() {
        worker            = search_worker(*ctx);
        worker->dots_done = 80;  // no dots unless a test asks for them
    }
    seed_set& seeds() { return ctx->opt.seeds; }
    void set_patterns(const std::vector<std::string>& patterns) {
        ::set_patterns(seeds(), patterns);
    }
    // By hand: each chaining case is drawn for a rho and a delta of its own.
    void set_chaining(int rho, int delta) { set_chaining_distances(*ctx, rho, delta); }
    // The -l marking.
    void set_lowercase(bool unseedable) {
        ctx->opt.lowercase = unseedable ? 1 : 0;
        derive_scoring(*ctx);
    }
    int code_of(const uint8_t* w, int k = 0) {
        return motif_code(ctx->opt.seeds, k, ctx->unseedable, w);
    }

    std::unique_ptr<search_context> ctx;
    worker_ptr worker;
};

// ---------------------------------------------------------------------------------------------
// Pattern set

struct motif_case {
    const char* name;
    const char* argument;
    std::vector<std::string> patterns;  // after normalisation and sorting
    std::vector<int> spans;
    std::vector<int> weights;
};
void PrintTo(const motif_case& c, std::ostream* os) {
    *os << c.name << " (-p \"" << c.argument << "\")";
}

const motif_case k_motif_cases[] = {
    {"single", "#@#--##--#-##@#", {"#@#--##--#-##@#"}, {15}, {18}},
    {"jokers_normalised_and_sorted", "##_#,#x#", {"#-#", "##-#"}, {3, 4}, {4, 6}},
    {"exchange_sort_is_not_stable",
     "#####,@@@@@,###",
     {"###", "@@@@@", "#####"},
     {3, 5, 5},
     {6, 5, 10}},
    {"weight_zero_piece", "----,#", {"#", "----"}, {1, 4}, {2, 0}},
    {"defaults",
     "###-#@-##@##,###--#-#--#-###",
     {"###-#@-##@##", "###--#-#--#-###"},
     {12, 15},
     {18, 18}},
    {"weight_30_accepted", "###############", {"###############"}, {15}, {30}},
    {"weight_26_accepted", "#############", {"#############"}, {13}, {26}},
};

class MotifSet : public SeedTest, public ::testing::WithParamInterface<motif_case> {};

TEST_P(MotifSet, NormalisesMeasuresAndSorts) {
    const motif_case& c = GetParam();
    set_patterns(split(c.argument));
    const seed_set& m = seeds();
    ASSERT_EQ(m.count, static_cast<int>(c.patterns.size()));
    for (int k = 0; k < m.count; ++k) {
        EXPECT_EQ(m.pattern[k], c.patterns[k]) << "pattern " << k;
        EXPECT_EQ(m.span[k], c.spans[k]) << "pattern " << k;
        EXPECT_EQ(m.weight[k], c.weights[k]) << "pattern " << k;
    }
    EXPECT_EQ(m.span_min, *std::min_element(c.spans.begin(), c.spans.end()));
    EXPECT_EQ(m.span_max, *std::max_element(c.spans.begin(), c.spans.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MotifSet, ::testing::ValuesIn(k_motif_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SeedTest, WeightAbove30IsRefused) {
    try {
        set_patterns({"#", "x###############@"});
        FAIL() << "no error";
    } catch (const run_error& e) {
        EXPECT_EQ(e.text,
                  "** ERROR:\n   pattern \"-###############@\" has a weight above 30 bits\n");
        EXPECT_EQ(e.status, 1);
        EXPECT_TRUE(e.with_usage);
    }
}

// ---------------------------------------------------------------------------------------------
// Window codes

struct code_case {
    const char* name;
    const char* pattern;
    const char* window;
    bool lowercase_unseedable;  // the -l marking
    int code;                   // -1: no code
};
void PrintTo(const code_case& c, std::ostream* os) {
    *os << c.name << " (pattern " << c.pattern << ", window " << c.window
        << (c.lowercase_unseedable ? ", -l)" : ")");
}

const code_case k_code_cases[] = {
    {"first_care_position_highest", "#@-#", "ACGT", false, 0b0111},
    {"hash_two_bits", "##", "TG", false, 0b1110},
    {"at_purine_is_zero", "@@", "AG", false, 0b00},
    {"at_pyrimidine_is_one", "@@", "CT", false, 0b11},
    {"R_codes_as_A", "#", "R", false, 0},
    {"Y_codes_as_C", "#", "Y", false, 1},
    {"U_codes_as_T", "#", "U", false, 3},
    {"N_at_joker_kills_window", "#-#", "ANA", false, -1},
    {"ambiguity_letter_kills_window", "##", "AK", false, -1},
    {"lowercase_seeds_by_default", "##", "ac", false, 0b0001},
    {"lowercase_refused_with_l", "#-#", "AcA", true, -1},
    {"weight_zero_window", "---", "GTA", false, 0},
};

class WindowCode : public SeedTest, public ::testing::WithParamInterface<code_case> {};

TEST_P(WindowCode, PacksCarePositions) {
    const code_case& c = GetParam();
    set_patterns({c.pattern});
    set_lowercase(c.lowercase_unseedable);
    const std::vector<uint8_t> w = encode(c.window);
    EXPECT_EQ(code_of(w.data()), c.code);
}

// The code reads the pattern set and the marking it is given, nothing else: N codes as A while
// it is seedable.
TEST_F(SeedTest, WindowCodeUsesTheGivenSetAndMarking) {
    const seed_set two           = make_seed_set({"##", "#-#"});
    int unseedable[32]           = {};
    const std::vector<uint8_t> w = encode("ANG");
    EXPECT_EQ(motif_code(two, 0, unseedable, w.data()), 0b0000);
    EXPECT_EQ(motif_code(two, 1, unseedable, w.data()), 0b0010);
    unseedable[N] = 1;
    EXPECT_EQ(motif_code(two, 0, unseedable, w.data()), -1);
    EXPECT_EQ(motif_code(two, 1, unseedable, w.data()), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowCode, ::testing::ValuesIn(k_code_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Seed index

// Value carried at each care position of `code`, from the first care position on ('#': 0..3,
// '@': the class bit).
bool forbidden_by_values(const char* pattern, int weight, int code) {
    std::vector<std::pair<char, int>> fields;
    int rest = code;
    for (int i = static_cast<int>(std::strlen(pattern)) - 1; i >= 0; --i) {
        if (pattern[i] == '#') {
            fields.push_back({'#', rest & 3});
            rest >>= 2;
        } else if (pattern[i] == '@') {
            fields.push_back({'@', rest & 1});
            rest >>= 1;
        }
    }
    auto only = [&](int x, int y) {
        for (auto [kind, v] : fields) {
            if (kind == '#' && v != x && v != y) return false;
            if (kind == '@' && v != (x & 1) && v != (y & 1)) return false;
        }
        return true;
    };
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y <= x; ++y) {
            if (x == y && weight >= 12 && only(x, x)) return true;
            if (x != y && weight >= 16 && only(x, y)) return true;
        }
    return false;
}

struct index_contents {
    std::vector<std::vector<int>> ends;  // by code
    int total;
};

index_contents read_index(const key_index& index, int weight) {
    const int n = 1 << weight;
    index_contents out{std::vector<std::vector<int>>(static_cast<size_t>(n)), index.first[n]};
    for (int c = 0; c < n; ++c)
        for (int i = index.first[c]; i < index.first[c + 1]; ++i)
            out.ends[c].push_back(index.listcompress[i]);
    return out;
}

// Window ends of every seedable, allowed window of the first pattern of ctx, by code.
std::vector<std::vector<int>> expected_windows(const search_context& ctx,
                                               const std::vector<uint8_t>& s) {
    const seed_set& m = ctx.opt.seeds;
    const int n       = 1 << m.weight[0];
    std::vector<std::vector<int>> ends(static_cast<size_t>(n));
    const int span = m.span[0];
    for (int p = 0; p + span <= static_cast<int>(s.size()); ++p) {
        const int code = motif_code(m, 0, ctx.unseedable, s.data() + p);
        if (code < 0 || forbidden_by_values(m.pattern[0].c_str(), m.weight[0], code)) continue;
        ends[code].push_back(p + span);
    }
    return ends;
}

// Random letters with homopolymer and two-letter runs, N and lowercase letters mixed in.
std::vector<uint8_t> index_sequence(int n, unsigned seed) {
    std::vector<uint8_t> s = random_letters(n, seed);
    std::mt19937 rng(seed + 1);
    for (int run = 0; run < n / 200; ++run) {
        const int at    = static_cast<int>(rng() % (n - 40));
        const int kind  = static_cast<int>(rng() % 4);
        const uint8_t x = static_cast<uint8_t>(rng() % 4), y = static_cast<uint8_t>(rng() % 4);
        for (int i = 0; i < 30; ++i) {
            if (kind == 0) s[at + i] = x;                  // homopolymer
            if (kind == 1) s[at + i] = rng() % 2 ? x : y;  // two letters
            if (kind == 2 && i % 10 == 0) s[at + i] = N;   // N
            if (kind == 3 && i % 3 == 0)                   // lowercase, once where two runs meet
                s[at + i] = static_cast<uint8_t>((s[at + i] & 15) + 16);
        }
    }
    return s;
}

struct index_case {
    const char* name;
    const char* pattern;
    bool lowercase_unseedable;
};
void PrintTo(const index_case& c, std::ostream* os) {
    *os << c.name << " (pattern " << c.pattern << (c.lowercase_unseedable ? ", -l)" : ")");
}

const index_case k_index_cases[] = {
    {"weight_10_keeps_everything", "##-###", false},
    {"weight_12_drops_homopolymers", "##@-###@", false},
    {"weight_14_drops_homopolymers", "###-####", false},
    {"weight_16_drops_two_letter_words", "#-#-#-#-#-#-#-#", false},
    {"weight_19_with_a_transition", "#-#-#-#-#-#-#-#@#", false},
    {"default_pattern", "###-#@-##@##", false},
    {"all_transition_pattern_forbids_all", "@@@@@@@@@@@@@@@@", false},
    {"lowercase_refused", "###-#@-##@##", true},
};

class SeedIndex : public SeedTest, public ::testing::WithParamInterface<index_case> {};

TEST_P(SeedIndex, HoldsEveryAllowedWindowInIncreasingOrder) {
    const index_case& c = GetParam();
    set_patterns({c.pattern});
    set_lowercase(c.lowercase_unseedable);
    ctx->opt.trim                = 0;
    const std::vector<uint8_t> s = index_sequence(30000, 7);
    const key_index index    = CreateKeyList(s.data(), static_cast<int>(s.size()), 0, worker.get());
    const index_contents got = read_index(index, seeds().weight[0]);
    const std::vector<std::vector<int>> want = expected_windows(*ctx, s);

    int total = 0;
    for (size_t code = 0; code < want.size(); ++code) {
        EXPECT_EQ(got.ends[code], want[code]) << "code " << code;
        total += static_cast<int>(want[code].size());
    }
    EXPECT_EQ(got.total, total);
    EXPECT_EQ(worker->nb_keys_removed, 0);
    if (c.lowercase_unseedable) {
        for (const auto& ends : got.ends)
            for (int e : ends)
                for (int p = e - seeds().span[0]; p < e; ++p)
                    EXPECT_LT(s[p], 16) << "window end " << e;
    }
    std::free(index.first);
    std::free(index.listcompress);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeedIndex, ::testing::ValuesIn(k_index_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// One window of each kind, N between them: A at every care position (joker G), A/C only (joker T)
// and all four letters. Which of them each weight keeps.
struct forbidden_case {
    const char* name;
    const char* pattern;  // one joker at index 2
    bool a_only_kept;
    bool two_letter_kept;
};
void PrintTo(const forbidden_case& c, std::ostream* os) {
    *os << c.name << " (pattern " << c.pattern << ")";
}

const forbidden_case k_forbidden_cases[] = {
    {"weight_10", "##-###", true, true},
    {"weight_14", "##-#####", false, true},
    {"weight_18", "##-#######", false, false},
};

class ForbiddenCodes : public SeedTest, public ::testing::WithParamInterface<forbidden_case> {};

TEST_P(ForbiddenCodes, DependOnWeight) {
    const forbidden_case& c = GetParam();
    set_patterns({c.pattern});
    ctx->opt.trim  = 0;
    const int span = seeds().span[0];
    std::vector<uint8_t> a_only(span, A), two(span, A), mixed(span, A);
    a_only[2] = G;
    for (int i = 0; i < span; ++i)
        two[i] = i % 3 == 1 ? A : C;
    two[2] = T;
    for (int i = 0; i < span; ++i)
        mixed[i] = static_cast<uint8_t>(i % 4);
    std::vector<uint8_t> s;
    for (const auto* w : {&a_only, &two, &mixed}) {
        s.insert(s.end(), w->begin(), w->end());
        s.push_back(N);
    }
    const key_index index = CreateKeyList(s.data(), static_cast<int>(s.size()), 0, worker.get());
    auto kept             = [&](const std::vector<uint8_t>& w) {
        const int code = code_of(w.data());
        return index.first[code + 1] > index.first[code];
    };
    EXPECT_EQ(kept(a_only), c.a_only_kept);
    EXPECT_EQ(kept(two), c.two_letter_kept);
    EXPECT_TRUE(kept(mixed));
    std::free(index.first);
    std::free(index.listcompress);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForbiddenCodes, ::testing::ValuesIn(k_forbidden_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// Trimming, checked against the other reading of the rule: the trim class is the lowest class
// above which fewer than (t + 1e-32) sqrt(n) codes lie, and every class above it is removed.
struct trim_case {
    const char* name;
    double trim;
};
void PrintTo(const trim_case& c, std::ostream* os) {
    *os << c.name << " (-t " << c.trim << ")";
}

const trim_case k_trim_cases[] = {
    {"allowance_16_codes", 0.5},
    {"allowance_1_code", 1.0 / 32},
    {"allowance_64_codes", 2.0},
    {"allowance_320_codes", 10.0},
    {"huge_keeps_single_occurrences_only", 1e100},
};

class Trimming : public SeedTest, public ::testing::WithParamInterface<trim_case> {};

TEST_P(Trimming, RemovesTheMostFrequentClasses) {
    set_patterns({"#####"});  // n = 1024, sqrt(n) = 32
    ctx->opt.trim = GetParam().trim;
    // Poisson-like counts around 5, plus a few very frequent codes from repeats.
    std::vector<uint8_t> s = random_letters(5000, 11);
    for (int r = 0; r < 40; ++r)
        std::copy(s.begin() + 100, s.begin() + 120, s.begin() + 1000 + 25 * r);
    const int n = 1024;

    std::vector<int> count(n, 0);
    for (int p = 0; p + 5 <= static_cast<int>(s.size()); ++p)
        ++count[code_of(s.data() + p)];
    auto klass = [](int m) {
        int b = 0;
        while (m >= (2 << b))
            ++b;
        return m <= 1 ? 0 : b;
    };
    std::vector<int> class_size(32, 0);
    for (int m : count)
        ++class_size[klass(m)];
    const double allowance = (GetParam().trim + 1e-32) * 32;
    int trim_class         = 0;
    for (;; ++trim_class) {
        int above = 0;
        for (int b = trim_class + 1; b < 32; ++b)
            above += class_size[b];
        if (above < allowance) break;
    }

    const key_index index    = CreateKeyList(s.data(), static_cast<int>(s.size()), 0, worker.get());
    const index_contents got = read_index(index, 10);
    long removed             = 0;
    for (int code = 0; code < n; ++code) {
        const bool remove = klass(count[code]) > trim_class;
        removed += remove;
        EXPECT_EQ(static_cast<int>(got.ends[code].size()), remove ? 0 : count[code])
            << "code " << code;
    }
    EXPECT_EQ(worker->nb_keys_removed, removed);
    if (GetParam().trim > 1e50) {
        EXPECT_EQ(trim_class, 0);
    }
    std::free(index.first);
    std::free(index.listcompress);
}

INSTANTIATE_TEST_SUITE_P(Cases, Trimming, ::testing::ValuesIn(k_trim_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SeedTest, TrimZeroNeverRemovesEvenHeavyCodes) {
    set_patterns({"#####"});
    ctx->opt.trim          = 0;
    std::vector<uint8_t> s = random_letters(3000, 5);
    for (int r = 0; r < 50; ++r)
        std::copy(s.begin(), s.begin() + 12, s.begin() + 500 + 20 * r);
    const key_index index = CreateKeyList(s.data(), static_cast<int>(s.size()), 0, worker.get());
    EXPECT_EQ(worker->nb_keys_removed, 0);
    EXPECT_EQ(index.first[1024], static_cast<int>(s.size()) - 5 + 1);
    std::free(index.first);
    std::free(index.listcompress);
}

TEST_F(SeedTest, SequenceShorterThanSpanGivesEmptyIndex) {
    set_patterns({"###-#@-##@##"});
    for (int L : {0, 5, 11}) {
        const std::vector<uint8_t> s = random_letters(L, 3);
        const key_index index        = CreateKeyList(s.data(), L, 0, worker.get());
        const int n                  = 1 << 18;
        EXPECT_EQ(index.first[n], 0) << "L = " << L;
        EXPECT_EQ(index.first[0], 0);
        EXPECT_EQ(index.first[n / 2], 0);
        std::free(index.first);
        std::free(index.listcompress);
    }
}

TEST_F(SeedTest, Weight26IndexWorks) {
    set_patterns({"#############"});
    const std::vector<uint8_t> s = random_letters(60, 9);
    const key_index index        = CreateKeyList(s.data(), 60, 0, worker.get());
    EXPECT_EQ(index.first[1 << 26], 60 - 13 + 1);
    for (int p = 0; p + 13 <= 60; ++p) {
        const int code = code_of(s.data() + p);
        ASSERT_EQ(index.first[code + 1] - index.first[code], 1) << "window " << p;
        EXPECT_EQ(index.listcompress[index.first[code]], p + 13);
    }
    std::free(index.first);
    std::free(index.listcompress);
}

// ---------------------------------------------------------------------------------------------
// Compact layout of the index

// The run of code in an index of either layout.
std::vector<int> run_of(const key_index& index, int code) {
    int begin;
    int end;
    find_key_run(index, code, &begin, &end);
    return std::vector<int>(index.listcompress + begin, index.listcompress + end);
}

int kept_windows(const key_index& index, int weight) {
    return index.first[size_t{1} << (index.keys == nullptr ? weight : index.slot_bits)];
}

struct compact_case {
    const char* name;
    const char* pattern;
    int length;
    double trim;
    bool lowercase_unseedable;
    int repeats;  // copies of a 20-letter stretch, for heavy codes
};
void PrintTo(const compact_case& c, std::ostream* os) {
    *os << c.name << " (pattern " << c.pattern << ", L " << c.length << ", -t " << c.trim << ")";
}

const compact_case k_compact_cases[] = {
    {"default_pattern", "###-#@-##@##", 30000, 0.001, false, 0},
    {"short_chunk", "###-#@-##@##", 120, 0.001, false, 0},
    {"shorter_than_span", "###-#@-##@##", 7, 0.001, false, 0},
    {"homopolymers_weight_12", "##@-###@", 30000, 0, false, 0},
    {"two_letter_words_weight_16", "#-#-#-#-#-#-#-#", 30000, 0, false, 0},
    {"transition_weight_19", "#-#-#-#-#-#-#-#@#", 30000, 0.001, false, 0},
    {"all_transitions", "@@@@@@@@@@@@@@@@", 5000, 0, false, 0},
    {"lowercase_refused", "###-#@-##@##", 30000, 0.001, true, 0},
    {"trim_removes_heavy_codes", "#####", 5000, 0.5, false, 40},
    {"trim_few_codes", "#####", 5000, 0.25, false, 40},
    {"trim_single_occurrences_only", "#####", 5000, 1e100, false, 40},
    {"trim_repeats_default_pattern", "###-#@-##@##", 20000, 0.05, false, 400},
    {"weight_26_repeats", "#############", 3000, 0.001, false, 40},
};

class CompactIndex : public SeedTest, public ::testing::WithParamInterface<compact_case> {};

// The compact layout holds the runs of the direct one, code for code, and removes as many codes.
TEST_P(CompactIndex, HoldsTheRunsOfTheDirectLayout) {
    const compact_case& c = GetParam();
    set_patterns({c.pattern});
    set_lowercase(c.lowercase_unseedable);
    ctx->opt.trim          = c.trim;
    std::vector<uint8_t> s = index_sequence(std::max(c.length, 200), 13);
    s.resize(static_cast<size_t>(c.length));
    for (int r = 0; r < c.repeats; ++r)
        std::copy(s.begin() + 100, s.begin() + 120, s.begin() + 1000 + 25 * r);
    const int L = c.length;

    const key_index direct    = CreateKeyList(s.data(), L, 0, worker.get(), key_layout::direct);
    const long removed_direct = worker->nb_keys_removed;
    key_index compact         = CreateKeyList(s.data(), L, 0, worker.get(), key_layout::compact);
    ASSERT_NE(compact.keys, nullptr);
    EXPECT_EQ(worker->nb_keys_removed - removed_direct, removed_direct);
    EXPECT_EQ(kept_windows(compact, 0), kept_windows(direct, seeds().weight[0]));
    if (c.repeats > 0 && c.trim > 0 && c.trim < 1e50) {
        EXPECT_GT(removed_direct, 0) << "nothing trimmed";
    }

    const int weight = seeds().weight[0];
    if (weight <= 20) {
        for (int code = 0; code < (1 << weight); ++code)
            ASSERT_EQ(run_of(compact, code), run_of(direct, code)) << "code " << code;
    } else {  // the codes of the windows and others drawn at random
        std::mt19937 rng(5);
        for (int p = 0; p + seeds().span[0] <= L; ++p) {
            const int code = code_of(s.data() + p);
            if (code >= 0) {
                ASSERT_EQ(run_of(compact, code), run_of(direct, code)) << "window " << p;
            }
            const int other = static_cast<int>(rng() >> (32 - weight));
            ASSERT_EQ(run_of(compact, other), run_of(direct, other)) << "code " << other;
        }
    }
    std::free(direct.first);
    std::free(direct.listcompress);
    free_key_index(compact);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactIndex, ::testing::ValuesIn(k_compact_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// The cap on repeated codes (--max-occurrences)

struct cap_case {
    const char* name;
    const char* pattern;
    key_layout layout;
    int cap;  // with automatic, the count the rule gives for this index
    double trim;
    bool automatic = false;  // --max-occurrences auto
};
void PrintTo(const cap_case& c, std::ostream* os) {
    *os << c.name << " (pattern " << c.pattern << ", cap " << c.cap << ", -t " << c.trim << ")";
}

const cap_case k_cap_cases[] = {
    {"direct", "###-#@-##@##", key_layout::direct, 6, 0},
    {"compact", "###-#@-##@##", key_layout::compact, 6, 0},
    {"repeated_codes_all_dropped", "###-#@-##@##", key_layout::direct, 1, 0},
    {"compact_repeated_codes_all_dropped", "###-#@-##@##", key_layout::compact, 1, 0},
    {"short_pattern", "##-###", key_layout::direct, 15, 0},
    {"after_the_trim", "#####", key_layout::direct, 12, 0.5},
    {"compact_after_the_trim", "#####", key_layout::compact, 12, 0.5},
    {"weight_30", "###############", key_layout::automatic, 3, 0},
    // auto: 2 x 12000 windows / 2^18 is below the floor of 2.
    {"auto_floor", "###-#@-##@##", key_layout::direct, 2, 0, true},
    {"compact_auto_floor", "###-#@-##@##", key_layout::compact, 2, 0, true},
    // auto: 2 x 11995 windows / 2^12 = 5.9.
    {"auto_twice_the_expected_count", "######", key_layout::direct, 5, 0, true},
};

class OccurrenceCap : public SeedTest, public ::testing::WithParamInterface<cap_case> {};

// A code found at most N times keeps its run, one found more is left out with all its windows;
// the trim keeps its own codes, counted apart: the capped index is the uncapped one less the
// runs longer than N, and the counters tell how many codes and windows went.
TEST_P(OccurrenceCap, LeavesOutTheCodesFoundMoreThanNTimes) {
    const cap_case& c = GetParam();
    set_patterns({c.pattern});
    ctx->opt.trim = c.trim;
    // Random letters, one word copied cap times and another cap + 1 times.
    std::vector<uint8_t> s       = index_sequence(12000, 29);
    const std::vector<uint8_t> w = random_letters(40, 31);
    int at                       = 200;
    for (int copy = 0; copy < 2 * c.cap + 1; ++copy, at += 60)
        std::copy(w.begin() + (copy < c.cap ? 0 : 20), w.begin() + (copy < c.cap ? 20 : 40),
                  s.begin() + at);
    const int L = static_cast<int>(s.size());

    ctx->opt.max_occurrences = 0;
    key_index whole          = CreateKeyList(s.data(), L, 0, worker.get(), c.layout);
    const long trimmed       = worker->nb_keys_removed;
    EXPECT_EQ(worker->nb_keys_capped, 0);
    EXPECT_EQ(worker->nb_occurrences_capped, 0);
    new_worker();
    ctx->opt.max_occurrences = c.automatic ? MAX_OCCURRENCES_AUTO : c.cap;
    key_index capped         = CreateKeyList(s.data(), L, 0, worker.get(), c.layout);
    EXPECT_EQ(worker->nb_keys_removed, trimmed);

    // The codes of the windows, and of both words' windows.
    const int span = seeds().span[0];
    std::map<int, int> windows_of;
    for (int p = 0; p + span <= L; ++p)
        if (const int code = code_of(s.data() + p); code >= 0) ++windows_of[code];
    long codes_dropped = 0, windows_dropped = 0, kept = 0;
    int at_cap = 0, above_cap = 0;
    for (const auto& [code, windows] : windows_of) {
        const std::vector<int> run = run_of(whole, code);
        const bool over            = static_cast<int>(run.size()) > c.cap;
        EXPECT_EQ(run_of(capped, code), over ? std::vector<int>{} : run) << "code " << code;
        codes_dropped += over;
        windows_dropped += over ? static_cast<long>(run.size()) : 0;
        kept += over ? 0 : static_cast<long>(run.size());
        at_cap += static_cast<int>(run.size()) == c.cap;
        above_cap += static_cast<int>(run.size()) == c.cap + 1;
    }
    EXPECT_EQ(worker->nb_keys_capped, codes_dropped);
    EXPECT_EQ(worker->nb_occurrences_capped, windows_dropped);
    EXPECT_EQ(kept_windows(capped, capped.keys == nullptr ? seeds().weight[0] : 0), kept);
    // The words give codes found exactly N and N + 1 times: the bound itself is tried.
    EXPECT_GT(at_cap, 0);
    EXPECT_GT(above_cap, 0);
    EXPECT_GT(codes_dropped, 0);
    if (c.trim > 0) {
        EXPECT_GT(trimmed, 0) << "the trim removed nothing";
    }
    free_key_index(whole);
    free_key_index(capped);
}

INSTANTIATE_TEST_SUITE_P(Cases, OccurrenceCap, ::testing::ValuesIn(k_cap_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// The index built in parts by several threads (index_crew)

struct parts_case {
    const char* name;
    const char* pattern;
    key_layout layout;
    int length;
    double trim;
    int cap;      // --max-occurrences, 0: none
    int repeats;  // copies of one stretch, for codes the trim or the cap leave out
};
void PrintTo(const parts_case& c, std::ostream* os) {
    *os << c.name << " (pattern " << c.pattern << ", length " << c.length << ")";
}

const parts_case k_parts_cases[] = {
    {"random", "###-#@-##@##", key_layout::direct, 30000, 0.001, 0, 0},
    {"repeats_trimmed", "#####", key_layout::direct, 6000, 0.5, 0, 40},
    {"repeats_capped", "###-#@-##@##", key_layout::direct, 20000, 0, 5, 30},
    {"trim_and_cap", "######", key_layout::direct, 9000, 0.5, 4, 60},
    {"forbidden_codes_weight_16", "#-#-#-#-#-#-#-#", key_layout::direct, 30000, 0, 0, 0},
    {"fewer_codes_than_parts", "##", key_layout::direct, 500, 0, 0, 5},
    {"fewer_windows_than_parts", "###-#@-##@##", key_layout::direct, 16, 0.001, 0, 0},
    {"no_window", "###-#@-##@##", key_layout::direct, 5, 0.001, 0, 0},
    {"compact", "###-#@-##@##", key_layout::compact, 20000, 0.05, 0, 40},
    {"compact_capped", "###-#@-##@##", key_layout::compact, 20000, 0, 5, 30},
    {"weight_30_automatic", "###############", key_layout::automatic, 8000, 0, 3, 30},
};

class IndexInParts : public SeedTest, public ::testing::WithParamInterface<parts_case> {};

// Every table entry and every count of the index built in 1, 2, 3 or 8 parts, by one thread or
// by four, is that of CreateKeyList.
TEST_P(IndexInParts, GivesTheIndexOfOneThread) {
    const parts_case& c = GetParam();
    set_patterns({c.pattern});
    ctx->opt.trim            = c.trim;
    ctx->opt.max_occurrences = c.cap;
    std::vector<uint8_t> s   = index_sequence(std::max(c.length, 200), 41);
    for (int r = 0; r < c.repeats; ++r)
        std::copy(s.begin() + 100, s.begin() + 125, s.begin() + 150 + 25 * r);
    s.resize(static_cast<size_t>(c.length));
    const int L = c.length;

    key_index want     = CreateKeyList(s.data(), L, 0, worker.get(), c.layout);
    const long removed = worker->nb_keys_removed, capped = worker->nb_keys_capped,
               capped_windows = worker->nb_occurrences_capped;
    if (c.repeats > 0 && c.trim > 0) {
        EXPECT_GT(removed, 0) << "the trim removed nothing";
    }
    if (c.cap > 0) {
        EXPECT_GT(capped, 0) << "the cap left nothing out";
    }
    const bool compact  = want.keys != nullptr;
    const size_t tables = compact ? size_t{1} << want.slot_bits : size_t{1} << seeds().weight[0];
    for (const int parts : {1, 2, 3, 8}) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << parts << " parts, " << threads << " threads");
            worker_ptr other = search_worker(*ctx);
            key_index got{nullptr, nullptr};
            index_crew crew;
            auto work = [&] {
                work_on_indexes(crew, [&](index_crew& cr) {
                    add_index_build(cr, s.data(), L, 0, other.get(), c.layout, parts, &got);
                });
            };
            std::vector<std::thread> helpers;
            for (int t = 1; t < threads; ++t)
                helpers.emplace_back(work);
            work();
            for (std::thread& t : helpers)
                t.join();
            ASSERT_NE(got.first, nullptr);
            EXPECT_EQ(other->nb_keys_removed, removed);
            EXPECT_EQ(other->nb_keys_capped, capped);
            EXPECT_EQ(other->nb_occurrences_capped, capped_windows);
            ASSERT_EQ(got.keys != nullptr, compact);
            ASSERT_EQ(got.slot_bits, want.slot_bits);
            ASSERT_TRUE(std::equal(want.first, want.first + tables + 1, got.first));
            ASSERT_TRUE(std::equal(want.listcompress, want.listcompress + want.first[tables],
                                   got.listcompress));
            if (compact) {
                ASSERT_TRUE(std::equal(want.keys, want.keys + tables, got.keys));
            }
            free_key_index(got);
        }
    }
    free_key_index(want);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexInParts, ::testing::ValuesIn(k_parts_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// A failure of the setup or of a step reaches every thread that works on the crew, and the
// arrays of an unfinished build go with the crew.
TEST_F(SeedTest, IndexCrewFailureReachesEveryThread) {
    set_patterns({"###-#@-##@##"});
    const std::vector<uint8_t> s = index_sequence(5000, 43);
    index_crew crew;
    key_index got{nullptr, nullptr};
    auto setup = [&](index_crew& cr) {
        add_index_build(cr, s.data(), 5000, 0, worker.get(), key_layout::direct, 2, &got);
        throw std::runtime_error("setup failed");
    };
    EXPECT_THROW(work_on_indexes(crew, setup), std::runtime_error);
    std::thread later([&] { EXPECT_THROW(work_on_indexes(crew, setup), std::runtime_error); });
    later.join();
    EXPECT_EQ(got.first, nullptr);
}

// --max-occurrences auto: twice the mean count of a code, at least 2, whatever the index; a
// count stays a count.
TEST(OccurrenceCapRule, FollowsTheIndexWithAFloor) {
    struct rule_case {
        int setting;
        size_t windows;
        int weight;
        long long cap;
    };
    const rule_case cases[] = {
        {MAX_OCCURRENCES_AUTO, 0, 24, 2},
        {MAX_OCCURRENCES_AUTO, 5000000, 24, 2},      // 0.6: the floor
        {MAX_OCCURRENCES_AUTO, 100000000, 28, 2},    // 0.75
        {MAX_OCCURRENCES_AUTO, 100000000, 26, 2},    // 2.98: 26 bits at 100 Mb
        {MAX_OCCURRENCES_AUTO, 16777216, 24, 2},     // 2 exactly
        {MAX_OCCURRENCES_AUTO, 25165824, 24, 3},     // 3
        {MAX_OCCURRENCES_AUTO, 5000000, 18, 38},     // 38.1: the default seeds
        {MAX_OCCURRENCES_AUTO, 100000000, 18, 762},  // 762.9
        {MAX_OCCURRENCES_AUTO, size_t{1} << 40, 12, 1LL << 29},
        {250, 5000000, 18, 250},
        {0, 5000000, 18, INT64_MAX},
    };
    for (const rule_case& c : cases) {
        options o;
        o.max_occurrences = c.setting;
        EXPECT_EQ(occurrence_cap(o, c.windows, c.weight), c.cap)
            << "setting " << c.setting << ", " << c.windows << " windows, weight " << c.weight;
    }
}

// The automatic layout of a weight-30 pattern on a chunk is compact, and holds every allowed
// window (the direct table would take 12 GB).
TEST_F(SeedTest, Weight30IndexFollowsTheChunk) {
    set_patterns({"###############"});
    ctx->opt.trim          = 0;
    std::vector<uint8_t> s = index_sequence(4000, 17);
    for (int r = 0; r < 30; ++r)
        std::copy(s.begin() + 100, s.begin() + 120, s.begin() + 1000 + 25 * r);
    const int L     = static_cast<int>(s.size());
    key_index index = CreateKeyList(s.data(), L, 0, worker.get(), key_layout::automatic);
    ASSERT_NE(index.keys, nullptr);
    EXPECT_LE(size_t{1} << index.slot_bits, size_t{16} * L);
    std::map<int, std::vector<int>> want;
    int total = 0;
    for (int p = 0; p + 15 <= L; ++p) {
        const int code = code_of(s.data() + p);
        if (code < 0 || forbidden_by_values(seeds().pattern[0].c_str(), 30, code)) continue;
        want[code].push_back(p + 15);
        ++total;
    }
    EXPECT_EQ(kept_windows(index, 30), total);
    for (const auto& [code, ends] : want)
        ASSERT_EQ(run_of(index, code), ends) << "code " << code;
    EXPECT_TRUE(run_of(index, 12345).empty() || want.count(12345));
    free_key_index(index);
}

// The automatic layout follows the chunk: after a long chunk (direct) a short one (compact) sees
// only its own windows, and its scan gives the lists a fresh worker gives.
TEST_F(SeedTest, ShortChunkAfterALongOneSeesOnlyItsOwnWindows) {
    set_patterns({"###-#@-##@##"});
    const std::vector<uint8_t> s_long = index_sequence(40000, 21);  // 2^18 <= 8 L: direct
    std::vector<uint8_t> s_short(s_long.begin() + 5000, s_long.begin() + 5150);
    key_index long_index =
        CreateKeyList(s_long.data(), 40000, 0, worker.get(), key_layout::automatic);
    EXPECT_EQ(long_index.keys, nullptr);
    key_index short_index =
        CreateKeyList(s_short.data(), 150, 0, worker.get(), key_layout::automatic);
    ASSERT_NE(short_index.keys, nullptr);
    const std::vector<std::vector<int>> want = expected_windows(*ctx, s_short);
    for (int code = 0; code < (1 << 18); ++code)
        ASSERT_EQ(run_of(short_index, code), want[code]) << "code " << code;
    free_key_index(long_index);
    free_key_index(short_index);

    // Sequence 2 holds the short chunk, mutated every 13 letters, inside letters of the long one.
    std::vector<uint8_t> data2(s_long.begin() + 20000, s_long.begin() + 21000);
    for (int i = 0; i < 150; ++i)
        data2[400 + i] = i % 13 == 6 ? transversion(s_short[i]) : s_short[i];
    const int size2 = 1000, start2 = 0;
    auto scan = [&](const std::vector<uint8_t>& s1, feature* w) {
        g_captured.clear();
        Assemble(s1.data(), static_cast<int>(s1.size()), data2.data(), size2, 1, nullptr, &size2,
                 &start2, w);
        return captured_tuples();
    };
    scan(s_long, worker.get());
    const auto reused = scan(s_short, worker.get());
    worker_ptr fresh  = search_worker(*ctx);
    fresh->dots_done  = 80;
    EXPECT_EQ(reused, scan(s_short, fresh.get()));
    EXPECT_FALSE(reused.empty());
    for (const auto& list : reused)
        for (const tuple_copy& t : list)
            EXPECT_GE(t.diag, 150 + 400 - 20) << "a diagonal of the short chunk";
}

// ---------------------------------------------------------------------------------------------
// Chaining in the two-sequence scan

constexpr int L1_CHAIN = 300;

struct copy_op {
    int src, len, dst;  // sequence-1 letters [src, src + len) placed at dst in sequence 2
};

struct chain_case {
    const char* name;
    int gap_letters;  // >= 0: a two-letter stretch at 100 separates two windows by this gap
    std::vector<copy_op> copies;
    int rho, delta;
    std::vector<std::vector<tuple_copy>> lists;
    long hits;  // occurrences counted as single hits
};
void PrintTo(const chain_case& c, std::ostream* os) {
    *os << c.name << " (rho " << c.rho << ", delta " << c.delta << ")";
}

constexpr int D50 = L1_CHAIN + 50;  // diagonal of a copy placed 50 letters further on

// With the pattern ######## (span 8, weight 16): the stretch at 100 is G + 7 A/C letters, the
// gap, 7 A/C letters + T, so the two end windows keep their codes and every window between them
// is a forbidden two-letter word.
const chain_case k_chain_cases[] = {
    {"isolated_hit_gives_nothing", -1, {{20, 8, 70}}, 135, 6, {}, 1},
    {"overlapping_hits_grow_one_tuple", -1, {{20, 9, 70}}, 135, 6, {{{79, D50, 9}}}, 2},
    {"run_of_hits", -1, {{20, 12, 70}}, 135, 6, {{{82, D50, 12}}}, 5},
    {"touching_windows_merge", 0, {{100, 16, 150}}, 135, 6, {{{166, D50, 16}}}, 2},
    {"one_letter_apart_merge", 1, {{100, 17, 150}}, 135, 6, {{{167, D50, 17}}}, 2},
    {"two_letters_apart_second_tuple",
     2,
     {{100, 18, 150}},
     135,
     6,
     {{{158, D50, 8}, {168, D50, 8}}},
     2},
    {"hits_rho_apart_join", 2, {{100, 18, 150}}, 10, 6, {{{158, D50, 8}, {168, D50, 8}}}, 2},
    {"hits_beyond_rho_stay_single", 2, {{100, 18, 150}}, 9, 6, {}, 2},
    {"deletion_joins_neighbour_diagonal",
     -1,
     {{200, 8, 250}, {209, 8, 258}},
     135,
     1,
     {{{258, D50, 8}, {266, D50 - 1, 8}}},
     2},
    {"insertion_joins_neighbour_diagonal",
     -1,
     {{200, 8, 250}, {208, 8, 259}},
     135,
     1,
     {{{258, D50, 8}, {267, D50 + 1, 8}}},
     2},
    // The last hit on diagonal d + 6 ended 8 letters back in sequence 2 but 14 in sequence 1.
    {"far_in_sequence_1_stays_single", -1, {{200, 8, 256}, {214, 8, 264}}, 10, 6, {}, 2},
    {"near_in_both_sequences_joins",
     -1,
     {{200, 8, 256}, {214, 8, 264}},
     14,
     6,
     {{{264, D50 + 6, 8}, {272, D50, 8}}},
     2},
    {"no_neighbour_without_delta", -1, {{200, 8, 250}, {208, 8, 259}}, 135, 0, {}, 2},
    {"separate_regions_separate_lists",
     -1,
     {{20, 9, 70}, {200, 10, 230}},
     135,
     6,
     {{{79, D50, 9}}, {{240, L1_CHAIN + 30, 10}}},
     5},
};

class Chaining : public SeedTest, public ::testing::WithParamInterface<chain_case> {};

TEST_P(Chaining, BuildsTheExpectedTupleLists) {
    const chain_case& c = GetParam();
    set_patterns({"########"});
    set_chaining(c.rho, c.delta);

    std::vector<uint8_t> s1 = random_letters(L1_CHAIN, 2024);
    if (c.gap_letters >= 0) {
        const uint8_t left[8]  = {G, A, C, C, A, C, A, A};
        const uint8_t right[8] = {C, A, A, C, C, A, C, T};
        std::copy(left, left + 8, s1.begin() + 100);
        std::fill(s1.begin() + 108, s1.begin() + 108 + c.gap_letters, A);
        std::copy(right, right + 8, s1.begin() + 108 + c.gap_letters);
    }
    std::vector<uint8_t> s2(300, N);
    for (const copy_op& op : c.copies)
        std::copy_n(s1.begin() + op.src, op.len, s2.begin() + op.dst);

    // The case relies on hits only on the diagonals of its copies.
    {
        const key_index index = CreateKeyList(s1.data(), L1_CHAIN, 0, worker.get());
        for (int p = 0; p + 8 <= 300; ++p) {
            const int code = code_of(s2.data() + p);
            if (code < 0) continue;
            for (int i = index.first[code]; i < index.first[code + 1]; ++i) {
                const int d  = L1_CHAIN + p + 8 - index.listcompress[i];
                bool planned = false;
                for (const copy_op& op : c.copies)
                    planned |= d == L1_CHAIN + op.dst - op.src;
                ASSERT_TRUE(planned) << "stray hit on diagonal " << d;
            }
        }
        std::free(index.first);
        std::free(index.listcompress);
        worker->nb_keys_removed = 0;
    }

    const int chunkstart = 0, chunksize = 300;
    Assemble(s1.data(), L1_CHAIN, s2.data(), 300, 1, nullptr, &chunksize, &chunkstart,
             worker.get());

    EXPECT_EQ(captured_tuples(), c.lists);
    EXPECT_EQ(worker->nb_single_hit, c.hits);
    EXPECT_EQ(worker->nb_chains_built, static_cast<long>(c.lists.size()));
    EXPECT_EQ(worker->nb_align_tested, static_cast<long>(c.lists.size()));
    EXPECT_EQ(worker->nb_single_hit_tests, 0);
    EXPECT_EQ(worker->diag_offset, L1_CHAIN);
}

INSTANTIATE_TEST_SUITE_P(Cases, Chaining, ::testing::ValuesIn(k_chain_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// The tuple made from a candidate's lone hit takes the shortest span of the set, whatever
// pattern made that hit.
TEST_F(SeedTest, TupleFromALoneHitTakesTheShortestSpan) {
    set_patterns({"########", "####---####"});
    std::vector<uint8_t> s1 = random_letters(L1_CHAIN, 77);
    std::vector<uint8_t> s2(300, N);
    // A copy of [100, 111) with its joker letters changed: only the span-11 pattern hits it.
    std::copy_n(s1.begin() + 100, 11, s2.begin() + 150);
    for (int i = 4; i <= 6; ++i)
        s2[150 + i] = transversion(s1[100 + i]);
    // 20 letters further on the same diagonal, an 8-letter copy: only the span-8 pattern hits.
    std::copy_n(s1.begin() + 123, 8, s2.begin() + 173);
    const int chunkstart = 0, chunksize = 300;
    Assemble(s1.data(), L1_CHAIN, s2.data(), 300, 1, nullptr, &chunksize, &chunkstart,
             worker.get());
    const std::vector<std::vector<tuple_copy>> want = {{{161, D50, 8}, {181, D50, 8}}};
    EXPECT_EQ(captured_tuples(), want);
}

// ---------------------------------------------------------------------------------------------
// Chunks of the second file

struct chunk_case {
    const char* name;
    std::vector<std::vector<copy_op>> chunks;  // copies per chunk of 100 letters
    std::vector<std::vector<tuple_copy>> lists;
    std::vector<int> list_chunks;
};
void PrintTo(const chunk_case& c, std::ostream* os) {
    *os << c.name << " (" << c.chunks.size() << " chunks)";
}

const chunk_case k_chunk_cases[] = {
    // A hit at the end of chunk 0 and one on the same diagonal at the start of chunk 1, one
    // letter further: within one chunk they would be one list.
    {"no_chaining_across_chunks", {{{40, 8, 60}}, {{41, 8, 61}}}, {}, {}},
    {"same_hits_in_one_chunk_chain", {{{40, 9, 60}}, {}}, {{{69, L1_CHAIN + 20, 9}}}, {0}},
    {"each_chunk_its_own_list",
     {{{40, 9, 60}}, {{200, 10, 10}}},
     {{{69, L1_CHAIN + 20, 9}}, {{20, L1_CHAIN - 190, 10}}},
     {0, 1}},
};

class Chunks : public SeedTest, public ::testing::WithParamInterface<chunk_case> {};

TEST_P(Chunks, ListsStayInsideTheirChunk) {
    const chunk_case& c = GetParam();
    set_patterns({"########"});
    const std::vector<uint8_t> s1 = random_letters(L1_CHAIN, 31);
    const int nb                  = static_cast<int>(c.chunks.size());
    std::vector<uint8_t> data2(static_cast<size_t>(100 * nb), N);
    std::vector<int> start, size;
    for (int j = 0; j < nb; ++j) {
        start.push_back(100 * j);
        size.push_back(100);
        for (const copy_op& op : c.chunks[j])
            std::copy_n(s1.begin() + op.src, op.len, data2.begin() + 100 * j + op.dst);
    }
    Assemble(s1.data(), L1_CHAIN, data2.data(), 100 * nb, nb, nullptr, size.data(), start.data(),
             worker.get());
    EXPECT_EQ(captured_tuples(), c.lists);
    ASSERT_EQ(g_captured.size(), c.list_chunks.size());
    for (size_t i = 0; i < g_captured.size(); ++i) {
        const int j = c.list_chunks[i];
        EXPECT_EQ(g_captured[i].chunk2, j);
        EXPECT_EQ(g_captured[i].L2, 100);
        EXPECT_EQ(g_captured[i].seq2, data2.data() + 100 * j);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Chunks, ::testing::ValuesIn(k_chunk_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// More hits in a chunk than the used-diagonal list can hold: the next chunk starts from clear
// arrays all the same.
TEST_F(SeedTest, FullResetAfterABusyChunk) {
    set_patterns({"###########"});
    const int L1                  = 70000;
    const std::vector<uint8_t> s1 = random_letters(L1, 5);
    std::vector<uint8_t> data2(s1);  // chunk 0: sequence 1 itself, one hit per position
    data2.resize(L1 + 100, N);
    // chunk 1: one window on the main diagonal, right after chunk 0's last hit there
    std::copy_n(s1.begin() + 20, 11, data2.begin() + L1 + 20);
    const int start[2] = {0, L1}, size[2] = {L1, 100};
    Assemble(s1.data(), L1, data2.data(), L1 + 100, 2, nullptr, size, start, worker.get());
    ASSERT_GT(worker->nb_single_hit, 65535);
    bool main_diagonal = false;
    for (const captured_list& c : g_captured) {
        EXPECT_EQ(c.chunk2, 0);
        for (const tuple_copy& t : c.tuples)
            main_diagonal |= t.diag == L1 && t.end == L1 && t.size >= L1 - 200;
    }
    EXPECT_TRUE(main_diagonal);
}

// ---------------------------------------------------------------------------------------------
// Lone hits under criterion 1

// Sequence 2 copies letters [150 + from, 150 + to) of sequence 1 to 170 + from, changing the
// letters at the cut offsets to transversions; offsets 0..10 are the one hit window.
struct hit_layout {
    int from, to;
    std::vector<int> cuts;
};

// A cut every 11 letters: the window scores 11 x 5, the 44 letters on each side 40 x 5 - 4 x 4,
// so the hit scores 55 + 184 + 184 = 423 and covers the whole copy.
const hit_layout k_periodic = {-44, 55, {-1, -12, -23, -34, 11, 22, 33, 44}};
// On each side 10 matches, 7 cuts, 10 matches: the 28-point drop after a best of 46 (right) or
// 101 (left) is more than X = 25 but stays above -X - best, so both sides reach the far matches:
// right 68, left 55 + 68 = 123.
const hit_layout k_drop_and_recover = {
    -28, 39, {-1, -12, -13, -14, -15, -16, -17, -18, 11, 22, 23, 24, 25, 26, 27, 28}};

struct single_hit_case {
    const char* name;
    const hit_layout* layout;
    int criterion;
    int score_min;
    std::vector<std::vector<tuple_copy>> lists;
    long tests, extended;
};
void PrintTo(const single_hit_case& c, std::ostream* os) {
    *os << c.name << " (-c " << c.criterion << ", score threshold " << c.score_min << ")";
}

constexpr int D20 = L1_CHAIN + 20;

const single_hit_case k_single_hit_cases[] = {
    {"score_above_threshold_makes_a_tuple", &k_periodic, 1, 422, {{{225, D20, 99}}}, 1, 1},
    {"score_at_threshold_only_marks", &k_periodic, 1, 423, {}, 1, 0},
    {"criterion_2_never_tests", &k_periodic, 2, 0, {}, 0, 0},
    {"drop_allowance_grows_with_the_best", &k_drop_and_recover, 1, 190, {{{209, D20, 67}}}, 1, 1},
    {"drop_and_recover_at_threshold", &k_drop_and_recover, 1, 191, {}, 1, 0},
};

class SingleHit : public SeedTest, public ::testing::WithParamInterface<single_hit_case> {};

TEST_P(SingleHit, UngappedTestDecides) {
    const single_hit_case& c = GetParam();
    set_patterns({"###########"});
    ctx->opt.hitcriterion = c.criterion;
    worker->score_min.store(c.score_min);
    const std::vector<uint8_t> s1 = random_letters(L1_CHAIN, 99);
    std::vector<uint8_t> s2(300, N);
    for (int i = c.layout->from; i < c.layout->to; ++i)
        s2[170 + i] = s1[150 + i];
    for (int i : c.layout->cuts)
        s2[170 + i] = transversion(s1[150 + i]);
    const int chunkstart = 0, chunksize = 300;
    Assemble(s1.data(), L1_CHAIN, s2.data(), 300, 1, nullptr, &chunksize, &chunkstart,
             worker.get());
    EXPECT_EQ(captured_tuples(), c.lists);
    EXPECT_EQ(worker->nb_single_hit, 1);
    EXPECT_EQ(worker->nb_single_hit_tests, c.tests);
    EXPECT_EQ(worker->nb_single_hit_ext, c.extended);
    EXPECT_EQ(worker->nb_chains_built, c.extended);
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleHit, ::testing::ValuesIn(k_single_hit_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Self scan

// Random sequence with a tandem of period 16 (letters [200, 240) repeat the 16 before them, so
// pairs lie 16, 32 and 48 letters apart) and a repeat of [30, 70) at 300.
struct tandem_case {
    const char* name;
    int tandem;
    std::vector<std::vector<tuple_copy>> lists;
};
void PrintTo(const tandem_case& c, std::ostream* os) {
    *os << c.name << " (-T " << c.tandem << ")";
}

const tandem_case k_tandem_cases[] = {
    {"default_T_hides_period_16", 16, {{{240, 32, 24}}, {{340, 270, 40}}}},
    {"T_15_shows_period_16", 15, {{{240, 16, 40}}, {{240, 32, 24}}, {{340, 270, 40}}}},
    {"T_32_leaves_the_far_repeat", 32, {{{340, 270, 40}}}},
    {"T_31_keeps_period_32", 31, {{{240, 32, 24}}, {{340, 270, 40}}}},
};

class SelfScan : public SeedTest, public ::testing::WithParamInterface<tandem_case> {};

TEST_P(SelfScan, TandemRuleLeavesClosePairs) {
    set_patterns({"########"});
    ctx->opt.tandem        = GetParam().tandem;
    std::vector<uint8_t> s = random_letters(400, 4242);
    for (int i = 200; i < 240; ++i)
        s[i] = s[i - 16];
    std::copy_n(s.begin() + 30, 40, s.begin() + 300);
    AssembleSelf(s.data(), 400, worker.get());
    EXPECT_EQ(captured_tuples(), GetParam().lists);
    EXPECT_EQ(worker->diag_offset, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfScan, ::testing::ValuesIn(k_tandem_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// In the self scans a recorded hit counts as recent for criterion 1 from pos - rho on, a span
// further back than the candidate search reaches: a second lone hit in that band is not tested.
TEST_F(SeedTest, SelfScanRecencyBandSkipsTheUngappedTest) {
    set_patterns({"##########"});  // span 10
    set_chaining(20, 0);
    ctx->opt.hitcriterion = 1;
    worker->score_min.store(1000000);
    std::vector<uint8_t> s = random_letters(400, 8);
    // Two lone hits on diagonal 200, 24 letters apart: 24 > rho, but 24 <= rho + span.
    for (int at : {250, 274}) {
        std::copy_n(s.begin() + at - 200, 10, s.begin() + at);
        s[at - 1]  = transversion(s[at - 201]);
        s[at + 10] = transversion(s[at - 190]);
    }
    AssembleSelf(s.data(), 400, worker.get());
    EXPECT_EQ(worker->nb_single_hit, 2);
    EXPECT_EQ(worker->nb_single_hit_tests, 1);
    EXPECT_TRUE(g_captured.empty());
}

// ---------------------------------------------------------------------------------------------
// Sweeper and flush on hand-made chains

struct sweep_case {
    const char* name;
    std::vector<std::vector<int>> lists;  // tuple ends of each list after the first, empty one
    int last;                             // index of the snapshot's last list, -1: the first one
    std::vector<int> handed;              // lists handed over, in order
};
void PrintTo(const sweep_case& c, std::ostream* os) {
    *os << c.name << " (" << c.lists.size() << " lists, last " << c.last << ")";
}

// Snapshot at 100 with a hit window of 10: finished means every end below 90.
const sweep_case k_sweep_cases[] = {
    {"finished_lists_only", {{50}, {89}, {90}, {10, 95}, {}, {20}, {0}}, 6, {0, 1, 5}},
    {"stops_at_fifth_unfinished", {{95}, {95}, {95}, {95}, {95}, {1}, {0}}, 6, {}},
    {"goes_on_after_fourth_unfinished", {{95}, {95}, {95}, {95}, {1}, {0}}, 5, {4}},
    {"last_list_is_left_alone", {{1}, {2}}, 1, {0}},
    {"nothing_before_the_first_list", {{1}, {2}}, -1, {}},
};

class Sweep : public SeedTest, public ::testing::WithParamInterface<sweep_case> {};

TEST_P(Sweep, HandsOverFinishedListsBeforeTheSnapshot) {
    const sweep_case& c = GetParam();
    set_chaining(5, 4);  // hit window 10
    feature* w = worker.get();
    w->tl_head = w->tl_tail = CreateTupleList();
    std::vector<tuple_list*> lists;
    for (const std::vector<int>& ends : c.lists) {
        tuple_list* tl = CreateTupleList();
        tuple** link   = &tl->head;
        for (int e : ends) {
            *link = CreateTuple(e, 7, 1);
            link  = &(*link)->next;
        }
        w->tl_tail->next = tl;
        w->tl_tail       = tl;
        lists.push_back(tl);
    }
    tuple_list* const tail = w->tl_tail;
    const sweep_job job{w, 100, c.last < 0 ? w->tl_head : lists[c.last], nullptr, 0, nullptr, 0};
    sweep_tuple_lists(&job);

    std::vector<std::vector<tuple_copy>> want;
    for (int i : c.handed) {
        want.emplace_back();
        for (int e : c.lists[i])
            want.back().push_back({e, 7, 1});
    }
    EXPECT_EQ(captured_tuples(), want);
    EXPECT_EQ(w->nb_align_tested, static_cast<long>(c.handed.size()));
    std::vector<tuple_list*> left;
    for (tuple_list* tl = w->tl_head->next; tl; tl = tl->next)
        left.push_back(tl);
    std::vector<tuple_list*> want_left;
    for (size_t i = 0; i < lists.size(); ++i)
        if (std::find(c.handed.begin(), c.handed.end(), static_cast<int>(i)) == c.handed.end())
            want_left.push_back(lists[i]);
    EXPECT_EQ(left, want_left);
    EXPECT_EQ(w->tl_tail, tail);

    // The flush then takes every non-empty list and leaves the empty ones.
    size_t non_empty = 0;
    for (size_t i = 0; i < lists.size(); ++i)
        non_empty += !c.lists[i].empty() &&
                     std::find(c.handed.begin(), c.handed.end(), int(i)) == c.handed.end();
    g_captured.clear();
    flush_tuple_lists(nullptr, 0, nullptr, 0, w);
    EXPECT_EQ(g_captured.size(), non_empty);
    for (tuple_list* tl = w->tl_head->next; tl; tl = tl->next)
        EXPECT_EQ(tl->head, nullptr);
    tuple_list* last = w->tl_head;
    while (last->next)
        last = last->next;
    EXPECT_EQ(w->tl_tail, last);
    // The empty lists left go with the worker.
}

INSTANTIATE_TEST_SUITE_P(Cases, Sweep, ::testing::ValuesIn(k_sweep_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Progress dots

struct dots_case {
    const char* name;
    int selected_chunk, reverse, share;
    bool silent;  // the context has no log
    size_t dots;
};
void PrintTo(const dots_case& c, std::ostream* os) {
    *os << c.name << " (-S " << c.selected_chunk << ", reverse " << c.reverse << ", share "
        << c.share << (c.silent ? ", no log)" : ")");
}

const dots_case k_dots_cases[] = {
    {"one_strand", 1, 0, 0, false, 80},
    {"both_strands", 1, 2, 0, false, 40},
    {"share_of_the_chunk", 0, 2, 7, false, 7},
    {"no_log_no_dots", 1, 0, 0, true, 0},
};

class Dots : public SeedTest, public ::testing::WithParamInterface<dots_case> {};

TEST_P(Dots, FullScanPrintsItsShare) {
    const dots_case& c = GetParam();
    set_patterns({"########"});
    ctx->opt.selected_chunk = c.selected_chunk;
    ctx->opt.reverse        = c.reverse;
    ctx->progress           = c.silent ? nullptr : stderr;
    int share[2]            = {c.share, 3};
    ctx->dots               = share;
    worker->chunk1          = 0;
    worker->dots_done       = 0;
    // Two chunks: 20000 and 30000 letters, so dots come at sweeper starts and chunk ends.
    const std::vector<uint8_t> s1 = random_letters(500, 1);
    std::vector<uint8_t> data2    = random_letters(50000, 2);
    const int start[2] = {0, 20000}, size[2] = {20000, 30000};
    ::testing::internal::CaptureStderr();
    Assemble(s1.data(), 500, data2.data(), 50000, 2, nullptr, size, start, worker.get());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ctx->dots             = nullptr;  // not the context's to free
    EXPECT_EQ(err, std::string(c.dots, '.'));
}

INSTANTIATE_TEST_SUITE_P(Cases, Dots, ::testing::ValuesIn(k_dots_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Real sequences, with the sweeper running beside the scan

std::vector<uint8_t> read_fasta(const std::string& path, std::vector<int>* starts = nullptr) {
    std::vector<uint8_t> letters;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return letters;
    int ch;
    bool header = false, line_start = true;
    while ((ch = std::fgetc(f)) != EOF) {
        if (line_start && ch == '>') {
            header = true;
            if (starts) starts->push_back(static_cast<int>(letters.size()));
        }
        line_start = ch == '\n';
        if (ch == '\n') {
            header = false;
            continue;
        }
        if (header) continue;
        const int8_t code = gv_letter_code[static_cast<unsigned char>(ch)];
        if (code >= 0) letters.push_back(static_cast<uint8_t>(code));
    }
    std::fclose(f);
    return letters;
}

// Checks every captured tuple lies inside both sequences and returns the lists.
void check_tuples(int L1, int offset) {
    for (const captured_list& c : g_captured) {
        ASSERT_FALSE(c.tuples.empty());
        for (const tuple_copy& t : c.tuples) {
            EXPECT_GE(t.size, 1);
            EXPECT_GE(t.end - t.size, 0);
            EXPECT_LE(t.end, c.L2);
            const int end1 = t.end - t.diag + offset;
            EXPECT_GE(end1 - t.size, 0);
            EXPECT_LE(end1, L1);
        }
    }
}

TEST_F(SeedTest, ThreadedTwoSequenceScanHandsEveryListOnce) {
    const std::string dir = data_dir();
    if (dir.empty()) GTEST_SKIP() << "real sequences not found (VEDO_DATA)";
    const std::vector<uint8_t> s1 = read_fasta(dir + "/Hpylori_26695_Bslice.fa");
    std::vector<uint8_t> data2    = read_fasta(dir + "/Hpylori_J99_Bslice.fa");
    const std::vector<uint8_t> mt = read_fasta(dir + "/MT-human.fa");
    ASSERT_GT(s1.size(), 60000u);
    const int start[2] = {0, static_cast<int>(data2.size())};
    const int size[2]  = {static_cast<int>(data2.size()), static_cast<int>(mt.size())};
    data2.insert(data2.end(), mt.begin(), mt.end());
    const int L1 = static_cast<int>(s1.size());

    std::vector<std::vector<std::vector<tuple_copy>>> runs;
    for (int run = 0; run < 2; ++run) {
        g_captured.clear();
        new_worker();
        Assemble(s1.data(), L1, data2.data(), static_cast<int>(data2.size()), 2, nullptr, size,
                 start, worker.get());
        // No sweeper outlives the scan.
        EXPECT_EQ(g_in_flight.load(), 0);
        ASSERT_GT(g_captured.size(), 10u);
        EXPECT_EQ(worker->nb_align_tested, static_cast<long>(g_captured.size()));
        EXPECT_EQ(worker->nb_chains_built, static_cast<long>(g_captured.size()));
        EXPECT_TRUE(std::any_of(g_captured.begin(), g_captured.end(),
                                [](const captured_list& c) { return c.by_sweeper; }));
        check_tuples(L1, L1);
        EXPECT_EQ(worker->tl_head, nullptr);
        EXPECT_EQ(worker->tl_tail, nullptr);
        runs.push_back(captured_tuples());
    }
    // Whatever the timing of the sweepers, the lists and their order are the same.
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(SeedTest, ThreadedSelfScansOnRealSequence) {
    const std::string dir = data_dir();
    if (dir.empty()) GTEST_SKIP() << "real sequences not found (VEDO_DATA)";
    const std::vector<uint8_t> s = read_fasta(dir + "/lambda_virus.fa");
    ASSERT_GT(s.size(), 40000u);
    const int L = static_cast<int>(s.size());

    AssembleSelf(s.data(), L, worker.get());
    check_tuples(L, 0);
    for (const captured_list& c : g_captured)
        for (const tuple_copy& t : c.tuples)
            EXPECT_GT(t.diag, ctx->opt.tandem);
    EXPECT_EQ(worker->nb_align_tested, static_cast<long>(g_captured.size()));

    std::vector<uint8_t> rev(s.rbegin(), s.rend());
    for (uint8_t& b : rev)
        b = static_cast<uint8_t>(b < 4 ? 3 - b : b);
    g_captured.clear();
    new_worker();
    AssembleSelfReverse(rev.data(), s.data(), L, worker.get());
    check_tuples(L, L);
    EXPECT_EQ(worker->nb_align_tested, static_cast<long>(g_captured.size()));
    EXPECT_EQ(worker->nb_chains_built, static_cast<long>(g_captured.size()));
}

// ---------------------------------------------------------------------------------------------
// The second file's window codes, and scans in a row on one worker

// A second file read as the search reads it, searched for several first-file chunks.
void load_second_file(search_context& ctx, const std::string& path) {
    CreateData(path.c_str(), &ctx.seq[1], nullptr);
    ctx.nb_files   = 2;
    ctx.chunk_next = 0;
    ctx.chunk_end  = 2;
}

struct window_code_case {
    const char* name;
    const char* file;
    bool lowercase;  // -l: lowercase letters never seed
};
void PrintTo(const window_code_case& c, std::ostream* os) {
    *os << c.name << " (" << c.file << (c.lowercase ? ", -l)" : ")");
}

const window_code_case k_window_code_cases[] = {
    {"softmasked_letters_under_l", "lastz_pseudocat.fa", true},
    {"iupac_letters", "Hpylori_26695_Eslice.fa", false},
};

class WindowCodeTable : public SeedTest, public ::testing::WithParamInterface<window_code_case> {};

TEST_P(WindowCodeTable, HoldsTheCodeOfEveryPositionAndPattern) {
    const window_code_case& c = GetParam();
    const std::string dir     = data_dir();
    if (dir.empty()) GTEST_SKIP() << "real sequences not found (VEDO_DATA)";
    set_patterns({"###-#@-##@##", "##@#-#"});
    set_lowercase(c.lowercase);
    load_second_file(*ctx, dir + "/" + c.file);
    prepare_window_codes(*ctx);
    const seq_data& second = ctx->seq[1];
    const size_t size      = static_cast<size_t>(second.size);
    ASSERT_EQ(ctx->window_codes_of, second.data);
    ASSERT_EQ(ctx->window_codes.size(), 2 * size);
    long unseedable_windows = 0;
    for (size_t pos = 0; pos < size; ++pos)
        for (int k = 0; k < 2; ++k) {
            const bool inside = static_cast<size_t>(seeds().span[k]) <= size - pos;
            const int want    = inside ? code_of(second.data + pos, k) : -1;
            ASSERT_EQ(ctx->window_codes[pos * 2 + k], want)
                << "position " << pos << ", pattern " << k;
            if (inside && want < 0) ++unseedable_windows;
        }
    EXPECT_GT(unseedable_windows, 0) << "the file holds letters that never seed";

    // Searched for one chunk only, the second file is walked once: no table.
    ctx->chunk_end = 1;
    prepare_window_codes(*ctx);
    EXPECT_TRUE(ctx->window_codes.empty());
    EXPECT_EQ(ctx->window_codes_of, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowCodeTable, ::testing::ValuesIn(k_window_code_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// One worker scanning first-file chunks of several lengths in a row, with a self scan among them,
// through the context's window codes, hands over the lists that a fresh worker computing the
// codes itself hands over; and every scan leaves the worker's diagonal tables empty.
TEST_F(SeedTest, ScansInARowOnOneWorkerMatchFreshWorkers) {
    const std::string dir = data_dir();
    if (dir.empty()) GTEST_SKIP() << "real sequences not found (VEDO_DATA)";
    set_lowercase(true);
    load_second_file(*ctx, dir + "/lastz_pseudocat.fa");
    prepare_window_codes(*ctx);
    ASSERT_FALSE(ctx->window_codes.empty());
    const seq_data& second = ctx->seq[1];
    const int size2        = second.size;
    ASSERT_GT(size2, 18000);
    // Two chunks of sequence 2, so that the diagonals are also reset between chunks; the copy
    // is not the data the codes were computed from.
    const int start2[2] = {0, size2 / 2};
    const int len2[2]   = {size2 / 2, size2 - size2 / 2};
    const std::vector<uint8_t> copy(second.data, second.data + size2);

    auto tables_are_empty = [](const feature* w) {
        for (size_t i = 0; i < w->diag_slots; ++i)
            if (w->diag_pos[i] != 0) return false;
        return true;
    };
    struct piece {
        int start, len;
    };
    const piece pieces[]  = {{1000, 150}, {3000, 6000}, {200, 60}, {9000, 9000}, {500, 400}};
    int chunks_with_lists = 0;  // some pieces lie in lowercase stretches, which never seed
    for (size_t i = 0; i < std::size(pieces); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        std::vector<uint8_t> s1(second.data + pieces[i].start,
                                second.data + pieces[i].start + pieces[i].len);
        for (size_t j = 5; j < s1.size(); j += 11)
            if (s1[j] < 4) s1[j] = transversion(s1[j]);
        const int L1 = pieces[i].len;

        g_captured.clear();
        Assemble(s1.data(), L1, second.data, size2, 2, nullptr, len2, start2, worker.get());
        const auto reused = captured_tuples();
        EXPECT_GT(worker->diag_slots, 0u) << "the tables stay with the worker";
        EXPECT_TRUE(tables_are_empty(worker.get()));

        worker_ptr fresh = search_worker(*ctx);
        fresh->dots_done = 80;
        g_captured.clear();
        Assemble(s1.data(), L1, copy.data(), size2, 2, nullptr, len2, start2, fresh.get());
        EXPECT_EQ(reused, captured_tuples());
        if (!reused.empty()) ++chunks_with_lists;

        if (i == 2) {
            g_captured.clear();
            AssembleSelf(s1.data(), L1, worker.get());
            EXPECT_TRUE(tables_are_empty(worker.get()));
        }
    }
    EXPECT_GE(chunks_with_lists, 2);
}

// ---------------------------------------------------------------------------------------------
// Hit processing as the handler, and failures of the handler

// Without a handler of its own the context hands the lists to hit processing.
TEST_F(SeedTest, NoHandlerMeansHitProcessing) {
    ctx->handler = nullptr;
    new_worker();
    const std::vector<uint8_t> s1 = random_letters(L1_CHAIN, 55);
    std::vector<uint8_t> s2(300, N);
    std::copy_n(s1.begin() + 20, 60, s2.begin() + 70);
    const int chunkstart = 0, chunksize = 300;
    Assemble(s1.data(), L1_CHAIN, s2.data(), 300, 1, nullptr, &chunksize, &chunkstart,
             worker.get());
    ASSERT_NE(worker->MA_head, nullptr);
    const MA* ma = worker->MA_head;
    EXPECT_EQ(ma->next, nullptr);
    EXPECT_EQ(ma->left1, 20);
    EXPECT_EQ(ma->left2, 70);
    EXPECT_EQ(ma->right1, 80);
    EXPECT_EQ(ma->right2, 130);
    EXPECT_EQ(ma->score, 60 * ctx->score.matrix.cell[A][A]);
    EXPECT_EQ(worker->nb_align_tested, 1);
    EXPECT_EQ(worker->nb_align_detected, 1);
}

enum class scanner { two_sequences, self, self_reverse };
std::string scanner_name(scanner kind) {
    return kind == scanner::two_sequences ? "two_sequences"
           : kind == scanner::self        ? "self"
                                          : "self_reverse";
}

// Letters for a scan of the given kind with many separate repeats, so that the sweepers started
// at 16384, 32768 and 49152 all have finished lists to hand over.
struct scan_input {
    std::vector<uint8_t> seq1, seq2;  // seq2 unused by the self scan
};

scan_input repeats_input(scanner kind) {
    scan_input in;
    if (kind == scanner::self) {
        in.seq1 = random_letters(60000, 12);
        for (int i = 0; i < 60; ++i)
            std::copy_n(in.seq1.begin() + 1000 * i, 40, in.seq1.begin() + 1000 * i + 500);
        return in;
    }
    const int L1 = kind == scanner::two_sequences ? 2000 : 60000;
    in.seq1      = random_letters(L1, 13);
    in.seq2.assign(60000, N);
    for (int i = 0; i < 59; ++i)
        std::copy_n(in.seq1.begin() + (37 * i) % (L1 - 40), 40, in.seq2.begin() + 1000 * i + 100);
    return in;
}

void run_scan(scanner kind, const scan_input& in, feature* w) {
    const int L1 = static_cast<int>(in.seq1.size());
    const int L2 = static_cast<int>(in.seq2.size());
    switch (kind) {
    case scanner::two_sequences: {
        const int start = 0;
        Assemble(in.seq1.data(), L1, in.seq2.data(), L2, 1, nullptr, &L2, &start, w);
        break;
    }
    case scanner::self:
        AssembleSelf(in.seq1.data(), L1, w);
        break;
    case scanner::self_reverse:
        AssembleSelfReverse(in.seq1.data(), in.seq2.data(), L1, w);
        break;
    }
}

// A handler that captures the lists and fails at the nth call made by the sweeper (or by the
// flush, on the scanning thread).
bool g_fail_in_sweeper;
int g_fail_at;
std::atomic<int> g_sweeper_calls{0}, g_flush_calls{0};

void failing_handler(tuple_list* tl, const uint8_t* seq1, int L1, const uint8_t* seq2, int L2,
                     feature* w) {
    const bool by_sweeper = !pthread_equal(pthread_self(), g_test_thread);
    const int n           = ++(by_sweeper ? g_sweeper_calls : g_flush_calls);
    if (by_sweeper == g_fail_in_sweeper && n == g_fail_at)
        throw run_error(2, by_sweeper ? "sweep failed\n" : "flush failed\n");
    capture_list(tl, seq1, L1, seq2, L2, w);
}

struct failure_case {
    const char* name;
    scanner kind;
    bool in_sweeper;
    int nth;
};
void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name << (c.in_sweeper ? " (in the sweeper, call " : " (in the scanner, call ") << c.nth
        << ")";
}

const failure_case k_failure_cases[] = {
    {"two_sequences_first_sweep_call", scanner::two_sequences, true, 1},
    {"two_sequences_later_sweep_call", scanner::two_sequences, true, 20},
    {"two_sequences_flush", scanner::two_sequences, false, 2},
    {"self_sweep", scanner::self, true, 3},
    {"self_flush", scanner::self, false, 1},
    {"self_reverse_sweep", scanner::self_reverse, true, 5},
    {"self_reverse_flush", scanner::self_reverse, false, 1},
};

class HandlerFailure : public SeedTest, public ::testing::WithParamInterface<failure_case> {};

// The failure reaches the caller of the scanner once nothing of the scan runs any more; the
// worker keeps a chain that the next scan (or free_feature) takes care of, and that next scan
// finds what a fresh worker finds.
TEST_P(HandlerFailure, IsRethrownByTheScannerAfterTheSweeperEnded) {
    const failure_case& c = GetParam();
    const scan_input in   = repeats_input(c.kind);

    run_scan(c.kind, in, worker.get());
    const auto clean     = captured_tuples();
    size_t clean_by_kind = 0;
    for (const captured_list& l : g_captured)
        clean_by_kind += l.by_sweeper == c.in_sweeper;
    ASSERT_GE(clean_by_kind, static_cast<size_t>(c.nth)) << "the case needs that many calls";

    new_worker();
    g_captured.clear();
    g_fail_in_sweeper = c.in_sweeper;
    g_fail_at         = c.nth;
    g_sweeper_calls   = 0;
    g_flush_calls     = 0;
    ctx->handler      = failing_handler;
    try {
        run_scan(c.kind, in, worker.get());
        FAIL() << "no error";
    } catch (const run_error& e) {
        EXPECT_EQ(g_in_flight.load(), 0);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.text, c.in_sweeper ? "sweep failed\n" : "flush failed\n");
    }
    // Once the sweeper failed it handed nothing more over, nor did the flush run.
    EXPECT_EQ(c.in_sweeper ? g_sweeper_calls.load() : g_flush_calls.load(), c.nth);
    if (c.in_sweeper) {
        EXPECT_EQ(g_flush_calls.load(), 0);
    }
    // The list being handled when the handler failed is still chained from the worker.
    ASSERT_NE(worker->tl_head, nullptr);
    bool chained = false;
    for (tuple_list* tl = worker->tl_head->next; tl != nullptr; tl = tl->next)
        chained |= tl->head != nullptr;
    EXPECT_TRUE(chained);
    const int handed = static_cast<int>(g_captured.size());
    EXPECT_EQ(worker->nb_align_tested, handed);

    g_captured.clear();
    ctx->handler = capture_list;
    run_scan(c.kind, in, worker.get());
    EXPECT_EQ(captured_tuples(), clean);
    EXPECT_EQ(worker->tl_head, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlerFailure, ::testing::ValuesIn(k_failure_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// The worker's pool of tuples and tuple lists

template <typename Record> std::vector<const void*> chain_of(const Record* r) {
    std::vector<const void*> all;
    for (; r != nullptr; r = r->next)
        all.push_back(r);
    return all;
}

// The alignments of a worker with their tuples, by value, and the addresses of those tuples.
struct ma_copy {
    int left1, left2, right1, right2, score;
    std::vector<tuple_copy> tuples;
    bool operator==(const ma_copy&) const = default;
};
std::vector<ma_copy> alignments_of(const feature* w, std::vector<const void*>* addresses) {
    std::vector<ma_copy> all;
    for (const MA* ma = w->MA_head; ma != nullptr; ma = ma->next) {
        all.push_back({ma->left1, ma->left2, ma->right1, ma->right2, ma->score, {}});
        for (const tuple* t = ma->tuples; t != nullptr; t = t->next) {
            all.back().tuples.push_back({t->end, t->diag, t->size});
            addresses->push_back(t);
        }
    }
    return all;
}

class SeedPoolScan : public SeedTest, public ::testing::WithParamInterface<scanner> {};

// A worker scans the same input twice with hit processing, its alignments freed in between as
// the grouping and the filter free them. The second scan runs on records recycled from the first
// (their fields left as the first scan left them) and gives the same alignments; the records
// that went into alignments are never in the pool as well; and the pool holds exactly as many
// spare records after the second scan as after the first: repeated scans do not make it grow.
TEST_P(SeedPoolScan, RecycledRecordsGiveTheSameAlignmentsAndThePoolStaysBounded) {
    ctx->handler = nullptr;
    new_worker();
    feature* w = worker.get();
    // Next to the repeats that become alignments, shorter ones whose chains score too little.
    scan_input in = repeats_input(GetParam());
    for (int i = 0; i < 59; ++i) {
        if (GetParam() == scanner::self)
            std::copy_n(in.seq1.begin() + 1000 * i + 200, 18, in.seq1.begin() + 1000 * i + 800);
        else
            std::copy_n(in.seq1.begin() + (53 * i) % 1900, 18, in.seq2.begin() + 1000 * i + 600);
    }
    w->score_min.store(120);  // a 40-letter copy scores 200, an 18-letter one 90
    size_t spare[2] = {};
    std::vector<ma_copy> found[2];
    for (int run = 0; run < 2; ++run) {
        run_scan(GetParam(), in, w);
        std::vector<const void*> in_alignments;
        found[run] = alignments_of(w, &in_alignments);
        ASSERT_GT(found[run].size(), 30u);
        // Everything released has been taken back once the scan ends.
        EXPECT_EQ(w->pool.released, nullptr);
        std::vector<const void*> pooled = chain_of(w->pool.spare);
        std::sort(pooled.begin(), pooled.end());
        EXPECT_EQ(std::adjacent_find(pooled.begin(), pooled.end()), pooled.end());
        for (const void* t : in_alignments)
            EXPECT_FALSE(std::binary_search(pooled.begin(), pooled.end(), t));
        spare[run] = pooled.size();
        free_MA_list(w->MA_head);
        w->MA_head = w->MA_tail = nullptr;
    }
    EXPECT_EQ(found[1], found[0]);
    EXPECT_EQ(spare[1], spare[0]);
    if (VEDO_POOLS) {
        EXPECT_GT(spare[0], 0u);
    } else {
        EXPECT_EQ(spare[0], 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Scanners, SeedPoolScan,
                         ::testing::Values(scanner::two_sequences, scanner::self,
                                           scanner::self_reverse),
                         [](const auto& i) { return scanner_name(i.param); });

struct release_job {
    feature* w;
    std::vector<tuple*> tuples;
    std::vector<tuple_list*> lists;
};
void* release_all(void* arg) {
    release_job* job = static_cast<release_job*>(arg);
    for (tuple* t : job->tuples)
        release_tuple(job->w->pool, t);
    for (tuple_list* tl : job->lists)
        release_list(job->w->pool, tl);
    return nullptr;
}

// Records taken by the scanner's thread and released on another one come back, once that thread
// has been joined, to the scanner's thread, tuples and lists alike; so do records made elsewhere
// (CreateTuple, CreateTupleList). A record taken again may be freed by whoever holds it.
TEST_F(SeedTest, PoolRecordsReleasedOnAnotherThreadAreTakenAgain) {
    feature* w = worker.get();
    release_job job{w, {}, {}};
    for (int i = 0; i < 100; ++i)
        job.tuples.push_back(take_tuple(w->pool));
    job.tuples.push_back(CreateTuple(1, 2, 3));
    for (int i = 0; i < 40; ++i)
        job.lists.push_back(take_list(w->pool));
    job.lists.push_back(CreateTupleList());
    pthread_t other;
    ASSERT_EQ(pthread_create(&other, nullptr, release_all, &job), 0);
    pthread_join(other, nullptr);
    reclaim_released(w->pool);

    // Taken again as tuples and lists in turn.
    std::vector<void*> released(job.tuples.begin(), job.tuples.end());
    released.insert(released.end(), job.lists.begin(), job.lists.end());
    std::vector<void*> again;
    for (size_t i = 0; i < released.size(); ++i) {
        if (i % 2 == 0) {
            tuple* t = take_tuple(w->pool);
            *t       = tuple{nullptr, 1, 2, 3};
            again.push_back(t);
        } else {
            tuple_list* tl = take_list(w->pool);
            *tl            = tuple_list{nullptr, nullptr, -1};
            again.push_back(tl);
        }
    }
    if (VEDO_POOLS) {
        // Most recently released first, and nothing new was made.
        EXPECT_TRUE(std::equal(again.begin(), again.end(), released.rbegin()));
        EXPECT_EQ(w->pool.spare, nullptr);
    }
    // Half back to the pool, half freed as the alignments' tuples are; the worker frees the rest.
    size_t kept = 0;
    for (size_t i = 0; i < again.size(); ++i) {
        if (i % 4 < 2) {
            release_record(w->pool, again[i]);
            ++kept;
        } else {
            std::free(again[i]);
        }
    }
    if (VEDO_POOLS) {
        EXPECT_EQ(chain_of(w->pool.released).size(), kept);
    }
}

// A sweep on the scanning thread comes just after the reclaim that counted the walk's records:
// what it releases serves the next stretch of the walk whole, nothing freed and made again, and
// the reclaim after that stretch sizes the pool by what it took.
TEST_F(SeedTest, RecordsAnInlineSweepReleasedServeTheWalkAfterIt) {
    if (!VEDO_POOLS) GTEST_SKIP() << "without pools every record is freed at once";
    record_pool& p = worker->pool;
    const long n   = 3 * POOL_RESERVE;
    std::vector<void*> walked;
    for (long i = 0; i < n; ++i)
        walked.push_back(take_tuple(p));
    reclaim_released(p);  // before the sweep
    for (void* r : walked)
        release_record(p, r);  // the sweep hands every list over
    take_back_released(p);
    EXPECT_EQ(p.spare_count, n);

    std::vector<void*> again;
    for (long i = 0; i < n; ++i)
        again.push_back(i % 2 == 0 ? static_cast<void*>(take_tuple(p)) : take_list(p));
    EXPECT_EQ(p.spare, nullptr);
    std::sort(walked.begin(), walked.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, walked) << "records made anew";

    for (void* r : again)
        release_record(p, r);
    reclaim_released(p);  // twice what was taken is kept
    EXPECT_EQ(p.spare_count, n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A chunk met again in a one-file run

struct own_chunk_case {
    const char* name;
    bool reverse;
    int criterion;
};

void PrintTo(const own_chunk_case& c, std::ostream* os) {
    *os << c.name;
}

const own_chunk_case k_own_chunk_cases[] = {
    {"forward", false, 2},
    {"reverse", true, 2},
    {"forward_single_hit_test", false, 1},
    {"reverse_single_hit_test", true, 1},
};

class OwnChunk : public SeedTest, public ::testing::WithParamInterface<own_chunk_case> {};

// In a one-file run of several chunks, a chunk scanned against itself gives exactly the chains
// of the one-chunk self scan of that strand: no trivial match of each letter with itself on the
// forward strand, every inverted repeat on the reverse one. The other chunk is scanned as usual.
TEST_P(OwnChunk, ChainsAreThoseOfTheSelfScan) {
    const own_chunk_case& c = GetParam();
    const std::string dir   = data_dir();
    if (dir.empty()) GTEST_SKIP() << "real sequences not found (VEDO_DATA)";
    const std::vector<uint8_t> s     = read_fasta(dir + "/lambda_virus.fa");
    const std::vector<uint8_t> other = read_fasta(dir + "/MT-human.fa");
    const int L                      = static_cast<int>(s.size());
    std::vector<uint8_t> rev(s.rbegin(), s.rend());
    for (uint8_t& b : rev)
        b = static_cast<uint8_t>(b < 4 ? 3 - b : b);
    const uint8_t* seq1   = c.reverse ? rev.data() : s.data();
    ctx->opt.hitcriterion = c.criterion;

    new_worker();
    worker->reverse   = c.reverse;
    worker->score_min = 40;
    if (c.reverse)
        AssembleSelfReverse(seq1, s.data(), L, worker.get());
    else
        AssembleSelf(seq1, L, worker.get());
    std::vector<std::vector<tuple_copy>> self = captured_tuples();
    ASSERT_GT(self.size(), 5u);

    // The file: another sequence, then the same one as chunk 1.
    std::vector<uint8_t> data2 = other;
    data2.insert(data2.end(), s.begin(), s.end());
    const int start[2] = {0, static_cast<int>(other.size())};
    const int size[2]  = {static_cast<int>(other.size()), L};
    ctx->nb_files      = 1;
    g_captured.clear();
    new_worker();
    worker->reverse   = c.reverse;
    worker->chunk1    = 1;
    worker->score_min = 40;
    Assemble(seq1, L, data2.data(), static_cast<int>(data2.size()), 2, nullptr, size, start,
             worker.get());
    std::vector<std::vector<tuple_copy>> own;
    for (captured_list& l : g_captured) {
        if (l.chunk2 != 1) continue;
        // The self scan counts diagonals from 0, the chunked scan from L1.
        if (!c.reverse)
            for (tuple_copy& t : l.tuples)
                t.diag -= L;
        own.push_back(l.tuples);
    }
    EXPECT_EQ(own, self);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnChunk, ::testing::ValuesIn(k_own_chunk_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// A walk split into pieces gives the single walk's lists, alignments and order

struct split_case {
    const char* name;
    scanner kind;
    int pieces;
    int warm_up;  // letters walked before each piece; 0: none, so every border is walked again
    int criterion;
    bool live = false;  // the diagonals in the table of live diagonals rather than direct tables
};

void PrintTo(const split_case& c, std::ostream* os) {
    *os << c.name;
}

const split_case k_split_cases[] = {
    {"two_sequences_2", scanner::two_sequences, 2, 4096, 2},
    {"two_sequences_7", scanner::two_sequences, 7, 4096, 2},
    {"two_sequences_7_again", scanner::two_sequences, 7, 0, 2},
    {"two_sequences_single_hits", scanner::two_sequences, 5, 4096, 1},
    {"two_sequences_single_hits_again", scanner::two_sequences, 5, 0, 1},
    {"self_6", scanner::self, 6, 4096, 2},
    {"self_6_again", scanner::self, 6, 0, 2},
    {"self_reverse_6", scanner::self_reverse, 6, 4096, 2},
    {"self_reverse_6_again", scanner::self_reverse, 6, 0, 1},
    {"two_sequences_7_live", scanner::two_sequences, 7, 4096, 2, true},
    {"two_sequences_single_hits_live", scanner::two_sequences, 5, 4096, 1, true},
    {"two_sequences_single_hits_again_live", scanner::two_sequences, 5, 0, 1, true},
    {"self_6_live", scanner::self, 6, 4096, 2, true},
    {"self_reverse_6_again_live", scanner::self_reverse, 6, 0, 1, true},
};

// Sequence 1 holds an element repeated ten times; sequence 2 (or the second half of the
// sequence of a self scan) is a copy of it with 8 % substitutions, so that long chains and
// several lists at once cross every border and every sweep.
scan_input split_input(scanner kind) {
    std::mt19937 rng(77);
    std::vector<uint8_t> base = random_letters(40000, 78);
    const std::vector<uint8_t> element(base.begin(), base.begin() + 600);
    // Copies around the sweep at 16384 keep many lists unfinished there.
    for (int i = 1; i <= 10; ++i)
        std::copy(element.begin(), element.end(), base.begin() + 3700 * i);
    std::copy(element.begin(), element.end(), base.begin() + 16000);
    std::vector<uint8_t> copy = base;
    for (uint8_t& b : copy)
        if (rng() % 100 < 8) b = transversion(b);
    // No hit before the sweep at 32768: the newest list is finished there.
    std::fill(copy.begin() + 31000, copy.begin() + 33500, N);
    scan_input in;
    if (kind == scanner::two_sequences) {
        in.seq1 = base;
        in.seq2 = copy;
    } else if (kind == scanner::self) {
        in.seq1 = base;
        in.seq1.insert(in.seq1.end(), copy.begin(), copy.end());
    } else {
        // The reverse self scan pairs the reverse complement of a sequence with the sequence.
        in.seq2 = base;
        std::vector<uint8_t> rc(copy.rbegin(), copy.rend());
        for (uint8_t& b : rc)
            if (b < 4) b = static_cast<uint8_t>(3 - b);
        in.seq2.insert(in.seq2.end(), rc.begin(), rc.end());
        in.seq1.assign(in.seq2.rbegin(), in.seq2.rend());
        for (uint8_t& b : in.seq1)
            if (b < 4) b = static_cast<uint8_t>(3 - b);
    }
    return in;
}

struct walk_alignment {
    int left1, left2, right1, right2, score;
    bool operator==(const walk_alignment&) const = default;
};
std::ostream& operator<<(std::ostream& os, const walk_alignment& m) {
    return os << "[" << m.left1 << "," << m.right1 << ") x [" << m.left2 << "," << m.right2
              << ") score " << m.score;
}
std::vector<walk_alignment> alignments_of(const feature* w) {
    std::vector<walk_alignment> out;
    for (const MA* m = w->MA_head; m != nullptr; m = m->next)
        out.push_back({m->left1, m->left2, m->right1, m->right2, m->score});
    return out;
}
std::vector<long> counters_of(const feature* w) {
    return {w->nb_single_hit,   w->nb_single_hit_tests, w->nb_single_hit_ext,
            w->nb_chains_built, w->nb_align_tested,     w->nb_align_detected};
}

// The job of piece r of case c over in (sequence 2 of length L2 at seq2).
piece_job split_job(const split_case& c, const scan_input& in, const uint8_t* seq2, int L2, int r) {
    piece_job job{};
    job.seq1      = in.seq1.data();
    job.L1        = static_cast<int>(in.seq1.size());
    job.seq2      = seq2;
    job.L2        = L2;
    job.mode      = c.kind == scanner::two_sequences ? 0 : c.kind == scanner::self_reverse ? 1 : 2;
    job.from      = static_cast<int>(int64_t{L2} * r / c.pieces);
    job.to        = static_cast<int>(int64_t{L2} * (r + 1) / c.pieces);
    job.warm_from = std::max(0, job.from - c.warm_up);
    job.index     = r;
    job.total     = L2;
    return job;
}

// The walk of case c, whole or in pieces, with workers made as a search makes them (threshold 40).
class SplitWalkTest : public SeedTest, public ::testing::WithParamInterface<split_case> {
  protected:
    void SetUp() override {
        SeedTest::SetUp();
        const split_case& c        = GetParam();
        ctx->log                   = nullptr;
        ctx->opt.hitcriterion      = c.criterion;
        ctx->direct_diagonal_slots = c.live ? 0 : DIRECT_DIAGONAL_SLOTS;
        in                         = split_input(c.kind);
        L2   = static_cast<int>(c.kind == scanner::two_sequences ? in.seq2.size() : in.seq1.size());
        seq2 = c.kind == scanner::self ? in.seq1.data() : in.seq2.data();
    }
    // A fresh worker for the single walk or the assembly.
    void fresh_worker() {
        new_worker();
        worker->score_min = 40;
    }
    // Walks the pieces into out, each with a worker of its own (kept in workers).
    void walk_pieces(std::vector<piece_result>& out, std::vector<worker_ptr>& workers) {
        const split_case& c = GetParam();
        out.assign(static_cast<size_t>(c.pieces), piece_result{});
        for (int r = 0; r < c.pieces; ++r) {
            workers.push_back(search_worker(*ctx));
            feature* w   = workers.back().get();
            w->score_min = 40;
            w->dots_done = 80;
            scan_piece(split_job(c, in, seq2, L2, r), w, &out[static_cast<size_t>(r)]);
        }
    }

    scan_input in;
    int L2              = 0;
    const uint8_t* seq2 = nullptr;
};

class SplitWalk : public SplitWalkTest {};

TEST_P(SplitWalk, PiecesGiveTheAlignmentsOfTheSingleWalkInItsOrder) {
    const split_case& c = GetParam();
    ctx->handler        = nullptr;
    fresh_worker();
    run_scan(c.kind, in, worker.get());
    const std::vector<walk_alignment> single = alignments_of(worker.get());
    const std::vector<long> counted          = counters_of(worker.get());
    ASSERT_GT(single.size(), 20u);

    std::vector<piece_result> pieces;
    std::vector<worker_ptr> workers;
    walk_pieces(pieces, workers);
    fresh_worker();
    assemble_pieces(pieces, worker.get());
    EXPECT_EQ(alignments_of(worker.get()), single);
    EXPECT_EQ(counters_of(worker.get()), counted);

    // The lists themselves, tuple for tuple. A piece walked again has handed its own lists to
    // the handler once already: the capture cannot take them back, the alignments above can.
    if (c.warm_up == 0) return;
    ctx->handler = capture_list;
    g_captured.clear();
    fresh_worker();
    run_scan(c.kind, in, worker.get());
    std::vector<std::vector<tuple_copy>> whole = captured_tuples();
    g_captured.clear();
    walk_pieces(pieces, workers);
    fresh_worker();
    assemble_pieces(pieces, worker.get());
    std::vector<std::vector<tuple_copy>> stitched = captured_tuples();
    auto by_tuples = [](const std::vector<tuple_copy>& x, const std::vector<tuple_copy>& y) {
        return std::lexicographical_compare(
            x.begin(), x.end(), y.begin(), y.end(), [](const tuple_copy& a, const tuple_copy& b) {
                return std::tie(a.end, a.diag, a.size) < std::tie(b.end, b.diag, b.size);
            });
    };
    std::sort(whole.begin(), whole.end(), by_tuples);
    std::sort(stitched.begin(), stitched.end(), by_tuples);
    EXPECT_EQ(stitched, whole);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitWalk, ::testing::ValuesIn(k_split_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// The table of live diagonals, which drops what can no longer count and is purged (and, on the
// repeats, grown) along these walks, gives the lists of the direct tables tuple for tuple and in
// their order, with the same counters and alignments: on every scanner, with either criterion.
struct live_case {
    const char* name;
    scanner kind;
    int criterion;
    bool repeats;  // sequence 1 full of copies of one element: many diagonals live at once
};
void PrintTo(const live_case& c, std::ostream* os) {
    *os << c.name;
}
const live_case k_live_cases[] = {
    {"two_sequences", scanner::two_sequences, 2, false},
    {"two_sequences_single_hits", scanner::two_sequences, 1, false},
    {"two_sequences_repeats", scanner::two_sequences, 2, true},
    {"two_sequences_repeats_single_hits", scanner::two_sequences, 1, true},
    {"self", scanner::self, 2, false},
    {"self_single_hits", scanner::self, 1, false},
    {"self_reverse", scanner::self_reverse, 2, false},
    {"self_reverse_single_hits", scanner::self_reverse, 1, false},
};

// Sequence 1 of split_input with 600 copies of a 60-letter element, 3 % substituted each, and
// sequence 2 with 200 more in a row: each window of an element hits hundreds of diagonals, and
// more than a thousand are live at once.
scan_input repeats_of_an_element() {
    std::mt19937 rng(91);
    scan_input in                    = split_input(scanner::two_sequences);
    const std::vector<uint8_t> motif = random_letters(60, 92);
    auto place                       = [&](std::vector<uint8_t>& s, int at) {
        for (size_t i = 0; i < motif.size(); ++i)
            s[static_cast<size_t>(at) + i] = rng() % 100 < 3 ? transversion(motif[i]) : motif[i];
    };
    for (int k = 0; k < 600; ++k)
        place(in.seq1, 200 + 61 * k);
    for (int k = 0; k < 200; ++k)
        place(in.seq2, 1000 + 67 * k);
    return in;
}

// The table itself, against a plain map of every slot written, on a walk of random hits: every
// entry the walk could still see reads as written (and an absent one as none), whatever was
// purged or grown or emptied between.
struct table_case {
    const char* name;
    int keys;      // slot numbers drawn from [0, keys)
    int per_step;  // writes per position of the walk
    int window;    // the hit window: entries older than this may go
    int clear_every;
};
void PrintTo(const table_case& c, std::ostream* os) {
    *os << c.name;
}
const table_case k_table_cases[] = {
    {"few_live", 1 << 30, 2, 140, 0},
    {"neighbours", 4000, 8, 140, 0},
    {"many_live_grows", 1 << 18, 40, 200, 0},
    {"emptied_by_chunk", 1 << 16, 10, 140, 3000},
};

class LiveDiagonalTable : public ::testing::TestWithParam<table_case> {};

TEST_P(LiveDiagonalTable, ReadsAsAPlainMapOfTheLiveSlots) {
    const table_case& c = GetParam();
    std::mt19937 rng(5);
    diagonal_table t;
    diagonal_table_reserve(t);
    std::map<uint32_t, diagonal_entry> written;
    std::vector<tuple> tuples(16);
    auto check = [&](int pos) {
        const int bound = pos - c.window;
        for (const auto& [key, v] : written) {
            const diagonal_entry* e = diagonal_find(t, key);
            if (diagonal_expired(v, bound)) continue;  // may be gone, or still there
            ASSERT_NE(e, nullptr) << "slot " << key << " at " << pos;
            ASSERT_EQ(e->pos, v.pos);
            if (v.pos > 0) {
                ASSERT_EQ(e->ptr, v.ptr);
                ASSERT_EQ(e->end, v.end);
            }
        }
        for (int i = 0; i < 50; ++i) {
            const uint32_t key = static_cast<uint32_t>(rng() % static_cast<unsigned>(c.keys));
            if (written.count(key) == 0) {
                ASSERT_EQ(diagonal_find(t, key), nullptr);
            }
        }
    };
    for (int pos = 1; pos < 30000; ++pos) {
        if (c.clear_every > 0 && pos % c.clear_every == 0) {
            diagonal_table_clear(t);
            written.clear();
            ASSERT_EQ(t.count, 0u);
        }
        for (int i = 0; i < c.per_step; ++i) {
            const uint32_t key   = static_cast<uint32_t>(rng() % static_cast<unsigned>(c.keys));
            diagonal_entry& e    = diagonal_insert(t, key, pos - c.window);
            diagonal_entry& want = written[key];
            // A hit waiting for a second one, or one pointing to a tuple (some extended ahead).
            if (rng() % 3 == 0) {
                e.pos = (pos + static_cast<int>(rng() % 20)) | INT_MIN;
            } else {
                e.pos = pos;
                e.ptr = &tuples[rng() % tuples.size()];
                e.end = pos + (rng() % 10 == 0 ? static_cast<int>(rng() % 3000) : 0);
            }
            want.pos = e.pos;
            want.ptr = e.ptr;
            want.end = e.end;
        }
        if (pos % 2999 == 0) check(pos);
    }
    check(30000);
    EXPECT_GT(t.purges, 0);
    if (std::string(c.name) == "many_live_grows") {
        EXPECT_GT(t.growths, 0);
    }
    free_diagonal_table(t);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveDiagonalTable, ::testing::ValuesIn(k_table_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// Once the epochs run out, the table starts them again with nothing left over: emptied by a
// chunk or by a purge, what was there before does not come back.
TEST(LiveDiagonalTableEpochs, RestartLeavesNothingBehind) {
    for (const bool by_purge : {false, true}) {
        SCOPED_TRACE(by_purge ? "purge" : "clear");
        diagonal_table t;
        diagonal_table_reserve(t);
        t.epoch = uint64_t{0xFFFFFFFDu} << 32;
        for (uint32_t key = 0; key < 100; ++key)
            diagonal_insert(t, key * 7, 0).pos = 5;
        if (by_purge) {
            diagonal_table_purge(t, 10);  // every entry expired
        } else {
            diagonal_table_clear(t);
        }
        EXPECT_EQ(t.count, 0u);
        diagonal_insert(t, 3, 0).pos = 9;
        diagonal_table_clear(t);  // the epochs run out here
        EXPECT_EQ(t.epoch >> 32, 1u);
        for (uint32_t key = 0; key < 100; ++key)
            ASSERT_EQ(diagonal_find(t, key * 7), nullptr) << key;
        // The epochs go on from the restart without meeting the old tags.
        for (int round = 0; round < 5; ++round) {
            diagonal_insert(t, 3, 0).pos = 9;
            diagonal_table_clear(t);
            for (uint32_t key = 0; key < 100; ++key)
                ASSERT_EQ(diagonal_find(t, key * 7), nullptr) << key;
        }
        free_diagonal_table(t);
    }
}

class LiveDiagonals : public SeedTest, public ::testing::WithParamInterface<live_case> {};

TEST_P(LiveDiagonals, GiveTheListsOfTheDirectTables) {
    const live_case& c    = GetParam();
    ctx->log              = nullptr;
    ctx->opt.hitcriterion = c.criterion;
    const scan_input in   = c.repeats ? repeats_of_an_element() : split_input(c.kind);
    struct walked {
        std::vector<std::vector<tuple_copy>> lists;
        std::vector<walk_alignment> alignments;
        std::vector<long> counters;
    };
    auto walk = [&](bool live, tuple_list_handler handler) {
        ctx->direct_diagonal_slots = live ? 0 : DIRECT_DIAGONAL_SLOTS;
        ctx->handler               = handler;
        g_captured.clear();
        new_worker();
        worker->score_min = 40;
        run_scan(c.kind, in, worker.get());
        return walked{captured_tuples(), alignments_of(worker.get()), counters_of(worker.get())};
    };
    const walked direct = walk(false, capture_list);
    const walked live   = walk(true, capture_list);
    ASSERT_GT(direct.lists.size(), 20u);
    EXPECT_EQ(live.lists, direct.lists);
    EXPECT_EQ(live.counters, direct.counters);
    const diagonal_table& t = worker->diagonals;
    EXPECT_GT(t.purges, 0) << "nothing was ever dropped";
    if (c.repeats) {
        EXPECT_GT(t.growths, 0) << "the table never grew";
    }
    EXPECT_EQ(t.count, 0u) << "the table is left empty";

    const walked direct_aligned = walk(false, nullptr);
    const walked live_aligned   = walk(true, nullptr);
    ASSERT_FALSE(direct_aligned.alignments.empty());
    EXPECT_EQ(live_aligned.alignments, direct_aligned.alignments);
    EXPECT_EQ(live_aligned.counters, direct_aligned.counters);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveDiagonals, ::testing::ValuesIn(k_live_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// Hit processing that fails at its nth call (0: never); every call is counted.
std::atomic<int> g_processing_calls{0};
int g_processing_fails_at = 0;
int g_walked_calls        = 0;  // calls made by the walks of the pieces, the assembly's after
tuple_list_handler g_processing_inner = process_tuple_list;  // what a call that does not fail does
void failing_processing(tuple_list* tl, const uint8_t* seq1, int L1, const uint8_t* seq2, int L2,
                        feature* w) {
    if (++g_processing_calls == g_processing_fails_at) throw run_error(2, "processing failed\n");
    g_processing_inner(tl, seq1, L1, seq2, L2, w);
}

// The sweeps of a pool's scan (--threads), on the scanning thread.

class InlineSweeps : public SeedTest, public ::testing::WithParamInterface<scanner> {};

// The sweeps of a pool's scan hand over, on the scanning thread, the lists the sweeper thread of
// another scan hands over, in the same order; a failure of one of them (a sweep at 16384 and
// later, or the flush) reaches the caller with the worker's chain left for its next scan, which
// finds the same lists again.
TEST_P(InlineSweeps, HandOverTheSweeperThreadsListsInItsOrder) {
    const scan_input in = repeats_input(GetParam());
    ctx->opt.threads    = 0;
    run_scan(GetParam(), in, worker.get());
    const auto by_thread = captured_tuples();
    ASSERT_GT(by_thread.size(), 20u);
    ASSERT_TRUE(std::any_of(g_captured.begin(), g_captured.end(),
                            [](const captured_list& c) { return c.by_sweeper; }));
    const long tested = worker->nb_align_tested;

    ctx->opt.threads = 1;
    new_worker();
    g_captured.clear();
    run_scan(GetParam(), in, worker.get());
    EXPECT_EQ(captured_tuples(), by_thread);
    EXPECT_TRUE(std::none_of(g_captured.begin(), g_captured.end(),
                             [](const captured_list& c) { return c.by_sweeper; }));
    EXPECT_EQ(worker->nb_align_tested, tested);

    const int total    = static_cast<int>(by_thread.size());
    ctx->handler       = failing_processing;
    g_processing_inner = capture_list;
    for (const int nth : {1, total / 2, total}) {
        SCOPED_TRACE(nth);
        new_worker();
        g_captured.clear();
        g_processing_calls    = 0;
        g_processing_fails_at = nth;
        EXPECT_THROW(run_scan(GetParam(), in, worker.get()), run_error);
        EXPECT_EQ(g_processing_calls.load(), nth);
        EXPECT_EQ(worker->nb_align_tested, nth - 1);
        g_captured.clear();
        g_processing_fails_at = 0;
        run_scan(GetParam(), in, worker.get());
        EXPECT_EQ(captured_tuples(), by_thread);
        EXPECT_EQ(worker->tl_head, nullptr);
    }
}

// The same on a real pair, whose lists are not handed over in the order they were made.
TEST_F(SeedTest, InlineSweepsOnRealSequencesHandOverTheSweeperThreadsLists) {
    const std::string dir = data_dir();
    if (dir.empty()) GTEST_SKIP() << "real sequences not found (VEDO_DATA)";
    const std::vector<uint8_t> s1 = read_fasta(dir + "/Hpylori_26695_Eslice.fa");
    const std::vector<uint8_t> s2 = read_fasta(dir + "/Hpylori_J99_Eslice.fa");
    ASSERT_GT(s2.size(), 200000u);
    const int L1    = static_cast<int>(s1.size());
    const int L2    = static_cast<int>(s2.size());
    const int start = 0;
    std::vector<std::vector<tuple_copy>> runs[2];
    for (const int threads : {0, 1}) {
        ctx->opt.threads = threads;
        new_worker();
        g_captured.clear();
        Assemble(s1.data(), L1, s2.data(), L2, 1, nullptr, &L2, &start, worker.get());
        runs[threads] = captured_tuples();
    }
    ASSERT_GT(runs[0].size(), 100u);
    EXPECT_EQ(runs[1], runs[0]);
}

INSTANTIATE_TEST_SUITE_P(Scanners, InlineSweeps,
                         ::testing::Values(scanner::two_sequences, scanner::self,
                                           scanner::self_reverse),
                         [](const auto& i) { return scanner_name(i.param); });

class SplitWalkFailure : public SplitWalkTest {};

// Hit processing fails in a sweep or at the end of a piece's walk, or in the assembly's
// hand-over of a stitched list: the failure reaches the caller, and the pieces, their workers and
// the assembling worker then free every record they hold once (a list held by a piece and still
// chained from its worker was freed twice, one lost was leaked: AddressSanitizer tells either).
TEST_P(SplitWalkFailure, LeavesEveryRecordToOneOwner) {
    g_processing_inner = process_tuple_list;
    ctx->handler       = failing_processing;

    // Whether the walks and the assembly failed with hit processing failing at call fails_at.
    auto walk_and_assemble = [&](int fails_at) {
        g_processing_calls    = 0;
        g_processing_fails_at = fails_at;
        std::vector<piece_result> pieces;
        std::vector<worker_ptr> workers;
        bool failed = false;
        try {
            walk_pieces(pieces, workers);
            g_walked_calls = g_processing_calls.load();
            fresh_worker();
            assemble_pieces(pieces, worker.get());
        } catch (const run_error& e) {
            EXPECT_EQ(e.text, "processing failed\n");
            failed = true;
        }
        for (piece_result& p : pieces)
            free_piece_result(&p);
        return failed;
    };
    ASSERT_FALSE(walk_and_assemble(0));
    const int calls = g_processing_calls.load();
    ASSERT_GT(calls, 8);
    for (int n : {1, 2, calls / 4, calls / 2, 3 * calls / 4, calls - 1, calls})
        EXPECT_TRUE(walk_and_assemble(n))
            << "hit processing failing at call " << n << " of " << calls;
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitWalkFailure, ::testing::ValuesIn(k_split_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// --seeds auto and the cost forecast

namespace {

search_shape shape_of(double length1, double length2, double gc, int reverse = 2,
                      bool self = false) {
    search_shape s;
    s.length1  = length1;
    s.length2  = length2;
    s.scanned1 = length1;
    s.longest1 = length1;  // one sequence
    for (double* f : {s.f0, s.f1}) {
        f[0] = f[3] = (1 - gc) / 2;
        f[1] = f[2] = gc / 2;
    }
    s.reverse = reverse;
    s.self    = self;
    return s;
}

struct ChoiceCase {
    const char* name;
    search_shape shape;
    int weight;
    bool bounded = false;  // the heavier pair's index would outgrow the first sequence
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

const ChoiceCase k_choice_cases[] = {
    {"mitochondria", shape_of(16569, 16499, 0.44), 18},
    {"lambda_self", shape_of(48502, 48502, 0.50, 2, true), 18},
    {"pylori_slices", shape_of(275287, 265111, 0.39), 20},
    {"ecoli_pair", shape_of(4639675, 4938920, 0.507), 24},
    // 3 Mb: 2.9 hits per base with 22 bits on both strands, 1.4 on one.
    {"both_strands", shape_of(3e6, 3e6, 0.5), 24},
    {"forward_only", shape_of(3e6, 3e6, 0.5, 0), 22},
    {"reverse_only", shape_of(3e6, 3e6, 0.5, 1), 22},
    // A skewed composition makes agreements likelier: heavier seeds at the same length.
    {"uniform_1mb", shape_of(1e6, 1e6, 0.5), 22},
    {"at_rich_1mb", shape_of(1e6, 1e6, 0.2), 28},
    // Only the first file's length counts per base of the second.
    {"long_second", shape_of(16569, 3e9, 0.5), 18},
    // 28 bits would take 1 GiB a pattern and strand for 100 Mb, over 8 bytes a letter.
    {"genome_100mb", shape_of(1e8, 1e8, 0.5), 26, true},
    {"genome_100mb_gc41", shape_of(1e8, 1e8, 0.41), 26, true},
    {"genome_40mb", shape_of(4e7, 4e7, 0.41), 26, true},
    {"genome_20mb", shape_of(2e7, 2e7, 0.41), 26},
    // None reaches 2: the heaviest.
    {"beyond_the_table", shape_of(1e10, 1e10, 0.5), 30},
};

class SeedChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SeedChoice, TakesTheLightestPairWithinTheBound) {
    const ChoiceCase& c     = GetParam();
    const auto_seeds chosen = choose_seeds(c.shape);
    ASSERT_EQ(chosen.seeds.count, 2);
    EXPECT_EQ(chosen.weight, c.weight);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(chosen.seeds.weight[k], c.weight) << chosen.seeds.pattern[k];
        EXPECT_NE(chosen.seeds.pattern[k].find('#'), std::string::npos);
    }
    EXPECT_NE(chosen.seeds.pattern[0].find('@'), std::string::npos);
    EXPECT_DOUBLE_EQ(chosen.hits_per_base, seed_hits_per_base(chosen.seeds, c.shape));
    EXPECT_EQ(chosen.bounded, c.bounded);
    if (c.bounded) {
        EXPECT_GT(chosen.hits_per_base, AUTO_SEED_HITS_PER_BASE);
        EXPECT_LE(
            index_table_bytes(c.weight, c.shape.longest1),
            std::max(AUTO_SEED_INDEX_FLOOR, AUTO_SEED_INDEX_BYTES_PER_LETTER * c.shape.longest1));
        EXPECT_GT(index_table_bytes(c.weight + 2, c.shape.longest1),
                  AUTO_SEED_INDEX_BYTES_PER_LETTER * c.shape.longest1);
    } else if (c.weight < 30) {
        EXPECT_LE(chosen.hits_per_base, AUTO_SEED_HITS_PER_BASE);
    }
    // The lighter pair of the table would pass the bound (the default pair at 18 bits has no
    // lighter one).
    if (c.weight > 18) {
        EXPECT_GT(chosen.hits_per_base * 4, AUTO_SEED_HITS_PER_BASE);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SeedChoice, ::testing::ValuesIn(k_choice_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// The default pair is the table's first: small files search as without --seeds auto.
TEST(SeedChoiceTable, StartsWithTheDefaultPair) {
    const auto_seeds chosen = choose_seeds(shape_of(1000, 1000, 0.5));
    const seed_set defaults = options{}.seeds;
    ASSERT_EQ(chosen.seeds.count, defaults.count);
    for (int k = 0; k < defaults.count; ++k)
        EXPECT_EQ(chosen.seeds.pattern[k], defaults.pattern[k]);
}

// The rate of agreeing windows against a count over every pair of windows of two random
// sequences of skewed compositions.
TEST(SeedHitRate, MatchesTheCountOfAgreeingWindows) {
    const double f0[4] = {0.35, 0.15, 0.2, 0.3}, f1[4] = {0.1, 0.4, 0.3, 0.2};
    const seed_set seeds = make_seed_set({"#@-#", "@@#"});
    const int n          = 3000;
    std::vector<uint8_t> s0(n), s1(n);
    uint64_t state = 12345;
    draw_letters(state, f0, s0.data(), n);
    draw_letters(state, f1, s1.data(), n);
    options o;
    o.seeds = seeds;
    search_context ctx;
    ctx.opt      = o;
    double count = 0, pairs = 0;
    for (int k = 0; k < seeds.count; ++k) {
        const int span = seeds.span[k];
        std::vector<int> c0, c1;
        for (int p = 0; p + span <= n; ++p) {
            c0.push_back(motif_code(seeds, k, ctx.unseedable, s0.data() + p));
            c1.push_back(motif_code(seeds, k, ctx.unseedable, s1.data() + p));
        }
        for (int a : c0)
            for (int b : c1)
                count += a == b;
        pairs = static_cast<double>(c0.size()) * static_cast<double>(c1.size());
    }
    const double expected = seed_hit_rate(seeds, f0, f1) * pairs;
    // Windows overlap, so the count varies more than a Poisson one: 5 % of about 1.5e6.
    EXPECT_NEAR(count, expected, 0.05 * expected);
    // Both strands of a search over the same letters: twice; the forward one of a self
    // comparison once only.
    search_shape s;
    s.length1 = s.length2 = s.scanned1 = n;
    for (int a = 0; a < 4; ++a) {
        s.f0[a] = f0[a];
        s.f1[a] = f1[a];
    }
    EXPECT_DOUBLE_EQ(expected_seed_hits(seeds, s), 2 * seed_hit_rate(seeds, f0, f1) * n * n);
    s.self = true;
    EXPECT_DOUBLE_EQ(expected_seed_hits(seeds, s), 1.5 * seed_hit_rate(seeds, f0, f1) * n * n);
}

TEST(CostForecast, WarnsAboveAProcessorHourOnly) {
    const seed_set defaults = options{}.seeds;
    // The E. coli pair: about 3.5e8 hits, under a minute.
    const search_shape ecoli  = shape_of(4639675, 4938920, 0.507);
    const cost_forecast small = forecast_cost(defaults, ecoli);
    EXPECT_GT(small.hits, 3e8);
    EXPECT_LT(small.hits, 4e8);
    EXPECT_EQ(forecast_warning(small, false), "");
    // 100 Mb against 100 Mb: hours with the default seeds, a minute with the 26-bit pair (28 bits
    // would index 100 Mb in 1 GiB a pattern and strand).
    const search_shape genome = shape_of(1e8, 1e8, 0.5);
    const cost_forecast large = forecast_cost(defaults, genome);
    EXPECT_GT(large.seconds, FORECAST_WARNING_SECONDS);
    EXPECT_EQ(large.alternative.weight, 26);
    EXPECT_EQ(forecast_warning(large, false),
              "about 1.5e+11 chance seed hits are expected, about 5 processor hours; --seeds auto "
              "would take 26-bit seeds: 6e+08 hits, about 66 processor seconds");
    // With the seeds of --seeds auto in force, no alternative to offer.
    EXPECT_EQ(
        forecast_warning(large, true),
        "about 1.5e+11 chance seed hits are expected, about 5 processor hours (with the seeds "
        "of --seeds auto)");
    // One job of a split run forecasts its own share of the first file.
    search_shape job         = genome;
    job.scanned1             = genome.length1 / 100;
    const cost_forecast part = forecast_cost(defaults, job);
    EXPECT_DOUBLE_EQ(part.hits, large.hits / 100);
    EXPECT_EQ(forecast_warning(part, false), "");
}

}  // namespace
