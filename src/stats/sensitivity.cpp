// Chaining distances derived from the mutation rate, the indel rate and the tolerance alpha.
//
// rho (waiting time): positions match independently with probability p; w[i] is the probability
// that the first run of k matches is completed after exactly i letters:
//     w[i] = 0 (i < k),   w[k] = p^k,
//     w[i] = p^k (1 - p) (1 - sum_{j <= i-k-1} w[j])   (i > k: letter i - k mismatches, the k
//            letters after it match, and no run was completed before it).
// Only the last k + 1 values are needed, in a ring. rho is the first i + 1 at which the sum of
// w reaches 1 - alpha.
//
// delta (random walk): n steps of -1, 0, +1 with probabilities x/2, 1 - x, x/2; the sum is
// distributed as the coefficients of (x/2 + (1 - x) z + x/2 z^2)^n, computed by repeated
// squaring (coefficient i stands for the sum i - n). delta is the smallest d with
// P(|sum| <= d) >= 1 - alpha, at most n.
#include "core/errors.h"
#include "stats/stats.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr int64_t WAITING_TIME_CAP = 100000000;  // letters

// Coefficients of a polynomial of at most `capacity` terms; [lo, hi] bounds the entries that
// are not zero, so products skip the tails (exactly zero, or underflowed) at no cost in value.
struct poly {
    double* c;
    int lo, hi;
};

void set_support(poly& q, int capacity) {
    int lo = 0, hi = capacity - 1;
    while (lo <= hi && q.c[lo] == 0.0)
        ++lo;
    while (hi >= lo && q.c[hi] == 0.0)
        --hi;
    q.lo = lo;
    q.hi = hi;
}

// out := a * b truncated to capacity terms; out must be neither a nor b.
void multiply(const poly& a, const poly& b, poly& out, int capacity) {
    for (int i = 0; i < capacity; ++i)
        out.c[i] = 0.0;
    for (int i = a.lo; i <= a.hi; ++i) {
        const double ai = a.c[i];
        const int top   = (b.hi < capacity - 1 - i) ? b.hi : capacity - 1 - i;
        for (int j = b.lo; j <= top; ++j)
            out.c[i + j] += ai * b.c[j];
    }
    set_support(out, capacity);
}

}  // namespace

int waiting_time_distrib_2(double p, int k, double alpha) {
    if (k < 0) k = 0;
    double c = 1.0, square = p;  // c := p^k over the bits of k
    for (int bits = k; bits > 0; bits >>= 1) {
        if (bits & 1) c *= square;
        square *= square;
    }
    double* last_k_prob = static_cast<double*>(std::calloc(size_t(k) + 1, sizeof(double)));
    if (last_k_prob == nullptr)
        alloc_failed("last_k_prob", "waiting_time_distrib_2", size_t(k) + 1, sizeof(double),
                     "the chaining distance");

    const double goal = 1.0 - alpha;
    const double step = c * (1.0 - p);
    double s = 0.0, t = 0.0;
    int result = -1;
    for (int64_t i = 0, slot = 0; i < WAITING_TIME_CAP; ++i) {
        // slot = i mod (k + 1) holds w[i - k - 1] until w[i] replaces it.
        double w = 0.0;
        if (i == k) {
            w = c;
        } else if (i > k) {
            s += last_k_prob[slot];
            w = step * (1.0 - s);
        }
        last_k_prob[slot] = w;
        t += w;
        if (t >= goal) {
            result = static_cast<int>(i + 1);
            break;
        }
        if (++slot > k) slot = 0;
    }
    std::free(last_k_prob);
    return result;
}

