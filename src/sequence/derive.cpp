// Values derived from the letter codes: the reverse complement of the first file, the shares of
// the progress dots among its chunks, the trinucleotide entropy of a region, and records of
// letters made in memory.
//
// Entropy of a region of L letters for k-mers (k = 3 in the program): the k-mer code is formed
// from the first k letters (two bits each, first letter most significant); every later letter
// shifts in and counts the k-mer ending at it, so N = L - k k-mers are counted and
//     H = -sum_{c > 0} (c / N) ln(c / N) / ln 2   bits,   0 <= H <= 2k.
#include "core/errors.h"
#include "sequence/sequence.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

uint8_t* CreateDataReverseComplement(const uint8_t* data, int size, int nbchunks,
                                     const int* chunksize, const int* chunkstart) {
    // Zeroed so that any byte outside the chunks still holds a valid code.
    uint8_t* rev = static_cast<uint8_t*>(std::calloc(size > 0 ? size_t(size) : 1, 1));
    if (rev == nullptr)
        alloc_failed("data_rev", "CreateDataReverseComplement", size > 0 ? size_t(size) : 1,
                     "the reverse complement of the first file");
    for (int i = 0; i < nbchunks; ++i) {
        const int64_t start = chunkstart[i];
        int64_t length      = chunksize[i];
        if (start < 0 || start >= size || length <= 0) continue;
        if (start + length > size) length = size - start;
        const uint8_t* src = data + start;
        uint8_t* dst       = rev + start;
        for (int64_t k = 0; k < length; ++k)
            dst[k] = gv_complement[src[length - 1 - k] & 31];
    }
    return rev;
}

int* ComputeDotsTable(int nbchunks, const int* chunksize, int reverse) {
    int* table = static_cast<int*>(std::calloc(nbchunks > 0 ? size_t(nbchunks) : 1, sizeof(int)));
    if (table == nullptr)
        alloc_failed("dots", "ComputeDotsTable", nbchunks > 0 ? size_t(nbchunks) : 1, sizeof(int),
                     "the progress table");
    const int64_t width = (reverse == 2) ? 40 : 80;
    int64_t total       = 0;
    for (int i = 0; i < nbchunks; ++i)
        total += chunksize[i];
    if (total <= 0) return table;
    // ceil(width * C_i / total) for the running total C_i; differences of it add up to width.
    int64_t cumulative = 0, previous_mark = 0;
    for (int i = 0; i < nbchunks; ++i) {
        cumulative += chunksize[i];
        const int64_t mark = (width * cumulative + total - 1) / total;
        table[i]           = static_cast<int>(mark - previous_mark);
        previous_mark      = mark;
    }
    return table;
}

namespace {

constexpr int STACK_KMER_MAX = 5;  // up to 4^5 counters live on the stack

double entropy_of_counts(const uint8_t* letters, int length, int k, uint32_t* counts) {
    const uint32_t mask = (k >= 16) ? 0xFFFFFFFFu : ((1u << (2 * k)) - 1u);
    uint32_t code       = 0;
    for (int j = 0; j < k; ++j)
        code = (code << 2) | static_cast<uint32_t>(gv_nucleotide_value[letters[j] & 31]);
    for (int j = k; j < length; ++j) {
        code = ((code << 2) | static_cast<uint32_t>(gv_nucleotide_value[letters[j] & 31])) & mask;
        ++counts[code];
    }
    const double n  = static_cast<double>(length - k);
    double sum      = 0.0;
    const size_t nb = size_t(1) << (2 * k);
    for (size_t i = 0; i < nb; ++i) {
        if (counts[i] == 0) continue;
        const double f = counts[i] / n;
        sum -= f * std::log(f);
    }
    return sum / std::log(2.0);
}

}  // namespace

double Entropy(const uint8_t* letters, int start, int length, int k) {
    if (k <= 0 || length <= k) return 0.0;
    if (k > 15) k = 15;  // codes are held in 32 bits
    const uint8_t* region = letters + start;
    if (k <= STACK_KMER_MAX) {
        uint32_t counts[size_t(1) << (2 * STACK_KMER_MAX)];
        std::memset(counts, 0, (size_t(1) << (2 * k)) * sizeof(uint32_t));
        return entropy_of_counts(region, length, k, counts);
    }
    uint32_t* freq = static_cast<uint32_t*>(std::calloc(size_t(1) << (2 * k), sizeof(uint32_t)));
    if (freq == nullptr)
        alloc_failed("freq", "Entropy", size_t(1) << (2 * k), sizeof(uint32_t),
                     "the word counts of an entropy");
    const double h = entropy_of_counts(region, length, k, freq);
    std::free(freq);
    return h;
}

seq_data one_chunk_record(int n, const char* name, const char* func, const char* what) {
    seq_data rec{};
    const size_t name_size = std::strlen(name) + 1;
    rec.data               = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
    rec.chunkname          = static_cast<char**>(std::calloc(1, sizeof(char*)));
    rec.chunksize          = static_cast<int*>(std::calloc(1, sizeof(int)));
    rec.chunkstart         = static_cast<int*>(std::calloc(1, sizeof(int)));
    if (rec.chunkname != nullptr) rec.chunkname[0] = static_cast<char*>(std::malloc(name_size));
    rec.nbchunks = 1;
    if (!rec.data || !rec.chunkname || !rec.chunkname[0] || !rec.chunksize || !rec.chunkstart) {
        free_seq_data(&rec);
        alloc_failed("data", func, static_cast<size_t>(n), what);
    }
    std::memcpy(rec.chunkname[0], name, name_size);
    rec.chunksize[0] = n;
    rec.size         = n;
    return rec;
}

void count_letters(seq_data& rec) {
    const uint8_t* d = rec.data;
    for (int p = 0; p < rec.size; ++p) {
        if (d[p] < 4) ++rec.nucleotide_count[d[p]];
        if (p >= 2 && d[p - 2] < 4 && d[p - 1] < 4 && d[p] < 4)
            ++rec.trinucleotide_count[16 * d[p - 2] + 4 * d[p - 1] + d[p]];
    }
}
