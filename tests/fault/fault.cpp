// Fault injection for the executables of a -DVEDO_FAULT_INJECTION=ON build: linked into vedo and
// vedo-merge with -Wl,--wrap=... on the functions below, so that every call the program's own code
// makes to them comes here first. VEDO_FAULT=KIND:N makes the Nth call of that kind since main
// started fail, once; KIND:N+ makes it and every later one fail (memory that has run out):
//   alloc   malloc, calloc, realloc, operator new (every form): nullptr / std::bad_alloc, ENOMEM
//   thread  pthread_create: EAGAIN
//   write   a write of a stream the program opened for writing (fopen, fdopen: the stream is
//           given its writes through fopencookie), or write(2): ENOSPC
//   flush   fflush, fsync, fclose (the stream is closed all the same): ENOSPC
//   rename  rename: EIO
// The failure is told on the error stream ("vedo-fault: KIND N failed\n"). With
// VEDO_FAULT_REPORT=FILE the number of calls of each kind is written to FILE at exit, as
// "alloc A\nthread T\nwrite W\nflush F\nrename R\n", so that a driver knows how far to loop;
// with VEDO_FAULT_TRACE=1 the stack of the failing call is printed (AddressSanitizer builds).
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

extern "C" {
// AddressSanitizer's, when linked in: VEDO_FAULT_TRACE=1 prints where the fault hit.
void __sanitizer_print_stack_trace() __attribute__((weak));
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                          void* arg);
FILE* __real_fopen(const char* name, const char* mode);
FILE* __real_fdopen(int fd, const char* mode);
int __real_fflush(FILE* stream);
int __real_fclose(FILE* stream);
int __real_fsync(int fd);
int __real_fileno(FILE* stream);
int __real_rename(const char* from, const char* to);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_main(int argc, char** argv);
}

