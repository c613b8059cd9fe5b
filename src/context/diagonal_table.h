// The scanner's per-diagonal state (see src/seed/walk.h) for a long sequence 1: held for the
// diagonals hit recently rather than for every diagonal, in an open-addressing table of slot
// numbers with linear probing, its size following the number of live entries and not the length
// of sequence 1.
//
// An entry holds, beside its tag, the three values the scanner keeps per slot: pos (0: none; the
// sign bit set when it points to no tuple), ptr and end (read only where pos is positive), side
// by side so that one cache line holds all of them. A slot without an entry reads as pos 0. The
// scanner writes positions in increasing order; once the walk has reached a position whose hit
// window starts after both the entry's hit and, when it points to a tuple, that tuple's end,
// nothing the walk does can tell the entry from an absent one, and the table drops it when it
// needs the room (expired).
//
// The slot numbers go with a generation (epoch): an entry belongs to the table only when its tag
// carries the table's epoch, so that the table is emptied in one step between chunks of
// sequence 2. When an insertion finds the table half full, one pass copies the entries still
// live into the spare array under a new epoch (a purge); the table grows only when what is left
// fills more than a quarter of it. Nothing is allocated but at a growth and at the first purge.
#pragma once

#include "core/records.h"

#include <climits>
#include <cstddef>
#include <cstdint>

constexpr size_t DIAGONAL_TABLE_MIN_CAPACITY = size_t{1} << 12;
// A scan whose diagonals have at most this many slots keeps them in direct tables (16 bytes a
// slot) instead: below, those cost the walk less than the table; above, their size and their
// cache misses grow with sequence 1.
constexpr size_t DIRECT_DIAGONAL_SLOTS = size_t{1} << 23;
// Consecutive slot numbers in blocks of this many keep their order in the table, so that the
// shifts of a hit's candidate search read neighbouring entries.
constexpr int DIAGONAL_BLOCK_BITS = 6;

struct diagonal_entry {
    uint64_t tag;  // epoch << 32 | slot number
    tuple* ptr;
    int pos;
    int end;
};

struct diagonal_table {
    diagonal_entry* live  = nullptr;
    diagonal_entry* spare = nullptr;  // same capacity as live, or none yet
    size_t capacity       = 0;        // a power of two, 0 before the first allocation
    size_t mask           = 0;        // capacity - 1
    int block_shift       = 0;        // 64 - (log2 capacity - DIAGONAL_BLOCK_BITS)
    size_t count          = 0;        // entries of the current epoch
    size_t limit          = 0;        // count at which an insertion first purges: capacity / 2
    uint64_t epoch        = 0;        // current epoch << 32
    long purges           = 0;        // how often the table was purged (for the tests)
    long growths          = 0;        // how often it was made larger (for the tests)
};

// Makes t hold at least DIAGONAL_TABLE_MIN_CAPACITY entries, empty; keeps what it already holds.
void diagonal_table_reserve(diagonal_table& t);
// Empties t (all of its entries at once).
void diagonal_table_clear(diagonal_table& t);
// Frees t's arrays (capacity 0).
void free_diagonal_table(diagonal_table& t);
// Purges t of the entries expired before position `expired_before` (see above) and grows it
// when what is left fills more than a quarter of it. Called by diagonal_insert when t is full.
void diagonal_table_purge(diagonal_table& t, int expired_before);

// Whether entry e is expired before `expired_before`.
inline bool diagonal_expired(const diagonal_entry& e, int expired_before) {
    if ((e.pos & INT_MAX) >= expired_before) return false;
    return e.pos <= 0 || e.end < expired_before;
}

// Whether the entry at place i belongs to the table.
inline bool diagonal_held(const diagonal_table& t, size_t i) {
    return (t.live[i].tag ^ t.epoch) >> 32 == 0;
}

// The place of slot number key when nothing is in the way: its block at a place given by the
// block's hash, the key's low bits kept.
inline size_t diagonal_home(const diagonal_table& t, uint32_t key) {
    const uint64_t block =
        (uint64_t{key >> DIAGONAL_BLOCK_BITS} * 0x9E3779B97F4A7C15ull) >> t.block_shift;
    return ((block << DIAGONAL_BLOCK_BITS) | (key & ((1u << DIAGONAL_BLOCK_BITS) - 1))) & t.mask;
}

// The entry of key, or nullptr when it has none.
inline diagonal_entry* diagonal_find(const diagonal_table& t, uint32_t key) {
    const uint64_t want = t.epoch | key;
    for (size_t i = diagonal_home(t, key);; i = (i + 1) & t.mask) {
        diagonal_entry& e = t.live[i];
        if (e.tag == want) return &e;
        if ((e.tag ^ t.epoch) >> 32 != 0) return nullptr;
    }
}

// pos of key's entry, 0 when it has none.
inline int diagonal_pos(const diagonal_table& t, uint32_t key) {
    const diagonal_entry* e = diagonal_find(t, key);
    return e == nullptr ? 0 : e->pos;
}

// The entry of key, made (pos 0) when it has none; entries expired before `expired_before` may
// be dropped to make room, which moves the others: an entry found before is stale afterwards.
inline diagonal_entry& diagonal_insert(diagonal_table& t, uint32_t key, int expired_before) {
    for (;;) {
        const uint64_t want = t.epoch | key;
        size_t i            = diagonal_home(t, key);
        for (;; i = (i + 1) & t.mask) {
            diagonal_entry& e = t.live[i];
            if (e.tag == want) return e;
            if ((e.tag ^ t.epoch) >> 32 != 0) break;
        }
        if (t.count < t.limit) {
            diagonal_entry& e = t.live[i];
            e.tag             = want;
            e.pos             = 0;
            ++t.count;
            return e;
        }
        diagonal_table_purge(t, expired_before);
    }
}

// Prefetches the entries of the slot numbers around key.
inline void diagonal_prefetch(const diagonal_table& t, uint32_t key) {
    __builtin_prefetch(t.live + diagonal_home(t, key));
}
