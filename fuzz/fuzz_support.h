// Pieces shared by the fuzzing harnesses: a private working directory, the stream the program's
// messages go to, a watch on the process's stderr and on its descriptors, and the report of a
// broken invariant.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace fuzz {

// Removes the files of the private directory (it holds no subdirectory), then the directory.
inline void remove_private_dir();

// A directory of this process alone, made on first use (under $TMPDIR or /tmp) and removed when
// the process exits normally.
inline const std::string& private_dir() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        const char* base    = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vedo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(remove_private_dir);
        return pattern;
    }());
    return dir;
}

inline void remove_private_dir() {
    const std::string& dir = private_dir();
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

inline void write_file(const std::string& path, const void* bytes, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes, 1, n, f) != n || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}
inline void write_file(const std::string& path, const std::string& text) {
    write_file(path, text.data(), text.size());
}

// A broken invariant: the report goes to descriptor 2 and the process aborts, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void fail(const char* fmt, ...) {
    char text[2048];
    std::va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    const std::string line = std::string("vedo fuzz: ") + text + "\n";
    if (write(2, line.data(), line.size()) < 0) {
        // nothing more can be said
    }
    std::abort();
}

inline bool verbose() {
    const char* v = std::getenv("VEDO_FUZZ_VERBOSE");
    return v && *v;
}

// The library never writes to stderr: whatever it says goes to the log stream its caller gives.
// The harnesses replace the stderr stream by one that counts what is written to it (and drops
// it, unless VEDO_FUZZ_VERBOSE is set), so that a stray message is caught. libFuzzer took its
// own copy of the stream before, and sanitizer reports are written to descriptor 2: both still
// reach the terminal.
inline FILE* g_real_stderr      = nullptr;
inline size_t g_stderr_bytes    = 0;
inline FILE* g_program_messages = nullptr;

inline ssize_t count_stderr_write(void*, const char* bytes, size_t n) {
    g_stderr_bytes += n;
    if (verbose()) std::fwrite(bytes, 1, n, g_real_stderr);
    return static_cast<ssize_t>(n);
}

// Installs the counting stderr and opens the message stream (once).
inline void watch_stderr() {
    if (g_real_stderr) return;
    g_real_stderr                  = stderr;
    cookie_io_functions_t counting = {nullptr, count_stderr_write, nullptr, nullptr};
    FILE* watched                  = fopencookie(nullptr, "w", counting);
    if (!watched) fail("cannot make the counting stderr stream");
    setvbuf(watched, nullptr, _IONBF, 0);
    stderr             = watched;
    g_program_messages = verbose() ? g_real_stderr : std::fopen("/dev/null", "w");
    if (!g_program_messages) fail("cannot open /dev/null");
}

// Where the harnesses send the program's messages, warnings and results: /dev/null, or the
// terminal with VEDO_FUZZ_VERBOSE.
inline FILE* program_messages() {
    watch_stderr();
    return g_program_messages;
}

// Bytes written to stderr so far.
inline size_t stderr_bytes() {
    std::fflush(stderr);
    return g_stderr_bytes;
}

// The lowest descriptor not in use. A stream the program left open holds the lowest descriptor
// that was free when it was opened, so this number grows when one is left behind.
inline int lowest_free_descriptor() {
    const int fd = fcntl(0, F_DUPFD, 0);
    if (fd < 0) fail("cannot duplicate a descriptor");
    close(fd);
    return fd;
}

// What one call must leave as it found: no descriptor left open, nothing written to stderr.
struct process_watch {
    int free_fd;
    size_t stderr_written;
    process_watch() : free_fd(lowest_free_descriptor()), stderr_written(stderr_bytes()) {}
    void check(const char* what) const {
        const int now = lowest_free_descriptor();
        if (now != free_fd)
            fail("the lowest free descriptor was %d before %s and is %d after: a descriptor was "
                 "left open or closed",
                 free_fd, what, now);
        const size_t written = stderr_bytes() - stderr_written;
        if (written != 0) fail("%s wrote %zu bytes to stderr", what, written);
    }
};

}  // namespace fuzz
