// Letter codes and the constant tables built on them.
//
// One byte per letter, codes 0..31 into k_alphabet; a lowercase code is its capital's code + 16,
// and the base code of a letter code is the code modulo 16.
#pragma once

#include <cstdint>

constexpr int32_t MINUS_INFINITY = -1056964608;  // 0xC1000000: costs can be added without wrapping

extern const char gv_alphabet[33];  // "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"
// Two-bit value: A 0, C 1, G 2, T/U 3; R as A, Y as C, every other code as A.
extern const int gv_nucleotide_value[32];
// Character -> code, -1 for a character that is no letter.
extern const int8_t gv_letter_code[256];
// Complement of each code (uppercase to uppercase, lowercase to lowercase).
extern const uint8_t gv_complement[32];
// 1 for the codes that never take part in a seed window: N and the ambiguity codes other than
// R and Y, in both cases. A search with lowercase masking adds every lowercase code.
extern const int gv_default_unseedable[32];
