// Reading an input file whole, so that pipes, process substitution and standard input are read
// as well as regular files, and gzip text (a single member, or several as bgzip writes them) as
// well as plain text.
//
// The text grows by doubling (a regular file's size is known beforehand and needs no growth), so
// that at its peak the buffer is at most about twice the text. Gzip is recognised by its magic
// bytes and nothing else; after the end of a member, the next bytes must start another member.
#include "sequence/input.h"

#include "core/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// More text than a file of the longest sequence the reader takes, line ends and headers
// included, could reasonably hold.
constexpr size_t MAX_TEXT     = size_t{1} << 32;
constexpr size_t INPUT_BLOCK  = size_t{1} << 17;  // compressed bytes read at once
constexpr size_t PIPE_INITIAL = size_t{1} << 16;  // first capacity when the size is unknown

bool is_gzip_magic(const unsigned char* b) {
    return b[0] == 0x1f && b[1] == 0x8b;
}

// The open descriptor and the growing text, released on failure.
struct source {
    int fd             = -1;
    bool owned         = false;  // false for standard input, which stays open
    const char* shown  = nullptr;
    unsigned char* out = nullptr;
    size_t size        = 0;  // bytes of text held
    size_t capacity    = 0;

    source()                         = default;
    source(const source&)            = delete;
    source& operator=(const source&) = delete;
    ~source() {
        if (owned && fd >= 0) close(fd);
        std::free(out);
    }
};

[[noreturn]] void read_failed(const source& s, int error) {
    fail(1, "* Error : unable to read \"%s\": errno = %d \n", s.shown, error);
}

// At least wanted bytes of room after the text (wanted >= 1).
void make_room(source& s, size_t wanted) {
    if (s.capacity - s.size >= wanted) return;
    if (s.size + wanted > MAX_TEXT + 1) fail(1, "* Error : file \"%s\" is too large\n", s.shown);
    // Doubled, or exactly what is wanted when that is more.
    size_t capacity = std::max(s.capacity * 2, PIPE_INITIAL);
    if (capacity - s.size < wanted) capacity = s.size + wanted;
    if (capacity > MAX_TEXT + 1) capacity = MAX_TEXT + 1;
    auto* grown = static_cast<unsigned char*>(std::realloc(s.out, capacity));
    if (grown == nullptr) alloc_failed("text", "CreateData", capacity, "the text of an input file");
    s.out      = grown;
    s.capacity = capacity;
}

// Up to n bytes into to; 0 at the end of the file.
size_t read_some(const source& s, unsigned char* to, size_t n) {
    for (;;) {
        const ssize_t got = read(s.fd, to, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) read_failed(s, errno);
    }
}

// The rest of a plain file, after the size bytes already held.
void read_plain(source& s) {
    for (;;) {
        make_room(s, 1);
        const size_t got = read_some(s, s.out + s.size, s.capacity - s.size);
        if (got == 0) return;
        s.size += got;
        if (s.size > MAX_TEXT) fail(1, "* Error : file \"%s\" is too large\n", s.shown);
    }
}

[[noreturn]] void corrupt(const source& s, const char* what) {
    fail(1, "* Error : file \"%s\" : corrupt gzip stream (%s)\n", s.shown, what);
}

// Ends the inflate state however the decompression ends.
struct inflate_state {
    z_stream z{};
    bool started = false;
    ~inflate_state() {
        if (started) inflateEnd(&z);
    }
};

