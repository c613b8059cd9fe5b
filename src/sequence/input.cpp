// Reading an input file as a stream of text blocks, so that pipes, process substitution and
// standard input are read as well as regular files, and gzip text (a single member, or several
// as bgzip writes them) as well as plain text, without ever holding the whole text.
//
// Plain text is read a block at a time into one buffer. Gzip input is decompressed a block at a
// time, and the compressed bytes are kept as they are read, so that the text can be given again
// from its start by decompressing them once more (the reader does so when a text holds more than
// it keeps at once): a compressed file, a fraction of its text, is what is held, never the text.
// Gzip is recognised by its magic bytes and nothing else; after the end of a member, the next
// bytes must start another member.
#include "sequence/input.h"

#include "core/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr size_t TEXT_BLOCK   = size_t{1} << 18;  // bytes of text given at once
constexpr size_t READ_BLOCK   = size_t{1} << 17;  // compressed bytes read at once
constexpr size_t HELD_INITIAL = size_t{1} << 20;  // first capacity when the size is unknown

bool is_gzip_magic(const unsigned char* b) {
    return b[0] == 0x1f && b[1] == 0x8b;
}

[[noreturn]] void too_large(const input_stream& in) {
    fail(1, "* Error : file \"%s\" is too large\n", in.shown);
}

[[noreturn]] void read_failed(const input_stream& in, int error) {
    fail(1, "* Error : unable to read \"%s\": errno = %d \n", in.shown, error);
}

[[noreturn]] void corrupt(const input_stream& in, const char* what) {
    fail(1, "* Error : file \"%s\" : corrupt gzip stream (%s)\n", in.shown, what);
}

// Up to n bytes into to; 0 at the end of the file.
size_t read_some(const input_stream& in, unsigned char* to, size_t n) {
    for (;;) {
        const ssize_t got = read(in.fd, to, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) read_failed(in, errno);
    }
}

// Counts n more bytes of text against the limit.
void add_text(input_stream& in, size_t n) {
    in.text += n;
    if (in.text > in.limit) too_large(in);
}

// Reads more compressed bytes after those held; sets at_end at the end of the file.
void read_compressed(input_stream& in) {
    if (in.held_capacity == in.held_size) {
        size_t capacity = std::max(in.held_capacity * 2, HELD_INITIAL);
        if (capacity > in.limit + 1) capacity = static_cast<size_t>(in.limit) + 1;
        auto* grown = static_cast<unsigned char*>(std::realloc(in.held, capacity));
        if (grown == nullptr) alloc_failed("text", "CreateData", capacity, "the text of a file");
        in.held          = grown;
        in.held_capacity = capacity;
    }
    const size_t room = std::min(in.held_capacity - in.held_size, READ_BLOCK);
    const size_t got  = read_some(in, in.held + in.held_size, room);
    if (got == 0) {
        in.at_end = true;
        return;
    }
    in.held_size += got;
    if (in.held_size > in.limit) too_large(in);
}

// Compressed bytes held and not yet given to inflate.
size_t compressed_left(const input_stream& in) {
    return in.held_size - in.used;
}

// At least n compressed bytes not yet given to inflate, unless the file ends first.
void want_compressed(input_stream& in, size_t n) {
    while (compressed_left(in) < n && !in.at_end)
        read_compressed(in);
}

bool next_gzip_text(input_stream& in, const unsigned char** text, size_t* size) {
    z_stream& z = *in.z;
    for (;;) {
        if (!in.in_member) {
            // Two bytes are looked at before the next member is begun.
            want_compressed(in, 2);
            if (compressed_left(in) == 0) return false;  // the last member has ended with the file
            if (compressed_left(in) < 2 || !is_gzip_magic(in.held + in.used))
                corrupt(in, "the data after a member is not gzip");
            inflateReset(&z);
            in.in_member = true;
        }
        want_compressed(in, 1);
        const size_t offered = std::min(compressed_left(in), size_t{UINT32_MAX});
        z.next_in            = in.held + in.used;
        z.avail_in           = static_cast<uInt>(offered);
        z.next_out           = in.block;
        z.avail_out          = static_cast<uInt>(TEXT_BLOCK);
        const int status     = inflate(&z, Z_NO_FLUSH);
        in.used += offered - z.avail_in;
        const size_t made = TEXT_BLOCK - z.avail_out;
        if (status == Z_STREAM_END) {
            in.in_member = false;
        } else if (status == Z_BUF_ERROR) {
            // No progress: with room for the text, inflate wants input the file no longer has.
            if (in.at_end && compressed_left(in) == 0)
                fail(1, "* Error : file \"%s\" : truncated gzip stream\n", in.shown);
        } else if (status == Z_MEM_ERROR) {
            alloc_failed("z_stream", "CreateData", sizeof(z_stream), "the gzip decompression");
        } else if (status != Z_OK) {
            corrupt(in, z.msg != nullptr ? z.msg : "invalid data");
        }
        if (made > 0) {
            add_text(in, made);
            *text = in.block;
            *size = made;
            return true;
        }
    }
}

