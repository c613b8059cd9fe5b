// Built without coverage instrumentation: the instrumentation pass owns the names of the counter
// section bounds in the files it instruments, so they can only be named from a plain file.
#include "child_coverage.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>

extern "C" __attribute__((weak, visibility("hidden"))) uint8_t __start___sancov_cntrs[];
extern "C" __attribute__((weak, visibility("hidden"))) uint8_t __stop___sancov_cntrs[];

namespace fuzz {

namespace {
uint8_t* shared_copy = nullptr;
size_t counters      = 0;
}  // namespace

bool child_coverage_init() {
    if (shared_copy) return true;
    uint8_t* begin = __start___sancov_cntrs;
    uint8_t* end   = __stop___sancov_cntrs;
    if (begin == nullptr || end <= begin) return false;
    counters   = static_cast<size_t>(end - begin);
    void* page = mmap(nullptr, counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return false;
    shared_copy = static_cast<uint8_t*>(page);
    return true;
}

void child_coverage_reset() {
    if (shared_copy) std::memset(shared_copy, 0, counters);
}

void child_coverage_save() {
    if (shared_copy) std::memcpy(shared_copy, __start___sancov_cntrs, counters);
}

void child_coverage_fold() {
    if (!shared_copy) return;
    for (size_t i = 0; i < counters; ++i)
        if (shared_copy[i] > __start___sancov_cntrs[i]) __start___sancov_cntrs[i] = shared_copy[i];
}

}  // namespace fuzz
