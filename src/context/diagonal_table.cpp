#include "context/diagonal_table.h"

#include "core/errors.h"

#include <cstdlib>
#include <utility>

namespace {

// An array of capacity entries, every tag 0 (an epoch the table never has).
diagonal_entry* make_entries(size_t capacity) {
    void* block = std::calloc(capacity, sizeof(diagonal_entry));
    if (block == nullptr)
        alloc_failed("diagonal table", "diagonal_table_purge", capacity, sizeof(diagonal_entry),
                     "the diagonal table of a worker");
    return static_cast<diagonal_entry*>(block);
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

// Every tag of both arrays back to 0, the epochs starting again: once they run out.
void restart_epochs(diagonal_table& t) {
    for (diagonal_entry* a : {t.live, t.spare})
        if (a != nullptr)
            for (size_t i = 0; i < t.capacity; ++i)
                a[i].tag = 0;
    t.epoch = uint64_t{1} << 32;
}

// The next epoch, with no entry.
void next_epoch(diagonal_table& t) {
    t.epoch += uint64_t{1} << 32;
    if (t.epoch >> 32 == 0xFFFFFFFFu) restart_epochs(t);
    t.count = 0;
}

// Puts e into t's live array under t's epoch, where its key is not yet.
void place(diagonal_table& t, const diagonal_entry& e) {
    const uint32_t key = static_cast<uint32_t>(e.tag);
    size_t j           = diagonal_home(t, key);
    while (diagonal_held(t, j))
        j = (j + 1) & t.mask;
    t.live[j]     = e;
    t.live[j].tag = t.epoch | key;
    ++t.count;
}

}  // namespace

void diagonal_table_reserve(diagonal_table& t) {
    if (t.capacity >= DIAGONAL_TABLE_MIN_CAPACITY) return;
    free_diagonal_table(t);
    t.live = make_entries(DIAGONAL_TABLE_MIN_CAPACITY);
    set_capacity(t, DIAGONAL_TABLE_MIN_CAPACITY);
    t.epoch = uint64_t{1} << 32;
    t.count = 0;
}

void diagonal_table_clear(diagonal_table& t) {
    if (t.capacity != 0 && t.count != 0) next_epoch(t);
}

void free_diagonal_table(diagonal_table& t) {
    std::free(t.live);
    std::free(t.spare);
    t.live = t.spare = nullptr;
    t.capacity = t.mask = t.count = t.limit = 0;
    t.block_shift                           = 0;
    t.epoch                                 = 0;
}

void diagonal_table_purge(diagonal_table& t, int expired_before) {
    if (t.spare == nullptr) t.spare = make_entries(t.capacity);
    // One pass: the live entries into the spare array, under the next epoch (which no tag of the
    // spare array carries).
    diagonal_entry* const from = t.live;
    const uint64_t old_epoch   = t.epoch;
    std::swap(t.live, t.spare);
    t.epoch += uint64_t{1} << 32;
    t.count            = 0;
    const bool wrapped = t.epoch >> 32 == 0xFFFFFFFFu;
    if (wrapped) {
        for (size_t i = 0; i < t.capacity; ++i)
            t.live[i].tag = 0;
        t.epoch = uint64_t{1} << 32;
    }
    for (size_t i = 0; i < t.capacity; ++i) {
        const diagonal_entry& e = from[i];
        if ((e.tag ^ old_epoch) >> 32 == 0 && !diagonal_expired(e, expired_before)) place(t, e);
    }
    // After a restart of the epochs no old tag may stay behind to be taken for a later one.
    if (wrapped)
        for (size_t i = 0; i < t.capacity; ++i)
            from[i].tag = 0;
    ++t.purges;
    // Room for the next entries: at most a quarter of the table is left in use.
    if (t.count <= t.capacity / 4) return;
    size_t capacity = t.capacity;
    while (t.count > capacity / 4)
        capacity *= 2;
    diagonal_entry* const kept = t.live;
    const size_t kept_capacity = t.capacity;
    diagonal_entry* grown      = make_entries(capacity);
    std::free(t.spare);
    t.spare = nullptr;
    t.live  = grown;
    set_capacity(t, capacity);
    const uint64_t kept_epoch = t.epoch;
    t.count                   = 0;
    // The new array's tags are 0; the epoch stays.
    for (size_t i = 0; i < kept_capacity; ++i)
        if ((kept[i].tag ^ kept_epoch) >> 32 == 0) place(t, kept[i]);
    std::free(kept);
    ++t.growths;
}
