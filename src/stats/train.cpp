// Score training: counting the columns of alignments and the log-odds scores of their model.
#include "stats/train.h"

#include <algorithm>
#include <cmath>

namespace {

// A, C, G, T as 0..3 (U as T, lowercase as capitals); -1 for any other letter.
int base_of(uint8_t code) {
    const int b = code & 15;
    if (b == 7) return 3;
    return b < 4 ? b : -1;
}

int bounded(double score, int low, int high) {
    const double r = std::nearbyint(score);
    if (!(r >= low)) return low;  // NaN too
    if (r > high) return high;
    return static_cast<int>(r);
}

}  // namespace

void count_columns(const column_path& path, const uint8_t* seq1, const uint8_t* seq2,
                   train_counts& c) {
    for (int i = 0; i < path.count; ++i) {
        const column_run& r = path.runs[i];
        if (!r.counted) continue;
        if (r.kind != COLUMN_PAIR) {
            c.gap_openings += r.openings;
            c.gap_extensions += r.count - r.openings;
            continue;
        }
        for (long t = 0; t < r.count; ++t) {
            const int a = base_of(seq1[r.q + t]);
            const int b = base_of(seq2[r.s + t]);
            if (a >= 0 && b >= 0) ++c.pairs[a][b];
        }
    }
}

train_model estimate_model(const train_counts& c) {
    train_model m;
    double total = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            // A pair, its mirror and the complements of both (3 - x complements x in ACGT).
            const double n = static_cast<double>(c.pairs[a][b] + c.pairs[b][a] +
                                                 c.pairs[3 - a][3 - b] + c.pairs[3 - b][3 - a]);
            m.pair[a][b]   = n / 4.0 + 1.0;
            total += m.pair[a][b];
        }
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            m.pair[a][b] /= total;
            m.background[a] += m.pair[a][b];
        }
    }
    // Every pair column but an alignment's last leaves the match state, to a gap of one kind or
    // the other after gap_openings of them. The pseudocounts are no columns.
    const double matches    = std::max(total - 16.0, 1.0);
    const double openings   = static_cast<double>(c.gap_openings) + 1.0;
    const double extensions = static_cast<double>(c.gap_extensions) + 1.0;
    m.delta                 = std::min(openings / (2.0 * matches), 0.25);
    m.epsilon               = extensions / (extensions + openings);
    return m;
}

trained_scores scores_of_model(const train_model& m, double scale) {
    trained_scores t;
    const double stay = std::log1p(-2.0 * m.delta);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const double odds = std::log(m.pair[a][b] / (m.background[a] * m.background[b]));
            t.matrix[4 * a + b] =
                bounded((odds + stay) / scale, -MAX_TRAINED_SCORE, MAX_TRAINED_SCORE);
        }
    const double extend = std::log(m.epsilon) / scale;
    const double open   = (std::log(m.delta) + std::log1p(-m.epsilon) - stay) / scale;
    t.gap_extend        = bounded(extend, -MAX_TRAINED_SCORE, -1);
    t.gap_open          = bounded(open, -MAX_TRAINED_SCORE, t.gap_extend);
    return t;
}

int trained_xdrop(int given, int gap_open, int gap_extend) {
    const int64_t crossing = -3 * (int64_t{gap_open} + gap_extend) / 2;
    return static_cast<int>(std::min<int64_t>(100, std::max<int64_t>(given, crossing)));
}

bool scores_usable(const trained_scores& t, const double background[4]) {
    double expected = 0;
    bool positive   = false;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const int s = t.matrix[4 * a + b];
            expected += background[a] * background[b] * s;
            positive = positive || (s > 0 && background[a] * background[b] > 0);
        }
    return positive && expected < 0;
}

std::string scores_text(const trained_scores& t) {
    std::string text = "-C ";
    for (int i = 0; i < 16; ++i)
        text += (i > 0 ? "," : "") + std::to_string(t.matrix[i]);
    text += " -G " + std::to_string(t.gap_open) + "," + std::to_string(t.gap_extend);
    text += " -X " + std::to_string(t.xdrop);
    return text;
}
