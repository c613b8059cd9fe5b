// vedo-merge: the results of vedo jobs run with --chunks and --merge-keys, put together into the
// output of the single run (src/config/merge.h).
#include "config/merge.h"

int main(int argc, char** argv) {
    return run_merge(argc, argv);
}