// Decompresses the gzip members whose two magic bytes are the text held so far; they become the
// first compressed input and the text starts anew.
void read_gzip(source& s, size_t expected_text) {
    std::vector<unsigned char> block(INPUT_BLOCK);
    unsigned char* const in = block.data();
    std::memcpy(in, s.out, s.size);  // the two magic bytes
    size_t held = s.size;
    s.size      = 0;
    make_room(s, expected_text);

    inflate_state st;
    // 15 + 16: a window of up to 32 KiB, gzip wrapper only (header, CRC-32 and length checked).
    if (inflateInit2(&st.z, 15 + 16) != Z_OK)
        alloc_failed("z_stream", "CreateData", sizeof(z_stream),
                     "the decompression of a gzip file");
    st.started     = true;
    z_stream& z    = st.z;
    z.next_in      = in;
    z.avail_in     = static_cast<uInt>(held);
    bool at_end    = false;  // the file has no more bytes
    bool in_member = true;   // a member has started and not ended
    for (;;) {
        if (z.avail_in < 2 && !at_end) {
            // Keep what is left, then fill the block (a member starts with two magic bytes, so
            // two are looked at before the next one is begun).
            held = z.avail_in;
            std::memmove(in, z.next_in, held);
            const size_t got = read_some(s, in + held, INPUT_BLOCK - held);
            if (got == 0) at_end = true;
            z.next_in  = in;
            z.avail_in = static_cast<uInt>(held + got);
            if (!at_end && z.avail_in < 2) continue;
        }
        if (!in_member) {
            if (z.avail_in == 0) return;  // the last member has ended with the file
            if (z.avail_in < 2 || !is_gzip_magic(z.next_in))
                corrupt(s, "the data after a member is not gzip");
            inflateReset(&z);
            in_member = true;
        }
        make_room(s, 1);
        const size_t room = std::min(s.capacity - s.size, size_t{UINT32_MAX});
        z.next_out        = s.out + s.size;
        z.avail_out       = static_cast<uInt>(room);
        const int status  = inflate(&z, Z_NO_FLUSH);
        s.size += room - z.avail_out;
        if (s.size > MAX_TEXT) fail(1, "* Error : file \"%s\" is too large\n", s.shown);
        if (status == Z_STREAM_END) {
            in_member = false;
        } else if (status == Z_BUF_ERROR) {
            // No progress: with room for the text, inflate wants input the file no longer has.
            if (at_end) fail(1, "* Error : file \"%s\" : truncated gzip stream\n", s.shown);
        } else if (status == Z_MEM_ERROR) {
            alloc_failed("z_stream", "CreateData", size_t{1} << 15,
                         "the decompression of a gzip file");
        } else if (status != Z_OK) {
            corrupt(s, z.msg != nullptr ? z.msg : "invalid data");
        }
    }
}

}  // namespace

input_text::~input_text() {
    std::free(bytes);
}

bool is_standard_input(const char* file_name) {
    return std::strcmp(file_name, "-") == 0;
}

input_text read_input_text(const char* file_name, const char* shown) {
    source s;
    s.shown = shown;
    if (is_standard_input(file_name)) {
        s.fd = STDIN_FILENO;
    } else {
        s.fd = open(file_name, O_RDONLY | O_CLOEXEC);
        if (s.fd < 0) fail(1, "* Error : unable to open \"%s\": errno = %d \n", shown, errno);
        s.owned = true;
    }
    // A directory opens for reading but yields nothing: say what it is, not "empty file".
    struct stat st;
    size_t expected = 0;  // the size of a regular file, else 0
    if (fstat(s.fd, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            fail(1, "* Error : unable to open \"%s\": errno = %d \n", shown, EISDIR);
        if (S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    }
    if (expected > MAX_TEXT) fail(1, "* Error : file \"%s\" is too large\n", shown);
    // One byte more than the size, so that the end of the file is met without growing.
    make_room(s, expected + 1);

    // The first two bytes tell gzip from plain text.
    while (s.size < 2) {
        const size_t got = read_some(s, s.out + s.size, 2 - s.size);
        if (got == 0) break;
        s.size += got;
    }
    if (s.size == 2 && is_gzip_magic(s.out))
        // Text is often three to five times its gzip size; the buffer grows from there.
        read_gzip(s, expected > 0 ? std::min(expected * 4, MAX_TEXT) + 1 : PIPE_INITIAL);
    else
        read_plain(s);

    input_text text;
    text.bytes = s.out;
    text.size  = s.size;
    s.out      = nullptr;
    return text;
}
