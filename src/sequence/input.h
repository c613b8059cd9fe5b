// The whole text of an input file, read once: a regular file, a pipe, a device or standard input,
// plain or gzip-compressed.
#pragma once

#include <cstddef>

// The name under which standard input ("-" on the command line) appears in messages and, for
// text without a header line, as the chunk name.
inline constexpr const char* STDIN_SHOWN_NAME = "stdin";

// Owns what read_input_text returns.
struct input_text {
    unsigned char* bytes = nullptr;  // size bytes (malloc'd), nullptr when empty
    size_t size          = 0;

    input_text() = default;
    input_text(input_text&& other) noexcept : bytes(other.bytes), size(other.size) {
        other.bytes = nullptr;
        other.size  = 0;
    }
    input_text(const input_text&)            = delete;
    input_text& operator=(const input_text&) = delete;
    input_text& operator=(input_text&&)      = delete;
    ~input_text();
};

// True when file_name stands for standard input.
bool is_standard_input(const char* file_name);

// Reads the named file ("-": standard input) to its end. Text that starts with the gzip magic
// bytes (0x1f 0x8b) is decompressed, member after member, whatever the file is called. shown is
// the name the messages use. Throws a run_error "* Error : ...", status 1, when the file cannot
// be opened or read, when it is a directory, when a compressed stream is corrupt or truncated
// or is followed by bytes that are not another member, and when the text exceeds what the
// reader can hold. Standard input is not closed; any other descriptor is.
input_text read_input_text(const char* file_name, const char* shown);
