// vedo: local similarities between DNA sequences.
#include "cli/cli.h"
#include "core/errors.h"

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    try {
        return run_vedo(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory ran out outside the search: reading the command line or preparing the outputs.
        print_out_of_memory(stderr, "run", "main", "while preparing the run or its outputs");
        return 1;
    }
}
