// The text of an input file, block after block: a regular file, a pipe, a device or standard
// input, plain or gzip-compressed.
#pragma once

#include <cstddef>
#include <cstdint>

struct z_stream_s;  // zlib's z_stream

// The name under which standard input ("-" on the command line) appears in messages and, for
// text without a header line, as the chunk name.
inline constexpr const char* STDIN_SHOWN_NAME = "stdin";

// True when file_name stands for standard input.
bool is_standard_input(const char* file_name);

// An open input and what it is read with. The text comes block after block (next_text); a gzip
// input keeps the compressed bytes it has read, so that its text can be decompressed again from
// the start (restart_text) whatever the file was, a pipe too. Released by its destructor: a
// descriptor other than standard input's is closed.
struct input_stream {
    int fd            = -1;
    bool owned        = false;  // false for standard input, which stays open
    const char* shown = nullptr;
    uint64_t limit    = 0;  // bytes of text, and of the file, beyond which it is too large
    uint64_t text     = 0;  // bytes of text given so far
    bool gzip         = false;
    bool at_end       = false;  // the file has no more bytes
    bool done         = false;  // the text has ended

    unsigned char* block = nullptr;  // plain: what was read last; gzip: the text decompressed
    size_t first         = 0;        // plain: bytes already in block that start the text

    unsigned char* held  = nullptr;  // gzip: every compressed byte read, from the first
    size_t held_size     = 0;
    size_t held_capacity = 0;
    size_t used          = 0;        // compressed bytes given to inflate
    z_stream_s* z        = nullptr;  // the inflate state (malloc'd), once started
    bool in_member       = false;    // a member has started and not ended

    const unsigned char* memory = nullptr;  // text held by the caller, given whole (no file)
    size_t memory_size          = 0;        // its bytes not given yet

    input_stream()                               = default;
    input_stream(const input_stream&)            = delete;
    input_stream& operator=(const input_stream&) = delete;
    ~input_stream();
};

// Opens the named file ("-": standard input) and tells gzip (text that starts with the magic
// bytes 0x1f 0x8b, whatever the file is called) from plain text. shown is the name the messages
// use; more than limit bytes of text, or of the file, make it too large. Throws a run_error
// "* Error : ...", status 1, when the file cannot be opened, is a directory or is too large.
void open_input(input_stream& in, const char* file_name, const char* shown, uint64_t limit);

// Reads the size bytes of text (plain, held by the caller until the reading ends) as if they were
// a file's; shown is the name the messages use. More than limit bytes make it too large.
void open_text_input(input_stream& in, const char* text, size_t size, const char* shown,
                     uint64_t limit);

// The next piece of the text (at least one byte) into *text and *size; false at its end. Gzip
// members are decompressed one after the other; after the end of a member, the next bytes must
// start another. Throws a run_error "* Error : ...", status 1, when the file cannot be read, when
// a compressed stream is corrupt or truncated or followed by bytes that are not another member,
// and as soon as the text or the file passes the limit.
bool next_text(input_stream& in, const unsigned char** text, size_t* size);

// Gzip only, once its text has ended: the text again from its start, decompressed from the bytes
// held (the file is not read again).
void restart_text(input_stream& in);
