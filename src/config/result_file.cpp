// The results file of a run: a temporary file beside a regular target, renamed over it once the
// run has succeeded; anything else written directly. See result_file.h.
#include "config/result_file.h"

#include "core/errors.h"
#include "output/output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int k_link_hops  = 40;  // as the kernel: more links in a row is a loop
constexpr int k_name_max   = 255;
const char k_temp_suffix[] = ".vedo-XXXXXX";

// The signals that remove the temporary file before ending the process.
constexpr int k_signals[]  = {SIGINT, SIGTERM, SIGHUP};
constexpr int k_nb_signals = sizeof k_signals / sizeof k_signals[0];

// A signal handler can reach nothing but process-wide state: the path of the one temporary file
// being written, copied here before the handler is installed, and whether it is still there to
// remove. Written only with the signals blocked, by the single thread that opens and commits.
char g_temp_path[PATH_MAX];
volatile std::sig_atomic_t g_temp_pending = 0;
struct sigaction g_previous[k_nb_signals];
bool g_installed[k_nb_signals];

// Only async-signal-safe calls: unlink, sigaction through signal(), raise. The signal is
// blocked while the handler runs, so the raised one ends the process as soon as it returns,
// with the signal's status.
void remove_temp_and_reraise(int sig) {
    if (g_temp_pending) unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : k_signals)
        sigaddset(&set, s);
    return set;
}

