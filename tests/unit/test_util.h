// Helpers shared by the unit tests.
#pragma once

#include "config/config.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Directory of the real DNA sequences, or "" when it is absent.
inline std::string data_dir() {
    const char* d     = std::getenv("VEDO_DATA");
    std::string dir   = d ? d : "../shared/data";
    std::string probe = dir + "/README.md";
    if (FILE* f = std::fopen(probe.c_str(), "r")) {
        std::fclose(f);
        return dir;
    }
    return "";
}
