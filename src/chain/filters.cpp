// --min-length, --min-identity and --one-to-one (filters.h gives the rules).
//
// Finding the kept spans. On one sequence of one genome, two kept spans never lie one within
// the other: the inner one would share all of itself, the whole of the shorter span. Sorted by
// start, the kept spans of a sequence are then sorted by end as well, and the kept spans that
// meet [s, e) are the run of them from the first whose end passes s to the last whose start is
// before e. A span inside [s, e) shares all of itself and ends the search at once, so the run
// read is short. Spans of no letter share nothing and are not entered.
#include "chain/filters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace {

using span = std::pair<long, long>;  // start, end

// The higher rank first (filters.h); a, b index records.
bool ranks_before(const std::vector<filter_record>& r, size_t a, size_t b) {
    const filter_record& x = r[a];
    const filter_record& y = r[b];
    if (x.score != y.score) return x.score > y.score;
    if (x.chunk1 != y.chunk1) return x.chunk1 < y.chunk1;
    if (x.start1 != y.start1) return x.start1 < y.start1;
    if (x.end1 != y.end1) return x.end1 < y.end1;
    if (x.chunk2 != y.chunk2) return x.chunk2 < y.chunk2;
    if (x.start2 != y.start2) return x.start2 < y.start2;
    if (x.end2 != y.end2) return x.end2 < y.end2;
    if (x.reverse != y.reverse) return !x.reverse;
    if (x.length != y.length) return x.length < y.length;
    if (x.identity != y.identity) return x.identity > y.identity;
    return a < b;
}

// Whether [s, e) conflicts with a kept span of the sequence.
bool meets_kept(const std::vector<span>& kept, long s, long e) {
    auto it = std::upper_bound(kept.begin(), kept.end(), s,
                               [](long v, const span& k) { return v < k.second; });
    for (; it != kept.end() && it->first < e; ++it)
        if (spans_conflict(s, e, it->first, it->second)) return true;
    return false;
}

void enter(std::vector<span>& kept, long s, long e) {
    if (e <= s) return;
    kept.insert(std::lower_bound(kept.begin(), kept.end(), span{s, e}), span{s, e});
}

}  // namespace

double printed_identity(double identity) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", identity);
    return std::strtod(text, nullptr);
}

bool passes_length_identity(const filter_record& r, long min_length, double min_identity) {
    if (r.length < min_length) return false;
    return min_identity <= 0 || printed_identity(r.identity) >= min_identity;
}

bool spans_conflict(long s, long e, long t, long f) {
    const long shared  = std::min(e, f) - std::max(s, t);
    const long shorter = std::min(e - s, f - t);
    return shared > 0 && shared * 100 > ONE_TO_ONE_SHARE * shorter;
}

std::vector<char> one_to_one_keep(const std::vector<filter_record>& records) {
    std::vector<size_t> rank(records.size());
    std::iota(rank.begin(), rank.end(), size_t{0});
    std::sort(rank.begin(), rank.end(),
              [&](size_t a, size_t b) { return ranks_before(records, a, b); });
    int chunks1 = 0, chunks2 = 0;
    for (const filter_record& r : records) {
        chunks1 = std::max(chunks1, r.chunk1 + 1);
        chunks2 = std::max(chunks2, r.chunk2 + 1);
    }
    std::vector<std::vector<span>> kept1(static_cast<size_t>(chunks1));
    std::vector<std::vector<span>> kept2(static_cast<size_t>(chunks2));
    std::vector<char> keep(records.size(), 0);
    for (const size_t i : rank) {
        const filter_record& r = records[i];
        std::vector<span>& on1 = kept1[static_cast<size_t>(r.chunk1)];
        std::vector<span>& on2 = kept2[static_cast<size_t>(r.chunk2)];
        if (meets_kept(on1, r.start1, r.end1) || meets_kept(on2, r.start2, r.end2)) continue;
        keep[i] = 1;
        enter(on1, r.start1, r.end1);
        enter(on2, r.start2, r.end2);
    }
    return keep;
}
