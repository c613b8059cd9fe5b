#include "core/letters.h"

// clang-format off
const char gv_alphabet[33] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";

//                                      A  C  G  T  R  Y  N  U  K  W  S  M  V  H  D  B
const int gv_nucleotide_value[32] = {   0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0 };
const int gv_default_unseedable[32] = {   0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                        0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1 };
// Character -> letter code, 16 characters per row; -1 for every character that is no letter.
#define X -1
const int8_t gv_letter_code[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x00
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x10
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x20
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x30
//       A   B   C   D   E   F   G   H   I   J   K   L   M   N   O
     X,  0, 15,  1, 14,  X,  X,  2, 13,  X,  X,  8,  X, 11,  6,  X,  // 0x40
//   P   Q   R   S   T   U   V   W   X   Y   Z
     X,  X,  4, 10,  3,  7, 12,  9,  X,  5,  X,  X,  X,  X,  X,  X,  // 0x50
//       a   b   c   d   e   f   g   h   i   j   k   l   m   n   o
     X, 16, 31, 17, 30,  X,  X, 18, 29,  X,  X, 24,  X, 27, 22,  X,  // 0x60
//   p   q   r   s   t   u   v   w   x   y   z
     X,  X, 20, 26, 19, 23, 28, 25,  X, 21,  X,  X,  X,  X,  X,  X,  // 0x70
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x80
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0x90
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xA0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xB0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xC0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xD0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xE0
     X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  // 0xF0
};
#undef X
// clang-format on

// clang-format off
//                                    A  C  G  T  R  Y  N  U  K   W  S   M  V   H   D   B
const uint8_t gv_complement[32] = {   3, 2, 1, 0, 5, 4, 6, 0, 11, 9, 10, 8, 15, 14, 13, 12,
                                     19,18,17,16,21,20,22,16, 27,25, 26,24, 31, 30, 29, 28};
// clang-format on
