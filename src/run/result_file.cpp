// The outputs of a run: temporary files beside their targets (or in $TMPDIR), all put in place
// together once the run has succeeded; anything else written directly. See result_file.h.
#include "run/result_file.h"

#include "core/errors.h"
#include "output/output.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int k_link_hops  = 40;  // as the kernel: more links in a row is a loop
constexpr int k_name_max   = 255;
const char k_temp_suffix[] = ".vedo-XXXXXX";

// The signals that remove the temporary files before ending the process.
constexpr int k_signals[]  = {SIGINT, SIGTERM, SIGHUP};
constexpr int k_nb_signals = sizeof k_signals / sizeof k_signals[0];

// A signal handler can reach nothing but process-wide state: the paths of the temporary files
// being written, each copied into its slot before the slot is marked pending, and whether each
// is still there to remove. Written only with the signals blocked, by the single thread that
// opens and commits the outputs (no other thread runs then).
constexpr int k_slots = 8;
char g_temp_path[k_slots][PATH_MAX];
volatile std::sig_atomic_t g_temp_pending[k_slots];
int g_slots_in_use = 0;
struct sigaction g_previous[k_nb_signals];
bool g_installed[k_nb_signals];

// Only async-signal-safe calls: unlink, sigaction through signal(), raise. The signal is
// blocked while the handler runs, so the raised one ends the process as soon as it returns,
// with the signal's status.
void remove_temps_and_reraise(int sig) {
    for (int i = 0; i < k_slots; ++i)
        if (g_temp_pending[i]) unlink(g_temp_path[i]);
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

// Keeps the handled signals away while the temporary files and the handler state change, so
// that a signal sees either no temporary file or one it can remove.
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

// Whether one of the handled signals waits for the blocked mask to be lifted.
bool signal_pending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int s : k_signals)
        if (sigismember(&pending, s) == 1) return true;
    return false;
}

// Called with the signals blocked, once the temporary file exists: its slot, or -1 when none is
// free or the path does not fit.
int arm_signals(const std::string& temp) {
    if (temp.size() >= PATH_MAX) return -1;
    int slot = 0;
    while (slot < k_slots && g_temp_pending[slot])
        ++slot;
    if (slot == k_slots) return -1;
    std::memcpy(g_temp_path[slot], temp.c_str(), temp.size() + 1);
    g_temp_pending[slot] = 1;
    if (g_slots_in_use++ > 0) return slot;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temps_and_reraise;
    action.sa_mask    = handled_signals();
    for (int i = 0; i < k_nb_signals; ++i) {
        g_installed[i] = false;
        if (sigaction(k_signals[i], nullptr, &g_previous[i]) != 0) continue;
        // A signal ignored at start-up (nohup, a background job) stays ignored.
        if (g_previous[i].sa_handler == SIG_IGN) continue;
        g_installed[i] = sigaction(k_signals[i], &action, nullptr) == 0;
    }
    return slot;
}

// Called with the signals blocked, once the temporary file of slot is gone (renamed or removed).
void disarm_signals(int slot) {
    g_temp_pending[slot] = 0;
    if (--g_slots_in_use > 0) return;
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

// ".<name>.vedo-XXXXXX" in dir (with its slash, or empty), the name cut so that the whole fits
// in a file name.
std::string temp_pattern(const std::string& dir, const std::string& target) {
    std::string base  = target.substr(directory_part(target).size());
    const size_t room = k_name_max - 1 - (sizeof k_temp_suffix - 1);
    if (base.size() > room) base.resize(room);
    return dir + "." + base + k_temp_suffix;
}

std::string temp_pattern(const std::string& target) {
    return temp_pattern(directory_part(target), target);
}

// The same in the directory of temporary files.
std::string elsewhere_pattern(const std::string& target) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    return temp_pattern(dir, target);
}

// Creates the file of pattern path (its name filled in) with the mode (and owner) existing has,
// or with 0666 less the umask when existing is nullptr. Returns its descriptor, or -1 with errno.
int create_temp(std::string& path, const struct stat* existing) {
    const int fd = mkstemp(path.data());
    if (fd < 0) return -1;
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
    return fd;
}

[[noreturn]] void cannot_create(const char* name, int error) {
    const std::string reason = std::string("\": ") + std::strerror(error);
    command_line_error("Can't create file \"", name, reason.c_str());
}

// The message of close_result_stream, for the steps that come after it.
int write_failed(const result_file& rf, const char* reason, std::FILE* log) {
    if (log != nullptr)
        std::fprintf(log, "* Error : cannot write results to \"%s\": %s\n", rf.name.c_str(),
                     reason);
    return 1;
}

