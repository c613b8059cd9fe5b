// vedo: local similarities between DNA sequences.
#include "config/config.h"

int main(int argc, char** argv) {
    return run_vedo(argc, argv);
}
