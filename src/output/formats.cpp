// The result writer: one record per alignment in the format chosen with -d, written once at the
// end of the run to the -o file or standard output.
//
// Coordinates. An MA holds 0-based, end-exclusive offsets in its chunks; on the reverse strand
// left1/right1 count on the reverse complement of the query chunk (length C), so the forward
// position of reverse offset q is C - 1 - q. Each format converts as follows (qs, qe = left1,
// right1):
//   positions (0, 1)  C - qs .. C + 1 - qe   (1-based, running downwards)
//   tabular (2, 3)    C + 1 - qe .. C - qs   (1-based, ascending)
//   BED/PSL (4, 5)    C - qe .. C - qs       (0-based, end exclusive)
#include "output/output.h"
#include "sequence/sequence.h"
#include "stats/stats.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The values of one record that several formats share.
struct record_values {
    long qs, qe, ss, se;  // the MA's ends
    long C;               // length of the query chunk
    long Lq, Ls, G;       // spans and gap letters
    long mismatches;
    double identity;  // percent
    double evalue, bitscore;
    const char* qname;
    const char* sname;
    long ssize;  // length of the subject chunk
};

record_values derive(const MA* ma) {
    const seq_data& first  = gv_seq[0];
    const seq_data& second = gv_seq[1];
    record_values v;
    v.qs                = ma->left1;
    v.qe                = ma->right1;
    v.ss                = ma->left2;
    v.se                = ma->right2;
    v.C                 = first.chunksize[ma->chunk1];
    v.Lq                = v.qe - v.qs;
    v.Ls                = v.se - v.ss;
    v.G                 = ma->gap_columns;
    v.mismatches        = static_cast<long>(ma->transitions) + ma->transversions;
    const long columns2 = v.Lq + v.Ls + v.G;  // twice the alignment length
    v.identity = columns2 > 0 ? 100.0 - 100.0 * 2.0 * static_cast<double>(v.mismatches + v.G) /
                                            static_cast<double>(columns2)
                              : 100.0;
    const double m =
        gp_selected_chunk != 0 ? static_cast<double>(v.C) : static_cast<double>(first.size);
    v.evalue   = computeEvalue(gp_K, gp_lambda, m, static_cast<double>(second.size), ma->score);
    v.bitscore = computeBitScore(gp_K, gp_lambda, ma->score);
    v.qname    = first.chunkname[ma->chunk1];
    v.sname    = second.chunkname[ma->chunk2];
    v.ssize    = second.chunksize[ma->chunk2];
    return v;
}

// Query letters of the MA's chunk on the strand it was found on, and its subject letters.
const uint8_t* query_codes(const MA* ma) {
    const uint8_t* base = ma->reverse ? data_rev : gv_seq[0].data;
    return base + gv_seq[0].chunkstart[ma->chunk1];
}
const uint8_t* subject_codes(const MA* ma) {
    return gv_seq[1].data + gv_seq[1].chunkstart[ma->chunk2];
}

void write_positions(const MA* ma, const record_values& v) {
    FILE* out = result_stream();
    if (ma->reverse)
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", v.C - v.qs, v.C + 1 - v.qe, v.ss + 1, v.se);
    else
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", v.qs + 1, v.qe, v.ss + 1, v.se);
    std::fprintf(result_stream(), " Ev: %g s: %ld/%ld %c\n", v.evalue, v.Lq, v.Ls,
                 ma->reverse ? 'r' : 'f');
}

void write_full(const MA* ma, const record_values& v) {
    write_positions(ma, v);
    std::fprintf(result_stream(), "* \"%s\" (%ld bp) / \"%s\" (%ld bp)\n", v.qname, v.C, v.sname,
                 v.ssize);
    std::fprintf(result_stream(), "* score = %ld : bitscore = %.2f\n", static_cast<long>(ma->score),
                 static_cast<double>(static_cast<float>(v.bitscore)));
    const float triplet = static_cast<float>(
        triplet_probability(ma->mutations1[0], ma->mutations1[1], ma->mutations1[2]));
    std::fprintf(result_stream(),
                 "* mutations per triplet %ld, %ld, %ld (%.2e) | ts : %ld tv : %ld | entropy : "
                 "%g\n\n",
                 static_cast<long>(ma->mutations1[0]), static_cast<long>(ma->mutations1[1]),
                 static_cast<long>(ma->mutations1[2]), static_cast<double>(triplet),
                 static_cast<long>(ma->transitions), static_cast<long>(ma->transversions),
                 static_cast<double>(ma->entropy));
    display_MA_alignment(query_codes(ma), subject_codes(ma), ma);
}