// Copies the bytes of the file from into the existing file to, which it truncates first, and
// makes them durable. Returns 0, or the errno of the failure (to may then hold part of them).
int copy_contents(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = open(to.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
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

// Removes the temporary file of rf (unless it was renamed away) and forgets it.
void drop_temp(result_file& rf, bool renamed) {
    if (!renamed) unlink(rf.temp.c_str());
    if (rf.slot >= 0) disarm_signals(rf.slot);
    rf.temp.clear();
    rf.slot    = -1;
    rf.copy_in = false;
}

// Flushes, checks, syncs and closes the stream of rf. Returns 0, or 1 once the failure is told.
int close_output(result_file& rf, std::FILE* log) {
    const char* label = rf.name.empty() ? nullptr : rf.name.c_str();
    if (rf.temp.empty()) {
        const int status = close_result_stream(rf.stream, rf.owned, label, log);
        rf.stream        = nullptr;
        rf.owned         = false;
        return status;
    }
    // Flush and check the stream first (its own message), then make the bytes durable before
    // a name points at them.
    const int status = close_result_stream(rf.stream, false, label, log);
    int error        = 0;
    if (status == 0 && fsync(fileno(rf.stream)) != 0 && errno != EINVAL && errno != ENOTSUP)
        error = errno;
    errno = 0;
    if (std::fclose(rf.stream) != 0 && status == 0 && error == 0) error = errno != 0 ? errno : EIO;
    rf.stream = nullptr;
    rf.owned  = false;
    if (status != 0) return status;
    return error != 0 ? write_failed(rf, std::strerror(error), log) : 0;
}

// What putting one output in place changed, so that it can be undone.
struct placed {
    result_file* rf = nullptr;
    bool existed    = false;  // the target existed before
    bool changed    = false;  // the target (its name or its bytes) was changed
    bool copied     = false;  // changed by copying bytes into it, not by a rename
    std::string backup;       // the earlier file: a hard link to it, or a copy of its bytes
    bool backup_is_link = false;
};

// Keeps the earlier target of p: a second name for it where the file system allows, else a copy
// of its bytes beside it or among the temporary files. With for_copy the bytes of the target
// are about to be overwritten in place, so only a copy will do. Returns 0 or an errno.
int keep_earlier(placed& p, bool for_copy) {
    const std::string& target = p.rf->target;
    if (!for_copy) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string name = temp_pattern(target);
            const int fd     = mkstemp(name.data());  // a fresh name, freed for the link
            if (fd < 0) break;
            close(fd);
            unlink(name.c_str());
            if (link(target.c_str(), name.c_str()) == 0) {
                p.backup         = name;
                p.backup_is_link = true;
                return 0;
            }
            if (errno != EEXIST) break;
        }
    }
    struct stat st;
    if (stat(target.c_str(), &st) != 0) return errno;
    int error = 0;
    for (const std::string& pattern : {temp_pattern(target), elsewhere_pattern(target)}) {
        std::string name = pattern;
        const int fd     = create_temp(name, &st);
        if (fd < 0) {
            error = errno;
            continue;
        }
        close(fd);
        error = copy_contents(target, name);
        if (error == 0) {
            p.backup         = name;
            p.backup_is_link = false;
            return 0;
        }
        unlink(name.c_str());
    }
    return error;
}

// Puts p's output in place: a rename over the target, or a copy of its bytes into the target
// where the temporary file lies elsewhere or the rename is refused although the target may be
// written. With keep, the earlier target is kept first so that the change can be undone.
// Returns 0 or an errno.
int put_in_place(placed& p, bool keep) {
    result_file& rf = *p.rf;
    struct stat st;
    p.existed = lstat(rf.target.c_str(), &st) == 0;
    if (!rf.copy_in) {
        if (keep && p.existed) {
            if (const int error = keep_earlier(p, false)) return error;
        }
        if (std::rename(rf.temp.c_str(), rf.target.c_str()) == 0) {
            p.changed = true;
            drop_temp(rf, true);
            return 0;
        }
        const int error = errno;
        if (!p.existed || (error != EBUSY && error != EXDEV && error != EPERM && error != EACCES))
            return error;
        // A file mounted over its name, or one of another user in a sticky directory.
        if (p.backup_is_link) unlink(p.backup.c_str());
        p.backup.clear();
    }
    if (keep && p.existed) {
        if (const int error = keep_earlier(p, true)) return error;
    }
    p.changed = true;
    p.copied  = true;
    if (const int error = copy_contents(rf.temp, rf.target)) return error;
    drop_temp(rf, false);
    return 0;
}

// Puts the earlier target of p back (best effort: there is nothing else left to try).
void undo(placed& p) {
    if (p.changed) {
        const std::string& target = p.rf->target;
        if (!p.existed)
            unlink(target.c_str());
        else if (p.backup.empty())
            ;  // nothing kept: only a single output is put in place without a backup
        else if (p.copied || std::rename(p.backup.c_str(), target.c_str()) != 0)
            copy_contents(p.backup, target);
    }
    if (!p.backup.empty()) unlink(p.backup.c_str());
    p.backup.clear();
}

}  // namespace

