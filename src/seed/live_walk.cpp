// The walk of sequence 2 over the table of live diagonals (see walk.h and walk_loop.h).
#include "seed/walk_loop.h"

// Turns the run-time state of a scan into template arguments, so that s.any_compact and the
// presence of s.window_codes are tested once per call here and reach walk_sequence2 as constants.
// Kind and Log pass through unchanged, and the last argument is true in every call; from, to and
// the progress values are handed on untouched.
template <scan_kind Kind, bool Log>
void scan_live_sequence2(scan_state& s, const uint8_t* seq2, int L2, int from, int to,
                         long long done_base, long long total) {
    // Decided at compile time: for a kind that is not chunked this block is discarded, so no walk
    // with the third argument true is instantiated for it and s.window_codes is never looked at.
    if constexpr (is_chunked(Kind)) {
        if (s.window_codes != nullptr) {
            if (s.any_compact)
                walk_sequence2<Kind, true, true, Log, true>(s, seq2, L2, from, to, done_base,
                                                            total);
            else
                walk_sequence2<Kind, false, true, Log, true>(s, seq2, L2, from, to, done_base,
                                                             total);
            // Without this return the same range would be walked a second time by the calls below.
            return;
        }
    }
    // Reached by every kind that is not chunked, and by a chunked one whose s.window_codes is
    // null.
    if (s.any_compact)
        walk_sequence2<Kind, true, false, Log, true>(s, seq2, L2, from, to, done_base, total);
    else
        walk_sequence2<Kind, false, false, Log, true>(s, seq2, L2, from, to, done_base, total);
}

// The template's body is in this source file, so other files can link only to the pairs of Kind
// and Log instantiated here. A new kind needs its own two lines, or its callers fail at link time.
template void scan_live_sequence2<TWO_SEQUENCES, false>(scan_state&, const uint8_t*, int, int, int,
                                                        long long, long long);
template void scan_live_sequence2<TWO_SEQUENCES, true>(scan_state&, const uint8_t*, int, int, int,
                                                       long long, long long);
template void scan_live_sequence2<OWN_CHUNK, false>(scan_state&, const uint8_t*, int, int, int,
                                                    long long, long long);
template void scan_live_sequence2<OWN_CHUNK, true>(scan_state&, const uint8_t*, int, int, int,
                                                   long long, long long);
template void scan_live_sequence2<OWN_CHUNK_REVERSE, false>(scan_state&, const uint8_t*, int, int,
                                                            int, long long, long long);
template void scan_live_sequence2<OWN_CHUNK_REVERSE, true>(scan_state&, const uint8_t*, int, int,
                                                           int, long long, long long);
template void scan_live_sequence2<SELF_REVERSE, false>(scan_state&, const uint8_t*, int, int, int,
                                                       long long, long long);
template void scan_live_sequence2<SELF_REVERSE, true>(scan_state&, const uint8_t*, int, int, int,
                                                      long long, long long);
template void scan_live_sequence2<SELF, false>(scan_state&, const uint8_t*, int, int, int,
                                               long long, long long);
template void scan_live_sequence2<SELF, true>(scan_state&, const uint8_t*, int, int, int, long long,
                                              long long);
