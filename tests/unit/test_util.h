// Helpers shared by the unit tests.
#pragma once

#include "context/context.h"
#include "core/letters.h"
#include "core/options.h"
#include "run/prepare.h"
#include "stats/stats.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Letters to codes through the alphabet (any letter of "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb").
inline std::vector<uint8_t> encode(const char* letters) {
    std::vector<uint8_t> codes;
    for (const char* c = letters; *c; ++c) {
        const char* at = std::strchr(gv_alphabet, *c);
        codes.push_back(static_cast<uint8_t>(at - gv_alphabet));
    }
    return codes;
}

#ifndef VEDO_DATA_DEFAULT
#define VEDO_DATA_DEFAULT "../shared/data"
#endif

// Directory of the real DNA sequences, or "" when it is absent: VEDO_DATA when it is set, else
// the directory beside the source tree. With VEDO_REQUIRE_DATA=1 in the environment, a missing
// directory is also a failure of the running test (which then skips, failed).
inline std::string data_dir() {
    const char* d     = std::getenv("VEDO_DATA");
    std::string dir   = d != nullptr && *d != '\0' ? d : VEDO_DATA_DEFAULT;
    std::string probe = dir + "/README.md";
    if (FILE* f = std::fopen(probe.c_str(), "r")) {
        std::fclose(f);
        return dir;
    }
    const char* required = std::getenv("VEDO_REQUIRE_DATA");
    if (required != nullptr && std::strcmp(required, "1") == 0)
        ADD_FAILURE() << "VEDO_REQUIRE_DATA=1 but the real sequences are not found: no " << probe;
    return "";
}

// A context with the given options and what a search derives from them alone (the default ones
// give rho 135 and delta 6), the options' scoring. No sequences and no workers.
inline std::unique_ptr<search_context> test_context(const options& o = options{}) {
    auto ctx = std::make_unique<search_context>();
    ctx->opt = o;
    ctx->log = stderr;
    prepare_options(*ctx);
    ctx->lambda = o.lambda;
    ctx->K      = o.K;
    return ctx;
}

// A worker record as a search makes its workers (make_search_worker: an engine work area for the
// widest band the chaining can ask for), freed with its owner.
struct feature_deleter {
    void operator()(feature* f) const { free_feature(f); }
};
using worker_ptr = std::unique_ptr<feature, feature_deleter>;
inline worker_ptr search_worker(search_context& ctx) {
    return worker_ptr(make_search_worker(ctx));
}

// An alignment by hand: its ends and its tuples, each given by its starts on both sequences and
// its size, in sequence order. Freed with free_MA.
struct hand_run {
    int start1, start2, size;
};
inline MA* hand_MA(int left1, int left2, int right1, int right2, const std::vector<hand_run>& runs,
                   int score) {
    MA* ma       = static_cast<MA*>(std::calloc(1, sizeof(MA)));
    ma->left1    = left1;
    ma->left2    = left2;
    ma->right1   = right1;
    ma->right2   = right2;
    ma->score    = score;
    tuple** link = &ma->tuples;
    for (const hand_run& r : runs) {
        tuple* t = static_cast<tuple*>(std::calloc(1, sizeof(tuple)));
        t->end   = r.start2 + r.size;
        t->diag  = r.start2 - r.start1;
        t->size  = r.size;
        *link    = t;
        link     = &t->next;
    }
    return ma;
}