result_file open_result_file(const char* name, bool catch_signals) {
    result_file rf;
    if (name == nullptr) return rf;
    rf.name = name;

    std::string target = follow_links(rf.name);
    struct stat st;
    const bool exists      = lstat(target.c_str(), &st) == 0;
    const int looked_error = errno;
    // A regular file or a missing one goes through a temporary file; a device, a FIFO, a
    // directory or a path that cannot be looked at is opened as given, and fopen decides.
    const bool through_temp = (exists ? S_ISREG(st.st_mode) : looked_error == ENOENT) &&
                              !target.empty() && target.back() != '/';
    if (!through_temp) {
        rf.stream = std::fopen(name, "w");
        if (rf.stream == nullptr) cannot_create(name, errno);
        rf.owned = true;
        return rf;
    }
    // Opening the file for writing would be refused: so is replacing it.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        cannot_create(name, errno);

    const blocked_signals blocked(catch_signals);
    std::string temp = temp_pattern(target);
    int fd           = create_temp(temp, exists ? &st : nullptr);
    int error        = errno;
    bool copy_in     = false;
    // No file can be created beside an existing one: its bytes will be copied into it at the
    // end, from a temporary file elsewhere (which only the run's user may read meanwhile).
    if (fd < 0 && exists) {
        temp = elsewhere_pattern(target);
        fd   = mkstemp(temp.data());
        if (fd >= 0) copy_in = true;
    }
    if (fd < 0) cannot_create(name, error);
    std::FILE* stream = fdopen(fd, "w");
    if (stream == nullptr) {
        error = errno;
        close(fd);
        unlink(temp.c_str());
        cannot_create(name, error);
    }
    const int slot = catch_signals ? arm_signals(temp) : -1;
    if (catch_signals && slot < 0) {
        std::fclose(stream);
        unlink(temp.c_str());
        cannot_create(name, ENAMETOOLONG);
    }
    // Nothing below allocates: the temporary file is never left behind by a failure here.
    rf.stream  = stream;
    rf.owned   = true;
    rf.target  = std::move(target);
    rf.temp    = std::move(temp);
    rf.copy_in = copy_in;
    rf.slot    = slot;
    return rf;
}

int commit_result_files(std::span<result_file* const> files, std::FILE* log) {
    // Every byte of every output reaches its file first.
    int status = 0;
    for (result_file* rf : files) {
        if (status != 0) {
            discard_result_file(*rf);
            continue;
        }
        if (rf->stream != nullptr) status = close_output(*rf, log);
        if (status != 0) discard_result_file(*rf);
    }
    // The outputs to put in place, in storage of their own: nothing allocated from here on but
    // the names of the earlier files kept, whose failure undoes the commit like any other.
    std::array<placed, k_slots> todo;
    size_t count = 0;
    for (result_file* rf : files)
        if (!rf->temp.empty()) {
            if (count == todo.size()) {
                status = write_failed(*rf, "too many outputs", log);
                break;
            }
            todo[count++].rf = rf;
        }
    const auto discard_all = [&] {
        for (result_file* rf : files)
            discard_result_file(*rf);
    };
    if (status != 0) {
        discard_all();
        return status;
    }
    // Never put a regular file in the place of a device or a FIFO that appeared meanwhile.
    for (size_t i = 0; i < count; ++i) {
        struct stat st;
        if (lstat(todo[i].rf->target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            status = write_failed(*todo[i].rf, "it is no longer a regular file", log);
            discard_all();
            return status;
        }
    }

    // Then all are put in place, or none: with more than one, each earlier target is kept until
    // the last is in place, and a failure or a signal puts back those already replaced. A signal
    // meanwhile waits for the end, which it finds undone.
    bool catching = false;
    for (size_t i = 0; i < count; ++i)
        catching = catching || todo[i].rf->slot >= 0;
    const blocked_signals blocked(catching);
    const bool keep = count > 1;
    size_t done     = 0;
    int error       = 0;
    for (; done < count && error == 0; ++done) {
        try {
            error = put_in_place(todo[done], keep);
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
    }
    if (error == 0 && keep && catching && signal_pending()) error = EINTR;
    if (error != 0) {
        status = write_failed(*todo[done - 1].rf, std::strerror(error), log);
        for (size_t i = done; i-- > 0;)
            undo(todo[i]);
        discard_all();
        return status;
    }
    for (size_t i = 0; i < count; ++i)
        if (!todo[i].backup.empty()) unlink(todo[i].backup.c_str());
    return 0;
}

void discard_result_file(result_file& rf) {
    if (rf.owned && rf.stream != nullptr) std::fclose(rf.stream);
    rf.stream = nullptr;
    rf.owned  = false;
    if (!rf.temp.empty()) {
        const blocked_signals blocked(rf.slot >= 0);
        drop_temp(rf, false);
    }
}
