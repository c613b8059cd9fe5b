// vedo-merge: the results of vedo jobs run with --chunks and --merge-keys, put together into the
// output of the single run (src/merge/merge.h).
#include "merge/merge.h"
#include "core/errors.h"

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    try {
        return run_merge(argc, argv);
    } catch (const std::bad_alloc&) {
        print_out_of_memory(stderr, "run", "main", "while preparing the run or its outputs");
        return 1;
    }
}