void write_blast_like(const MA* ma, const record_values& v) {
    FILE* out = result_stream();
    std::fprintf(out, "%s\t%s\t", v.qname, v.sname);
    std::fprintf(result_stream(), "%3.2f\t", v.identity);
    std::fprintf(result_stream(), "%ld\t", (v.Lq + v.Ls + v.G) / 2);
    std::fprintf(result_stream(), "%ld\t%ld\t", v.mismatches,
                 static_cast<long>(ma->insert_count1) + ma->insert_count2);
    if (ma->reverse)
        std::fprintf(result_stream(), "%ld\t%ld\t%ld\t%ld\t", v.C + 1 - v.qe, v.C - v.qs, v.se,
                     v.ss + 1);
    else
        std::fprintf(result_stream(), "%ld\t%ld\t%ld\t%ld\t", v.qs + 1, v.qe, v.ss + 1, v.se);
    std::fprintf(result_stream(), "%.2g\t%.3g\n", v.evalue, v.bitscore);
}

void write_light(const MA* ma, const record_values& v) {
    if (ma->reverse)
        std::fprintf(result_stream(), "%ld\t%ld\t%ld\t%ld", v.C + 1 - v.qe, v.C - v.qs, v.ss + 1,
                     v.se);
    else
        std::fprintf(result_stream(), "%ld\t%ld\t%ld\t%ld", v.qs + 1, v.qe, v.ss + 1, v.se);
    std::fprintf(result_stream(), "\t%ld\t%ld\t%c\t%2g\t%3g\n", v.Lq, v.Ls, ma->reverse ? 'r' : 'f',
                 v.bitscore, v.evalue);
}

// A track line whenever the query chunk changes from the previous record's.
void write_track(const MA* ma, const record_values& v, int* previous_chunk) {
    if (ma->chunk1 != *previous_chunk)
        std::fprintf(result_stream(), "track name=\"%s\" description=\"%s\"\n", v.qname, "empty");
    *previous_chunk = ma->chunk1;
}

void write_bed(const MA* ma, const record_values& v, int* previous_chunk) {
    write_track(ma, v, previous_chunk);
    std::fprintf(result_stream(), "%s\t", v.qname);
    if (ma->reverse)
        std::fprintf(result_stream(), "%ld\t%ld\t%c\t%ld\t%ld\t", v.C - v.qe, v.C - v.qs, '-', v.ss,
                     v.se);
    else
        std::fprintf(result_stream(), "%ld\t%ld\t%c\t%ld\t%ld\t", v.qs, v.qe, '+', v.ss, v.se);
    std::fprintf(result_stream(), "%.3g\t%.2g\t", v.bitscore, v.evalue);
    std::fprintf(result_stream(), "%3.2f\n", v.identity);
}

void write_psl(const MA* ma, const record_values& v, int* previous_chunk) {
    write_track(ma, v, previous_chunk);
    const uint8_t* query   = query_codes(ma);
    const uint8_t* subject = subject_codes(ma);
    const long matches     = (v.Lq + v.Ls - v.G) / 2 - v.mismatches;
    std::fprintf(result_stream(), "%ld\t", matches);
    std::fprintf(result_stream(), "%ld\t", v.mismatches);
    std::fprintf(result_stream(), "%ld\t%ld\t",
                 static_cast<long>(count_lowercase_bases(query, ma->left1, ma->right1 - ma->left1)),
                 static_cast<long>(count_N_bases(query, ma->left1, ma->right1 - ma->left1)));
    std::fprintf(result_stream(), "%ld\t%ld\t", static_cast<long>(ma->insert_count1),
                 static_cast<long>(ma->insert_bases1));
    std::fprintf(result_stream(), "%ld\t%ld\t", static_cast<long>(ma->insert_count2),
                 static_cast<long>(ma->insert_bases2));
    std::fprintf(result_stream(), "%c\t", ma->reverse ? '-' : '+');
    if (ma->reverse)
        std::fprintf(result_stream(), "%s\t%ld\t%ld\t%ld\t", v.qname, v.C, v.C - v.qe, v.C - v.qs);
    else
        std::fprintf(result_stream(), "%s\t%ld\t%ld\t%ld\t", v.qname, v.C, v.qs, v.qe);
    std::fprintf(result_stream(), "%s\t%ld\t%ld\t%ld\t", v.sname, v.ssize, v.ss, v.se);
    write_PSL_blocks(query, subject, ma, 4);
    std::fputc('\t', result_stream());
    write_PSL_blocks(query, subject, ma, 3);
    std::fputc('\t', result_stream());
    write_PSL_blocks(query, subject, ma, 1);
    std::fputc('\t', result_stream());
    write_PSL_blocks(query, subject, ma, 2);
    std::fputc('\n', result_stream());
}

}  // namespace

