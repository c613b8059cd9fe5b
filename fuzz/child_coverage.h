// Coverage of a forked child, handed back to the parent.
//
// libFuzzer reads the inline coverage counters of its own process; what a forked child covers
// dies with the child. The child copies its counters into a shared mapping just before it exits
// and the parent folds them into its own (keeping the larger count), so that libFuzzer is guided
// by what the run covered and not only by what the harness did.
#pragma once

#include <cstddef>

namespace fuzz {

// Makes the shared mapping (once); false when this binary has no inline counters.
bool child_coverage_init();
// Parent, before fork(): clears the shared copy.
void child_coverage_reset();
// Child, just before _exit(): copies the counters into the shared mapping.
void child_coverage_save();
// Parent, after waitpid(): folds the child's counts into its own counters.
void child_coverage_fold();

}  // namespace fuzz