// Keeps the handled signals away while the temporary file and the handler state change, so that
// a signal sees either no temporary file or one it can remove.
struct blocked_signals {
    bool active;
    sigset_t previous;
    explicit blocked_signals(bool on) : active(on) {
        if (!active) return;
        const sigset_t set = handled_signals();
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~blocked_signals() {
        if (active) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    blocked_signals(const blocked_signals&)            = delete;
    blocked_signals& operator=(const blocked_signals&) = delete;
};

// Called with the signals blocked, once the temporary file exists.
bool arm_signals(const std::string& temp) {
    if (temp.size() >= sizeof g_temp_path) return false;
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    g_temp_pending = 1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temp_and_reraise;
    action.sa_mask    = handled_signals();
    for (int i = 0; i < k_nb_signals; ++i) {
        g_installed[i] = false;
        if (sigaction(k_signals[i], nullptr, &g_previous[i]) != 0) continue;
        // A signal ignored at start-up (nohup, a background job) stays ignored.
        if (g_previous[i].sa_handler == SIG_IGN) continue;
        g_installed[i] = sigaction(k_signals[i], &action, nullptr) == 0;
    }
    return true;
}

// Called with the signals blocked, once the temporary file is gone (renamed or removed).
void disarm_signals() {
    g_temp_pending = 0;
    for (int i = 0; i < k_nb_signals; ++i)
        if (g_installed[i]) sigaction(k_signals[i], &g_previous[i], nullptr);
}

std::string directory_part(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the symbolic links of the last component: the path of the file a write through path
// reaches, which may not exist yet (a dangling link). A link loop is left as found.
std::string follow_links(std::string path) {
    for (int hop = 0; hop < k_link_hops; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
        for (;;) {
            const ssize_t n = readlink(path.c_str(), link.data(), link.size());
            if (n < 0) return path;
            if (static_cast<size_t>(n) < link.size()) {
                link.resize(static_cast<size_t>(n));
                break;
            }
            link.resize(link.size() * 2);  // the link changed or its size was not reported
        }
        path = !link.empty() && link[0] == '/' ? link : directory_part(path) + link;
    }
    return path;
}

// ".<name>.vedo-XXXXXX" beside target, the name cut so that the whole fits in a file name.
std::string temp_pattern(const std::string& target) {
    const std::string dir = directory_part(target);
    std::string base      = target.substr(dir.size());
    const size_t room     = k_name_max - 1 - (sizeof k_temp_suffix - 1);
    if (base.size() > room) base.resize(room);
    return dir + "." + base + k_temp_suffix;
}

// Creates the temporary file with the mode (and owner) the target has, or would get from fopen.
std::FILE* create_temp(std::string& path, const struct stat* existing) {
    const int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    if (existing != nullptr) {
        if (existing->st_uid != geteuid() || existing->st_gid != getegid())
            if (fchown(fd, existing->st_uid, existing->st_gid) != 0)
                (void)!fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
        (void)fchmod(fd, existing->st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
    }
    std::FILE* stream = fdopen(fd, "w");
    if (stream == nullptr) {
        close(fd);
        unlink(path.c_str());
    }
    return stream;
}

[[noreturn]] void cannot_create(const char* name) {
    command_line_error("Can't create file \"", name, "\"");
}

// The message of close_result_stream, for the steps that come after it.
int write_failed(const result_file& rf, const char* reason, std::FILE* log) {
    if (log != nullptr)
        std::fprintf(log, "* Error : cannot write results to \"%s\": %s\n", rf.name.c_str(),
                     reason);
    return 1;
}

// Copies the finished results into the target itself, for a writable target that a rename
// cannot replace: a file mounted over a name (EBUSY, EXDEV) or a file of another user in a
// sticky directory such as /tmp (EPERM). Returns 0, or the errno of the failure (the target may
// then hold part of the results).
int copy_into_target(const result_file& rf) {
    const int in = open(rf.temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = open(rf.target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        close(in);
        return error;
    }
    int error = 0;
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w >= 0)
                done += w;
            else if (errno != EINTR)
                error = errno;
        }
    }
    if (error == 0 && fsync(out) != 0 && errno != EINVAL && errno != ENOTSUP) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    close(in);
    return error;
}

// Removes the temporary file, after putting it in the place of the target when keep is set;
// returns the errno of a failure to do so, 0 otherwise.
int finish_temp(result_file& rf, bool keep) {
    const blocked_signals blocked(rf.on_signal);
    int error = 0;
    if (keep && std::rename(rf.temp.c_str(), rf.target.c_str()) != 0) {
        error = errno;
        if (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES)
            error = copy_into_target(rf);
        unlink(rf.temp.c_str());
    } else if (!keep) {
        unlink(rf.temp.c_str());
    }
    if (rf.on_signal) disarm_signals();
    rf.temp.clear();
    rf.on_signal = false;
    return error;
}

}  // namespace

result_file open_result_file(const char* name, bool catch_signals) {
    result_file rf;
    if (name == nullptr) return rf;
    rf.name = name;

    const std::string target = follow_links(rf.name);
    struct stat st;
    const bool exists = lstat(target.c_str(), &st) == 0;
    // A regular file or a missing one goes through a temporary file; a device, a FIFO, a
    // directory or a path that cannot be looked at is opened as given, and fopen decides.
    bool through_temp =
        (exists ? S_ISREG(st.st_mode) : errno == ENOENT) && !target.empty() && target.back() != '/';
    // Opening the file for writing would be refused: so is replacing it.
    if (through_temp && exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        cannot_create(name);
    if (through_temp) {
        const blocked_signals blocked(catch_signals);
        std::string temp  = temp_pattern(target);
        std::FILE* stream = create_temp(temp, exists ? &st : nullptr);
        if (stream != nullptr && catch_signals && !arm_signals(temp)) {
            std::fclose(stream);
            unlink(temp.c_str());
            stream = nullptr;
        }
        if (stream != nullptr) {
            rf.stream    = stream;
            rf.owned     = true;
            rf.target    = target;
            rf.temp      = temp;
            rf.on_signal = catch_signals;
            return rf;
        }
        // No file can be created there (a directory we may not write in, a name too long): the
        // target is written in place, or refused, as opening it decides.
    }
    rf.stream = std::fopen(name, "w");
    if (rf.stream == nullptr) cannot_create(name);
    rf.owned = true;
    return rf;
}

int commit_result_file(result_file& rf, std::FILE* log) {
    const char* label = rf.name.empty() ? nullptr : rf.name.c_str();
    if (rf.temp.empty()) {
        const int status = close_result_stream(rf.stream, rf.owned, label, log);
        rf.stream        = nullptr;
        rf.owned         = false;
        return status;
    }
    // Flush and check the stream first (its own message), then make the bytes durable before
    // the name points at them.
    int status = close_result_stream(rf.stream, false, label, log);
    int error  = 0;
    if (status == 0 && fsync(fileno(rf.stream)) != 0 && errno != EINVAL && errno != ENOTSUP)
        error = errno;
    errno = 0;
    if (std::fclose(rf.stream) != 0 && status == 0 && error == 0) error = errno != 0 ? errno : EIO;
    rf.stream = nullptr;
    rf.owned  = false;
    if (status != 0 || error != 0) {
        finish_temp(rf, false);
        return status != 0 ? status : write_failed(rf, std::strerror(error), log);
    }
    // Never put a regular file in the place of a device or a FIFO that appeared meanwhile.
    struct stat st;
    if (lstat(rf.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        finish_temp(rf, false);
        return write_failed(rf, "it is no longer a regular file", log);
    }
    error = finish_temp(rf, true);
    return error != 0 ? write_failed(rf, std::strerror(error), log) : 0;
}

void discard_result_file(result_file& rf) {
    if (rf.owned && rf.stream != nullptr) std::fclose(rf.stream);
    rf.stream = nullptr;
    rf.owned  = false;
    if (!rf.temp.empty()) finish_temp(rf, false);
}