void display_MA_list(MA* head) {
    // The two headers with "%%" are formats without arguments, so they print one percent sign.
    switch (gp_display) {
    case 2:
        std::fprintf(result_stream(),
                     "# Fields: Query id, Subject id, %% identity, alignment length, mismatches, "
                     "gap openings, q. start, q. end, s. start, s. end, e-value, bit score\n");
        break;
    case 3:
        std::fputs("# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit "
                   "score\te-value\n",
                   result_stream());
        break;
    case 4:
        std::fprintf(result_stream(), "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. "
                                      "end,\tbit score\te-value\t%%identity\n");
        break;
    default:
        break;
    }
    if (head == nullptr || gp_output_limit < 1) return;

    int previous_chunk = -1;
    long written       = 0;
    for (const MA* ma = head; ma != nullptr && written < gp_output_limit; ma = ma->next) {
        const record_values v = derive(ma);
        switch (gp_display) {
        case 0:
            write_positions(ma, v);
            break;
        case 1:
            write_full(ma, v);
            break;
        case 2:
            write_blast_like(ma, v);
            break;
        case 3:
            write_light(ma, v);
            break;
        case 4:
            write_bed(ma, v, &previous_chunk);
            break;
        case 5:
            write_psl(ma, v, &previous_chunk);
            break;
        default:
            break;
        }
        ++written;
    }
}

int count_lowercase_bases(const uint8_t* codes, int start, int length) {
    int n = 0;
    for (int i = 0; i < length; ++i)
        n += codes[start + i] > 15;
    return n;
}

int count_N_bases(const uint8_t* codes, int start, int length) {
    constexpr uint8_t N_UPPER = 6, N_LOWER = 6 + 16;
    int n = 0;
    for (int i = 0; i < length; ++i)
        n += codes[start + i] == N_UPPER || codes[start + i] == N_LOWER;
    return n;
}

// n! / (3^n c1! c2! c3!), built up as the product of k/3 and then divided by each factorial, so
// that moderate counts stay in range.
double triplet_probability(int c1, int c2, int c3) {
    const long n = static_cast<long>(c1) + c2 + c3;
    if (n == 0) return 1.0;
    double p = 1.0;
    for (long k = 1; k <= n; ++k)
        p *= static_cast<double>(k) / 3.0;
    for (int k = 2; k <= c1; ++k)
        p /= k;
    for (int k = 2; k <= c2; ++k)
        p /= k;
    for (int k = 2; k <= c3; ++k)
        p /= k;
    if (std::isfinite(p)) return p;
    // The running product n!/3^n overflows for a few hundred mutations although the probability
    // itself is at most 1: take it from logarithms instead.
    return std::exp(std::lgamma(n + 1.0) - static_cast<double>(n) * std::log(3.0) -
                    std::lgamma(c1 + 1.0) - std::lgamma(c2 + 1.0) - std::lgamma(c3 + 1.0));
}

int close_result_stream() {
    FILE* out  = result_stream();
    int failed = 0;
    int error  = 0;
    if (std::fflush(out) != 0) {
        failed = 1;
        error  = errno;
    }
    if (std::ferror(out)) {
        if (!failed) error = errno;
        failed = 1;
    }
    if (gp_output_file != nullptr) {
        gp_output_file = nullptr;
        errno          = 0;
        if (std::fclose(out) != 0 && !failed) {
            failed = 1;
            error  = errno;
        }
    }
    if (!failed) return 0;
    if (error == 0) error = EIO;
    std::fprintf(stderr, "* Error : cannot write results to \"%s\": %s\n",
                 gp_output_name ? gp_output_name : "standard output", std::strerror(error));
    return 1;
}
