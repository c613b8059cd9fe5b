// The result writer: one record per alignment in the format chosen with -d, written once at the
// end of the run to the stream the caller gives (the -o file or standard output).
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

record_values derive(const search_context& ctx, const MA* ma) {
    const seq_data& first  = ctx.seq[0];
    const seq_data& second = ctx.seq[1];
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
        ctx.opt.selected_chunk != 0 ? static_cast<double>(v.C) : static_cast<double>(first.size);
    v.evalue   = computeEvalue(ctx.K, ctx.lambda, m, static_cast<double>(second.size), ma->score);
    v.bitscore = computeBitScore(ctx.K, ctx.lambda, ma->score);
    v.qname    = first.chunkname[ma->chunk1];
    v.sname    = second.chunkname[ma->chunk2];
    v.ssize    = second.chunksize[ma->chunk2];
    return v;
}

tabular_record tabular_of(const MA* ma, const record_values& v) {
    tabular_record t;
    t.qname        = v.qname;
    t.sname        = v.sname;
    t.identity     = v.identity;
    t.length       = (v.Lq + v.Ls + v.G) / 2;
    t.mismatches   = v.mismatches;
    t.gap_openings = static_cast<long>(ma->insert_count1) + ma->insert_count2;
    if (ma->reverse) {
        t.qstart = v.C + 1 - v.qe;
        t.qend   = v.C - v.qs;
        t.sstart = v.se;
        t.send   = v.ss + 1;
    } else {
        t.qstart = v.qs + 1;
        t.qend   = v.qe;
        t.sstart = v.ss + 1;
        t.send   = v.se;
    }
    t.evalue   = v.evalue;
    t.bitscore = v.bitscore;
    return t;
}

// Query letters of the MA's chunk on the strand it was found on, and its subject letters.
const uint8_t* query_codes(const search_context& ctx, const MA* ma) {
    const uint8_t* base = ma->reverse ? ctx.data_rev : ctx.seq[0].data;
    return base + ctx.seq[0].chunkstart[ma->chunk1];
}
const uint8_t* subject_codes(const search_context& ctx, const MA* ma) {
    return ctx.seq[1].data + ctx.seq[1].chunkstart[ma->chunk2];
}

void write_positions(std::FILE* out, const MA* ma, const record_values& v) {
    if (ma->reverse)
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", v.C - v.qs, v.C + 1 - v.qe, v.ss + 1, v.se);
    else
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", v.qs + 1, v.qe, v.ss + 1, v.se);
    std::fprintf(out, " Ev: %g s: %ld/%ld %c\n", v.evalue, v.Lq, v.Ls, ma->reverse ? 'r' : 'f');
}

void write_full(const search_context& ctx, text_writer& tw, const MA* ma, const record_values& v) {
    std::FILE* out = tw.out;
    write_positions(out, ma, v);
    std::fprintf(out, "* \"%s\" (%ld bp) / \"%s\" (%ld bp)\n", v.qname, v.C, v.sname, v.ssize);
    std::fprintf(out, "* score = %ld : bitscore = %.2f\n", static_cast<long>(ma->score),
                 static_cast<double>(static_cast<float>(v.bitscore)));
    const float triplet = static_cast<float>(
        triplet_probability(ma->mutations1[0], ma->mutations1[1], ma->mutations1[2]));
    std::fprintf(out,
                 "* mutations per triplet %ld, %ld, %ld (%.2e) | ts : %ld tv : %ld | entropy : "
                 "%g\n\n",
                 static_cast<long>(ma->mutations1[0]), static_cast<long>(ma->mutations1[1]),
                 static_cast<long>(ma->mutations1[2]), static_cast<double>(triplet),
                 static_cast<long>(ma->transitions), static_cast<long>(ma->transversions),
                 static_cast<double>(ma->entropy));
    display_MA_alignment(tw, query_codes(ctx, ma), subject_codes(ctx, ma), ma);
}

void write_blast_like(std::FILE* out, const tabular_record& t) {
    std::fprintf(out, "%s\t%s\t", t.qname, t.sname);
    std::fprintf(out, "%3.2f\t", t.identity);
    std::fprintf(out, "%ld\t", t.length);
    std::fprintf(out, "%ld\t%ld\t", t.mismatches, t.gap_openings);
    std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", t.qstart, t.qend, t.sstart, t.send);
    std::fprintf(out, "%.2g\t%.3g\n", t.evalue, t.bitscore);
}

void write_light(std::FILE* out, const MA* ma, const record_values& v) {
    if (ma->reverse)
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld", v.C + 1 - v.qe, v.C - v.qs, v.ss + 1, v.se);
    else
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld", v.qs + 1, v.qe, v.ss + 1, v.se);
    std::fprintf(out, "\t%ld\t%ld\t%c\t%2g\t%3g\n", v.Lq, v.Ls, ma->reverse ? 'r' : 'f', v.bitscore,
                 v.evalue);
}