double* randomwalk_probability_of_pos3(double x, int n) {
    if (n < 0) n = 0;
    if (n > (INT32_MAX - 1) / 2)
        alloc_failed("u", "randomwalk_probability_of_pos3", 2 * size_t(n) + 1, sizeof(double),
                     "the chaining distance");
    const int capacity = 2 * n + 1;
    poly u = {static_cast<double*>(std::calloc(size_t(capacity), sizeof(double))), 0, 0};
    if (u.c == nullptr)
        alloc_failed("u", "randomwalk_probability_of_pos3", size_t(capacity), sizeof(double),
                     "the chaining distance");
    poly f = {static_cast<double*>(std::calloc(size_t(capacity), sizeof(double))), 0, 0};
    if (f.c == nullptr) {
        std::free(u.c);
        alloc_failed("f", "randomwalk_probability_of_pos3", size_t(capacity), sizeof(double),
                     "the chaining distance");
    }
    poly t = {static_cast<double*>(std::calloc(size_t(capacity), sizeof(double))), 0, 0};
    if (t.c == nullptr) {
        std::free(u.c);
        std::free(f.c);
        alloc_failed("t", "randomwalk_probability_of_pos3", size_t(capacity), sizeof(double),
                     "the chaining distance");
    }

    // u := one step, f := 1; then f *= u for every set bit of n while u is squared.
    if (capacity >= 3) {
        u.c[0] = x / 2;
        u.c[1] = 1.0 - x;
        u.c[2] = x / 2;
    } else {
        u.c[0] = x / 2;
    }
    set_support(u, capacity);
    f.c[0] = 1.0;
    set_support(f, capacity);
    for (int bits = n; bits > 0; bits >>= 1) {
        if (bits & 1) {
            multiply(f, u, t, capacity);
            poly swap = f;
            f         = t;
            t         = swap;
        }
        if (bits > 1) {
            multiply(u, u, t, capacity);
            poly swap = u;
            u         = t;
            t         = swap;
        }
    }
    std::free(u.c);
    std::free(t.c);
    return f.c;
}

int randomwalk_quantile(double x, int n, double alpha) {
    if (n < 0) n = 0;
    double* f         = randomwalk_probability_of_pos3(x, n);
    const double goal = 1.0 - alpha;
    double c          = f[n];
    int d             = 0;
    while (c < goal && d < n) {
        ++d;
        c += f[n + d] + f[n - d];
    }
    std::free(f);
    return d;
}

std::vector<int> delta_shifts(int delta) {
    if (delta < 0) delta = 0;
    const int count = 2 * delta + 1;
    std::vector<int> shifts;
    try {
        shifts.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        // The message the program has always given for this table.
        alloc_failed("gv_delta_shift", "\"initialise_deltashift\"", size_t(count), sizeof(int),
                     "the diagonal shifts");
    }
    for (int i = 0; i < count; ++i) {
        const int sign    = (i % 2 == 0) ? 1 : -1;
        shifts[size_t(i)] = ((i + 1) * sign) / 2;
    }
    return shifts;
}

double** computeWordMutationProbabilities(const int c0[64], const int c1[64]) {
    double** probabilities = nullptr;
    try {
        probabilities = double_directtable(64, 64);
    } catch (const run_error&) {
        // The message the program has always given for this table.
        alloc_failed("probabilities", "computeWordMutationProbabilities",
                     64 * sizeof(double*) + 64 * 64 * sizeof(double),
                     "the word mutation probabilities");
    }

    int64_t s0 = 0, s1 = 0;
    for (int i = 0; i < 64; ++i) {
        s0 += c0[i];
        s1 += c1[i];
    }
    if (s0 != 0 && s1 != 0) {
        const double total = double(s0) * double(s1);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j)
                probabilities[i][j] = double(c0[i]) * c1[j] / total;
    }
    return probabilities;
}

double seed_hit_rate(const seed_set& seeds, const double f0[4], const double f1[4]) {
    double same = 0.0, same_or_transition = 0.0;
    for (int a = 0; a < 4; ++a) {
        same += f0[a] * f1[a];
        same_or_transition += f0[a] * (f1[a] + f1[a ^ 2]);
    }
    double rate = 0.0;
    for (int k = 0; k < seeds.count; ++k) {
        double p = 1.0;
        for (char c : seeds.pattern[k])
            p *= c == '#' ? same : c == '@' ? same_or_transition : 1.0;
        rate += p;
    }
    return rate;
}

namespace {

// Pairs of positions compared per pair of letters of the two files, over the strands of -r.
double strand_share(const search_shape& s) {
    const double forward = s.self ? 0.5 : 1.0;
    switch (s.reverse) {
    case 0:
        return forward;
    case 1:
        return 1.0;
    default:
        return forward + 1.0;
    }
}

}  // namespace

double expected_seed_hits(const seed_set& seeds, const search_shape& s) {
    return seed_hit_rate(seeds, s.f0, s.f1) * strand_share(s) * s.scanned1 * s.length2;
}

double seed_hits_per_base(const seed_set& seeds, const search_shape& s) {
    return seed_hit_rate(seeds, s.f0, s.f1) * strand_share(s) * s.length1;
}