bool next_plain_text(input_stream& in, const unsigned char** text, size_t* size) {
    const size_t got = read_some(in, in.block + in.first, TEXT_BLOCK - in.first);
    const size_t n   = in.first + got;
    in.first         = 0;
    if (n == 0) return false;
    add_text(in, n);
    *text = in.block;
    *size = n;
    return true;
}

void start_inflate(input_stream& in) {
    in.z = static_cast<z_stream*>(std::calloc(1, sizeof(z_stream)));
    if (in.z == nullptr)
        alloc_failed("z_stream", "CreateData", sizeof(z_stream), "the gzip decompression");
    // 15 + 16: a window of up to 32 KiB, gzip wrapper only (header, CRC-32 and length checked).
    if (inflateInit2(in.z, 15 + 16) != Z_OK) {
        std::free(in.z);
        in.z = nullptr;
        alloc_failed("z_stream", "CreateData", sizeof(z_stream), "the gzip decompression");
    }
    in.in_member = true;
}

}  // namespace

input_stream::~input_stream() {
    if (owned && fd >= 0) close(fd);
    if (z != nullptr) {
        inflateEnd(z);
        std::free(z);
    }
    std::free(block);
    std::free(held);
}

bool is_standard_input(const char* file_name) {
    return std::strcmp(file_name, "-") == 0;
}

void open_input(input_stream& in, const char* file_name, const char* shown, uint64_t limit) {
    in.shown = shown;
    in.limit = limit;
    if (is_standard_input(file_name)) {
        in.fd = STDIN_FILENO;
    } else {
        in.fd = open(file_name, O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) fail(1, "* Error : unable to open \"%s\": errno = %d \n", shown, errno);
        in.owned = true;
    }
    // A directory opens for reading but yields nothing: say what it is, not "empty file".
    struct stat st;
    size_t expected = 0;  // the size of a regular file, else 0
    if (fstat(in.fd, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            fail(1, "* Error : unable to open \"%s\": errno = %d \n", shown, EISDIR);
        if (S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    }
    if (expected > limit) too_large(in);

    in.block = static_cast<unsigned char*>(std::malloc(TEXT_BLOCK));
    if (in.block == nullptr) alloc_failed("text", "CreateData", TEXT_BLOCK, "the text of a file");
    // The first two bytes tell gzip from plain text.
    unsigned char magic[2];
    size_t got = 0;
    while (got < 2) {
        const size_t n = read_some(in, magic + got, 2 - got);
        if (n == 0) break;
        got += n;
    }
    if (got == 2 && is_gzip_magic(magic)) {
        in.gzip = true;
        // A regular file is held in one allocation, one byte more than its size so that its end
        // is met without growing.
        in.held_capacity = expected > 0 ? expected + 1 : HELD_INITIAL;
        in.held          = static_cast<unsigned char*>(std::malloc(in.held_capacity));
        if (in.held == nullptr)
            alloc_failed("text", "CreateData", in.held_capacity, "the text of a file");
        std::memcpy(in.held, magic, 2);
        in.held_size = 2;
        start_inflate(in);
    } else {
        std::memcpy(in.block, magic, got);
        in.first = got;
    }
}

void open_text_input(input_stream& in, const char* text, size_t size, const char* shown,
                     uint64_t limit) {
    in.shown       = shown;
    in.limit       = limit;
    in.memory      = reinterpret_cast<const unsigned char*>(text);
    in.memory_size = size;
    if (size > limit) too_large(in);
}

bool next_text(input_stream& in, const unsigned char** text, size_t* size) {
    if (in.done) return false;
    bool more = false;
    if (in.memory != nullptr) {
        more  = in.memory_size > 0;
        *text = in.memory;
        *size = in.memory_size;
        add_text(in, in.memory_size);
        in.memory_size = 0;
    } else {
        more = in.gzip ? next_gzip_text(in, text, size) : next_plain_text(in, text, size);
    }
    if (!more) in.done = true;
    return more;
}

void restart_text(input_stream& in) {
    in.used      = 0;
    in.text      = 0;
    in.done      = false;
    in.in_member = true;
    inflateReset(in.z);
}
