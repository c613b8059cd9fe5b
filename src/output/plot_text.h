// Text from the input as the dot plots show it.
#pragma once

#include <string>

// The length of the well-formed UTF-8 sequence at s (no overlong form, no surrogate, nothing
// beyond U+10FFFF, not U+FFFE or U+FFFF), or 0.
int utf8_length(const unsigned char* s);

// The last component of a path, as given; standard input is "stdin", as in messages.
const char* plot_file_name(const std::string& path);
