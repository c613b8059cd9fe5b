// Pieces shared by the fuzzing harnesses: exits turned into exceptions, a private working
// directory, descriptor bookkeeping and the silencing of the program's error stream.
#pragma once

#include "config/config.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// The program keeps what it allocates until the process ends, and an error unwound by the exit
// hook leaves the reader's FILE and buffers behind: leaks are no faults here, and looking for
// them after every input would cost more than the input itself.
#define VEDO_FUZZ_NO_LEAK_CHECK                                                                    \
    extern "C" const char* __asan_default_options() {                                              \
        return "detect_leaks=0";                                                                   \
    }

namespace fuzz {

// What vedo_exit throws while a harness runs: the program's exit becomes a return to the loop.
struct program_exit {
    int status;
};

[[noreturn]] inline void throw_program_exit(int status) {
    throw program_exit{status};
}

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

// The streams that the program opens during one call. The harnesses are linked with
// --wrap=fopen --wrap=fclose, so every fopen/fclose goes through the two wrappers at the end of
// this file; an error unwound by the exit hook skips the reader's fclose, and the stream is
// closed here instead of being leaked (a few kilobytes per refused input add up over a long
// run, and its descriptor would be lost too).
constexpr int TRACKED_STREAMS = 64;
inline FILE* g_open_streams[TRACKED_STREAMS];
inline bool g_tracking_streams = false;

inline void track_streams() {
    g_tracking_streams = true;
}
inline void close_tracked_streams() {
    g_tracking_streams = false;
    for (FILE*& f : g_open_streams)
        if (f) {
            FILE* open = f;
            f          = nullptr;
            std::fclose(open);
        }
}

// The descriptors open before a call, so that any a refused input left open can be closed.
constexpr int TRACKED_FDS = 256;
struct fd_snapshot {
    bool open[TRACKED_FDS];
};
inline fd_snapshot open_descriptors() {
    fd_snapshot s;
    for (int fd = 0; fd < TRACKED_FDS; ++fd)
        s.open[fd] = fcntl(fd, F_GETFD) != -1;
    return s;
}
inline void close_new_descriptors(const fd_snapshot& before) {
    for (int fd = 0; fd < TRACKED_FDS; ++fd)
        if (!before.open[fd] && fcntl(fd, F_GETFD) != -1) close(fd);
}

// Messages, warnings and help screens of the program go to /dev/null unless VEDO_FUZZ_VERBOSE is
// set. Only the stream is replaced: sanitizer reports and libFuzzer's own output still reach
// descriptor 2.
inline void silence_program_messages() {
    const char* verbose = std::getenv("VEDO_FUZZ_VERBOSE");
    if (verbose && *verbose) return;
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink) stderr = sink;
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

}  // namespace fuzz

// The wrappers named by --wrap=fopen --wrap=fclose; written once in each harness.
#define VEDO_FUZZ_STREAM_WRAPPERS                                                                  \
    extern "C" FILE* __real_fopen(const char* path, const char* mode);                             \
    extern "C" int __real_fclose(FILE* f);                                                         \
    extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {                            \
        FILE* f = __real_fopen(path, mode);                                                        \
        if (f && fuzz::g_tracking_streams)                                                         \
            for (FILE * &slot : fuzz::g_open_streams)                                              \
                if (!slot) {                                                                       \
                    slot = f;                                                                      \
                    break;                                                                         \
                }                                                                                  \
        return f;                                                                                  \
    }                                                                                              \
    extern "C" int __wrap_fclose(FILE* f) {                                                        \
        for (FILE * &slot : fuzz::g_open_streams)                                                  \
            if (slot == f) slot = nullptr;                                                         \
        return __real_fclose(f);                                                                   \
    }