namespace {

enum kind { ALLOC, THREAD, WRITE, FLUSH, RENAME, KINDS };
const char* const kind_name[KINDS] = {"alloc", "thread", "write", "flush", "rename"};

// Constant-initialised, so that allocations before main (and those of the dynamic loader and
// the sanitizer's start-up) are neither counted nor failed.
std::atomic<bool> armed{false};
int fail_kind   = -1;
long fail_at    = 0;
bool persistent = false;  // every call from fail_at on fails
std::atomic<long> calls[KINDS];
const char* report_file = nullptr;
bool trace              = false;

void say(const char* text) {
    (void)!__real_write(2, text, std::strlen(text));
}

// Counts a call of kind k; true when it is the one to fail.
bool fails(kind k) {
    if (!armed.load(std::memory_order_relaxed)) return false;
    const long n = calls[k].fetch_add(1, std::memory_order_relaxed) + 1;
    if (k != fail_kind || n < fail_at || (n > fail_at && !persistent)) return false;
    if (n > fail_at) return true;
    char text[64];
    std::snprintf(text, sizeof text, "vedo-fault: %s %ld failed\n", kind_name[k], n);
    say(text);
    if (trace && __sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
    return true;
}

void write_report() {
    if (report_file == nullptr) return;
    const int fd = open(report_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[256];
    int n = 0;
    for (int k = 0; k < KINDS; ++k)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s %ld\n", kind_name[k],
                           calls[k].load());
    (void)!__real_write(fd, text, static_cast<size_t>(n));
    close(fd);
}

void arm() {
    if (const char* setting = std::getenv("VEDO_FAULT"); setting != nullptr && *setting != '\0') {
        const char* colon = std::strchr(setting, ':');
        for (int k = 0; k < KINDS && colon != nullptr; ++k)
            if (std::strncmp(setting, kind_name[k], static_cast<size_t>(colon - setting)) == 0 &&
                kind_name[k][colon - setting] == '\0')
                fail_kind = k;
        if (fail_kind < 0) {
            say("vedo-fault: VEDO_FAULT is KIND:N, KIND one of alloc thread write flush rename\n");
            std::_Exit(2);
        }
        char* end  = nullptr;
        fail_at    = std::strtol(colon + 1, &end, 10);
        persistent = *end == '+';
    }
    report_file = std::getenv("VEDO_FAULT_REPORT");
    trace       = std::getenv("VEDO_FAULT_TRACE") != nullptr;
    std::atexit(write_report);
    armed.store(true);
}

// The streams the program writes: their writes come through here.
struct cookie {
    int fd;
};

ssize_t cookie_write(void* c, const char* data, size_t size) {
    if (fails(WRITE)) {
        errno = ENOSPC;
        return -1;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = __real_write(static_cast<cookie*>(c)->fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t cookie_read(void* c, char* data, size_t size) {
    return read(static_cast<cookie*>(c)->fd, data, size);
}

int cookie_seek(void* c, off64_t* offset, int whence) {
    const off64_t at = lseek64(static_cast<cookie*>(c)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int cookie_close(void* c) {
    const int status = close(static_cast<cookie*>(c)->fd);
    std::free(c);
    return status;
}

bool writes(const char* mode) {
    return std::strpbrk(mode, "wa+") != nullptr;
}

// The stream of fd through the cookie; fd is closed when that cannot be made.
FILE* cookie_stream(int fd, const char* mode) {
    auto* c = static_cast<cookie*>(__real_malloc(sizeof(cookie)));
    if (c == nullptr) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    c->fd   = fd;
    FILE* f = fopencookie(c, mode, {cookie_read, cookie_write, cookie_seek, cookie_close});
    if (f == nullptr) {
        const int error = errno;
        cookie_close(c);
        errno = error;
    }
    return f;
}

// The descriptors of the cookie streams, for fileno (a cookie stream has none of its own).
constexpr int MAX_STREAMS = 64;
std::atomic<FILE*> stream_of[MAX_STREAMS];
std::atomic<int> fd_of[MAX_STREAMS];

void remember(FILE* f, int fd) {
    for (int i = 0; i < MAX_STREAMS; ++i) {
        FILE* expected = nullptr;
        if (stream_of[i].compare_exchange_strong(expected, f)) {
            fd_of[i].store(fd);
            return;
        }
    }
}

void forget(FILE* f) {
    for (int i = 0; i < MAX_STREAMS; ++i) {
        FILE* expected = f;
        if (stream_of[i].compare_exchange_strong(expected, nullptr)) return;
    }
}

int remembered_fd(FILE* f) {
    for (int i = 0; i < MAX_STREAMS; ++i)
        if (stream_of[i].load() == f) return fd_of[i].load();
    return -1;
}

void* allocate(size_t size) {
    void* p = fails(ALLOC) ? nullptr : __real_malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_aligned(size_t size, std::align_val_t alignment) {
    if (fails(ALLOC)) throw std::bad_alloc();
    void* p        = nullptr;
    const size_t a = static_cast<size_t>(alignment) < sizeof(void*)
                         ? sizeof(void*)
                         : static_cast<size_t>(alignment);
    if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" {

int __wrap_main(int argc, char** argv) {
    arm();
    return __real_main(argc, argv);
}

void* __wrap_malloc(size_t size) {
    if (fails(ALLOC)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
    if (fails(ALLOC)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}

void* __wrap_realloc(void* p, size_t size) {
    if (fails(ALLOC)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_realloc(p, size);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                          void* arg) {
    if (fails(THREAD)) return EAGAIN;
    return __real_pthread_create(thread, attr, body, arg);
}

FILE* __wrap_fopen(const char* name, const char* mode) {
    if (!armed.load() || !writes(mode)) return __real_fopen(name, mode);
    FILE* real = __real_fopen(name, mode);
    if (real == nullptr) return nullptr;
    const int fd = dup(__real_fileno(real));
    __real_fclose(real);
    if (fd < 0) return nullptr;
    FILE* f = cookie_stream(fd, mode);
    if (f != nullptr) remember(f, fd);
    return f;
}

FILE* __wrap_fdopen(int fd, const char* mode) {
    if (!armed.load() || !writes(mode)) return __real_fdopen(fd, mode);
    FILE* f = cookie_stream(fd, mode);
    if (f != nullptr) remember(f, fd);
    return f;
}

int __wrap_fileno(FILE* stream) {
    const int fd = remembered_fd(stream);
    return fd >= 0 ? fd : __real_fileno(stream);
}

int __wrap_fflush(FILE* stream) {
    if (fails(FLUSH)) {
        errno = ENOSPC;
        return EOF;
    }
    return __real_fflush(stream);
}

int __wrap_fsync(int fd) {
    if (fails(FLUSH)) {
        errno = ENOSPC;
        return -1;
    }
    return __real_fsync(fd);
}

int __wrap_fclose(FILE* stream) {
    forget(stream);
    const bool fail  = fails(FLUSH);
    const int status = __real_fclose(stream);
    if (!fail) return status;
    errno = ENOSPC;
    return EOF;
}

int __wrap_rename(const char* from, const char* to) {
    if (fails(RENAME)) {
        errno = EIO;
        return -1;
    }
    return __real_rename(from, to);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (fails(WRITE)) {
        errno = ENOSPC;
        return -1;
    }
    return __real_write(fd, data, size);
}

}  // extern "C"

// Every operator new of the program fails as malloc does.
void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    void* p = fails(ALLOC) ? nullptr : __real_malloc(size == 0 ? 1 : size);
    return p;
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    void* p = fails(ALLOC) ? nullptr : __real_malloc(size == 0 ? 1 : size);
    return p;
}
void* operator new(size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