// A track line whenever the query chunk changes from the previous record's.
void write_track(std::FILE* out, const MA* ma, const record_values& v, int* previous_chunk) {
    if (ma->chunk1 != *previous_chunk)
        std::fprintf(out, "track name=\"%s\" description=\"%s\"\n", v.qname, "empty");
    *previous_chunk = ma->chunk1;
}

void write_bed(std::FILE* out, const MA* ma, const record_values& v, int* previous_chunk) {
    write_track(out, ma, v, previous_chunk);
    std::fprintf(out, "%s\t", v.qname);
    if (ma->reverse)
        std::fprintf(out, "%ld\t%ld\t%c\t%ld\t%ld\t", v.C - v.qe, v.C - v.qs, '-', v.ss, v.se);
    else
        std::fprintf(out, "%ld\t%ld\t%c\t%ld\t%ld\t", v.qs, v.qe, '+', v.ss, v.se);
    std::fprintf(out, "%.3g\t%.2g\t", v.bitscore, v.evalue);
    std::fprintf(out, "%3.2f\n", v.identity);
}

void write_psl(const search_context& ctx, std::FILE* out, const MA* ma, const record_values& v,
               int* previous_chunk) {
    write_track(out, ma, v, previous_chunk);
    const region_setting rs{&ctx.score, ctx.log};
    const uint8_t* query   = query_codes(ctx, ma);
    const uint8_t* subject = subject_codes(ctx, ma);
    const psl_counts c     = count_PSL_columns(rs, query, subject, ma);
    std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", c.matches, c.mismatches, c.repeat_matches, c.n_count);
    std::fprintf(out, "%ld\t%ld\t", static_cast<long>(ma->insert_count1),
                 static_cast<long>(ma->insert_bases1));
    std::fprintf(out, "%ld\t%ld\t", static_cast<long>(ma->insert_count2),
                 static_cast<long>(ma->insert_bases2));
    std::fprintf(out, "%c\t", ma->reverse ? '-' : '+');
    if (ma->reverse)
        std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.qname, v.C, v.C - v.qe, v.C - v.qs);
    else
        std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.qname, v.C, v.qs, v.qe);
    std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.sname, v.ssize, v.ss, v.se);
    std::fprintf(out, "%ld\t", c.blocks);
    write_PSL_blocks(rs, out, query, subject, ma, 3);
    std::fputc('\t', out);
    write_PSL_blocks(rs, out, query, subject, ma, 1);
    std::fputc('\t', out);
    write_PSL_blocks(rs, out, query, subject, ma, 2);
    std::fputc('\n', out);
}

}  // namespace

void display_MA_list(const search_context& ctx, MA* head, std::FILE* out) {
    if (ctx.opt.format != standard_format::none) {
        write_standard_format(ctx, head, out);
        return;
    }
    const int display = ctx.opt.display;
    // The two headers with "%%" are formats without arguments, so they print one percent sign.
    switch (display) {
    case 2:
        std::fprintf(out,
                     "# Fields: Query id, Subject id, %% identity, alignment length, mismatches, "
                     "gap openings, q. start, q. end, s. start, s. end, e-value, bit score\n");
        break;
    case 3:
        std::fputs("# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit "
                   "score\te-value\n",
                   out);
        break;
    case 4:
        std::fprintf(out, "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. "
                          "end,\tbit score\te-value\t%%identity\n");
        break;
    default:
        break;
    }
    const int limit = ctx.opt.output_limit;
    if (head == nullptr || limit < 1) return;

    text_writer tw     = make_text_writer(out, region_setting{&ctx.score, ctx.log}, &ctx.seq[0]);
    int previous_chunk = -1;
    long written       = 0;
    for (const MA* ma = head; ma != nullptr && written < limit; ma = ma->next) {
        const record_values v = derive(ctx, ma);
        switch (display) {
        case 0:
            write_positions(out, ma, v);
            break;
        case 1:
            write_full(ctx, tw, ma, v);
            break;
        case 2:
            write_blast_like(out, tabular_of(ma, v));
            break;
        case 3:
            write_light(out, ma, v);
            break;
        case 4:
            write_bed(out, ma, v, &previous_chunk);
            break;
        case 5:
            write_psl(ctx, out, ma, v, &previous_chunk);
            break;
        default:
            break;
        }
        ++written;
    }
}

tabular_record tabular_values(const search_context& ctx, const MA* ma) {
    return tabular_of(ma, derive(ctx, ma));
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

int close_result_stream(std::FILE* out, bool owned, const char* name, std::FILE* log) {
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
    if (owned) {
        errno = 0;
        if (std::fclose(out) != 0 && !failed) {
            failed = 1;
            error  = errno;
        }
    }
    if (!failed) return 0;
    if (error == 0) error = EIO;
    if (log != nullptr)
        std::fprintf(log, "* Error : cannot write results to \"%s\": %s\n",
                     name != nullptr ? name : "standard output", std::strerror(error));
    return 1;
}
