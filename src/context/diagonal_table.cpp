#include "context/diagonal_table.h"

#include "core/errors.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t ENTRY_BYTES = sizeof(uint64_t) + sizeof(tuple*) + 2 * sizeof(int);

// Arrays for capacity entries in one block, every tag 0 (an epoch the table never has).
diagonal_arrays make_arrays(size_t capacity) {
    void* block = std::calloc(capacity, ENTRY_BYTES);
    if (block == nullptr)
        alloc_failed("diagonal table", "diagonal_table_purge", capacity, ENTRY_BYTES,
                     "the diagonal table of a worker");
    diagonal_arrays a;
    a.tags = static_cast<uint64_t*>(block);
    a.ptr  = reinterpret_cast<tuple**>(a.tags + capacity);
    a.pos  = reinterpret_cast<int*>(a.ptr + capacity);
    a.end  = a.pos + capacity;
    return a;
}

void free_arrays(diagonal_arrays& a) {
    std::free(a.tags);
    a = diagonal_arrays{};
}

void set_capacity(diagonal_table& t, size_t capacity) {
    int bits = 0;
    while ((size_t{1} << bits) < capacity)
        ++bits;
    t.capacity    = capacity;
    t.mask        = capacity - 1;
    t.block_shift = 64 - (bits - DIAGONAL_BLOCK_BITS);
    t.limit       = capacity / 2;
}

// The next epoch; once the epochs run out, every tag goes back to 0 and they start again.
void next_epoch(diagonal_table& t) {
    t.epoch += uint64_t{1} << 32;
    if (t.epoch >> 32 == 0xFFFFFFFFu) {
        for (diagonal_arrays* a : {&t.live, &t.spare})
            if (a->tags != nullptr) std::memset(a->tags, 0, t.capacity * sizeof(uint64_t));
        t.epoch = uint64_t{1} << 32;
    }
    t.count = 0;
}

// Puts entry i of from into t's live arrays (under t's epoch), where it is not yet.
void place(diagonal_table& t, const diagonal_arrays& from, size_t i) {
    const uint32_t key = static_cast<uint32_t>(from.tags[i]);
    size_t j           = diagonal_home(t, key);
    while ((t.live.tags[j] ^ t.epoch) >> 32 == 0)
        j = (j + 1) & t.mask;
    t.live.tags[j] = t.epoch | key;
    t.live.pos[j]  = from.pos[i];
    t.live.end[j]  = from.end[i];
    t.live.ptr[j]  = from.ptr[i];
    ++t.count;
}

}  // namespace

void diagonal_table_reserve(diagonal_table& t) {
    if (t.capacity >= DIAGONAL_TABLE_MIN_CAPACITY) return;
    free_diagonal_table(t);
    t.live = make_arrays(DIAGONAL_TABLE_MIN_CAPACITY);
    set_capacity(t, DIAGONAL_TABLE_MIN_CAPACITY);
    t.epoch = uint64_t{1} << 32;
    t.count = 0;
}

void diagonal_table_clear(diagonal_table& t) {
    if (t.capacity != 0 && t.count != 0) next_epoch(t);
}

void free_diagonal_table(diagonal_table& t) {
    free_arrays(t.live);
    free_arrays(t.spare);
    t.capacity = t.mask = t.count = t.limit = 0;
    t.block_shift                           = 0;
    t.epoch                                 = 0;
}

void diagonal_table_purge(diagonal_table& t, int expired_before) {
    const uint64_t old_epoch = t.epoch;
    auto live_entry          = [&](const diagonal_arrays& a, size_t i) {
        return (a.tags[i] ^ old_epoch) >> 32 == 0 && !diagonal_expired(a, i, expired_before);
    };
    size_t kept = 0;
    for (size_t i = 0; i < t.capacity; ++i)
        if (live_entry(t.live, i)) ++kept;

    // Room for the next entries: at most a quarter of the table is left in use.
    size_t capacity = t.capacity;
    while (kept > capacity / 4)
        capacity *= 2;
    const bool grow            = capacity != t.capacity;
    const diagonal_arrays from = t.live;
    const size_t from_capacity = t.capacity;
    diagonal_arrays to         = grow || t.spare.tags == nullptr ? make_arrays(capacity) : t.spare;

    uint64_t epoch     = old_epoch + (uint64_t{1} << 32);
    const bool wrapped = epoch >> 32 == 0xFFFFFFFFu;
    if (wrapped) {
        epoch = uint64_t{1} << 32;
        std::memset(to.tags, 0, capacity * sizeof(uint64_t));
    }
    t.live = to;
    if (grow) set_capacity(t, capacity);
    t.epoch = epoch;
    t.count = 0;
    for (size_t i = 0; i < from_capacity; ++i)
        if (live_entry(from, i)) place(t, from, i);

    diagonal_arrays old = from;
    if (grow) {
        free_arrays(old);
        if (t.spare.tags != to.tags) free_arrays(t.spare);
        t.spare = diagonal_arrays{};
        ++t.growths;
    } else {
        if (wrapped) std::memset(old.tags, 0, from_capacity * sizeof(uint64_t));
        t.spare = old;
    }
    ++t.purges;
}
